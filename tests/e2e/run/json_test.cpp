// Whole runs with -json: every line a document valid under the schema in
// docs/json.md, the exit status that the same run gives without -json, and
// figures that agree with the texts and the files.
#include "Device.h"
#include "support/camera_fixture.h"
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/save_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Case;
using Json = nlohmann::json;
using Files = std::vector<std::pair<std::string, std::string>>;

// The schema check, by Python's jsonschema over what the run printed; with
// `image`, the result's hashes are checked against that file of the run.
std::string schema_problems(const harness::Run& r, const std::string& image = "") {
    // The printed text is stored in the run's own directory, because the checker takes files by
    // path and `image` is looked up in that same directory. The checker gets three arguments
    // (script, schema document, printed lines), plus the image's path when one is named.
    std::string printed = r.dir + "/printed.jsonl";
    harness::write_file(printed, r.out);
    Case check;
    check.program = KELV_PYTHON;
    check.args = {KELV_JSON_CHECK, KELV_JSON_DOC, printed};
    if (!image.empty()) check.args.push_back(r.dir + "/" + image);
    check.transcript = false;
    harness::Run v = harness::run(check);
    // Exit status 0 becomes an empty string, so a caller compares with "" and a failed comparison
    // shows what the checker said.
    return v.status == 0 ? "" : v.out + v.err;
}

// File contents in a case are strings, so the fixtures' bytes are converted here.
std::string camera_save() { return harness::bytes(fixture::camera_save()); }
std::string gold() { return harness::bytes(fixture::gold_silver_save()); }

// Rows fill this in by position, so a field that is moved or inserted shifts the meaning of every
// row below.
struct JsonCase {
    const char* name;
    std::vector<std::string> args; // -json goes first
    std::string scenario;
    Files files;
    // Expected of both runs, with and without -json. It is not always 0 or 1: the two size actions
    // end with 15 and 13 and still report "success".
    int status;
    // Compared with the "message" of the last document only, the one that closes the run.
    std::string message;
    std::string image; // the file whose size and hashes the result gives
};

class JsonRun : public ::testing::TestWithParam<JsonCase> {};

// Each row runs twice, once as JSON and once as text, and the two runs must end with the same
// status and have the same exchange with the device. Only the JSON run is held to the schema.
TEST_P(JsonRun, EveryLineValidAndTheExitStatusOfTheTextRun) {
    const JsonCase& c = GetParam();
    Case text;
    text.args = c.args;
    text.scenario = c.scenario;
    text.files = c.files;
    // Copied before -json is added, so the two cases differ in that one argument and in nothing
    // else.
    Case json = text;
    // Put in front so that the row's own arguments keep their order and an option stays next to
    // its value. It also works for the row without arguments, which then runs with -json alone.
    json.args.insert(json.args.begin(), "-json");
    harness::Run with = harness::run(json);
    harness::Run without = harness::run(text);

    EXPECT_EQ(with.status, c.status);
    EXPECT_EQ(with.status, without.status);
    // A single carriage return anywhere fails the row, so a progress line redrawn in place cannot
    // slip in between the documents.
    EXPECT_EQ(with.out.find('\r'), std::string::npos);
    EXPECT_EQ(schema_problems(with, c.image), "");
    std::vector<Json> docs = harness::json_lines(with.out);
    // This has to stop the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(docs.empty());
    EXPECT_EQ(docs.back()["message"], c.message);
    // The device sees the same exchange either way.
    EXPECT_EQ(with.host_packets(), without.host_packets());
    EXPECT_EQ(with.host_bytes(), without.host_bytes());
}

// Scenario pieces end in a newline so that they can be joined with +, as in `small + wire`.
const std::string wire = "wire-timing on\n";
// A cartridge that a 32 KB read reads whole.
const std::string small = "rom-generate 32\n";

// The last argument makes each row's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores. Sizes choose the outcome in several rows:
// CheckCutShort keeps 32768 bytes of a 64 KB image, half of it, and CheckOverdump puts a second 32
// KB behind a complete 32 KB image. For camera saves, 32768 zero bytes give "file_size" but 131072
// give "failure", so the right length alone is not enough. An empty file name gives "file_open",
// while a name left out gives "no_file_name".
INSTANTIATE_TEST_SUITE_P(
    Actions, JsonRun,
    ::testing::Values(
        JsonCase{"Status", {"--status"}, "", {}, 0, "success", ""},
        JsonCase{"StatusBadLogo", {"-showbbl", "--status"}, "logo 0\n", {}, 0, "success", ""},
        JsonCase{"StatusNoDevice", {"--status"}, "absent\n", {}, 1, "port_open", ""},
        JsonCase{"StatusNoUsbBus", {"--status"}, "no-usb-bus\n", {}, 1, "port_open", ""},
        JsonCase{"RomSize", {"--get-rom-size"}, "", {}, 15, "success", ""},
        JsonCase{"RamSize", {"--get-ram-size"}, "", {}, 13, "success", ""},
        JsonCase{"ReadRom",
                 {"--read-rom", "--rom", "0", "game"},
                 small + wire,
                 {},
                 0,
                 "success",
                 "game.gb"},
        JsonCase{"ReadRomTimeout",
                 {"--read-rom", "--rom", "0", "game"},
                 "fault start 10 silence\n",
                 {},
                 1,
                 "timeout",
                 ""},
        JsonCase{"ReadRomNoName", {"--read-rom", ""}, "", {}, 1, "file_open", ""},
        JsonCase{"ReadRomReaderPulled",
                 {"--read-rom", "--rom", "0", "game"},
                 small + "fault slice 1 20 1 unplug\n",
                 {},
                 1,
                 "disconnected",
                 ""},
        JsonCase{
            "StatusReaderPulled", {"--status"}, "fault status unplug\n", {}, 1, "disconnected", ""},
        JsonCase{"WriteRom",
                 {"--write-rom", "game.gb"},
                 "",
                 {{"game.gb", harness::rom(32, 7)}},
                 0,
                 "success",
                 "game.gb"},
        JsonCase{"WriteRomBadSize",
                 {"--write-rom", "game.gb"},
                 "",
                 {{"game.gb", std::string(1000, 'x')}},
                 1,
                 "file_size",
                 ""},
        JsonCase{"WriteRomGivesUp",
                 {"--write-rom", "game.gb"},
                 "fault slice 0 5 10 nak\n",
                 {{"game.gb", harness::rom(32, 7)}},
                 1,
                 "canceled",
                 ""},
        JsonCase{
            "ReadRam2K", {"--read-ram", "--ram", "0", "save"}, wire, {}, 0, "success", "save.sav"},
        JsonCase{"WriteRam",
                 {"--write-ram", "save.sav"},
                 wire,
                 {{"save.sav", harness::rom(32, 7).substr(0, 8192)}},
                 0,
                 "success",
                 "save.sav"},
        JsonCase{"EraseRom", {"--erase-rom"}, "erase-delay 2500\n", {}, 0, "success", ""},
        JsonCase{"EraseRamNever", {"--erase-ram"}, "erase-delay never\n", {}, 1, "timeout", ""},
        JsonCase{"Help", {"--help"}, "", {}, 0, "success", ""},
        JsonCase{"Version", {"--version"}, "", {}, 0, "success", ""},
        JsonCase{"List",
                 {"--list"},
                 "reader A1 yes\nreader B2 busy\nholder 9 kelv\n",
                 {},
                 0,
                 "success",
                 ""},
        JsonCase{"ListNoDevice", {"--list"}, "absent\n", {}, 1, "port_open", ""},
        JsonCase{"StatusNoPermission", {"--status"}, "reader A1 denied\n", {}, 1, "port_open", ""},
        JsonCase{"ReadRomBusy",
                 {"--read-rom", "game"},
                 "reader A1 busy\nholder 9 kelv\n",
                 {},
                 1,
                 "port_open",
                 ""},
        JsonCase{"UnknownDevice", {"--status", "--device", "Z9"}, "", {}, 1, "port_open", ""},
        JsonCase{"NoAction", {}, "", {}, 1, "no_action", ""},
        JsonCase{"WriteRamVerified",
                 {"-verify", "--write-ram", "save.sav"},
                 "",
                 {{"save.sav", harness::rom(32, 7).substr(0, 8192)}},
                 0,
                 "success",
                 "save.sav"},
        JsonCase{"WriteRamNoBackup",
                 {"-nobackup", "--write-ram", "save.sav"},
                 "",
                 {{"save.sav", harness::rom(32, 7).substr(0, 8192)}},
                 0,
                 "success",
                 "save.sav"},
        JsonCase{"ReadRamVerified",
                 {"-verify", "--read-ram", "--ram", "1", "save"},
                 "",
                 {},
                 0,
                 "success",
                 "save.sav"},
        JsonCase{"ReadRomVerified",
                 {"-verify", "--read-rom", "--rom", "0", "game"},
                 small,
                 {},
                 0,
                 "success",
                 "game.gb"},
        JsonCase{"EraseRamBackupFails",
                 {"--erase-ram"},
                 "fault start 10 silence\n",
                 {},
                 1,
                 "timeout",
                 ""},
        JsonCase{"Check",
                 {"--check", "game.gb"},
                 "",
                 {{"game.gb", harness::bytes(harness::with_logo(emu::generate_rom(32, 7)))}},
                 0,
                 "success",
                 ""},
        JsonCase{"CheckCutShort",
                 {"--check", "game.gb"},
                 "",
                 {{"game.gb", harness::rom(64, 7).substr(0, 32768)}},
                 1,
                 "failure",
                 ""},
        JsonCase{"CheckMissing", {"--check", "none.gb"}, "", {}, 1, "file_read", ""},
        JsonCase{"CheckOverdump",
                 {"--check", "game.gb"},
                 "",
                 {{"game.gb", harness::bytes(harness::with_logo(emu::generate_rom(32, 7))) +
                                  harness::rom(32, 8)}},
                 0,
                 "success",
                 ""},
        JsonCase{
            "SizeNotANumber", {"--read-ram", "--ram", "two", "save"}, "", {}, 1, "failure", ""},
        JsonCase{"NoFileName", {"--read-rom", "--rom", "0"}, "", {}, 1, "no_file_name", ""},
        JsonCase{"ReadIntoAFolder",
                 {"--read-rom", "dumps/"},
                 "",
                 {{"dumps/old.gb", "old"}},
                 1,
                 "file_open",
                 ""},
        JsonCase{"CheckNoRomSize",
                 {"--check", "game.gb"},
                 "",
                 {{"game.gb", std::string(1000, 'x')}},
                 1,
                 "file_size",
                 ""},
        JsonCase{"ReadRomAutosize",
                 {"-autosize", "--read-rom", "game"},
                 "",
                 {},
                 0,
                 "success",
                 "game.gb"},
        JsonCase{"ListBackupsNone", {"--list-backups"}, "", {}, 0, "success", ""},
        JsonCase{"CameraPhotos",
                 {"--camera-photos", "cam.sav"},
                 "",
                 {{"cam.sav", camera_save()}},
                 0,
                 "success",
                 ""},
        JsonCase{"CameraPhotosSkipsAFile",
                 {"--camera-photos", "cam.sav"},
                 "",
                 {{"cam.sav", camera_save()}, {"cam-face.png", "mine"}},
                 0,
                 "success",
                 ""},
        JsonCase{"CameraPhotosNotASave",
                 {"--camera-photos", "cam.sav"},
                 "",
                 {{"cam.sav", std::string(32768, '\0')}},
                 1,
                 "file_size",
                 ""},
        JsonCase{"CameraPhotosOutUnderAFile",
                 {"--camera-photos", "--out", "cam.sav/pictures", "cam.sav"},
                 "",
                 {{"cam.sav", camera_save()}},
                 1,
                 "file_open",
                 ""},
        JsonCase{"CameraPhotosNoMarker",
                 {"--camera-photos", "cam.sav"},
                 "",
                 {{"cam.sav", std::string(131072, '\0')}},
                 1,
                 "failure",
                 ""},
        JsonCase{
            "CheckSave", {"--check-save", "gs.sav"}, "", {{"gs.sav", gold()}}, 0, "success", ""},
        JsonCase{"CheckSaveBlank",
                 {"--check-save", "blank.sav"},
                 "",
                 {{"blank.sav", std::string(8192, '\xFF')}},
                 1,
                 "failure",
                 ""},
        JsonCase{"CheckSaveMissing", {"--check-save", "none.sav"}, "", {}, 1, "file_read", ""},
        JsonCase{"ReadRamBlank",
                 {"--read-ram", "--ram", "1", "save"},
                 "ram-fill 8 FF\n",
                 {},
                 0,
                 "success",
                 "save.sav"},
        JsonCase{"ReadRamGameFromTheHeader",
                 {"-autosize", "--read-ram", "save"},
                 "ram gs.sav\nheader 134 50 4f 4b 45 4d 4f 4e 5f 53 4c 56 41 41 58 45 80\n"
                 "header 147 10\nheader 149 03\n",
                 {{"gs.sav", gold()}},
                 0,
                 "success",
                 "save.sav"},
        JsonCase{"WriteRomRefused",
                 {"--write-rom", "game.gb"},
                 "logo 0\nmanufacturer FF\nchip FF\n",
                 {{"game.gb", harness::rom(32, 7)}},
                 1,
                 "failure",
                 ""},
        JsonCase{"WriteRamRefused",
                 {"--write-ram", "save.sav"},
                 "header 149 02\n",
                 {{"save.sav", gold()}},
                 1,
                 "failure",
                 ""},
        JsonCase{
            "ListBackupsWithChecks",
            {"--list-backups"},
            "",
            {{".state/kelv/backups/POKEMON_SLV-20261220-142501.sav", gold()},
             {".state/kelv/backups/POKEMON_SLV-20261220-142502.sav", std::string(32768, '\0')}},
            0,
            "success",
            ""}),
    [](const ::testing::TestParamInfo<JsonCase>& row) { return std::string(row.param.name); });

// A backup made by one run, listed by the next: both valid, and the listing
// names the file the first one made.
TEST(JsonBackups, MadeAndListed) {
    // The same case serves both runs; only its arguments and environment change in between.
    Case c;
    c.args = {"-json", "--erase-ram"};
    harness::Run first = harness::run(c);
    // The fields read below are relied on, so the test stops here if the first run's output breaks
    // the schema.
    ASSERT_EQ(schema_problems(first), "");
    std::vector<Json> made = harness::json_lines(first.out);
    ASSERT_FALSE(made.empty());
    // Checked before the file name is used. On a document that is not const, a missing key reads
    // as null, and get<bool>() then throws, which also fails the test.
    ASSERT_TRUE(made.back()["backup"]["kept"].get<bool>()) << first.out;
    std::string file = made.back()["backup"]["file"];

    c.args = {"-json", "--list-backups"};
    // The second run has a directory of its own, so its state directory is pointed at the first
    // run's, where the backup lies. Without this the listing would not find it.
    c.env = {{"XDG_STATE_HOME", first.dir + "/.state"}};
    harness::Run list = harness::run(c);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(schema_problems(list), "");
    std::vector<Json> docs = harness::json_lines(list.out);
    // One document for the backup and one that closes the listing. The indexes below need both to
    // be there.
    ASSERT_EQ(docs.size(), 2u) << list.out;
    EXPECT_EQ(docs[0]["event"], "backup");
    EXPECT_EQ(docs[0]["file"], file);
    // 32 * 1024 bytes: the backup holds 32 KB.
    EXPECT_EQ(docs[0]["size"], 32768);
    // The directory is given once, in the closing document, as a full path under the first run's
    // directory.
    EXPECT_EQ(docs[1]["directory"], first.dir + "/.state/kelv/backups");
}

// A file under a backup's name that holds no save (what a store cut short
// leaves) is its own document, never a backup.
TEST(JsonListBackups, ADamagedBackupIsNamedAsSuch) {
    // The files are planted in the run's own state directory, so no environment is set. One is
    // empty and the other holds 8192 bytes of 'x', which shows that meaningless contents do not by
    // themselves make a backup a damaged one.
    Case c;
    c.args = {"-json", "--list-backups"};
    c.files = {{".state/kelv/backups/GAME-20261220-142501.sav", ""},
               {".state/kelv/backups/GAME-20261219-100000.sav", std::string(8192, 'x')}};
    harness::Run list = harness::run(c);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(schema_problems(list), "");
    std::vector<Json> docs = harness::json_lines(list.out);
    // Two files and the closing document. The file dated 20261220 is expected before the one dated
    // 20261219, the reverse of the names' alphabetical order.
    ASSERT_EQ(docs.size(), 3u) << list.out;
    // The whole object is compared, so an extra key fails as surely as a missing one; the order of
    // the keys does not matter.
    EXPECT_EQ(docs[0],
              (Json{{"schema", 1},
                    {"event", "damaged_backup"},
                    {"size", 0},
                    {"file", list.dir + "/.state/kelv/backups/GAME-20261220-142501.sav"}}));
    EXPECT_EQ(docs[1]["event"], "backup");
    EXPECT_EQ(docs[1]["size"], 8192);
}

// The text report, label by label, next to the document's fields.
std::map<std::string, std::string> report_of(const std::string& out) {
    // Each row is cut at its first colon: "ROM size: 1MB" is stored as "1MB" under "ROM size".
    // Later colons stay in the value, rows without a colon are skipped, and when a label comes
    // twice the later row wins.
    std::map<std::string, std::string> found;
    std::istringstream in(out);
    std::string row;
    while (std::getline(in, row)) {
        size_t colon = row.find(':');
        if (colon == std::string::npos) continue;
        // A row that ends at its colon, or has only spaces after it, finds nothing here and is
        // stored with an empty value.
        size_t value = row.find_first_not_of(' ', colon + 1);
        found[row.substr(0, colon)] = value == std::string::npos ? "" : row.substr(value);
    }
    return found;
}

std::string hex(int value) {
    // Lower case and without padding: 1 gives "0x1" and 164 gives "0xa4". The report has to write
    // its numbers in the same form for the comparisons to hold.
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// The same command runs as text and as JSON on a cartridge and reader with set values, and each
// field is compared with the report's row of the same meaning.
TEST(JsonStatus, SaysWhatTheReportSays) {
    Case c;
    c.args = {"-showbbl", "--status"};
    c.scenario = "manufacturer 01\nchip a4\nboot-block 1\nversion 1a 23\n";
    harness::Run text = harness::run(c);
    c.args.insert(c.args.begin(), "-json");
    harness::Run json = harness::run(c);
    std::vector<Json> docs = harness::json_lines(json.out);
    // A status run gives a single document, which carries the figures and closes the run as well.
    ASSERT_EQ(docs.size(), 1u);
    const Json& d = docs[0];
    std::map<std::string, std::string> r = report_of(text.out);
    // A label missing from the report makes r[...] an empty string, which shows up as a mismatch
    // unless the field is empty too. `d` is const, so nlohmann requires each key used on it to
    // exist.
    EXPECT_EQ(d["firmware_version"], r["Device firmware version"]);
    // The document holds a plain number and the report its hexadecimal text, so the number is
    // converted before comparing.
    EXPECT_EQ(hex(d["manufacturer_id"]), r["FLASH memory manufacturer ID"]);
    EXPECT_EQ(d["manufacturer"], r["FLASH memory manufacturer name"]);
    EXPECT_EQ(hex(d["chip_id"]), r["FLASH memory chip ID"]);
    EXPECT_EQ(d["boot_block_locked"], true);
    EXPECT_EQ(d["title"], r["Game title"]);
    // The report's word is turned into a boolean; anything but "YES", a missing row included,
    // counts as false.
    EXPECT_EQ(d["cgb"], r["Designed for Color GB"] == "YES");
    EXPECT_EQ(d["sgb"], r["Designed for Super GB"] == "YES");
    EXPECT_EQ(d["cartridge_type"], r["Cartridge type"]);
    EXPECT_EQ(d["rom_size"], r["ROM size"]);
    EXPECT_EQ(d["ram_size"], r["RAM size"]);
    EXPECT_EQ(hex(d["checksum"]), r["Checksum"]);
    // From here on the values are fixed ones, since the comparisons above would also pass if both
    // outputs were wrong in the same way. The version bytes 1a 23 are expected as "110.23", which
    // is each hexadecimal digit written in decimal: 1 and 10, then 2 and 3.
    EXPECT_EQ(d["firmware_version"], "110.23");
    EXPECT_EQ(d["manufacturer_id"], 1);
    EXPECT_EQ(d["rom_size_code"], 5);
    EXPECT_EQ(d["ram_size_code"], 3);
    EXPECT_EQ(d["cartridge_type_code"], 0x1B);
}

TEST(JsonStatus, LeavesOutTheHeaderAfterABadLogo) {
    Case c;
    c.args = {"-json", "--status"};
    c.scenario = "logo 2\n";
    std::vector<Json> docs = harness::json_lines(harness::run(c).out);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["logo_ok"], false);
    // The keys must be absent altogether; a null or empty value would still count as contained and
    // fail.
    EXPECT_FALSE(docs[0].contains("title"));
    EXPECT_FALSE(docs[0].contains("cartridge_type_code"));
}

// Keys and the device's texts stay English in another language; only the
// help text is translated.
class JsonLocale : public ::testing::TestWithParam<std::vector<std::string>> {};

// Both runs use the same arguments and only the second has German set, so any difference left
// after the directory is masked comes from the language.
TEST_P(JsonLocale, DocumentsDoNotDependOnTheLanguage) {
    Case c;
    c.args = GetParam();
    // Each run has a directory of its own, which a backup's name holds.
    auto run_out = [&] {
        harness::Run r = harness::run(c);
        std::string out = r.out;
        // Each pass searches from the start and replaces one occurrence, until no copy of the path
        // is left. The directory must not be empty, as an empty string is found everywhere and the
        // loop would not end.
        for (size_t at; (at = out.find(r.dir)) != std::string::npos;)
            out.replace(at, r.dir.size(), "DIR");
        return out;
    };
    std::string english = run_out();
    // The lambda holds `c` by reference, so the environment set here reaches the second run. GNU
    // gettext ignores LANGUAGE while the locale is C, so LC_ALL is set along with it.
    c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};
    EXPECT_EQ(run_out(), english);
}

// No name function is given, so the rows are numbered in the order they stand here.
INSTANTIATE_TEST_SUITE_P(
    Actions, JsonLocale,
    ::testing::Values(std::vector<std::string>{"-json", "--status"},
                      // The backup's file name is the run's own.
                      std::vector<std::string>{"-json", "--erase-ram", "-nobackup"},
                      std::vector<std::string>{"-json", "--read-ram", "--ram", "0", "save"}));

// At most four documents a second of the run's (virtual) time, plus the first
// and the closing one; figures that only move forward and end at the total.
TEST(JsonProgress, AFewASecondAndEndingAtTheTotal) {
    // Size code 2 reads 128 KB. With wire timing on, the transfer takes virtual time, and the
    // emulator's figures land in the run's directory, from where they are read back.
    Case c;
    c.args = {"-json", "--read-rom", "--rom", "2", "game"};
    c.scenario = wire;
    c.env = {{"KELV_EMU_STATS", "stats.txt"}};
    harness::Run r = harness::run(c);
    std::string figures = r.file("stats.txt");
    size_t at = figures.find("virtual_us ");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "virtual_us " with its space; stoll stops at the first character after
    // the number, so the rest of the file does no harm.
    long long virtual_us = std::stoll(figures.substr(at + 11));
    std::vector<Json> docs = harness::json_lines(r.out);
    // After the closing document is dropped at least two are left, which the uses of back() and of
    // the middle document below rely on.
    ASSERT_GE(docs.size(), 3u);
    // The closing document is no progress event and would fail the loop below.
    docs.pop_back();
    // Counts a started second as a whole one. At 8200000 microseconds this gives 8 + 1 = 9, so
    // between 9 and 4 * 9 + 2 = 38 progress documents are accepted.
    long long seconds = virtual_us / 1000000 + 1;
    EXPECT_LE(static_cast<long long>(docs.size()), 4 * seconds + 2) << seconds << " s";
    EXPECT_GE(static_cast<long long>(docs.size()), seconds); // it does show progress
    // Starts below zero so that a first document with 0 bytes done passes. Equal figures in a row
    // are accepted; only a step back fails.
    long long before = -1;
    for (const Json& d : docs) {
        EXPECT_EQ(d["event"], "progress");
        EXPECT_GE(d["done"].get<long long>(), before);
        before = d["done"].get<long long>();
    }
    // The last progress document must report all 131072 bytes, so progress may not stop at the
    // last interval before the end.
    EXPECT_EQ(docs.back()["done"], 128 * 1024);
    EXPECT_EQ(docs.back()["percent"], 100);
    // The rate cannot beat the line: 185000 baud, ten bits a byte, 72 bytes a slice.
    long long rate = docs[docs.size() / 2]["bytes_per_second"].get<long long>();
    // The rate is taken from the middle document, away from the start and the end of the transfer.
    // The lower bound catches a rate that stays at zero or is given in a larger unit.
    EXPECT_GT(rate, 1000);
    // Integer arithmetic from left to right: 18500 bytes a second, times 64 is 1184000, divided by
    // 72 is 16444. Working out 64 / 72 first would give 0.
    EXPECT_LE(rate, 185000 / 10 * 64 / 72);
}

} // namespace

namespace {

// The documents' keys, objects within objects included: "image.fit" and so on.
std::vector<std::string> keys_of(const Json& doc, const std::string& prefix = "") {
    // A key is listed before the keys inside it: {"a": 1, "image": {"fit": 2}} gives "a", "image",
    // "image.fit". nlohmann's default objects iterate in sorted order, so two documents with the
    // same keys give equal lists however they were printed. Arrays are listed by their key but not
    // entered.
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        keys.push_back(prefix + it.key());
        if (it.value().is_object())
            for (const std::string& inner : keys_of(it.value(), prefix + it.key() + "."))
                keys.push_back(inner);
    }
    return keys;
}

// The first example of docs/json.md is what its command gives on the default
// cartridge: as many documents, the same keys, the same plain values.
TEST(JsonDocument, TheFirstExampleIsWhatItsCommandPrints) {
    // The reading has two stages: lines are skipped until the first command, then the indented
    // documents are collected until the first line that is not one. The documents must therefore
    // follow the command directly; even a blank line between them ends the example.
    std::istringstream doc(harness::read_file(KELV_JSON_DOC));
    std::string line, command;
    std::vector<Json> shown;
    while (std::getline(doc, line)) {
        if (command.empty()) {
            // rfind with position 0 tests only the start of the line. The prefix is four spaces
            // and the seven characters of "$ kelv ", so 11 are cut off and the arguments remain.
            if (line.rfind("    $ kelv ", 0) == 0) command = line.substr(11);
        } else if (line.rfind("    {", 0) == 0) {
            // A line that is not valid JSON throws here and fails the test.
            shown.push_back(Json::parse(line.substr(4)));
        } else {
            break;
        }
    }
    ASSERT_FALSE(command.empty()) << "no example";
    // Arguments are split at white space alone, without a shell's quoting, so the example cannot
    // use an argument that contains a space.
    std::istringstream words(command);
    std::vector<std::string> args;
    for (std::string w; words >> w;)
        args.push_back(w);
    harness::Run r = harness::kelv(args);
    // A "code" of 1 in the example's closing document stands for exit status 0; any other value,
    // or no code at all, stands for 1.
    EXPECT_EQ(r.status, shown.back().value("code", 0) == 1 ? 0 : 1);
    std::vector<Json> printed = harness::json_lines(r.out);
    // Equal counts are required before the loop, which uses one index for both lists.
    ASSERT_EQ(printed.size(), shown.size()) << r.out;
    for (size_t i = 0; i < shown.size(); i++) {
        EXPECT_EQ(keys_of(printed[i]), keys_of(shown[i])) << "document " << i + 1;
        // Objects and arrays are left out of the value comparison. For objects the key lists above
        // have already compared the names inside, but not their values.
        for (auto it = shown[i].begin(); it != shown[i].end(); ++it)
            if (!it.value().is_structured()) {
                // A key that was not printed reads as null here, so it is reported as a mismatch
                // with its document's number and name instead of throwing.
                EXPECT_EQ(printed[i].value(it.key(), Json()), it.value())
                    << "document " << i + 1 << ", " << it.key();
            }
    }
}

} // namespace
