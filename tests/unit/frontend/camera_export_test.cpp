// The camera export's naming of the files it writes.
#include "frontend/CameraPhotos.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Stem {
    const char* save;
    const char* dir;
    const char* stem;
};

class CameraFileStem : public ::testing::TestWithParam<Stem> {};

TEST_P(CameraFileStem, FollowsTheSave) {
    EXPECT_EQ(camera_file_stem(GetParam().save, GetParam().dir), GetParam().stem);
}

// Only a dot inside the last path component, and not its first character, starts an extension, so
// "a.b/cam" and ".sav" stay whole. Only the last extension goes. A non-empty dir replaces the
// save's own directory, joined by exactly one slash.
INSTANTIATE_TEST_SUITE_P(
    Names, CameraFileStem,
    ::testing::Values(Stem{"cam.sav", "", "cam"}, Stem{"saves/cam.sav", "", "saves/cam"},
                      Stem{"/m/cam", "", "/m/cam"}, Stem{"a.b/cam", "", "a.b/cam"},
                      Stem{"my.camera.sav", "", "my.camera"}, Stem{".sav", "", ".sav"},
                      Stem{"saves/cam.sav", "out", "out/cam"},
                      Stem{"saves/cam.sav", "out/", "out/cam"}, Stem{"cam.sav", "/", "/cam"}));

} // namespace
