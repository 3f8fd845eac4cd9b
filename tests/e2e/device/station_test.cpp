// --batch with several readers at once (--device all, or serial numbers with
// commas): each reader dumps its own cartridges on a thread of its own, its
// lines and documents name it, a pulled reader touches only its own
// cartridge, and two readers never take the same name.
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using harness::occurrences;

const char* const WAITS = "the batch waits for the next one.";

// The bus, then each reader's own box: `boxes` maps a serial to its lines.
std::string station(const std::vector<std::pair<std::string, std::string>>& boxes) {
    std::string text;
    for (const auto& b : boxes)
        text += "reader " + b.first + " yes\n";
    for (const auto& b : boxes)
        text += "for " + b.first + "\n" + b.second;
    return text;
}

// One cartridge of KB KB seated for a whole dump, then an empty slot for good.
std::string one(int kb, const std::string& more = "") {
    return "cartridge 12\nrom-generate " + std::to_string(kb) + "\n" + more + "empty 1\n";
}

// Ctrl-C once every reader in `readers` waits for its cartridge to go.
harness::Run run_station(const std::string& scenario, size_t readers,
                         std::vector<std::string> args = {"--batch", "box", "--device", "all"},
                         const std::string& until = WAITS) {
    harness::Case c;
    c.args = std::move(args);
    c.scenario = scenario;
    c.files = {{"box/.keep", ""}};
    c.interrupt_once_shown = until;
    c.interrupt_once_shown_times = readers;
    c.interrupt_after_ms = 200;
    return harness::run(c);
}

// The documents against the schema in docs/json.md.
std::string schema_problems(const harness::Run& r) {
    std::string printed = r.dir + "/printed.jsonl";
    harness::write_file(printed, r.out);
    harness::Case check;
    check.program = KELV_PYTHON;
    check.args = {KELV_JSON_CHECK, KELV_JSON_DOC, printed};
    check.transcript = false;
    harness::Run v = harness::run(check);
    return v.status == 0 ? "" : v.out + v.err;
}

std::vector<std::string> dumps_in(const harness::Run& r) {
    std::vector<std::string> names;
    for (const std::string& n : harness::names_in(r.dir + "/box"))
        if (n != ".keep") names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

// Every line is whole: a reader's begins with its name and holds no other's.
std::string torn_lines(const harness::Run& r, const std::vector<std::string>& serials) {
    std::string problems;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = std::min(r.out.find('\n', at), r.out.size());
        std::string line = r.out.substr(at, end - at);
        at = end + 1;
        size_t starts = 0;
        for (const std::string& s : serials)
            starts += occurrences(line, s + ": ");
        bool own = std::any_of(serials.begin(), serials.end(),
                               [&](const std::string& s) { return line.rfind(s + ": ", 0) == 0; });
        if (starts > 1 || (starts == 1 && !own)) problems += line + "\n";
    }
    return problems;
}

struct StationRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> boxes;
    int status;
    // Per reader: the rows its summary gives, in order, as "verdict/read twice".
    std::map<std::string, std::vector<std::string>> rows;
    std::vector<std::string> lines; // printed, each a line of its own
};

void PrintTo(const StationRow& c, std::ostream* os) { *os << c.name; }

class Station : public ::testing::TestWithParam<StationRow> {};

TEST_P(Station, EachReaderDumpsItsOwnAndTheSummaryNamesIt) {
    const StationRow& c = GetParam();
    std::vector<std::string> serials;
    for (const auto& b : c.boxes)
        serials.push_back(b.first);
    harness::Run r = run_station(station(c.boxes), c.boxes.size());
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(torn_lines(r, serials), "") << r.out;
    for (const std::string& line : c.lines)
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find("Dumped in this batch:\n  No.  Reader  Dump"), std::string::npos) << r.out;
    // The summary's rows, reader by reader.
    std::map<std::string, std::vector<std::string>> rows;
    std::regex row("\n  [0-9]+ +([A-Z0-9]+) +.*? +(not in the dump lists|disconnected|FAILED|"
                   "canceled) +(verified|not verified) ");
    for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), row);
         m != std::sregex_iterator(); ++m)
        rows[(*m)[1]].push_back((*m)[2].str() + "/" + (*m)[3].str());
    EXPECT_EQ(rows, c.rows) << r.out;
    // Each reader's dump is its own cartridge's size.
    for (const auto& b : c.boxes) {
        std::smatch kb;
        ASSERT_TRUE(std::regex_search(b.second, kb, std::regex("rom-generate ([0-9]+)")));
        std::regex mine(b.first + ": Cartridge [0-9]+: (\\S+\\.gbc), " + kb[1].str() + " KB,");
        std::smatch named;
        if (!c.rows.at(b.first).empty() && c.rows.at(b.first).back() != "disconnected/not verified")
            ASSERT_TRUE(std::regex_search(r.out, named, mine)) << b.first << "\n" << r.out;
        else
            continue;
        EXPECT_EQ(r.file("box/" + named[1].str()).size(), std::stoul(kb[1]) * 1024) << named[1];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Station,
    ::testing::Values(
        StationRow{"Two",
                   {{"A1", one(64)}, {"B2", one(128)}},
                   0,
                   {{"A1", {"not in the dump lists/verified"}},
                    {"B2", {"not in the dump lists/verified"}}},
                   {"2 cartridges, 0 failed.", "The batch ended: it was asked to stop."}},
        StationRow{"Three",
                   {{"A1", one(64)}, {"B2", one(128)}, {"C3", one(32)}},
                   0,
                   {{"A1", {"not in the dump lists/verified"}},
                    {"B2", {"not in the dump lists/verified"}},
                    {"C3", {"not in the dump lists/verified"}}},
                   {"3 cartridges, 0 failed."}},
        // B2 is pulled mid-dump and back two seconds later: its cartridge is
        // dumped again, and the others never notice.
        StationRow{"OnePulledAndBack",
                   {{"A1", one(64)},
                    {"B2", one(128, "fault slice 2 10 1 replug 2000\n")},
                    {"C3", one(32)}},
                   1,
                   {{"A1", {"not in the dump lists/verified"}},
                    {"B2", {"disconnected/not verified", "not in the dump lists/verified"}},
                    {"C3", {"not in the dump lists/verified"}}},
                   {"B2: The reader was disconnected: waiting for it.",
                    "B2: The reader is back; the batch goes on.", "4 cartridges, 1 failed."}}),
    rows::ByName());

// B2 is gone for good: the others finish, it waits until the Ctrl-C.
TEST(StationPulled, AReaderGoneForGoodTouchesOnlyItsOwnCartridge) {
    std::string scenario =
        station({{"A1", one(64)}, {"B2", one(128, "fault start 1 unplug\n")}, {"C3", one(32)}});
    harness::Run r = run_station(scenario, 2);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(torn_lines(r, {"A1", "B2", "C3"}), "") << r.out;
    EXPECT_EQ(occurrences(r.out, "B2: The reader was disconnected: waiting for it.\n"), 1u)
        << r.out;
    EXPECT_EQ(occurrences(r.out, ", not in the dump lists, verified; save: "), 2u) << r.out;
    EXPECT_NE(r.out.find("B2: Cartridge 1: KELV DEMO, -, disconnected, not verified"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(">The reader B2 stopped answering; its part of the batch ended.\n"),
              std::string::npos)
        << r.out;
    for (const std::string& n : dumps_in(r))
        EXPECT_NE(n[0], '.') << n << " is left";
}

// Two readers holding the same game: two names, each dump with its own log
// and its own save under its ROM's name.
TEST(StationNames, TheSameGameInTwoReadersGetsTwoNames) {
    std::string scenario = station({{"A1", one(64)}, {"B2", one(64)}});
    harness::Case c;
    c.args = {"-json", "--batch", "box", "--device", "A1,B2"};
    c.scenario = scenario;
    c.files = {{"box/.keep", ""}};
    c.interrupt_once_shown = "\"event\":\"cartridge\"";
    c.interrupt_once_shown_times = 2;
    c.interrupt_after_ms = 200;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> names = dumps_in(r);
    ASSERT_EQ(names.size(), 8u) << r.out;
    std::set<std::string> roms;
    for (const Json& d : harness::json_lines(r.out)) {
        if (d.value("event", "") == "result") {
            EXPECT_EQ(d["per_reader"].size(), 2u) << d.dump();
            continue;
        }
        EXPECT_TRUE(d.contains("reader")) << d.dump();
        if (d.value("event", "") != "cartridge") continue;
        std::string rom = d["rom"]["file"];
        std::string ram = d["ram"]["file"];
        EXPECT_EQ(rom.substr(0, rom.rfind('.')), ram.substr(0, ram.rfind('.'))) << d.dump();
        roms.insert(rom);
        EXPECT_EQ(r.file(rom).size(), 64u * 1024);
    }
    EXPECT_EQ(roms.size(), 2u) << r.out;
    EXPECT_EQ(schema_problems(r), "");
    EXPECT_EQ(r.file(*roms.begin()), r.file(*roms.rbegin()));
}

// The wait and the return are the pulled reader's documents alone.
TEST(StationPulled, TheWaitsDocumentsNameThePulledReader) {
    std::string scenario =
        station({{"A1", one(64)}, {"B2", one(128, "fault slice 2 10 1 replug 2000\n")}});
    harness::Case c;
    c.args = {"-json", "--batch", "box", "--device", "all"};
    c.scenario = scenario;
    c.files = {{"box/.keep", ""}};
    c.interrupt_once_shown = "\"event\":\"cartridge\"";
    c.interrupt_once_shown_times = 3;
    c.interrupt_after_ms = 200;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(schema_problems(r), "");
    std::map<std::string, std::vector<std::string>> events;
    for (const Json& d : harness::json_lines(r.out))
        if (d.value("event", "") != "progress" && d.value("event", "") != "result")
            events[d.value("reader", "?")].push_back(d.value("event", "") + " " +
                                                     d.value("verdict", ""));
    EXPECT_EQ(events["A1"], std::vector<std::string>{"cartridge not_identified"});
    EXPECT_EQ(events["B2"],
              (std::vector<std::string>{"cartridge disconnected", "reader_disconnected ",
                                        "reader_back ", "cartridge not_identified"}));
    EXPECT_EQ(events.size(), 2u);
}

// Only --batch takes several readers; a list that names one not on the bus
// is refused before anything is opened.
struct RefusedRow {
    const char* name;
    std::vector<std::string> args;
    std::string line;
    int readers = 2; // A1, B2, then R3, R4, ...
};

void PrintTo(const RefusedRow& c, std::ostream* os) { *os << c.name; }

class StationRefused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(StationRefused, BeforeTheDevice) {
    const RefusedRow& c = GetParam();
    harness::Case run;
    run.args = c.args;
    std::vector<std::pair<std::string, std::string>> boxes = {{"A1", one(64)}, {"B2", one(64)}};
    for (int i = 3; i <= c.readers; i++)
        boxes.push_back({"R" + std::to_string(i), one(64)});
    run.scenario = station(boxes);
    run.files = {{"box/.keep", ""}};
    harness::Run r = harness::run(run);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(harness::start_packets(r).empty());
    EXPECT_EQ(dumps_in(r), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Readers, StationRefused,
    ::testing::Values(
        RefusedRow{"AllForARead",
                   {"--read-rom", "game", "--device", "all"},
                   ">--device all names several readers; only --batch uses more than one at a "
                   "time."},
        RefusedRow{"AListForTheStatus",
                   {"--status", "--device", "A1,B2"},
                   ">--device A1,B2 names several readers; only --batch uses more than one at a "
                   "time."},
        RefusedRow{"OneNotThere",
                   {"--batch", "box", "--device", "A1,Z9"},
                   ">No reader \"Z9\" on the USB bus; --list shows:"},
        RefusedRow{"MoreThanCanDumpAtOnce",
                   {"--batch", "box", "--device", "all"},
                   ">17 readers are chosen, and at most 16 can dump at once: name them with "
                   "--device, a comma between two.",
                   17}),
    rows::ByName());

// Ctrl-C at any moment of a station: it ends, every reader's transfer told,
// with no hidden file left and every dump named whole.
class StationSignal : public ::testing::TestWithParam<int> {};

TEST_P(StationSignal, EndsCleanly) {
    harness::Case c;
    c.args = {"--batch", "box", "--device", "all"};
    c.scenario = station({{"A1", one(256)}, {"B2", one(512)}});
    c.files = {{"box/.keep", ""}};
    c.interrupt_once_shown = "Ctrl-C ends the batch.";
    c.interrupt_after_ms = GetParam();
    harness::Run r = harness::run(c);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.out;
    EXPECT_NE(r.out.find("The batch ended: it was asked to stop.\n"), std::string::npos) << r.out;
    for (const std::string& n : dumps_in(r)) {
        EXPECT_NE(n[0], '.') << n << " is left, at " << GetParam() << " ms";
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gbc") == 0) {
            size_t size = r.file("box/" + n).size();
            EXPECT_TRUE(size == 256u * 1024 || size == 512u * 1024) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, StationSignal, ::testing::Values(0, 20, 60, 120, 250, 500, 900),
                         [](const auto& row) { return std::to_string(row.param) + "ms"; });

} // namespace
