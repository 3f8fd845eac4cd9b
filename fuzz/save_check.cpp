// The save check and its report over any save and cartridge header, as
// --check-save, a RAM read and the warning before a RAM write meet them.
#include "frontend/SaveReport.h"
#include "image/SaveCheck.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The last byte chooses: with the header or not; the save whole after the
    // header (as the seeds give games' saves), or pieces over a save of one
    // of the sizes the games' checks look for, or of any other size.
    const size_t sizes[] = {0x2000, 0x8000, 0x10000, 0x20000};
    uint8_t choice = in.ConsumeIntegral<uint8_t>();
    bool whole = (choice & 0x40) != 0;
    size_t save_size = whole || (choice & 7) < 4 ? sizes[choice & 3]
                                                 : in.ConsumeIntegralInRange<size_t>(1, 0x20010);
    std::vector<uint8_t> header = in.ConsumeBytes<uint8_t>(SaveCheck::HEADER_BYTES);
    header.resize(SaveCheck::HEADER_BYTES);
    const uint8_t* with_header = (choice & 0x80) != 0 ? header.data() : nullptr;
    std::vector<uint8_t> save =
        whole ? in.ConsumeRemainingBytes<uint8_t>() : fuzz::patched_image(in, save_size);
    if (save.empty()) return 0;

    SaveCheck::report_t r = SaveCheck::check(save.data(), save.size(), with_header);
    FUZZ_REQUIRE(r.size == save.size());
    for (int box : r.bad_boxes)
        FUZZ_REQUIRE(box >= 1 && box <= 12);
    for (int slot : r.slots)
        FUZZ_REQUIRE(slot >= 1 && slot <= 3);
    if (r.mirrored) FUZZ_REQUIRE(r.repeats > 0 && r.repeats < r.size);
    if (r.blank) FUZZ_REQUIRE(r.verdict == SaveCheck::Verdict::blank);

    SaveReport::render(r, true);
    SaveReport::render(r, false);
    SaveReport::verdict_word(r.verdict);
    SaveReport::describe(r);
    SaveReport::warn_image(save, with_header);
    return 0;
}
