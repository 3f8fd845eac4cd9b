// The bash completion, driven the way bash drives it: the words typed so far
// in COMP_WORDS, then what the function leaves in COMPREPLY.
#include "support/harness.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace {

struct Completion {
    const char* name;
    std::vector<std::string> words; // after "kelv"; the last one is being completed
    std::vector<std::string> expected;
};

// Shows a failing row as the command line it stands for, with quotes around the words so that an
// empty last word can be seen.
void PrintTo(const Completion& c, std::ostream* out) {
    *out << "kelv";
    for (const auto& w : c.words)
        *out << " '" << w << "'";
}

// Quotes a word for the shell. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'. An empty word becomes
// '', which still counts as an element of COMP_WORDS.
std::string quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Builds one bash script that sets up the words, calls _kelv and prints COMPREPLY one entry per
// line, then returns those lines sorted. "kelv" itself is element 0, so COMP_CWORD is
// words.size(): for --ram and an empty word it is 2, the index of the empty word. The steps are
// joined by &&, so a failing one ends the script and shows in the status.
std::vector<std::string> complete(const std::vector<std::string>& words) {
    std::string array = "kelv";
    for (const auto& w : words)
        array += " " + quoted(w);
    // "kelv" is the emulator-backed program, whose bus holds one reader, KELV0001.
    std::string script = "mkdir dumps && kelv() { " + quoted(KELV_EMU_PATH) + " \"$@\"; } && . " +
                         quoted(KELV_BASH_COMPLETION) + " && COMP_WORDS=(" + array +
                         ") && COMP_CWORD=" + std::to_string(words.size()) +
                         " && _kelv && printf '%s\\n' \"${COMPREPLY[@]}\"";
    harness::Case c;
    c.program = "/bin/bash";
    c.args = {"--norc", "--noprofile", "-c", script};
    // Two images, one save and one file that is neither, so that the rows can tell the filters
    // apart. The script adds the directory dumps.
    c.files = {{"game.gb", ""}, {"hack.gbc", ""}, {"pokemon.sav", ""}, {"notes.txt", ""}};
    c.transcript = false;
    harness::Run run = harness::run(c);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> found;
    std::istringstream lines(run.out);
    // With an empty COMPREPLY, printf still prints one blank line, which must not count as an
    // offer.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) found.push_back(line);
    std::sort(found.begin(), found.end());
    return found;
}

// Which actions and options are offered, with nothing typed and after an
// action, is held to the program's table by the documents' test; these rows
// are about the words around them.

class BashCompletion : public ::testing::TestWithParam<Completion> {};

TEST_P(BashCompletion, Offers) {
    std::vector<std::string> expected = GetParam().expected;
    // Both sides are sorted, so the order in which the completion offers its words is not tested.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(complete(GetParam().words), expected);
}

// The rows named "IsNoAction" put --status where an option expects its value. It must be taken as
// that value, so a real action can still be offered after it. dumps appears beside the images and
// saves because a file may lie inside it. In AnyFileWhenNoImageMatches no image starts with "n",
// so the completion falls back to other files and finds notes.txt. Row names become test names, so
// they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Words, BashCompletion,
    ::testing::Values(
        Completion{"APrefixNarrowsThem", {"--re"}, {"--read-ram", "--read-rom"}},
        Completion{
            "RomSizes", {"--read-rom", "--rom", ""}, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
        Completion{"RamSizes", {"--ram", ""}, {"0", "1", "2", "3"}},
        Completion{"ASizeValueIsNoAction", {"--rom", "--status", "--st"}, {"--status"}},
        Completion{"ImagesForAROMWrite", {"--write-rom", ""}, {"dumps", "game.gb", "hack.gbc"}},
        Completion{
            "SavesForARAMWrite", {"--write-ram", "--ram", "2", ""}, {"dumps", "pokemon.sav"}},
        Completion{"AnyFileWhenNoImageMatches", {"--write-rom", "n"}, {"notes.txt"}},
        Completion{"AnyFileForARead", {"--read-ram", "p"}, {"pokemon.sav"}},
        Completion{"TheLastActionCounts", {"--status", "--read-rom", "g"}, {"game.gb"}},
        Completion{"OptionsBeforeTheFile", {"--write-rom", "-l"}, {"-log", "-longer", "-lowspeed"}},
        Completion{
            "SavesForTheCamera", {"--camera-photos", "--scale", "2", ""}, {"dumps", "pokemon.sav"}},
        Completion{
            "Scales", {"--camera-photos", "--scale", ""}, {"1", "2", "3", "4", "5", "6", "7", "8"}},
        Completion{"DirectoriesForOut", {"--camera-photos", "--out", ""}, {"dumps"}},
        Completion{"ImagesToCheck", {"--check", ""}, {"dumps", "game.gb", "hack.gbc"}},
        Completion{"SavesToCheck", {"--check-save", ""}, {"dumps", "pokemon.sav"}},
        Completion{"ADumpListIsNoAction", {"--dat", "--status", "--st"}, {"--status"}},
        Completion{"AnOutDirectoryIsNoAction", {"--out", "--status", "-j"}, {"-json"}},
        Completion{"SerialsOfTheReadersOnTheBus", {"--status", "--device", ""}, {"KELV0001"}},
        Completion{"ADeviceIsNoAction", {"--device", "--status", "--st"}, {"--status"}},
        Completion{"DirectoriesForABatch", {"--batch", ""}, {"dumps"}},
        Completion{
            "ABatchDirectoryIsNoFile", {"--batch", "dumps", "-a"}, {"-autoname", "-autosize"}}),
    [](const ::testing::TestParamInfo<Completion>& row) { return row.param.name; });

} // namespace
