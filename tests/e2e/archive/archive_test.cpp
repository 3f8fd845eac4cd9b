// Whole runs of -autoname, -log and --batch: dumps named after the dump lists
// or the header, the log beside them, and a box of emulated cartridges.
#include "Device.h"
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::json;
using Files = std::vector<std::pair<std::string, std::string>>;

// The CRC32 as eight lower-case hex digits with leading zeros kept, the form the expected file
// names and the DAT entries share. The mask holds the value to 32 bits, since %08lx prints an
// unsigned long that can be 64 bits wide.
std::string crc_of(const std::vector<uint8_t>& data) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08lx",
                  crc32(0L, data.data(), static_cast<uInt>(data.size())) & 0xFFFFFFFFUL);
    return hex;
}

// The default cartridge's game, and the name it gets without a list.
const std::vector<uint8_t>& game() {
    // Built on the first call and handed out by reference, so the expected names, the DAT entries
    // and the byte comparisons all rest on the same image. It is 1024 KB, the size a ROM read
    // takes when neither --rom nor -autosize is given, so such a run dumps the whole of it.
    static const std::vector<uint8_t> rom = emu::generate_rom(1024);
    return rom;
}
// The title with its space turned into an underscore, then the CRC32. The extension must stay four
// characters long, as a later test cuts that many off to get the stem.
std::string plain_name() { return "KELV_DEMO-" + crc_of(game()) + ".gbc"; }

// A DAT that knows the default game by size and CRC32 under `name` (XML text).
std::string dat_naming(const std::string& name) {
    // The name goes in unescaped, so a caller can pass character references such as &#10; and must
    // not pass a bare quote or ampersand. The rom entry is called x.gbc on purpose: a dump named
    // after it instead of after the game would show at once.
    return "<?xml version=\"1.0\"?>\n<datafile><header><name>Test</name></header>\n"
           "<game name=\"" +
           name + "\"><rom name=\"x.gbc\" size=\"" + std::to_string(game().size()) + "\" crc=\"" +
           crc_of(game()) + "\"/></game>\n</datafile>\n";
}

// Paths in `files` are relative to the run's directory. A list under data/kelv/dat is one the
// program finds by itself, and an empty .keep is how a test brings an otherwise empty directory
// into being.
harness::Run kelv(std::vector<std::string> args, std::string scenario = "", Files files = {}) {
    harness::Case c;
    c.args = std::move(args);
    c.scenario = std::move(scenario);
    c.files = std::move(files);
    return harness::run(c);
}

// Matches a whole line, not a part of one. The newline put in front lets the first line match, and
// carriage returns become newlines so that text rewritten in place counts as lines too. A last
// line without its newline does not match.
bool has_line(const harness::Run& r, const std::string& line) {
    std::string out = "\n" + r.out;
    std::replace(out.begin(), out.end(), '\r', '\n');
    return out.find("\n" + line + "\n") != std::string::npos;
}

// The files a read made: in the run's directory, or in its directory `sub`.
std::vector<std::string> made(const harness::Run& r, const std::string& sub = "") {
    std::vector<std::string> names;
    if (DIR* d = opendir((r.dir + "/" + sub).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string f = e->d_name;
            // The harness's own files and subdirectories are left out, but .keep is not, so the
            // expected lists for a directory made that way must name it.
            if (f == "." || f == ".." || f == "scenario" || f == "transcript" || f == "data" ||
                f == ".state" || f == sub || e->d_type == DT_DIR)
                continue;
            // The directory stays in the name, so an entry can be passed straight to r.file() or
            // log_problems().
            names.push_back(sub.empty() ? f : sub + "/" + f);
        }
        closedir(d);
    }
    // readdir gives no fixed order. Sorted by bytes, a name with a leading dot comes before
    // letters and digits, which is why tests look for a temporary dump at index 0 and find .keep
    // there in a batch.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives an empty string when the script succeeds, else what it printed. Callers compare with "" so
// that a failure shows the script's own words, and the directory at the end keeps the result from
// being empty when the script printed nothing.
std::string run_python(const harness::Run& r, std::vector<std::string> args) {
    harness::Case check;
    check.program = KELV_PYTHON;
    check.args = std::move(args);
    check.transcript = false;
    harness::Run v = harness::run(check);
    return v.status == 0 ? "" : v.out + v.err + " (in " + r.dir + ")";
}

// The log against the schema in docs/json.md, and its size and passes against the dump.
std::string log_problems(const harness::Run& r, const std::string& dump) {
    return run_python(r, {KELV_JSON_CHECK, "--log", KELV_JSON_DOC, r.dir + "/" + dump + ".log.json",
                          r.dir + "/" + dump});
}

// Saves the output as printed.jsonl in the run's top directory, where made() would list it from
// then on. Call made() for that directory first.
std::string schema_problems(const harness::Run& r) {
    std::string printed = r.dir + "/printed.jsonl";
    harness::write_file(printed, r.out);
    return run_python(r, {KELV_JSON_CHECK, KELV_JSON_DOC, printed});
}

// Parsed with exceptions off: a log that is missing or broken gives a discarded value here instead
// of a throw from the parser.
Json log_of(const harness::Run& r, const std::string& dump) {
    return Json::parse(r.file(dump + ".log.json"), nullptr, false);
}

// --- -autoname ------------------------------------------------------------------

TEST(AutoName, ADumpListMatchNamesTheDumpAndItsLog) {
    harness::Run r = kelv({"--read-rom", "-autosize", "-autoname"}, "",
                          {{"data/kelv/dat/a.dat", dat_naming("Kelv Demo (World) (Rev A)")}});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string name = "Kelv Demo (World) (Rev A).gbc";
    // The exact list also proves that no temporary file stayed behind.
    EXPECT_EQ(made(r), (std::vector<std::string>{name, name + ".log.json"}));
    EXPECT_EQ(r.file(name), harness::bytes(game()));
    EXPECT_TRUE(has_line(r, "The dump is named ./" + name)) << r.out;
    EXPECT_TRUE(has_line(r, "Dump log: ./" + name + ".log.json")) << r.out;
    EXPECT_EQ(log_problems(r, name), "");
    Json log = log_of(r, name);
    EXPECT_EQ(log["file"], name);
    EXPECT_EQ(log["action"], "read-rom");
    // The arguments are logged as they were given, in order and without the program's name.
    EXPECT_EQ(log["arguments"], Json({"--read-rom", "-autosize", "-autoname"}));
    EXPECT_EQ(log["passes"].size(), 1u);
    EXPECT_EQ(log["image"]["identified"][0]["name"], "Kelv Demo (World) (Rev A)");
    EXPECT_EQ(log["reader"]["firmware_version"], "01.23") << "from the status exchange";
    EXPECT_EQ(log["result"]["message"], "success");
}

TEST(AutoName, WithoutAMatchTheTitleAndCrcNameItInTheDirectoryGiven) {
    // Without -autosize no status exchange takes place, so the log has no firmware version to
    // give. The ROM size is then the default 1024 KB, which is the game's own.
    harness::Run r =
        kelv({"--read-rom", "-autoname", "-verify", "dumps"}, "", {{"dumps/.keep", ""}});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string name = "dumps/" + plain_name();
    EXPECT_EQ(made(r, "dumps"),
              (std::vector<std::string>{"dumps/.keep", name, name + ".log.json"}));
    EXPECT_EQ(log_problems(r, name), "");
    Json log = log_of(r, name);
    EXPECT_EQ(log["passes"].size(), 2u) << "two reads with -verify";
    EXPECT_EQ(log["verified"], true);
    EXPECT_FALSE(log["reader"].contains("firmware_version")) << "no status exchange was made";
}

TEST(AutoName, ANameThatExistsIsKeptAndTheDumpGetsACounter) {
    // The .none file makes the list directory exist with no list in it, so the name comes from the
    // title and CRC32. That name is taken by other data, and the first counter tried is 2, not 1.
    harness::Run r = kelv({"--read-rom", "-autoname"}, "",
                          {{plain_name(), "older dump"}, {"data/kelv/dat/.none", ""}});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string second = "KELV_DEMO-" + crc_of(game()) + "-2.gbc";
    EXPECT_EQ(r.file(plain_name()), "older dump");
    EXPECT_EQ(r.file(second), harness::bytes(game()));
    EXPECT_TRUE(r.exists(second + ".log.json"));
}

TEST(AutoName, ADirectoryThatIsNoneIsRefusedBeforeTheDevice) {
    // Nothing creates the directory named here. The refusal has to come before a transfer starts,
    // hence the check that no start packet was sent.
    harness::Run r = kelv({"--read-rom", "-autoname", "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r, ">Cannot put the dump in missing: No such file or directory")) << r.out;
    EXPECT_EQ(harness::start_packets(r).size(), 0u);
}

struct HostileRow {
    const char* name;
    std::string listed; // as the DAT writes it (XML)
    std::string file;   // what the dump is called
};

class HostileListName : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileListName, StaysInTheDirectoryAsOneSafeName) {
    const HostileRow& c = GetParam();
    harness::Run r = kelv({"--read-rom", "-autoname", "box"}, "",
                          {{"box/.keep", ""}, {"data/kelv/dat/a.dat", dat_naming(c.listed)}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(made(r, "box"), (std::vector<std::string>{"box/.keep", "box/" + c.file,
                                                        "box/" + c.file + ".log.json"}));
    // File systems commonly stop at 255 bytes a name, and the log's name is the longer of the two.
    // The longest row gives 200 + 4 for .gbc + 9 for .log.json = 213.
    EXPECT_LT(c.file.size() + std::string(".log.json").size(), 255u);
}

// Each slash or control character becomes one underscore, and leading dots and dashes go:
// ../../evil turns into .._.._evil and then _.._evil. The stem is cut at 200 bytes but not inside
// a UTF-8 letter: after 199 x's the two-byte letter would end at byte 201, so it is dropped whole.
// When nothing is left, as with three dots, the title and CRC32 serve instead.
INSTANTIATE_TEST_SUITE_P(
    AutoName, HostileListName,
    ::testing::Values(
        HostileRow{"parent_directories", "../../evil", "_.._evil.gbc"},
        HostileRow{"absolute_path", "/etc/cron.d/x", "_etc_cron.d_x.gbc"},
        HostileRow{"control_characters", "Bad&#10;Name&#9;&#27;[2J", "Bad_Name__[2J.gbc"},
        HostileRow{"leading_dash", "-rf Game", "rf Game.gbc"},
        HostileRow{"three_hundred_bytes", std::string(300, 'x'), std::string(200, 'x') + ".gbc"},
        HostileRow{"cut_inside_a_letter", std::string(199, 'x') + "\xc3\xa9t\xc3\xa9",
                   std::string(199, 'x') + ".gbc"},
        HostileRow{"nothing_usable", "...", "KELV_DEMO-" + crc_of(game()) + ".gbc"}),
    rows::ByName());

TEST(AutoName, ASaveIsNamedAfterTheTitle) {
    // Size code 1 is 8 KB, so the save is the first 8192 bytes of the emulated 32 KB. A save's
    // name carries no CRC32, unlike a ROM's.
    harness::Run r = kelv({"--read-ram", "-autoname", "--ram", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(made(r), (std::vector<std::string>{"KELV_DEMO.sav", "KELV_DEMO.sav.log.json"}));
    EXPECT_EQ(r.file("KELV_DEMO.sav"), harness::ram(32).substr(0, 8192));
    EXPECT_EQ(log_problems(r, "KELV_DEMO.sav"), "");
    Json log = log_of(r, "KELV_DEMO.sav");
    EXPECT_EQ(log["action"], "read-ram");
    EXPECT_FALSE(log.contains("image"));
    EXPECT_EQ(log["cartridge_title"], "KELV DEMO");
}

TEST(AutoName, AFailedReadKeepsItsDataUnderTheTemporaryNameAndWritesNoLog) {
    harness::Run r = kelv({"--read-rom", "--rom", "2", "-autoname"}, "fault slice 1 5 10 damage\n");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> files = made(r);
    ASSERT_EQ(files.size(), 1u) << r.out;
    // rfind with position 0 tests for a prefix. The rest of the temporary name is not fixed, so
    // the test takes it from the listing.
    EXPECT_EQ(files[0].rfind(".kelv-dump-", 0), 0u) << files[0];
    EXPECT_TRUE(has_line(r, ">The data read is kept in: ./" + files[0])) << r.out;
}

// A whole first pass that the second read did not confirm is no dump, but
// it is whole: it gets the name the title and its CRC32 give, marked.
TEST(AutoName, AnUnconfirmedFirstReadIsKeptUnderAVisibleName) {
    // The scenario alters the second read, so the two passes differ while the first is intact. The
    // comparison with the game below shows that the first one was kept. The marked name has .gb
    // before .unverified, where a confirmed dump of this game gets .gbc.
    harness::Run r = kelv({"-json", "--read-rom", "-autoname", "-verify", "box"},
                          "read-flip 2 0x200 01\n", {{"box/.keep", ""}});
    EXPECT_EQ(r.status, 1);
    const std::string kept = "box/KELV_DEMO-" + crc_of(game()) + ".gb.unverified";
    EXPECT_EQ(made(r, "box"), (std::vector<std::string>{"box/.keep", kept})) << r.out;
    EXPECT_EQ(r.file(kept), harness::bytes(game()));
    EXPECT_EQ(harness::json_lines(r.out).back()["unverified"], kept);
    EXPECT_EQ(schema_problems(r), "");
}

TEST(AutoName, ANameThatCannotBeGivenLeavesTheDumpInItsTemporaryFile) {
    // Every name with a counter is taken.
    Files taken = {{"box/" + plain_name(), ""}};
    // Takes the four characters of .gbc off, so that the counter goes between the CRC32 and the
    // extension.
    std::string stem = plain_name().substr(0, plain_name().size() - 4);
    // With the plain name this takes 9999 names, the counters running from 2 to 9999. The dump
    // must then stay where it was written, which is the one extra file counted below.
    for (int n = 2; n < 10000; n++)
        taken.push_back({"box/" + stem + "-" + std::to_string(n) + ".gbc", ""});
    harness::Run r = kelv({"--read-rom", "-autoname", "box"}, "", taken);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r, ">The dump could not be given its name: File exists")) << r.out;
    std::vector<std::string> files = made(r, "box");
    ASSERT_EQ(files.size(), taken.size() + 1);
    ASSERT_EQ(files[0].rfind("box/.kelv-dump-", 0), 0u) << files[0];
    EXPECT_TRUE(has_line(r, ">The data read is kept in: " + files[0]));
    EXPECT_EQ(r.file(files[0]), harness::bytes(game()));
    EXPECT_FALSE(r.exists(files[0] + ".log.json")) << "no log for a dump not in place";
}

TEST(AutoName, AReadThatGotNothingLeavesNoFile) {
    // The list must be quite empty: with no data received even the temporary file has to go, in
    // contrast to a read that fails part way and keeps what it got.
    harness::Run r = kelv({"--read-rom", "-autoname"}, "fault start 10 nak\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r, ">Timeout!")) << r.out;
    EXPECT_EQ(made(r), std::vector<std::string>{});
}

// The status exchange of -autosize gave the header: a read of an empty slot
// (the cartridge pulled as the read starts) is no dump of it, and an
// earlier dump of that name stays.
struct PulledRow {
    const char* name;
    std::vector<std::string> args;
};

class PulledDuringTheRead : public ::testing::TestWithParam<PulledRow> {};

// Each row runs twice, first with -json for the document and the earlier file, then as text for
// the message. All rows use -autosize, because the header it fetched is what the cartridge is held
// against after the read.
TEST_P(PulledDuringTheRead, FailsAndKeepsTheEarlierFile) {
    std::vector<std::string> args = {"-json", "--read-rom", "-autosize"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    harness::Run r = kelv(args, "fault start 1 remove\n", {{"game.gb", "earlier dump"}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(schema_problems(r), "");
    Json result = harness::json_lines(r.out).back();
    EXPECT_EQ(result["cartridge_changed"], true) << r.out;
    EXPECT_EQ(r.file("game.gb"), "earlier dump");
    // Starts one past the beginning to drop -json, which stands first in the list built above.
    // Keep it first, or this run loses another option.
    harness::Run text = kelv({args.begin() + 1, args.end()}, "fault start 1 remove\n");
    EXPECT_TRUE(has_line(text, ">The dump is not the cartridge's: the cartridge changed or was "
                               "removed during the read."))
        << text.out;
    for (const std::string& f : made(text))
        EXPECT_EQ(f.find(".log.json"), std::string::npos) << "no log for " << f;
}

INSTANTIATE_TEST_SUITE_P(AutoSize, PulledDuringTheRead,
                         ::testing::Values(PulledRow{"ToAFile", {"game"}},
                                           PulledRow{"Verified", {"-verify", "game"}},
                                           PulledRow{"AutoNamed", {"-autoname", "-verify"}}),
                         rows::ByName());

TEST(AutoName, JsonNamesTheDumpAndItsLog) {
    harness::Run r = kelv({"-json", "--read-rom", "-autoname"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(schema_problems(r), "");
    Json result = harness::json_lines(r.out).back();
    // The JSON result gives paths with their directory, here ./, while the log's own `file` is
    // checked above as the bare name.
    EXPECT_EQ(result["file"], "./" + plain_name());
    EXPECT_EQ(result["log"], "./" + plain_name() + ".log.json");
    EXPECT_EQ(result["named_after"], "title");
}

// --- -log -----------------------------------------------------------------------

TEST(DumpLog, BesideANamedDump) {
    // The generated ROM is 32 KB and --rom 0 reads 32 KB, so the size fits and the run succeeds.
    // With the default 1 MB cartridge the same arguments give a cut dump.
    harness::Run r = kelv({"--read-rom", "--rom", "0", "-log", "game"}, "rom-generate 32\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(made(r), (std::vector<std::string>{"game.gb", "game.gb.log.json"}));
    EXPECT_EQ(log_problems(r, "game.gb"), "");
    EXPECT_EQ(log_of(r, "game.gb")["options"]["autoname"], false);
}

TEST(DumpLog, AFailedDumpWritesNoneAndAnEarlierOneSurvives) {
    // Both earlier files must come through unchanged: a failed read may neither replace the dump
    // nor leave a new log beside the old one.
    harness::Run r = kelv({"--read-rom", "--rom", "0", "-log", "game"}, "fault start 10 nak\n",
                          {{"game.gb", "earlier dump"}, {"game.gb.log.json", "earlier log"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.file("game.gb"), "earlier dump");
    EXPECT_EQ(r.file("game.gb.log.json"), "earlier log");
}

TEST(DumpLog, ACutDumpIsLoggedAsSuch) {
    // The header says 1 MB; 32 KB are read.
    harness::Run r = kelv({"--read-rom", "--rom", "0", "-log", "game"});
    // A cut dump fails the run, yet it is kept and logged, unlike a read that broke off. The
    // message is the key of RES_FILE_SIZE.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(log_problems(r, "game.gb"), "");
    Json log = log_of(r, "game.gb");
    EXPECT_EQ(log["image"]["fit"], "cut");
    EXPECT_EQ(log["result"]["message"], "file_size");
}

// --- --batch --------------------------------------------------------------------

// A cartridge of the box: its title (5 letters), type, ROM and RAM size codes.
std::string cartridge(int seated, const std::string& title, const std::string& type_codes,
                      const std::string& more = "") {
    // Turns the title into the hex bytes of a header line and fills it up to 16 with zeros, the
    // space from 0x134 to 0x143. ALPHA gives 41 4C 50 48 41 and eleven times 00. Nothing cuts a
    // longer title, so keep it within 16 characters. `seated` is the number of status exchanges
    // that see this cartridge before the scenario moves on.
    std::string hex;
    for (char c : title) {
        char b[4];
        // The buffer fits a space, two digits and the terminator. Without the cast a character
        // above 127 could be negative and print as eight digits.
        std::snprintf(b, sizeof(b), " %02X", static_cast<unsigned char>(c));
        hex += b;
    }
    for (size_t i = title.size(); i < 16; i++)
        hex += " 00";
    return "cartridge " + std::to_string(seated) + "\nrom-generate 32\nheader 134" + hex +
           "\nheader 147 " + type_codes + "\n" + more;
}

// One with a save, one whose second read differs, one without RAM; then Ctrl-C.
// A cartridge is seen by the poll, by each dump's size query and by the
// status exchange after each dump.
std::string box() {
    // ALPHA needs 5: the poll, then a size query and a check after it for both the ROM and the
    // save. BRAVO needs 2, as its failed dump has no check after it, and DELTA, which has no save,
    // needs 3. A wrong count moves the next cartridge into the middle of a dump. The empty polls
    // between them mark a change of cartridge.
    return cartridge(5, "ALPHA", "03 00 02") + "empty 1\n" +
           cartridge(2, "BRAVO", "00 00 00", "read-flip 2 0x200 01\n") + "empty 1\n" +
           cartridge(3, "DELTA", "00 00 00") + "empty 2 INT\n";
}

TEST(Batch, DumpsEachCartridgeOfTheBoxUntilCtrlC) {
    harness::Run r = kelv({"--batch", "box"}, box(), {{"box/.keep", ""}});
    EXPECT_EQ(r.status, 1) << "one cartridge failed\n" << r.out;
    // Sorted, the entries are .keep, ALPHA's ROM, its log, the save and its log at 1 to 4, BRAVO's
    // kept read at 5, then DELTA's ROM and log at 6 and 7. The indexes below depend on this order.
    std::vector<std::string> files = made(r, "box");
    // ALPHA: ROM and save with their logs; BRAVO: its first read, kept under
    // a name of its own; DELTA: ROM and log.
    ASSERT_EQ(files.size(), 8u) << r.out;
    // Cuts off box/ and the extension. In a name like box/ALPHA-1234abcd.gb the last dot is at 18,
    // so 18 - 4 = 14 characters remain: ALPHA-1234abcd.
    std::string alpha = files[1].substr(4, files[1].rfind('.') - 4);
    EXPECT_EQ(alpha.rfind("ALPHA-", 0), 0u) << files[1];
    EXPECT_EQ(files[1], "box/" + alpha + ".gb");
    EXPECT_EQ(files[3], "box/" + alpha + ".sav") << "the save goes by the ROM's name";
    const std::string bravo = files[5];
    EXPECT_TRUE(std::regex_match(bravo, std::regex("box/BRAVO-[0-9a-f]{8}\\.gb\\.unverified")))
        << bravo;
    EXPECT_EQ(files[6].rfind("box/DELTA-", 0), 0u);
    for (const std::string& dump : {files[1], files[3], files[6]})
        EXPECT_EQ(log_problems(r, dump), "") << dump;
    EXPECT_EQ(log_of(r, files[3])["action"], "read-ram");

    EXPECT_TRUE(has_line(r, "Cartridge 1: " + alpha +
                                ".gb, 32 KB, not in the dump lists, verified; save: " + alpha +
                                ".sav"))
        << r.out;
    EXPECT_TRUE(
        has_line(r, "Cartridge 2: " + bravo.substr(4) + ", -, FAILED, not verified; save: none"))
        << r.out;
    EXPECT_TRUE(has_line(r, ">The data read is kept in: " + bravo)) << r.out;
    EXPECT_TRUE(has_line(r, "The batch ended: it was asked to stop."));
    EXPECT_TRUE(has_line(r, "3 cartridges, 1 failed."));
    EXPECT_NE(r.out.find("Dumped in this batch:\n  No.  Dump"), std::string::npos) << r.out;

    // A wait polls once a second of the program's clock, which is virtual here.
    std::vector<int64_t> polls;
    for (const harness::Line& l : r.wire)
        if (l.kind == 'H' && l.bytes.size() == 72 && l.bytes[1] == 4) polls.push_back(l.time_us);
    ASSERT_GE(polls.size(), 2u);
    // The last two requests are both polls of the empty slot, from the two empty turns that end
    // the scenario. Earlier neighbours may belong to a dump and lie closer together.
    int64_t gap = polls[polls.size() - 1] - polls[polls.size() - 2];
    EXPECT_GE(gap, 1000000);
    EXPECT_LT(gap, 1100000);
}

TEST(Batch, JsonGivesADocumentPerCartridgeAndAResult) {
    harness::Run r = kelv({"-json", "--batch", "box"}, box(), {{"box/.keep", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(schema_problems(r), "");
    std::vector<Json> carts;
    for (const Json& d : harness::json_lines(r.out))
        if (d["event"] == "cartridge") carts.push_back(d);
    // An ASSERT, as the lines below index three documents and would read past the end of a shorter
    // list.
    ASSERT_EQ(carts.size(), 3u);
    EXPECT_EQ(carts[0]["title"], "ALPHA");
    EXPECT_TRUE(carts[0].contains("ram"));
    EXPECT_EQ(carts[0]["verdict"], "not_identified");
    EXPECT_EQ(carts[1]["verdict"], "failed");
    EXPECT_EQ(carts[1]["rom"]["verify"]["same"], false);
    EXPECT_FALSE(carts[2].contains("ram")) << "no RAM in the header";
    EXPECT_EQ(carts[2]["ok"], true);
    Json result = harness::json_lines(r.out).back();
    EXPECT_EQ(result["action"], "batch");
    EXPECT_EQ(result["cartridges"], 3);
    EXPECT_EQ(result["failed"], 1);
}

// The signal arrives during BRAVO's first read. The canceled cartridge counts as failed in the
// total, and what was read of it is kept under a marked name. Each ROM is read twice in a batch,
// so three starts mean that no second read of BRAVO was begun.
TEST(Batch, CtrlCDuringTheSecondCancelsItsTransferAndEndsTheBatch) {
    std::string scenario = cartridge(3, "ALPHA", "00 00 00") + "empty 1\n" +
                           cartridge(2, "BRAVO", "00 00 00", "fault slice 1 0 1 signal INT\n") +
                           "empty 1\n" + cartridge(3, "DELTA", "00 00 00") + "empty 1 INT\n";
    harness::Run r = kelv({"--batch", "box"}, scenario, {{"box/.keep", ""}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has_line(r, ">Canceled.")) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nCartridge 2: BRAVO-[0-9a-f]{8}\\.gb\\.unverified, -, canceled, not "
                          "verified; save: none\n")))
        << r.out;
    EXPECT_TRUE(has_line(r, "2 cartridges, 1 failed."));
    EXPECT_EQ(r.out.find("DELTA"), std::string::npos) << "the third is never waited for";
    // ALPHA's two reads and BRAVO's first, which was stopped.
    EXPECT_EQ(harness::start_packets(r).size(), 3u);
}

TEST(Batch, ACartridgeTakenOutMidTransferFailsAndTheNextIsDumped) {
    // No empty turn stands between the two: BRAVO is in the slot at the next poll after ALPHA's
    // failure. ALPHA is seated for 2 exchanges, its poll and its size query, as the failed
    // transfer is not followed by a check.
    std::string scenario = cartridge(2, "ALPHA", "00 00 00", "fault slice 1 0 1 remove\n") +
                           cartridge(3, "BRAVO", "00 00 00") + "empty 1 INT\n";
    harness::Run r = kelv({"--batch", "box"}, scenario, {{"box/.keep", ""}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nCartridge 1: ALPHA-[0-9a-f]{8}\\.gb\\.unverified, -, FAILED, not "
                          "verified; save: none\n")))
        << r.out;
    EXPECT_NE(r.out.find("Cartridge 2: BRAVO-"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r, "2 cartridges, 1 failed."));
}

// What a batch must not report: a dump of another cartridge or of an empty
// slot as good, a dump after a stop, an end without its reason.
struct TruthRow {
    const char* name;
    std::string scenario;
    int status;
    std::vector<std::string> lines; // printed, each a line of its own
    std::string ended;              // the result's `ended`
    size_t starts;                  // transfers the reader was asked for
};

class BatchTruth : public ::testing::TestWithParam<TruthRow> {};

// The scenario runs once as text, for the lines and the number of transfers, and once with -json
// for the reason the batch ended.
TEST_P(BatchTruth, ReportsWhatHappened) {
    const TruthRow& c = GetParam();
    harness::Run r = kelv({"--batch", "box"}, c.scenario, {{"box/.keep", ""}});
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& line : c.lines)
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out;
    EXPECT_EQ(harness::start_packets(r).size(), c.starts) << r.out;
    // The one dot file allowed in the box is .keep: whatever the batch keeps must be under a name
    // the user can see.
    for (const std::string& f : made(r, "box"))
        EXPECT_NE(f.rfind("box/.", 0) == 0 && f != "box/.keep", true) << f << " is hidden";

    harness::Run json = kelv({"-json", "--batch", "box"}, c.scenario, {{"box/.keep", ""}});
    EXPECT_EQ(schema_problems(json), "");
    EXPECT_EQ(harness::json_lines(json.out).back()["ended"], c.ended) << json.out;
}

// The starts follow from two passes for each image. In the swap row AAAA's ROM takes 2, then
// BBBB's ROM and save take 4, which makes 6. AAAA is seated for its poll and size query, so the
// check after its dump already sees BBBB. That check, one poll and two exchanges each for the ROM
// and the save make up BBBB's 6. A lost reader gives status 1 though no cartridge failed.
INSTANTIATE_TEST_SUITE_P(
    Batch, BatchTruth,
    ::testing::Values(
        // The first cartridge is swapped for another right after its ROM was read.
        TruthRow{"SwappedCartridgeIsTheNext",
                 cartridge(2, "AAAA", "03 00 02") +
                     cartridge(6, "BBBB", "03 00 02", "ram-fill 32 BB\n") + "empty 1 INT\n",
                 1,
                 {">The dump is not the cartridge's: the cartridge changed or was removed during "
                  "the read.",
                  "Cartridge 2: BBBB", "2 cartridges, 1 failed."},
                 "stopped",
                 6},
        // Pulled as the read starts: both passes read an empty slot and agree.
        TruthRow{"PulledCartridgeIsNoDump",
                 cartridge(3, "AAAA", "00 00 00", "fault start 1 remove\n") + "empty 1 INT\n",
                 1,
                 {">The dump is not the cartridge's: the cartridge changed or was removed during "
                  "the read.",
                  "1 cartridge, 1 failed."},
                 "stopped",
                 2},
        TruthRow{"StopDuringThePollEndsTheBatchBeforeTheDump",
                 cartridge(3, "AAAA", "00 00 00", "fault status signal TERM\n"),
                 0,
                 {"No cartridge was dumped.", "The batch ended: it was asked to stop."},
                 "stopped",
                 0},
        // The status exchange after the ROM's dump asks to stop.
        TruthRow{"StopBeforeTheSaveIsRead",
                 cartridge(2, "AAAA", "03 00 02") +
                     cartridge(3, "AAAA", "03 00 02", "fault status signal TERM\n"),
                 1,
                 {"1 cartridge, 1 failed."},
                 "stopped",
                 2},
        TruthRow{"ReaderLost",
                 cartridge(3, "AAAA", "00 00 00") +
                     cartridge(3, "BBBB", "00 00 00", "fault status silence\n"),
                 1,
                 {"1 cartridge, 0 failed.", ">The batch ended: the reader stopped answering."},
                 "reader_lost",
                 2}),
    rows::ByName());

// The save read after the swap is the second cartridge's, under its name.
TEST(Batch, ASwappedCartridgesSaveIsNeverTheFirstsDump) {
    std::string scenario = cartridge(2, "AAAA", "03 00 02") +
                           cartridge(6, "BBBB", "03 00 02", "ram-fill 32 BB\n") + "empty 1 INT\n";
    harness::Run r = kelv({"--batch", "box"}, scenario, {{"box/.keep", ""}});
    for (const std::string& f : made(r, "box")) {
        // The log's name also contains .sav, so it has to be ruled out separately.
        if (f.find(".sav") == std::string::npos || f.find(".log.json") != std::string::npos)
            continue;
        EXPECT_EQ(f.rfind("box/BBBB-", 0), 0u) << f;
        std::string save = r.file(f);
        // The second cartridge's RAM is filled with BB, so any other byte would show data from the
        // first. An empty file is refused too, as the search alone would pass it.
        EXPECT_TRUE(!save.empty() && save.find_first_not_of('\xBB') == std::string::npos) << f;
        EXPECT_EQ(log_of(r, f)["cartridge_title"], "BBBB");
    }
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nCartridge 1: AAAA-[0-9a-f]{8}\\.gb\\."
                                                    "unverified, -, FAILED, ")))
        << r.out;
}

TEST(Batch, ADirectoryThatCannotBeWrittenIsRefusedBeforeTheDevice) {
    // Set up by hand because kelv() has no way to choose the user. The directory exists here, so
    // it is the missing right to write that has to stop the run, before a single packet.
    harness::Case c;
    c.args = {"--batch", "box"};
    c.files = {{"box/.keep", ""}};
    c.user = "nobody";
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r, ">Cannot put the dump in box: Permission denied")) << r.out;
    EXPECT_TRUE(r.wire.empty()) << "the reader is not opened";
}

// A DAT that knows the default game among `others` games of no cartridge
// here: its first indexing takes a while.
std::string large_dat(int others) {
    std::string dat = dat_naming("Kelv Demo (World)");
    std::string games;
    for (int i = 0; i < others; i++) {
        char crc[16];
        // The factor is odd, so the product modulo 2^32 differs for each index and no two of these
        // entries share a CRC32: 1 gives 9e3779b1, 2 gives 3c6ef362. The sizes below run from 32
        // KB to 1 MB in six steps.
        std::snprintf(crc, sizeof(crc), "%08x", static_cast<unsigned>(i) * 2654435761u);
        games += "<game name=\"Other " + std::to_string(i) + "\"><rom name=\"o.gb\" size=\"" +
                 std::to_string(32768 << (i % 6)) + "\" crc=\"" + crc + "\"/></game>\n";
    }
    // Inserted before the closing tag, so the default game stays the first entry and the XML stays
    // well formed.
    return dat.insert(dat.rfind("</datafile>"), games);
}

// Signals from outside at many moments of a real run: from the first
// packet to the naming, the log and the table. A large dump list names the
// dump, so its first indexing is part of the run.
struct SignalRow {
    const char* name;
    std::vector<std::string> args;
    std::string scenario;
    int signals;                 // one, or a second 2 ms after it
    bool hidden_partial_allowed; // a single read keeps what a cancel cut short
};

class SignalsAtManyMoments : public ::testing::TestWithParam<SignalRow> {};

TEST_P(SignalsAtManyMoments, NeverLeaveAWholeDumpUnderAHiddenName) {
    const SignalRow& c = GetParam();
    const size_t whole = game().size();
    // Static, so that the 20000 entries are put together once for all rows and moments.
    static const std::string dat = large_dat(20000);
    // 41 runs for each row, from 0 to 320 ms in steps of 8. Each gets a fresh directory that also
    // holds the cache, so the dump list is indexed anew every time and the signal can fall into
    // that work.
    for (int delay_ms = 0; delay_ms <= 320; delay_ms += 8) {
        harness::ScratchDir dir("kelv-signals");
        // Parents must come before their children, as mkdir makes one level at a time.
        for (const char* sub : {"/data", "/data/kelv", "/data/kelv/dat", "/box"})
            ASSERT_EQ(mkdir((dir.path + sub).c_str(), 0755), 0) << sub;
        harness::write_file(dir.path + "/data/kelv/dat/a.dat", dat);
        harness::write_file(dir.path + "/box/.keep", "");
        harness::write_file(dir.path + "/scenario", c.scenario);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves by _exit when something fails, so it does not run the parent's exit
            // handlers or flush its buffered output a second time.
            if (chdir(dir.path.c_str()) != 0) _exit(127);
            // All of the program's directories point into the scratch directory. It finds the list
            // written above and leaves the real user's lists, cache and state alone.
            setenv("XDG_DATA_HOME", (dir.path + "/data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (dir.path + "/cache").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir.path + "/state").c_str(), 1);
            setenv("HOME", dir.path.c_str(), 1);
            setenv("KELV_EMU_SCENARIO", (dir.path + "/scenario").c_str(), 1);
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            std::vector<char*> argv = {const_cast<char*>(KELV_EMU_PATH)};
            for (const std::string& a : c.args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execv needs the null at the end. The pointers before it refer to strings of the row,
            // which outlive the call.
            argv.push_back(nullptr);
            execv(KELV_EMU_PATH, argv.data());
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        // With a short delay this can hit the child before the program has a handler, and the
        // child then dies of SIGTERM. That is accepted: what counts is the files left behind and
        // that the process ends.
        kill(pid, SIGTERM);
        if (c.signals == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            kill(pid, SIGTERM);
        }
        int status = 0;
        // Polls every 10 ms, so 1000 rounds are about 10 s. SIGKILL is sent once, and the loop
        // goes on until the child is reaped, which leaves no zombie and gives the status checked
        // next.
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited++) {
            if (waited == 1000) kill(pid, SIGKILL); // stuck: reported below
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "still running after 10 s, at " << delay_ms << " ms";
        // Two signals that come before the program runs again are one.
        bool ended_by_second = c.signals == 2 && WIFSIGNALED(status);
        // A hidden file passes in one case: a single read that ended without being killed by the
        // second signal, and then only if it is shorter than the whole 1 MB game. A batch, or a
        // run the second signal ended, must leave none.
        for (const std::string& name : harness::names_in(dir.path + "/box")) {
            if (name[0] != '.' || name == ".keep") continue;
            std::string data = harness::read_file(dir.path + "/box/" + name);
            if (c.hidden_partial_allowed && !ended_by_second)
                EXPECT_LT(data.size(), whole) << name << " is whole, at " << delay_ms << " ms";
            else
                ADD_FAILURE() << name << " (" << data.size() << " bytes) is left, at " << delay_ms
                              << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archive, SignalsAtManyMoments,
    ::testing::Values(
        SignalRow{"AutoNameOnce", {"--read-rom", "-autoname", "-verify", "box"}, "", 1, true},
        SignalRow{"AutoNameTwice", {"--read-rom", "-autoname", "-verify", "box"}, "", 2, true},
        // The box holds one cartridge, then stays empty until the signal.
        SignalRow{"BatchOnce", {"--batch", "box"}, "cartridge 5\n", 1, false},
        SignalRow{"BatchTwice", {"--batch", "box"}, "cartridge 5\n", 2, false},
        // Two readers at once, each with that box.
        SignalRow{"StationOnce",
                  {"--batch", "box", "--device", "all"},
                  "reader A1 yes\nreader B2 yes\ncartridge 5\n",
                  1,
                  false},
        SignalRow{"StationTwice",
                  {"--batch", "box", "--device", "all"},
                  "reader A1 yes\nreader B2 yes\ncartridge 5\n",
                  2,
                  false}),
    rows::ByName());

// Once the box is done nothing but the user can end the wait: the emulator
// sleeps it on its clock, one status exchange a second, rather than spinning
// through virtual seconds, and Ctrl-C from outside ends it at any moment.
class BatchWait : public ::testing::TestWithParam<int> {};

// An interrupt while the batch waits is its normal end, so with no failed cartridge the status is
// 0.
TEST_P(BatchWait, SleepsUntilCtrlC) {
    harness::Case c;
    c.args = {"--batch", "box"};
    c.scenario = cartridge(3, "ALPHA", "00 00 00") + "empty 1\n";
    c.files = {{"box/.keep", ""}};
    c.interrupt_once_shown = "the batch waits for the next one.";
    c.interrupt_after_ms = GetParam();
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r, "1 cartridge, 0 failed.")) << r.out;
    // The dump takes five exchanges; then one a second of real time at most.
    size_t statuses = harness::device_packets_of_type(r, PKT_STATUS);
    // Five for the dump, two to spare and one for each full second of waiting: at most 7 for the 0
    // ms row and 8 for 1400 ms. A wait that ran through virtual seconds without sleeping would go
    // far beyond that.
    EXPECT_LE(statuses, 5u + 2u + static_cast<size_t>(GetParam() / 1000)) << "a busy wait";
}

// The moments lie on both sides of the one-second poll. The suffix is made by hand as these rows
// are plain numbers without a name field.
INSTANTIATE_TEST_SUITE_P(Moments, BatchWait, ::testing::Values(0, 150, 500, 1000, 1400),
                         [](const auto& row) { return std::to_string(row.param) + "ms"; });

TEST(Batch, TheBoxDirectivesAreChecked) {
    // A missing count, a count of zero and a signal that is not accepted. The emulator itself must
    // refuse each with status 70 and name the scenario line on standard error, whatever the
    // command was.
    for (const char* line : {"cartridge\n", "cartridge 0\n", "empty 1 KILL\n"}) {
        harness::Run r = kelv({"--status"}, line);
        EXPECT_EQ(r.status, 70) << line;
        EXPECT_NE(r.err.find("scenario line 1: "), std::string::npos) << line << r.err;
    }
}

TEST(Batch, NeedsADirectory) {
    harness::Run r = kelv({"--batch", "nowhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r, ">Cannot put the dump in nowhere: No such file or directory")) << r.out;
    EXPECT_TRUE(r.host_packets().empty());
}

} // namespace
