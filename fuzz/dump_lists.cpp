// A DAT file or software list of any content, parsed from its text, read from
// its file and read through the index: the three give the same outcome, and
// every entry is found by its size, CRC32 and SHA-1 alike in each.
#include "image/DumpIndex.h"
#include "image/DumpLists.h"
#include "support.h"

#include <cstdio>
#include <memory>

namespace {

std::shared_ptr<DumpLists::Index> index_of_run() {
    static std::shared_ptr<DumpLists::Index> index =
        DumpLists::Index::open(fuzz::scratch() + "/cache/kelv/dumplists.sqlite");
    return index;
}

std::vector<std::string> names_found(const DumpLists::list_t& list, const DumpLists::entry_t& e) {
    char crc[9];
    std::snprintf(crc, sizeof(crc), "%08x", static_cast<unsigned>(e.crc));
    std::vector<std::string> names;
    const std::vector<DumpLists::list_t> lists{list};
    for (const DumpLists::match_t& m : DumpLists::find(lists, e.size, crc, e.sha1))
        names.push_back(m.entry->name);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    DumpLists::list_t parsed;
    std::string why;
    DumpLists::Load from_text = DumpLists::parse_text(text, parsed, why);

    const std::string path = fuzz::scratch() + "/list.dat";
    fuzz::write_file(path, data, size);
    DumpLists::list_t read;
    std::string read_why;
    FUZZ_REQUIRE(DumpLists::load(path, read, read_why) == from_text);
    FUZZ_REQUIRE(read_why == why && read.entries.size() == parsed.entries.size());

    std::shared_ptr<DumpLists::Index> index = index_of_run();
    FUZZ_REQUIRE(index != nullptr);
    DumpLists::list_t indexed;
    std::string indexed_why;
    FUZZ_REQUIRE(index->load(path, indexed, indexed_why) == from_text);
    FUZZ_REQUIRE(indexed_why == why);
    if (from_text != DumpLists::Load::ok) return 0;
    // The index as a second run finds it.
    DumpLists::list_t again;
    FUZZ_REQUIRE(index->load(path, again, indexed_why) == from_text && index->reused());

    for (const DumpLists::entry_t& e : parsed.entries) {
        std::vector<std::string> names = names_found(parsed, e);
        FUZZ_REQUIRE(!names.empty());
        FUZZ_REQUIRE(names_found(indexed, e) == names);
        FUZZ_REQUIRE(names_found(again, e) == names);
    }
    return 0;
}
