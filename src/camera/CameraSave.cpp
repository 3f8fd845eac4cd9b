/*
 * Locates the pictures in a camera save held in memory and turns their tiles into one byte per
 * pixel. read_album sorts the slots into photos, recovered and empty without decoding any; the
 * slot numbers it returns are what slot_photo takes. Functions given a save index it by fixed
 * offsets and rely on the caller having checked its size.
 */
#include "camera/CameraSave.h"

#include <algorithm>
#include <cstring>

namespace camera {

namespace {

const size_t FIRST_SLOT = 0x2000;
const size_t SLOT_SIZE = 0x1000;
const size_t PHOTO_SIZE = PHOTO_TILES_WIDE * PHOTO_TILES_HIGH * 16;
const size_t STATE = 0x11B2;
const size_t STATE_COPY = 0x11D7;
const size_t FACE = 0x11FC;

// A whole row of tiles in one-pixel stripes: no photo looks like that.
const size_t FACTORY_RUN = PHOTO_TILES_WIDE * 16;

// Slots count from 1: slot 1 starts at 0x2000 and slot 30 at 0x2000 + 29 * 0x1000 = 0x1F000, so
// the last one ends exactly at SAVE_SIZE.
const uint8_t* slot_data(const std::vector<uint8_t>& save, int slot) {
    return save.data() + FIRST_SLOT + static_cast<size_t>(slot - 1) * SLOT_SIZE;
}

} // namespace

picture_t decode_tiles(const uint8_t* tiles, int tiles_wide, int tiles_high) {
    picture_t p;
    p.width = tiles_wide * 8;
    p.height = tiles_high * 8;
    p.pixels.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    for (int ty = 0; ty < tiles_high; ty++)
        for (int tx = 0; tx < tiles_wide; tx++) {
            const uint8_t* tile = tiles + (static_cast<size_t>(ty) * tiles_wide + tx) * 16;
            for (int row = 0; row < 8; row++) {
                uint8_t low = tile[row * 2], high = tile[row * 2 + 1];
                uint8_t* out = &p.pixels[static_cast<size_t>(ty * 8 + row) * p.width + tx * 8];
                for (int bit = 0; bit < 8; bit++) {
                    int shift = 7 - bit;
                    // The first byte of a pair holds the low bits and the second the high ones,
                    // leftmost pixel in bit 7: low 0x80 with high 0xC0 gives 3, then 2, then
                    // zeros.
                    out[bit] =
                        static_cast<uint8_t>(((high >> shift) & 1) << 1 | ((low >> shift) & 1));
                }
            }
        }
    return p;
}

bool factory_pattern(const uint8_t* photo) {
    size_t run = 0;
    for (size_t i = 0; i < PHOTO_SIZE; i++) {
        // Any other byte starts the count again, so the 256 bytes must be consecutive, though they
        // may begin anywhere in the photo.
        run = photo[i] == 0xAA ? run + 1 : 0;
        if (run >= FACTORY_RUN) return true;
    }
    return false;
}

album_t read_album(const std::vector<uint8_t>& save, bool use_copy) {
    album_t album;
    const uint8_t* state = save.data() + (use_copy ? STATE_COPY : STATE);
    album.copies_disagree = std::memcmp(save.data() + STATE, save.data() + STATE_COPY, SLOTS) != 0;

    // A number the album holds twice or cannot hold leaves its slot out of the
    // album, but its picture is not lost: it is recovered like a deleted one.
    bool taken[SLOTS] = {};
    for (int slot = 1; slot <= SLOTS; slot++) {
        uint8_t entry = state[slot - 1];
        // Entries count from 0 and album numbers from 1, so entry 4 becomes number 5. The range
        // test comes first because it also guards the index into taken.
        if (entry < SLOTS && !taken[entry]) {
            taken[entry] = true;
            album.photos.push_back({slot, entry + 1});
        } else if (factory_pattern(slot_data(save, slot))) {
            album.empty++;
        } else {
            album.recovered.push_back({slot, 0});
        }
    }
    std::sort(album.photos.begin(), album.photos.end(),
              [](const slot_t& a, const slot_t& b) { return a.number < b.number; });
    return album;
}

picture_t slot_photo(const std::vector<uint8_t>& save, int slot) {
    return decode_tiles(slot_data(save, slot), PHOTO_TILES_WIDE, PHOTO_TILES_HIGH);
}

picture_t game_face(const std::vector<uint8_t>& save) {
    return decode_tiles(save.data() + FACE, PHOTO_TILES_WIDE, PHOTO_TILES_HIGH);
}

// The mask keeps the result in range: 0, 1, 2 and 3 give 255, 170, 85 and 0.
uint8_t grey(uint8_t colour) { return static_cast<uint8_t>(255 - 85 * (colour & 3)); }

} // namespace camera
