// Whole runs of --camera-photos on files that are no camera save, or whose
// album lists only one copy the camera would trust: the album's marker and
// check bytes decide which copy the export goes by.
#include "support/camera_fixture.h"
#include "support/harness.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Overwrites single bytes of the fixture save at the given offsets. The album's check bytes are
// not worked out again, so a slot entry changed this way would no longer agree with them. The
// index is not checked, so an offset must lie inside the save.
std::string save_with(std::vector<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> save = fixture::camera_save();
    for (const auto& b : bytes)
        save[b.first] = b.second;
    return harness::bytes(save);
}

std::string random_file() {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(42);
    // The size of a real camera save, so the run gets past the size check and is refused for the
    // missing marker instead.
    std::string s(131072, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// A slot's entry is one byte, slot 1 at offset 0, so the 30 slots fill offsets 0 to 29 and the
// marker starts right behind them.
const size_t FIRST_MARKER = fixture::STATE + 30, COPY_MARKER = fixture::STATE_COPY + 30;
const size_t FIRST_SUM = fixture::STATE + 35, COPY_SUM = fixture::STATE_COPY + 35;

struct Refused {
    std::string name;
    std::string save;
};

class CameraNotASave : public ::testing::TestWithParam<Refused> {};

TEST_P(CameraNotASave, IsRefusedWithOneLineAndNoPicture) {
    harness::Case c;
    c.args = {"--camera-photos", "cam.sav"};
    c.files = {{"cam.sav", GetParam().save}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              harness::banner() + ">Not a Game Boy Camera save: cam.sav has no album marker.\n");
    EXPECT_EQ(r.files(), std::vector<std::string>{"cam.sav"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, CameraNotASave,
    ::testing::Values(Refused{"Zeros", std::string(131072, '\0')}, Refused{"Random", random_file()},
                      Refused{"NoMarkerEither",
                              save_with({{FIRST_MARKER, 'm'}, {COPY_MARKER, 'm'}})}),
    rows::ByName());

struct Album {
    std::string name;
    std::string save;
    std::string lines;   // before the pictures
    std::string photo01; // the file photo 1 is written to
};

class CameraAlbumCopy : public ::testing::TestWithParam<Album> {};

TEST_P(CameraAlbumCopy, GoesByTheCopyTheCameraTrusts) {
    const Album& a = GetParam();
    harness::Case c;
    c.args = {"--camera-photos", "cam.sav"};
    c.files = {{"cam.sav", a.save}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out = r.out.substr(harness::banner().size());
    // The cut is at "Photo " with its space, so the "Photos: 3" of the summary cannot match. What
    // comes before it is the notice about the two copies, or nothing.
    EXPECT_EQ(out.substr(0, out.find("Photo ")), a.lines);
    EXPECT_NE(out.find("Photo 01 (slot " + a.photo01 + "): cam-photo-01.png\n"), std::string::npos)
        << out;
}

// In the copy, slot 7 is photo 1 and slot 5 is free; its check bytes are made right.
std::string copy_differs(bool first_marker, bool first_sum_right) {
    std::vector<uint8_t> save = fixture::camera_save();
    save[fixture::STATE_COPY + 6] = 0x00;
    save[fixture::STATE_COPY + 4] = 0xFF;
    // Sealing has to follow the two slot edits, or the copy would fail its check bytes and no
    // longer be a copy to trust.
    fixture::seal_album(save, fixture::STATE_COPY);
    if (!first_marker) save[FIRST_MARKER] = 'm';
    // Flipping one bit makes the byte wrong whatever value it had.
    if (!first_sum_right) save[FIRST_SUM] ^= 0x01;
    return harness::bytes(save);
}

// Photo 1 is in slot 5 by the first list and in slot 7 by the altered copy, so the slot printed
// tells which list was read. The last two rows keep both lists equal: there the notice, or its
// absence, is what counts.
INSTANTIATE_TEST_SUITE_P(
    Files, CameraAlbumCopy,
    ::testing::Values(
        Album{"BothRight", copy_differs(true, true),
              "The two copies of the album's slot list disagree; the first one is used.\n", "05"},
        Album{"MarkerInTheCopyOnly", copy_differs(false, true),
              "The album's slot list has no marker; its copy is used.\n", "07"},
        Album{"FirstFailsItsCheckBytes", copy_differs(true, false),
              "The album's slot list fails its check bytes; its copy is used.\n", "07"},
        Album{"CopyFailsItsCheckBytes", save_with({{COPY_SUM, 0x00}}), "", "05"},
        Album{"NeitherAgrees", save_with({{FIRST_SUM, 0x00}, {COPY_SUM, 0x00}}),
              "Warning: neither copy of the album's slot list agrees with its check bytes; the "
              "album may be damaged.\n",
              "05"}),
    rows::ByName());

} // namespace
