// --check's facts as the engine gives them: the image file read in pieces,
// the dump lists each loaded once, and the lists' entries that know it.
#include "engine/Offline.h"
#include "support/files.h"
#include "support/images.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Outcome = engine::ImageFile::Outcome;

struct FileRow {
    const char* name;
    std::string content; // written to the path; "/" makes a directory there, "" nothing
    Outcome outcome;
    size_t size;
    int error;
};

class ImageFileRead : public ::testing::TestWithParam<FileRow> {};

TEST_P(ImageFileRead, GivesTheWholeOrSaysWhyNot) {
    const FileRow& r = GetParam();
    harness::ScratchDir dir("kelv-image-file");
    std::string path = dir / "game.gb";
    if (r.content == "/")
        path = dir.path;
    else if (!r.content.empty())
        harness::write_file(path, r.content);
    RomImage::Accumulator seen;
    engine::ImageFile got = engine::read_image_file(path, seen);
    EXPECT_EQ(got.outcome, r.outcome);
    EXPECT_EQ(got.size, r.size);
    EXPECT_EQ(got.error, r.error);
    // Only a whole image reaches the accumulator; a refused size is not read at all.
    EXPECT_EQ(seen.size(), r.outcome == Outcome::ok ? r.size : 0u);
}

INSTANTIATE_TEST_SUITE_P(Check, ImageFileRead,
                         ::testing::Values(FileRow{"Whole", harness::rom(32), Outcome::ok, 32768,
                                                   0},
                                           FileRow{"NoCartridgeHasThatSize", harness::rom(32) + "x",
                                                   Outcome::bad_size, 32769, 0},
                                           FileRow{"ADirectory", "/", Outcome::failed, 0, EISDIR},
                                           FileRow{"Missing", "", Outcome::failed, 0, ENOENT}),
                         rows::ByName());

// The lists: a file named twice is looked in once, a missing list is no
// problem unless the user named it, and the image is found by its hashes.
struct ListRow {
    const char* name;
    bool twice;         // the DAT also named through a link to it
    bool extra_missing; // the user names a list that is not there
    size_t lists;
    size_t problems;
};

class ImageLists : public ::testing::TestWithParam<ListRow> {};

TEST_P(ImageLists, EachListOnceAndTheImageFound) {
    const ListRow& r = GetParam();
    harness::ScratchDir dir("kelv-image-lists");
    std::vector<uint8_t> image = harness::with_logo(std::vector<uint8_t>(32768, 0x5A));
    RomImage::hashes_t h;
    ASSERT_TRUE(RomImage::hash(image.data(), image.size(), h));
    std::string dat =
        dir.put("a.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"Kelv Flat\">\n"
                         "<rom name=\"Kelv Flat.gb\" size=\"32768\" crc=\"" +
                             h.crc32 + "\" sha1=\"" + h.sha1 + "\"/>\n</game>\n</datafile>\n");
    engine::ListPlaces places;
    places.index = dir / "cache/kelv/dumplists.sqlite";
    places.files = {dat, dir / "gone.dat"};
    if (r.twice) {
        ASSERT_EQ(symlink(dat.c_str(), (dir / "b.dat").c_str()), 0);
        places.files.push_back(dir / "b.dat");
    }
    if (r.extra_missing) places.extra = dir / "named.dat";
    engine::DumpListSet got = engine::load_dump_lists(places);
    EXPECT_EQ(got.lists.size(), r.lists);
    ASSERT_EQ(got.problems.size(), r.problems);
    if (r.problems > 0) {
        EXPECT_EQ(got.problems[0].path, places.extra);
        EXPECT_EQ(got.problems[0].load, DumpLists::Load::missing);
    }
    RomImage::Accumulator seen;
    seen.update(image.data(), image.size());
    engine::ImageFacts facts = engine::examine_image(seen, got);
    EXPECT_EQ(facts.size, image.size());
    ASSERT_TRUE(facts.hashed);
    EXPECT_EQ(facts.hashes.sha1, h.sha1);
    ASSERT_EQ(facts.matches.size(), 1u);
    EXPECT_EQ(facts.matches[0].entry->name, "Kelv Flat");
}

INSTANTIATE_TEST_SUITE_P(Check, ImageLists,
                         ::testing::Values(ListRow{"One", false, false, 1, 0},
                                           ListRow{"OneNamedTwice", true, false, 1, 0},
                                           ListRow{"NamedListMissing", false, true, 1, 1}),
                         rows::ByName());

} // namespace
