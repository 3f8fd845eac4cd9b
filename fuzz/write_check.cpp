// The checks before a RAM or ROM write over any status report and image, with
// the lines and the result document they give.
#include "frontend/WriteGuard.h"
#include "image/RomImage.h"
#include "image/WriteCheck.h"
#include "support.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    status_t status{};
    status.logo_ok = in.ConsumeIntegral<uint8_t>();
    status.manufacturer_id = in.ConsumeIntegral<uint8_t>();
    status.chip_id = in.ConsumeIntegral<uint8_t>();
    status.boot_block_locked = in.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> header = in.ConsumeBytes<uint8_t>(sizeof(status.header));
    std::copy(header.begin(), header.end(), status.header);

    // Images around the header's end and the chips' sizes, and any other.
    const size_t sizes[] = {0, 0x133, 0x150, 0x8000, 0x100000, 0x200000, 0x800000, 0x800001};
    uint8_t choice = in.ConsumeIntegral<uint8_t>();
    size_t image_size =
        (choice & 15) < 8 ? sizes[choice & 7] : in.ConsumeIntegralInRange<size_t>(0, 0x10000);
    size_t ram_size = in.ConsumeIntegralInRange<size_t>(0, 0x40000);
    // The header the checks read comes first, then the rest anywhere.
    std::vector<uint8_t> start = in.ConsumeBytes<uint8_t>(RomImage::HEADER_END);
    std::vector<uint8_t> image = fuzz::patched_image(in, image_size);
    std::copy_n(start.begin(), std::min(start.size(), image.size()), image.begin());

    WriteCheck::cartridge_t cart;
    cart.logo_ok = status.logo_ok == 1;
    cart.manufacturer_id = status.manufacturer_id;
    cart.chip_id = status.chip_id;
    cart.header = status.header;
    for (const WriteCheck::finding_t& f :
         WriteCheck::before_rom_write(cart, image.data(), image.size())) {
        if (f.what == WriteCheck::Finding::chip_smaller) {
            const WriteCheck::chip_t* chip =
                WriteCheck::known_chip(status.manufacturer_id, status.chip_id);
            FUZZ_REQUIRE(chip != nullptr && f.part != nullptr && f.have < f.need);
        }
    }
    for (const WriteCheck::finding_t& f : WriteCheck::before_ram_write(cart, ram_size))
        if (f.what == WriteCheck::Finding::ram_smaller) FUZZ_REQUIRE(f.refuse && f.have < f.need);

    WriteGuard::rom_write(status, image);
    WriteGuard::ram_write(status, ram_size);
    return 0;
}
