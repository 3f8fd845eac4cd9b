// An image of any content and size, checked whole and as it passes in pieces
// of any size: the accumulator must give what the check of the whole gives,
// and the same hashes, those of the part a mirror repeats too.
#include "image/RomAccumulator.h"
#include "image/RomImage.h"
#include "support.h"

#include <algorithm>

namespace {

bool same(const RomImage::check_t& a, const RomImage::check_t& b) {
    const RomImage::header_t &x = a.header, &y = b.header;
    return x.title == y.title && x.cgb_flag == y.cgb_flag && x.sgb_flag == y.sgb_flag &&
           x.cart_type == y.cart_type && x.rom_code == y.rom_code && x.ram_code == y.ram_code &&
           x.version == y.version && x.header_checksum == y.header_checksum &&
           x.header_computed == y.header_computed && x.global_checksum == y.global_checksum &&
           x.global_computed == y.global_computed && x.global_over == y.global_over &&
           x.logo_ok == y.logo_ok && a.size.fit == b.size.fit &&
           a.size.header_bytes == b.size.header_bytes && a.size.holds == b.size.holds &&
           a.global_checked == b.global_checked;
}

bool same(const RomImage::hashes_t& a, const RomImage::hashes_t& b) {
    return a.crc32 == b.crc32 && a.md5 == b.md5 && a.sha1 == b.sha1 && a.sha256 == b.sha256;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // A part repeated, so that mirrors and near mirrors are common: 32 or 64
    // KB, or any size from the header's end on.
    size_t part = in.ConsumeBool() ? size_t(32768) << in.ConsumeIntegralInRange(0, 1)
                                   : in.ConsumeIntegralInRange<size_t>(RomImage::HEADER_END, 70000);
    size_t times = in.ConsumeIntegralInRange<size_t>(1, 8);
    size_t piece = in.ConsumeIntegralInRange<size_t>(1, 100000);
    bool patch_part = in.ConsumeBool(); // else the whole, which breaks the repetition
    std::vector<uint8_t> one(part, in.ConsumeIntegral<uint8_t>());
    if (patch_part) fuzz::patch(in, one);
    std::vector<uint8_t> image;
    for (size_t i = 0; i < times; i++)
        image.insert(image.end(), one.begin(), one.end());
    if (!patch_part) fuzz::patch(in, image);

    RomImage::Accumulator seen;
    for (size_t at = 0; at < image.size(); at += piece)
        seen.update(image.data() + at, std::min(piece, image.size() - at));
    FUZZ_REQUIRE(seen.size() == image.size() && seen.has_header());
    RomImage::check_t whole = RomImage::check(image.data(), image.size());
    FUZZ_REQUIRE(same(seen.check(), whole));
    RomImage::hashes_t a, b;
    FUZZ_REQUIRE(seen.hashes(a) && RomImage::hash(image.data(), image.size(), b) && same(a, b));
    if (whole.size.fit == RomImage::Fit::mirrored) {
        FUZZ_REQUIRE(seen.part_hashes(whole.size.holds, a) &&
                     RomImage::hash(image.data(), whole.size.holds, b) && same(a, b));
    }
    return 0;
}
