// Command lines that cannot mean what they say: a size that is no number, a
// file name forgotten, a folder as a read's target. Each is refused before the
// device is touched, and nothing is written.
#include "support/harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One row serves two runs of the same command line, first as text and then with -json, so args
// must not hold -json itself.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    Files files;        // in the run's directory beforehand
    // Compared as part of the whole output, so it must match to the letter; the test adds the
    // banner before it and the newline after it.
    std::string line;   // what follows the banner
    // Left empty when no option is at fault, which also ends the -json half of the test after the
    // exit status.
    std::string option; // -json: the option and value named, when one is
    // May rightly be empty while option is set, as in RomEmpty, so option and not value decides
    // whether the JSON fields are compared.
    std::string value;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, BeforeTheDeviceIsTouched) {
    const Refusal& c = GetParam();
    harness::Case run;
    run.args = c.args;
    run.files = c.files;
    harness::Run r = harness::run(run);
    EXPECT_EQ(r.out, harness::banner() + c.line + "\n");
    EXPECT_EQ(r.status, 1);
    // Exit status 1 could also come from a run that failed halfway through talking to the device;
    // the empty wire rules that out.
    EXPECT_TRUE(r.wire.empty()) << "the device was touched";
    // The names expected at the top of the run's directory: "dumps/old.gb" gives "dumps", and
    // "save.sav", having no slash, stays whole because substr then runs to the end. A row with two
    // files in one folder would put that folder in the list twice, and the comparison counts
    // duplicates and order.
    std::vector<std::string> before;
    for (const auto& f : c.files)
        before.push_back(f.first.substr(0, f.first.find('/')));
    EXPECT_EQ(r.files(), before) << "a file was made";
    // The listing alone would miss a file that was emptied or overwritten under its old name, so
    // the contents are compared too.
    for (const auto& f : c.files)
        EXPECT_EQ(r.file(f.first), f.second) << f.first;

    // Put in front, because many rows are about how the command line ends: after "--read-rom --rom
    // 0" another argument would no longer leave the size value last.
    run.args.insert(run.args.begin(), "-json");
    harness::Run j = harness::run(run);
    // parse throws on anything besides one JSON document, so a banner or a stray text line in the
    // output fails the test here.
    nlohmann::json doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(j.status, 1);
    if (c.option.empty()) return;
    EXPECT_EQ(doc["option"], c.option) << j.out;
    EXPECT_EQ(doc["value"], c.value) << j.out;
    EXPECT_EQ(doc["message"], "failure") << j.out;
}

const std::string kNoFile = ">No file name given.";

// The value is quoted exactly as given: " 3" keeps its blank, and an empty value shows as a bare
// pair of quotes.
std::string not_a_number(const std::string& option, const std::string& value) {
    return ">" + option + " takes a whole number, not \"" + value + "\"; nothing was done.";
}

// Takes the name as typed, not the one on disk: for SaveTargetIsAFolder the message says "saves"
// though the folder is saves.sav.
std::string a_folder(const std::string& given) {
    return ">" + given +
           " names a folder, not a file: give the dump a file name, or add -autoname to name it "
           "inside that folder.";
}

const Files kSave = {{"save.sav", std::string(32768, 'S')}};
const Files kDumps = {{"dumps/old.gb", "old"}};

// A value that merely starts with digits, such as "5x", "1.5" or "3KB", is refused whole rather
// than read up to the first bad character. In TheFirstIsNamed both values are bad and the one
// earlier on the command line is reported. The lambda turns row names into test names, so they
// must be unique within a suite and hold no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Refused,
    ::testing::Values(
        // Read as 0, "two" would back up a 32 KB save as 2 KB and call it a success.
        Refusal{"RamWord",
                {"--read-ram", "--ram", "two", "save"},
                {},
                not_a_number("--ram", "two"),
                "--ram",
                "two"},
        Refusal{"RomWord",
                {"--read-rom", "--rom", "abc", "game"},
                {},
                not_a_number("--rom", "abc"),
                "--rom",
                "abc"},
        Refusal{"RomTrailingLetters",
                {"--read-rom", "--rom", "5x", "game"},
                {},
                not_a_number("--rom", "5x"),
                "--rom",
                "5x"},
        Refusal{"RomFraction",
                {"--read-rom", "--rom", "1.5", "game"},
                {},
                not_a_number("--rom", "1.5"),
                "--rom",
                "1.5"},
        Refusal{"RomEmpty",
                {"--read-rom", "--rom", "", "game"},
                {},
                not_a_number("--rom", ""),
                "--rom",
                ""},
        Refusal{"RomLeadingBlank",
                {"--read-rom", "--rom", " 3", "game"},
                {},
                not_a_number("--rom", " 3"),
                "--rom",
                " 3"},
        Refusal{"SignAlone",
                {"--read-rom", "--rom", "-", "game"},
                {},
                not_a_number("--rom", "-"),
                "--rom",
                "-"},
        Refusal{"EraseRam",
                {"--erase-ram", "--ram", "x"},
                {},
                not_a_number("--ram", "x"),
                "--ram",
                "x"},
        Refusal{"WriteRamKeepsTheSave",
                {"--write-ram", "--ram", "3KB", "save.sav"},
                kSave,
                not_a_number("--ram", "3KB"),
                "--ram",
                "3KB"},
        // --scale in the words --camera-photos refuses it with.
        Refusal{"ScaleOnARead",
                {"--read-rom", "--scale", "big", "game"},
                {},
                ">Bad --scale (a whole number from 1 to 8): big",
                "--scale",
                "big"},
        Refusal{"TheFirstIsNamed",
                {"--rom", "a", "--ram", "b", "--read-rom", "game"},
                {},
                not_a_number("--rom", "a"),
                "--rom",
                "a"}),
    [](const auto& row) { return std::string(row.param.name); });

// In these rows each argument is an action, an option or an option's value, so nothing is left to
// be the file name. The "0" after --rom and the "list.dat" after --dat belong to their options and
// must not be taken for it.
INSTANTIATE_TEST_SUITE_P(
    NoFileName, Refused,
    ::testing::Values(
        Refusal{"ActionLast", {"--read-rom"}, {}, kNoFile, "", ""},
        Refusal{"SizeValueLast", {"--read-rom", "--rom", "0"}, {}, kNoFile, "", ""},
        Refusal{"OptionLast", {"--read-rom", "--rom", "0", "-verify"}, {}, kNoFile, "", ""},
        Refusal{"RamValueLast", {"--read-ram", "--ram", "1"}, {}, kNoFile, "", ""},
        Refusal{"DatValueLast", {"--read-rom", "--dat", "list.dat"}, {}, kNoFile, "", ""},
        // Without the check the device would be opened before the image.
        Refusal{"WriteRomUnchecked", {"--write-rom", "-nocheck"}, {}, kNoFile, "", ""},
        Refusal{"WriteRam", {"--write-ram", "-nobackup"}, {}, kNoFile, "", ""},
        Refusal{"Check", {"--check", "-force"}, {}, kNoFile, "", ""},
        Refusal{"CheckSave", {"--check-save", "--ram", "2"}, {}, kNoFile, "", ""},
        Refusal{"CameraPhotos", {"--camera-photos", "--scale", "2"}, {}, kNoFile, "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A trailing slash is enough for a refusal, whether or not the folder exists. Without one, the
// name counts after its suffix is added: "saves" becomes saves.sav, which is a folder here.
INSTANTIATE_TEST_SUITE_P(
    Folder, Refused,
    ::testing::Values(
        Refusal{"TrailingSlash", {"--read-rom", "dumps/"}, kDumps, a_folder("dumps/"), "", ""},
        Refusal{"TrailingSlashOfNoFolder",
                {"--read-rom", "nothere/"},
                {},
                a_folder("nothere/"),
                "",
                ""},
        Refusal{"SaveIntoAFolder", {"--read-ram", "dumps/"}, kDumps, a_folder("dumps/"), "", ""},
        Refusal{"Dot", {"--read-ram", "."}, {}, a_folder("."), "", ""},
        Refusal{"DotInAFolder", {"--read-rom", "dumps/."}, kDumps, a_folder("dumps/."), "", ""},
        Refusal{"DotDot", {"--read-rom", "dumps/.."}, kDumps, a_folder("dumps/.."), "", ""},
        // The name with its suffix is a folder.
        Refusal{"TargetIsAFolder",
                {"--read-rom", "roms.gb"},
                {{"roms.gb/a.gb", "a"}},
                a_folder("roms.gb"),
                "",
                ""},
        Refusal{"SaveTargetIsAFolder",
                {"--read-ram", "saves"},
                {{"saves.sav/a.sav", "a"}},
                a_folder("saves"),
                "",
                ""}),
    [](const auto& row) { return std::string(row.param.name); });

// -json names a forgotten file as the text does.
TEST(NoFileName, JsonSaysWhich) {
    harness::Run r = harness::kelv({"-json", "--read-rom", "--rom", "0"});
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["message"], "no_file_name") << r.out;
    // The code in the document is separate from the process's exit status, which is still 1.
    EXPECT_EQ(doc["code"], 0);
    EXPECT_EQ(r.status, 1);
}

// A file really named like an option is reached through its folder.
TEST(NoFileName, AFileNamedLikeAnOptionIsReachable) {
    // The leading "./" keeps the argument from matching the option -verify, and the dump still
    // lands in the run's directory as -verify.gb. --rom 0 asks for 32 KB, the size the scenario
    // generates.
    harness::Run r = harness::kelv({"--read-rom", "--rom", "0", "./-verify"}, "rom-generate 32\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("-verify.gb"), harness::rom(32));
}

// A name beside a folder of the same name is a file name as ever: the suffix
// makes it one.
TEST(Folder, ANameBesideAFolderGetsItsSuffix) {
    harness::Run r =
        harness::kelv({"--read-rom", "--rom", "0", "dumps"}, "rom-generate 32\n", kDumps);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("dumps.gb"), harness::rom(32));
    // The folder's contents must be as before, which shows that the dump went beside it and not
    // into it.
    EXPECT_EQ(harness::names_in(r.dir + "/dumps"), std::vector<std::string>{"old.gb"});
}

TEST(Folder, AutonameStillPutsTheDumpInside) {
    // The same "dumps/" that is refused on its own is accepted once -autoname is given.
    harness::Run r = harness::kelv({"--read-rom", "--rom", "0", "-autoname", "dumps/"},
                                   "rom-generate 32\n", kDumps);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(harness::names_in(r.dir + "/dumps").size(), 3u) << r.out; // old, dump, log
}

// One row for each kind of refusal: a bad number, a missing file name and a folder as target.
TEST(Refusals, InGerman) {
    struct {
        std::vector<std::string> args;
        std::string line;
    } rows[] = {
        {{"--read-ram", "--ram", "zwei", "save"},
         ">--ram verlangt eine ganze Zahl, nicht „zwei“; es wurde nichts getan."},
        {{"--read-rom"}, ">Kein Dateiname angegeben."},
        {{"--read-rom", "dumps/"},
         ">dumps/ bezeichnet einen Ordner, keine Datei: Dem Abbild einen Dateinamen geben oder "
         "-autoname hinzufügen, um es in diesem Ordner zu benennen."},
    };
    for (const auto& row : rows) {
        harness::Case c;
        c.args = row.args;
        // LC_ALL selects the locale and LANGUAGE the catalogue; gettext ignores LANGUAGE while the
        // locale is plain C, so both are set.
        c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};
        harness::Run r = harness::run(c);
        // Searching with a newline on both sides demands the complete line without tying the test
        // to the wording of the banner above it.
        EXPECT_NE(r.out.find("\n" + row.line + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace
