// The desktop's services over a scratch home: the documents folder from
// user-dirs.dirs, and the random source.
#include "platform/api/desktop.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One user-dirs.dirs text and the folder that must come out of it. An empty found means that no
// documents folder is reported.
struct DocumentsRow {
    const char* name;
    const char* file;  // user-dirs.dirs, null for none
    const char* found; // with HOME for $H
};

class Documents : public ::testing::TestWithParam<DocumentsRow> {};

// Builds a scratch home with its own config folder, points HOME and XDG_CONFIG_HOME at it for the
// one call, and puts both back before anything is checked.
TEST_P(Documents, FromUserDirs) {
    const DocumentsRow& row = GetParam();
    char pattern[] = "/tmp/kelv-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string home = pattern;
    std::string config = home + "/config";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // lookup reads it.
    if (row.file != nullptr) std::ofstream(config + "/user-dirs.dirs") << row.file;
    // Copied into strings because setenv may overwrite what getenv pointed to; kept_config itself
    // serves later just as a null test.
    std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* kept_config = std::getenv("XDG_CONFIG_HOME");
    std::string kept_config_value = kept_config ? kept_config : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string found = platform::documents_directory();
    setenv("HOME", kept_home.c_str(), 1);
    if (kept_config)
        setenv("XDG_CONFIG_HOME", kept_config_value.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::string expected = row.found;
    // "$H/Dokumente" becomes the scratch home plus "/Dokumente", while "/data/docs" and "" are
    // compared as they stand.
    if (expected.compare(0, 2, "$H") == 0) expected = home + expected.substr(2);
    EXPECT_EQ(found, expected);
    // The file goes first, since rmdir takes only empty folders. In the row without a file this
    // unlink simply fails.
    unlink((config + "/user-dirs.dirs").c_str());
    rmdir(config.c_str());
    rmdir(home.c_str());
}

const DocumentsRow documents_rows[] = {
    {"under home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
     "$H/Dokumente"},
    {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
    {"home itself means none", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", ""},
    {"relative refused", "XDG_DOCUMENTS_DIR=\"docs\"\n", ""},
    {"commented out", "# XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", ""},
    {"unquoted refused", "XDG_DOCUMENTS_DIR=$HOME/Documents\n", ""},
    {"no file", nullptr, ""},
};

INSTANTIATE_TEST_SUITE_P(Desktop, Documents, ::testing::ValuesIn(documents_rows), rows::ByName());

// Two draws of 16 bytes from a working source agree with a chance of 1 in 2^128, so equal buffers
// mean that the source repeats itself or left the zeros in place.
TEST(Desktop, RandomBytesDiffer) {
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_TRUE(platform::random_bytes(a, sizeof a));
    ASSERT_TRUE(platform::random_bytes(b, sizeof b));
    EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
}

TEST(Desktop, NeverAloneOnAConsoleHere) { EXPECT_FALSE(platform::alone_on_console()); }

} // namespace
