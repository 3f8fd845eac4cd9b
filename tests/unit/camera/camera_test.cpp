// The camera save's decoder and the PNG writer, without the front end.
#include "camera/CameraSave.h"
#include "camera/PngFile.h"
#include "support/camera_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hands back the pixel vector alone, so that a whole picture compares with a plain list of colour
// numbers in one expectation.
std::vector<uint8_t> colours(const camera::picture_t& p) { return p.pixels; }

// One tile written out by hand, so that the bit order and the plane order are
// pinned down independently of the fixture's encoder.
TEST(CameraTiles, BitSevenIsLeftmostAndTheLowPlaneComesFirst) {
    // Two bytes make one row of eight pixels, and a pixel is its low-plane bit plus twice its
    // high-plane bit. In the fourth row 0xF0 is 11110000 and 0xCC is 11001100, which gives 3 3 1 1
    // 2 2 0 0.
    const uint8_t tile[16] = {
        0x80, 0x00, // 1 at the left
        0x00, 0x80, // 2 at the left
        0x01, 0x01, // 3 at the right
        0xF0, 0xCC, // 3 3 1 1 2 2 0 0
        0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
    };
    camera::picture_t p = camera::decode_tiles(tile, 1, 1);
    ASSERT_EQ(p.width, 8);
    ASSERT_EQ(p.height, 8);
    const std::vector<uint8_t> expected = {
        1, 0, 0, 0, 0, 0, 0, 0, //
        2, 0, 0, 0, 0, 0, 0, 0, //
        0, 0, 0, 0, 0, 0, 0, 3, //
        3, 3, 1, 1, 2, 2, 0, 0, //
        1, 1, 1, 1, 1, 1, 1, 1, //
        2, 2, 2, 2, 2, 2, 2, 2, //
        3, 3, 3, 3, 3, 3, 3, 3, //
        0, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(colours(p), expected);
}

TEST(CameraTiles, TilesAreStoredRowAfterRowLeftToRight) {
    // Three tiles wide, two high, each filled with its own colour.
    std::vector<uint8_t> data;
    // A decoder that went down the columns would put tile 1 (colour 1) at the start of the second
    // row, where tile 3 (colour 3) belongs.
    const uint8_t fill[6] = {0, 1, 2, 3, 2, 1};
    for (uint8_t c : fill)
        for (int row = 0; row < 8; row++) {
            // A solid tile repeats the same two bytes in its eight rows: colour 2 has bit 0 clear
            // and bit 1 set, so 0x00 and then 0xFF.
            data.push_back(c & 1 ? 0xFF : 0x00);
            data.push_back(c & 2 ? 0xFF : 0x00);
        }
    camera::picture_t p = camera::decode_tiles(data.data(), 3, 2);
    ASSERT_EQ(p.width, 24);
    ASSERT_EQ(p.height, 16);
    // The expected tile is (y / 8) rows of three plus x / 8: pixel (17, 9) falls in tile 1 * 3 + 2
    // = 5, colour 1. ASSERT stops at the first wrong pixel instead of reporting up to 384 of them.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++)
            ASSERT_EQ(p.pixels[static_cast<size_t>(y * 24 + x)], fill[(y / 8) * 3 + x / 8])
                << "at (" << x << ", " << y << ")";
}

TEST(CameraTiles, GreysGoFromWhiteToBlack) {
    EXPECT_EQ(camera::grey(0), 255);
    EXPECT_EQ(camera::grey(1), 170);
    EXPECT_EQ(camera::grey(2), 85);
    EXPECT_EQ(camera::grey(3), 0);
}

TEST(CameraSave, PicturesComeFromTheirSlotsAndTheFace) {
    std::vector<uint8_t> save = fixture::camera_save();
    struct {
        int slot;
        fixture::pixels_t pattern;
        const char* name;
    } const cases[] = {
        {2, fixture::checkerboard(), "checkerboard"},
        {5, fixture::bands(), "bands"},
        {7, fixture::diagonal(), "diagonal"},
        {9, fixture::stripes(), "stripes"},
    };
    for (const auto& c : cases) {
        // A slot is read whatever the state list says about it: slot 7 counts as deleted in this
        // save, yet its picture must still come out.
        camera::picture_t p = camera::slot_photo(save, c.slot);
        EXPECT_EQ(p.width, 128) << c.name;
        EXPECT_EQ(p.height, 112) << c.name;
        EXPECT_EQ(p.pixels, c.pattern.colours) << c.name << " in slot " << c.slot;
    }
    camera::picture_t face = camera::game_face(save);
    EXPECT_EQ(face.width, 128);
    EXPECT_EQ(face.height, 112);
    EXPECT_EQ(face.pixels, fixture::face().colours);
}

TEST(CameraSave, TheLastSlotEndsTheSave) {
    std::vector<uint8_t> save = fixture::camera_save();
    std::vector<uint8_t> t = fixture::tiles(fixture::diagonal());
    // Slots are numbered from 1 to 30, so this is the highest one. Only its tiles change; its
    // state entry stays as the fixture made it.
    std::memcpy(&save[fixture::slot_offset(30)], t.data(), t.size());
    EXPECT_EQ(camera::slot_photo(save, 30).pixels, fixture::diagonal().colours);
}

// Reduces slots to (slot, photo number) pairs, which compare with == and print readably. The order
// is kept, so an expectation on the result also checks the sorting.
std::vector<std::pair<int, int>> listed(const std::vector<camera::slot_t>& slots) {
    std::vector<std::pair<int, int>> out;
    for (const auto& s : slots)
        out.push_back({s.slot, s.number});
    return out;
}

TEST(CameraAlbum, PhotosInAlbumOrderDeletedOnesRecoveredTheRestEmpty) {
    camera::album_t album = camera::read_album(fixture::camera_save());
    // Sorted by photo number, not by slot: slot 5 holds photo 1, slot 9 photo 2 and slot 2 photo
    // 3. A recovered picture has number 0.
    const std::vector<std::pair<int, int>> photos = {{5, 1}, {9, 2}, {2, 3}};
    EXPECT_EQ(listed(album.photos), photos);
    const std::vector<std::pair<int, int>> recovered = {{7, 0}};
    EXPECT_EQ(listed(album.recovered), recovered);
    // 30 slots less three photos and one recovered picture.
    EXPECT_EQ(album.empty, 26);
    EXPECT_FALSE(album.copies_disagree);
}

TEST(CameraAlbum, TheFirstCopyOfTheSlotListIsTrusted) {
    std::vector<uint8_t> save = fixture::camera_save();
    // The copy says slot 7 is photo 4 and slot 2 is free.
    save[fixture::STATE_COPY + 6] = 0x03;
    // Entries and offsets both count from zero: + 6 is slot 7 and 0x03 is photo 4, while 0xFF
    // means no photo. The first list is untouched, so the album must come out as in the unchanged
    // save.
    save[fixture::STATE_COPY + 1] = 0xFF;
    camera::album_t album = camera::read_album(save);
    EXPECT_TRUE(album.copies_disagree);
    const std::vector<std::pair<int, int>> photos = {{5, 1}, {9, 2}, {2, 3}};
    EXPECT_EQ(listed(album.photos), photos);
    const std::vector<std::pair<int, int>> recovered = {{7, 0}};
    EXPECT_EQ(listed(album.recovered), recovered);
}

// Entries a camera does not write: the picture is kept all the same.
struct Entry {
    const char* name;
    uint8_t slot2, slot5; // state entries for slots 2 and 5
    std::vector<std::pair<int, int>> photos, recovered;
};

class CameraAlbumEntries : public ::testing::TestWithParam<Entry> {};

// Changes two entries of the first list and leaves slots 7 and 9 as the fixture set them, so each
// row shows how the new entries get on with those.
TEST_P(CameraAlbumEntries, NoPictureIsLost) {
    const Entry& e = GetParam();
    std::vector<uint8_t> save = fixture::camera_save();
    save[fixture::STATE + 1] = e.slot2;
    save[fixture::STATE + 4] = e.slot5;
    camera::album_t album = camera::read_album(save);
    EXPECT_EQ(listed(album.photos), e.photos);
    EXPECT_EQ(listed(album.recovered), e.recovered);
    // Each slot must be counted once, as a photo, as recovered or as empty, whatever its entry
    // says.
    EXPECT_EQ(album.photos.size() + album.recovered.size() + size_t(album.empty), 30u);
}

// Entry 0x1D is 29, so photo 30, the last valid number; 0x1E would be photo 31 and the picture is
// recovered instead. With 0x01 slot 2 claims photo 2, which slot 9 also has: the lower slot keeps
// it and slot 9 is recovered. Two 0xFF entries still yield both pictures.
INSTANTIATE_TEST_SUITE_P(
    Odd, CameraAlbumEntries,
    ::testing::Values(Entry{"LastNumber", 0x1D, 0x00, {{5, 1}, {9, 2}, {2, 30}}, {{7, 0}}},
                      Entry{"BeyondTheAlbum", 0x1E, 0x00, {{5, 1}, {9, 2}}, {{2, 0}, {7, 0}}},
                      Entry{"NumberTakenTwice", 0x01, 0x00, {{5, 1}, {2, 2}}, {{7, 0}, {9, 0}}},
                      Entry{"DeletedEmpty", 0xFF, 0xFF, {{9, 2}}, {{2, 0}, {5, 0}, {7, 0}}}),
    [](const ::testing::TestParamInfo<Entry>& row) { return std::string(row.param.name); });

// The bytes are raw tiles, not pixels: 16 by 14 tiles of 16 bytes are 0xE00 bytes.
struct Pattern {
    const char* name;
    std::vector<uint8_t> photo; // 0xE00 bytes
    bool factory;
};

std::vector<uint8_t> filled(uint8_t byte) { return std::vector<uint8_t>(0xE00, byte); }

// The run starts at 0x400, the start of a tile row, since a row takes 16 * 16 = 0x100 bytes. The
// length may be at most 0xA00, or the fill would pass the end.
std::vector<uint8_t> aa_run(size_t length) {
    std::vector<uint8_t> p = filled(0x00);
    std::fill(p.begin() + 0x400, p.begin() + 0x400 + static_cast<long>(length), 0xAA);
    return p;
}

class CameraFactoryPattern : public ::testing::TestWithParam<Pattern> {};

TEST_P(CameraFactoryPattern, IsToldFromAPhoto) {
    EXPECT_EQ(camera::factory_pattern(GetParam().photo.data()), GetParam().factory);
}

// The 256 and 255 rows pin the limit from both sides: a run one byte short of a whole tile row
// still counts as a photo.
INSTANTIATE_TEST_SUITE_P(
    Photos, CameraFactoryPattern,
    ::testing::Values(Pattern{"AllAA", filled(0xAA), true},
                      Pattern{"WholeTileRowOfAA", aa_run(256), true},
                      Pattern{"ShorterRunOfAA", aa_run(255), false},
                      Pattern{"White", filled(0x00), false}, Pattern{"Black", filled(0xFF), false},
                      Pattern{"Checkerboard", fixture::tiles(fixture::checkerboard()), false},
                      Pattern{"Stripes", fixture::tiles(fixture::stripes()), false}),
    [](const ::testing::TestParamInfo<Pattern>& row) { return std::string(row.param.name); });

// Rewinds first because the stream has just been written and stands at its end; the same call also
// permits the change from writing to reading.
std::string slurp(FILE* f) {
    std::string data;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        data.append(buf, n);
    return data;
}

class PngScale : public ::testing::TestWithParam<int> {};

TEST_P(PngScale, ReadsBackPixelForPixel) {
    int scale = GetParam();
    fixture::pixels_t picture = fixture::diagonal();
    // The writer takes grey values, not colour numbers, so the picture is converted before it is
    // passed on.
    std::vector<uint8_t> greys;
    for (uint8_t c : picture.colours)
        greys.push_back(fixture::grey(c));
    // The stream is open for both writing and reading, and its file disappears on fclose, so it
    // has to be read back before that.
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(write_grey_png(f, picture.width, picture.height, greys.data(), scale));
    fixture::png_t png = fixture::read_png(slurp(f));
    std::fclose(f);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, 0); // greyscale
    EXPECT_EQ(fixture::compare(png, fixture::scaled(picture, scale)), "");
}

INSTANTIATE_TEST_SUITE_P(Factors, PngScale, ::testing::Values(1, 2, 3, 8));

TEST(PngFile, AStreamThatCannotBeWrittenFails) {
    // On Linux this device opens normally, but each write to it fails with ENOSPC.
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    // Without a buffer the failure shows up inside the writer's own calls. Otherwise so small an
    // image could sit in memory until fclose. The call must come before any other use of the
    // stream.
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::vector<uint8_t> greys(64, 0);
    EXPECT_FALSE(write_grey_png(f, 8, 8, greys.data(), 1));
    std::fclose(f);
}

} // namespace
