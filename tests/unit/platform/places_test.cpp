// The one rule of the user's folders (state, data, cache), over given values:
// Linux has no places of its own, so HOME's folders stand in.
#include "platform/api/dirs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Place;

// The three sources in the order they are tried, null for one that is not set, and the folder that
// must win.
struct PlaceRow {
    const char* name;
    const char* xdg;
    const char* home;
    const char* account;
    const char* expected; // "~" stands for the place's folder under a home
};

// Pairs a place with its folder below a home, which is what "~" in a row turns into.
struct Kind {
    Place place;
    const char* under_home;
};

const Kind kinds[] = {
    {Place::state, ".local/state"}, {Place::data, ".local/share"}, {Place::cache, ".cache"}};

// "/h/~" with ".cache" gives "/h/.cache". Text without a "~" comes back unchanged, as for "/x",
// where the XDG value is the folder itself.
std::string expanded(const char* expected, const char* under_home) {
    std::string out = expected;
    size_t tilde = out.find('~');
    if (tilde != std::string::npos) out.replace(tilde, 1, under_home);
    return out;
}

class UserFolder : public ::testing::TestWithParam<PlaceRow> {};

// Each row runs for state, data and cache alike; the folder name in the message tells which one
// failed.
TEST_P(UserFolder, KeepsOneRuleForEveryPlace) {
    const PlaceRow& r = GetParam();
    for (const Kind& k : kinds)
        EXPECT_EQ(platform::user_folder(k.place, r.xdg, r.home, r.account),
                  expanded(r.expected, k.under_home))
            << k.under_home;
}

// The first absolute path wins: the XDG value, then HOME, then the account's home. Empty and
// relative values are passed over like unset ones, so "x", "h" and "/a" would end at "/a/~". With
// none left the result is empty. Separators at the end go, except where the path is the root.
INSTANTIATE_TEST_SUITE_P(Rows, UserFolder,
                         ::testing::Values(PlaceRow{"XdgAbsolute", "/x", "/h", "/a", "/x"},
                                           PlaceRow{"XdgSeparatorsAtTheEnd", "/x//", "/h", "/a",
                                                    "/x"},
                                           PlaceRow{"XdgRootKept", "/", "/h", "/a", "/"},
                                           PlaceRow{"XdgEmpty", "", "/h", "/a", "/h/~"},
                                           PlaceRow{"XdgRelative", "x", "/h", "/a", "/h/~"},
                                           PlaceRow{"XdgUnset", nullptr, "/h", "/a", "/h/~"},
                                           PlaceRow{"HomeRelative", nullptr, "h", "/a", "/a/~"},
                                           PlaceRow{"HomeUnset", nullptr, nullptr, "/a", "/a/~"},
                                           PlaceRow{"HomeEmpty", "", "", "/a", "/a/~"},
                                           PlaceRow{"NothingAbsolute", "x", "h", "a", ""},
                                           PlaceRow{"NothingSet", nullptr, nullptr, nullptr, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
