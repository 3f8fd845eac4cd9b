// The server's rules over headers and names, case by case.
#include "gui/Rules.h"

#include <gtest/gtest.h>

namespace {

// Calls the gui rule functions on literal header values, file names and folders and compares what
// they return, with no server or backend involved. Where a rule has many cases they sit in a table
// walked by a loop, and since the checks are EXPECT, a failing row is reported with its input and
// the rows after it still run. The tests share no state, so their order does not matter.
struct HostCase {
    const char* host;
    const char* listen;
    bool allowed;
};

TEST(GuiRules, HostHeaderNamesThisServerOnly) {
    const HostCase cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"localhost:8080", "127.0.0.1", true},
        {"LOCALHOST:8080", "127.0.0.1", true},
        {"127.0.0.1:8081", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"evil.example:8080", "127.0.0.1", false},
        {"localhost.evil.example:8080", "127.0.0.1", false},
        {"127.0.0.1:8080.evil.example", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {"192.168.1.5:8080", "192.168.1.5", true},
        {"192.168.1.5:8080", "0.0.0.0", false},
        {"[::1]:8080", "::1", true},
        {"10.0.0.1:8080", "192.168.1.5", false},
    };
    for (const HostCase& c : cases)
        EXPECT_EQ(gui::host_allowed(c.host, 8080, c.listen), c.allowed)
            << "Host " << c.host << " listening on " << c.listen;
}

TEST(GuiRules, OriginMustBeTheHostItself) {
    EXPECT_TRUE(gui::origin_allowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_FALSE(gui::origin_allowed("http://evil.example", "127.0.0.1:8080"));
    EXPECT_FALSE(gui::origin_allowed("https://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_FALSE(gui::origin_allowed("null", "127.0.0.1:8080"));
    EXPECT_FALSE(gui::origin_allowed("", "127.0.0.1:8080"));
    EXPECT_FALSE(gui::origin_allowed("http://", ""));
}

// The name has to match whole: `xkelv8080` and `kelv80801` both contain it and still give an empty
// value.
TEST(GuiRules, CookieValueByExactName) {
    const struct {
        const char* header;
        const char* value;
    } cases[] = {
        {"kelv8080=abc", "abc"},
        {"a=1; kelv8080=abc; b=2", "abc"},
        {"xkelv8080=abc", ""},
        {"kelv80801=abc", ""},
        {"kelv8080", ""},
        {"", ""},
        {"kelv8081=zzz;kelv8080=abc", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::cookie_value(c.header, "kelv8080"), c.value) << "Cookie: " << c.header;
}

TEST(GuiRules, SecretsCompareWhole) {
    EXPECT_TRUE(gui::same_secret("0123456789abcdef", "0123456789abcdef"));
    EXPECT_FALSE(gui::same_secret("0123456789abcdef", "0123456789abcdeF"));
    EXPECT_FALSE(gui::same_secret("0123456789abcdef", "0123456789abcde"));
    // Two empty strings are equal, yet they must not count as a matching secret.
    EXPECT_FALSE(gui::same_secret("", ""));
}

TEST(GuiRules, OnlyPlainNamesOfTheFolder) {
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"Tetris (World).gb", true},
        {"game.gb.log.json", true},
        {"..", false},
        {"../secret", false},
        {"/etc/passwd", false},
        {"a/b.gb", false},
        {"a\\b.gb", false},
        {"C:x.gb", false},
        {".kelv-upload-1.gb", false},
        {"", false},
        {"tab\there", false},
        {"new\nline", false},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::plain_name(c.name), c.plain) << c.name;
}

// A language without q counts as 1, q=0 rules it out and a tie goes to the one listed first, so
// `de-AT;q=0.8,en;q=0.8` gives de. With neither language named the answer is en.
TEST(GuiRules, LanguageFromAcceptLanguage) {
    const struct {
        const char* header;
        const char* language;
    } cases[] = {
        {"de-DE,de;q=0.9,en;q=0.8", "de"},
        {"en-US,en;q=0.9,de;q=0.8", "en"},
        {"de", "de"},
        {"fr-FR,de;q=0.5", "de"},
        {"fr-FR", "en"},
        {"", "en"},
        {"en;q=0.5,de;q=0.7", "de"},
        {"de;q=0,en", "en"},
        {"de-AT;q=0.8,en;q=0.8", "de"},
        {"en;q=0.8,de-CH;q=0.8", "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::language_for(c.header), c.language) << "Accept-Language: " << c.header;
}

TEST(GuiRules, MediaTypeWithoutParameters) {
    EXPECT_EQ(gui::media_type("application/json; charset=utf-8"), "application/json");
    EXPECT_EQ(gui::media_type(" Application/JSON "), "application/json");
    EXPECT_EQ(gui::media_type("application/x-www-form-urlencoded"),
              "application/x-www-form-urlencoded");
    EXPECT_EQ(gui::media_type(""), "");
}

TEST(GuiRules, DefaultLibraryInDocumentsElseHome) {
    EXPECT_EQ(gui::default_library("/home/u/Dokumente", "/home/u"), "/home/u/Dokumente/kelv");
    EXPECT_EQ(gui::default_library("", "/home/u"), "/home/u/kelv");
    // With neither folder known the result is empty, not a path such as `/kelv`.
    EXPECT_EQ(gui::default_library("", ""), "");
}

} // namespace
