// The camera export as facts: where it stops, and what became of each picture,
// told in the album's order as each is done.
#include "engine/Camera.h"
#include "support/camera_fixture.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = engine::CameraPicture::Kind;
using Result = engine::CameraPicture::Result;
using Stop = engine::CameraOutcome::Stop;

struct Seen : engine::CameraObserver {
    int albums = 0;
    std::vector<engine::CameraPicture> pictures;
    // Counts the calls and checks the order at the moment of the call, since the finished list of
    // pictures could no longer show whether the album came first.
    void album(const engine::CameraAlbum&) override {
        EXPECT_TRUE(pictures.empty()) << "the album comes before its pictures";
        albums++;
    }
    void picture(const engine::CameraPicture& p) override { pictures.push_back(p); }
};

struct StopRow {
    const char* name;
    std::string save; // empty: no file at all
    Stop stop;
    // The size reported with a size stop. Other stops leave it 0, even NoMarker, whose file has
    // 131072 bytes.
    long long size;
};

class CameraStops : public ::testing::TestWithParam<StopRow> {};

TEST_P(CameraStops, NothingIsWrittenAndTheObserverHearsNothing) {
    const StopRow& r = GetParam();
    harness::ScratchDir dir("kelv-camera");
    std::string save = dir.path + "/camera.sav";
    // With an empty row the path stays without a file, which is the case the Missing row needs.
    if (!r.save.empty()) harness::write_file(save, r.save);
    Seen seen;
    engine::CameraOutcome o = engine::export_camera_photos({save, "", 1, false}, seen);
    EXPECT_EQ(o.stop, r.stop);
    EXPECT_EQ(o.size, r.size);
    EXPECT_EQ(seen.albums, 0);
    EXPECT_TRUE(seen.pictures.empty());
    // The save itself is the one name allowed in the folder, so a picture written before the stop
    // would raise the count to 2.
    EXPECT_EQ(harness::names_in(dir.path).size(), r.save.empty() ? 0u : 1u);
}

// 131072 bytes is the accepted size: one byte more stops at size, while exactly that many zero
// bytes pass the size check and stop at the marker.
INSTANTIATE_TEST_SUITE_P(
    Engine, CameraStops,
    ::testing::Values(StopRow{"Missing", "", Stop::open, 0},
                      StopRow{"TooShort", std::string(1000, '\0'), Stop::size, 1000},
                      StopRow{"OneByteLonger", std::string(131073, '\0'), Stop::size, 131073},
                      StopRow{"NoMarker", std::string(131072, '\0'), Stop::no_marker, 0}),
    [](const ::testing::TestParamInfo<StopRow>& i) { return std::string(i.param.name); });

TEST(Camera, EachPictureIsToldInAlbumOrderThenSkippedOrReplacedOnTheNextExport) {
    harness::ScratchDir dir("kelv-camera");
    std::vector<uint8_t> bytes = fixture::camera_save();
    std::string save = dir.path + "/cam.sav";
    harness::write_file(save, std::string(bytes.begin(), bytes.end()));
    Seen first;
    engine::CameraOutcome o = engine::export_camera_photos({save, "", 2, false}, first);
    ASSERT_EQ(o.stop, Stop::none);
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(o.album.state(), std::string("first"));
    EXPECT_EQ(o.album.photos, 3u);
    EXPECT_EQ(o.album.recovered, 1u);
    // Photos by their number in the album, then the deleted one, then the face.
    struct Expected {
        Kind kind;
        // The two are independent: photo 1 of the album lies in slot 5. Pictures outside the
        // album's numbering, the deleted one and the face, have number 0.
        int number, slot;
        const char* file;
    };
    const std::vector<Expected> expected = {{Kind::photo, 1, 5, "cam-photo-01.png"},
                                            {Kind::photo, 2, 9, "cam-photo-02.png"},
                                            {Kind::photo, 3, 2, "cam-photo-03.png"},
                                            {Kind::deleted, 0, 7, "cam-deleted-slot-07.png"},
                                            {Kind::face, 0, 0, "cam-face.png"}};
    // Must end the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(first.pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const engine::CameraPicture& p = first.pictures[i];
        EXPECT_EQ(p.kind, expected[i].kind) << i;
        EXPECT_EQ(p.number, expected[i].number) << i;
        EXPECT_EQ(p.slot, expected[i].slot) << i;
        EXPECT_EQ(p.path, dir.path + "/" + expected[i].file) << i;
        EXPECT_EQ(p.result, Result::written) << i;
        // The scale passed was 2, so 256 x 224 stands for a picture of 128 x 112.
        EXPECT_EQ(p.width, 256) << i;
        EXPECT_EQ(p.height, 224) << i;
        // The outcome's list of written files follows the order in which the observer was told.
        EXPECT_EQ(o.written[i], p.path) << i;
    }

    Seen again;
    // The scale is now 1, yet the files already there at scale 2 are still skipped: an existing
    // name decides, not its contents.
    o = engine::export_camera_photos({save, "", 1, false}, again);
    ASSERT_EQ(again.pictures.size(), expected.size());
    for (const engine::CameraPicture& p : again.pictures)
        EXPECT_EQ(p.result, Result::skipped) << p.path;
    // Skipped pictures are told to the observer but do not count as written.
    EXPECT_TRUE(o.written.empty());

    Seen forced;
    // The last argument is what changes here: with true, files that exist are written again.
    o = engine::export_camera_photos({save, "", 1, true}, forced);
    for (const engine::CameraPicture& p : forced.pictures)
        EXPECT_EQ(p.result, Result::written) << p.path;
    // The file is read back because a result of written alone would not prove the replacement. The
    // first export left this face 256 wide, so 128 can come only from the forced one.
    fixture::png_t face = fixture::read_png(harness::read_file(dir.path + "/cam-face.png"));
    EXPECT_EQ(face.width, 128) << "replaced at the new scale";
}

} // namespace
