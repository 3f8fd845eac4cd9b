// A Game Boy Camera save of any content: the album check the save check makes,
// the album and its pictures as the export reads them. Each slot is in the
// album or recovered or empty, once.
#include "camera/CameraSave.h"
#include "image/SaveCheck.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The last byte chooses: the save whole (as the seed gives a camera's), or
    // pieces over one.
    std::vector<uint8_t> save;
    if (in.ConsumeBool()) {
        save = in.ConsumeRemainingBytes<uint8_t>();
        save.resize(camera::SAVE_SIZE, 0xFF);
    } else {
        save = fuzz::patched_image(in, camera::SAVE_SIZE);
    }

    SaveCheck::album_t check = SaveCheck::camera_album(save.data(), save.size());
    camera::album_t album = camera::read_album(save, check.use_copy());
    int seen[camera::SLOTS + 1] = {};
    int last_number = 0;
    for (const camera::slot_t& s : album.photos) {
        FUZZ_REQUIRE(s.slot >= 1 && s.slot <= camera::SLOTS && seen[s.slot]++ == 0);
        FUZZ_REQUIRE(s.number > last_number && s.number <= camera::SLOTS);
        last_number = s.number;
    }
    for (const camera::slot_t& s : album.recovered)
        FUZZ_REQUIRE(s.slot >= 1 && s.slot <= camera::SLOTS && seen[s.slot]++ == 0);
    FUZZ_REQUIRE(album.photos.size() + album.recovered.size() + album.empty == camera::SLOTS);

    // One picture of each kind: every slot decodes alike.
    for (const std::vector<camera::slot_t>* slots : {&album.photos, &album.recovered})
        if (!slots->empty()) {
            camera::picture_t p = camera::slot_photo(save, slots->front().slot);
            FUZZ_REQUIRE(p.pixels.size() == static_cast<size_t>(p.width * p.height));
            for (uint8_t colour : p.pixels)
                FUZZ_REQUIRE(colour <= 3);
        }
    camera::game_face(save);
    return 0;
}
