// The dump log over any status report, arguments, dump and dump-list names:
// the document is JSON that reads back, and the log file written beside the
// dump holds it.
#include "frontend/DumpLog.h"
#include "frontend/ImageReport.h"
#include "image/RomAccumulator.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"
#include "support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Takes at most N - 1 bytes, so the terminator fits: a field of 17 gets up to 16 bytes and its
// zero at index 16 at the latest. The bytes may hold zeros or broken UTF-8.
template <size_t N> void fill(FuzzedDataProvider& in, char (&field)[N]) {
    std::string text = in.ConsumeBytesAsString(N - 1);
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = '\0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    status_t status{};
    status.logo_ok = in.ConsumeIntegralInRange<uint8_t>(0, 2);
    for (uint8_t& v : status.version)
        v = in.ConsumeIntegral<uint8_t>();
    status.manufacturer_id = in.ConsumeIntegral<uint8_t>();
    status.chip_id = in.ConsumeIntegral<uint8_t>();
    fill(in, status.manufacturer);
    fill(in, status.title);
    // These settings are global, so each input sets all three anew and does not inherit them from
    // the one before.
    Settings::verify = in.ConsumeBool();
    Settings::autosize = in.ConsumeBool();
    Settings::autoname = in.ConsumeBool();

    std::vector<std::string> args{"kelv"};
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; n--)
        args.push_back(in.ConsumeRandomLengthString(32));
    // The pointers are taken once `args` has stopped growing, since a push_back may move the
    // strings. `args` has to outlive them.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // dumplog::arguments gets no count, so the null marks the end.
    argv.push_back(nullptr);

    std::vector<uint8_t> image =
        fuzz::patched_image(in, in.ConsumeIntegralInRange<size_t>(0, 0x8000));
    // The dump lists' names reach the log as the lists spell them.
    ImageReport::examined_t seen;
    RomImage::hashes_t h;
    FUZZ_REQUIRE(RomImage::hash(image.data(), image.size(), h));
    DumpLists::list_t list;
    list.path = fuzz::scratch() + "/" + in.ConsumeRandomLengthString(16) + ".dat";
    // The hash is hex text while an entry holds a number: "0000001a" becomes 26.
    uint32_t crc = static_cast<uint32_t>(std::stoul(h.crc32, nullptr, 16));
    // Size, CRC32 and SHA-1 are the image's own, so examine can match the entry and carry its
    // arbitrary name into the log.
    list.entries.push_back({in.ConsumeRandomLengthString(64), image.size(), crc, h.sha1, false});
    seen.lists.lists.push_back(list);
    // A shorter image has no complete header to examine; `done` then stays false and the dump
    // below gets a null pointer in place of the facts.
    if (image.size() >= RomImage::HEADER_END) {
        RomImage::Accumulator gathered;
        gathered.update(image.data(), image.size());
        seen.facts = ImageReport::examine(gathered, seen.lists);
        seen.done = true;
    }

    const std::string dump_path = fuzz::scratch() + "/dump.gb";
    fuzz::write_file(dump_path, image.data(), image.size());
    // The log gathers its state through these calls, so they come before document and write. Both
    // passes report the same hashes.
    dumplog::arguments(argv.data());
    dumplog::saw_status(status);
    dumplog::pass(&h, 1);
    dumplog::pass(&h, 2);
    dumplog::status_title();
    dumplog::dump_t dump{dump_path, "read-rom", in.ConsumeIntegralInRange<int>(-12, 20),
                         seen.done ? &seen : nullptr};

    // Arguments, titles and names may be broken UTF-8, on which the default handler throws.
    std::string text = dumplog::document(dump).dump(
        2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    FUZZ_REQUIRE(nlohmann::json::accept(text));

    std::string log_path, why;
    // A write that fails is no finding; only a log reported as written has to read back.
    if (dumplog::write(dump, log_path, why)) {
        std::ifstream written(log_path, std::ios::binary);
        std::string back((std::istreambuf_iterator<char>(written)), {});
        FUZZ_REQUIRE(nlohmann::json::accept(back));
        // Removed so that the next input does not find this log beside its dump.
        std::remove(log_path.c_str());
    }
    return 0;
}
