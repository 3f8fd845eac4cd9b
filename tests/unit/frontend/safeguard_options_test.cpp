// The command line of the save backups and of verification.
#include "frontend/kelvmain.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The backup and verify fields are full expectations, not changes: with no option given, backup is
// on and verify is off.
struct Row {
    const char* name;
    std::vector<std::string> args;
    int action;
    bool backup;
    bool verify;
    std::string filename;
};

class SafeguardOptions : public ::testing::TestWithParam<Row> {};

// Settings::backup and Settings::verify are static and outlive a row, so each row relies on the
// new Settings object to bring the defaults back.
TEST_P(SafeguardOptions, SetWhatTheyName) {
    const Row& r = GetParam();
    *settings = Settings();
    std::vector<char*> argv = {const_cast<char*>("kelv")};
    std::vector<std::string> args = r.args;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    EXPECT_EQ(parse_params(static_cast<int>(args.size()), argv.data()), r.action);
    EXPECT_EQ(Settings::backup, r.backup);
    EXPECT_EQ(Settings::verify, r.verify);
    // An option in last place counts twice: -nobackup after --erase-ram turns the backup off and
    // is also stored as the file name.
    EXPECT_EQ(settings->filename, r.filename);
}

// The names are matched with case, so -NOBACKUP leaves the backup on. An option swallowed as a
// value has no effect either: "--ram -nobackup --erase-ram" still backs up.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SafeguardOptions,
    ::testing::Values(
        Row{"backup_by_default", {"--write-ram", "game"}, 5, true, false, "game"},
        Row{"nobackup", {"--write-ram", "-nobackup", "game"}, 5, false, false, "game"},
        Row{"nobackup_erase", {"--erase-ram", "-nobackup"}, 7, false, false, "-nobackup"},
        Row{"verify", {"--read-rom", "-verify", "game"}, 2, true, true, "game"},
        Row{"both", {"-verify", "-nobackup", "--write-ram", "g"}, 5, false, true, "g"},
        Row{"list", {"--list-backups"}, 13, true, false, "--list-backups"},
        // a size's value is never a name, not even this one
        Row{"value_consumes_it",
            {"--ram", "-nobackup", "--erase-ram"},
            7,
            true,
            false,
            "--erase-ram"},
        Row{"case_matters", {"--write-ram", "-NOBACKUP", "g"}, 5, true, false, "g"}),
    [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

} // namespace
