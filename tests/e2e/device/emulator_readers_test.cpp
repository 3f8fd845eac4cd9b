// Several readers on the emulated bus, from a scenario file: each serves its
// own section, and a transcript folder gets a file per reader that was used.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kStation = "reader A1 yes\nreader B2 yes\nrom-generate 64\n"
                             "for B2\nrom-generate 128\n";

harness::Run read_from(const std::string& serial, const std::string& name) {
    harness::Case c;
    c.args = {"--read-rom", "-autosize", "--device", serial, name};
    c.scenario = kStation;
    c.transcript = false;
    c.files = {{"wire/.made", ""}};
    c.env = {{"KELV_EMU_TRANSCRIPT", "{dir}/wire"}};
    return harness::run(c);
}

TEST(EmulatorReaders, EachServesItsOwnSectionAndTranscript) {
    struct Row {
        const char* serial;
        int kb;
    };
    for (const Row& row : {Row{"A1", 64}, Row{"B2", 128}}) {
        SCOPED_TRACE(row.serial);
        harness::Run r = read_from(row.serial, "game");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.file("game.gb"), harness::rom(row.kb));
        EXPECT_EQ(harness::names_in(r.dir + "/wire"),
                  (std::vector<std::string>{".made", row.serial}));
        std::vector<harness::Line> lines =
            harness::parse_transcript(r.file(std::string("wire/") + row.serial));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().call, std::string("FT_OpenEx ") + row.serial);
        EXPECT_EQ(lines.back().call, "FT_Close");
    }
}

} // namespace
