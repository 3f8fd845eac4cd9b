// The save checks over bytes: a table of saves built from the games' rules,
// each recognised from the header, from the save alone, or not at all.
#include "image/SaveCheck.h"
#include "support/camera_fixture.h"
#include "support/rows.h"
#include "support/save_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using fixture::Bytes;

std::string key(SaveCheck::Game g) {
    switch (g) {
    case SaveCheck::Game::gen1: return "gen1";
    case SaveCheck::Game::gold_silver: return "gold_silver";
    case SaveCheck::Game::crystal: return "crystal";
    case SaveCheck::Game::camera: return "camera";
    case SaveCheck::Game::ladx: return "ladx";
    case SaveCheck::Game::none: break;
    }
    // Reached by none, which leaves the switch by break, and by a value outside the enum. In
    // practice summary() returns before it asks for the key of none, so a "?" in a failed
    // comparison points to a game without a case here.
    return "?";
}

std::string key(SaveCheck::Check c) {
    switch (c) {
    case SaveCheck::Check::gen1_name: return "name";
    case SaveCheck::Check::gen1_main: return "main";
    case SaveCheck::Check::gen1_boxes: return "boxes";
    case SaveCheck::Check::gen2_primary: return "primary";
    case SaveCheck::Check::gen2_backup: return "backup";
    case SaveCheck::Check::camera_album: return "album";
    case SaveCheck::Check::camera_album_copy: return "copy";
    }
    return "?";
}

// Joins with commas and no trailing one: {1, 3} gives "1,3". An empty vector gives an empty
// string, which is why the row LadxNoSlot wants a line that ends in "slots=".
std::string list(const std::vector<int>& v) {
    std::string s;
    for (int n : v)
        s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

// The report in one line: verdict, game and source, then each check.
std::string summary(const SaveCheck::report_t& r) {
    // Indexed by the integer value of the verdict, so these words must keep the order in which the
    // enum declares its values. A new verdict needs a word here too, or the lookup reads past the
    // end of the array.
    static const char* verdicts[] = {"none", "intact", "corrupt", "blank"};
    std::string s = verdicts[static_cast<int>(r.verdict)];
    // A blank save ends the line here: it has a fill byte to show, but no game, source or checks.
    // A save full of 0x5A gives "blank 0x5A"; those five added characters and the terminator fit
    // in the buffer of eight.
    if (r.blank) {
        char b[8];
        std::snprintf(b, sizeof(b), " 0x%02X", r.blank_byte);
        return s + b;
    }
    // Stands before the exit for an unrecognised game, because a mirrored save is reported corrupt
    // with no game named: "corrupt repeats=8192" is the whole line.
    if (r.mirrored) s += " repeats=" + std::to_string(r.repeats);
    if (r.game == SaveCheck::Game::none) return s;
    s += " " + key(r.game) + (r.from == SaveCheck::Source::header ? " header" : " save");
    // The checks appear in the order the report holds them, so the rows fix that order as well.
    // Presence is looked at only when a check failed: a check that is not ok reads "wrong" if its
    // data was found and "missing" if it was not.
    for (const SaveCheck::check_t& c : r.checks)
        s += " " + key(c.check) + "=" + (c.ok ? "right" : c.present ? "wrong" : "missing");
    // Box numbers are left out when there are none, while the slots of ladx and the album choice
    // of the camera are always printed for their game, even when the verdict is corrupt.
    if (!r.bad_boxes.empty()) s += " bad_boxes=" + list(r.bad_boxes);
    if (r.game == SaveCheck::Game::ladx) s += " slots=" + list(r.slots);
    if (r.game == SaveCheck::Game::camera) s += r.album.use_copy() ? " uses=copy" : " uses=first";
    if (r.restored_from_other) s += " restored";
    return s;
}

// Takes its bytes by value, so the shared constants below stay unchanged from row to row. XOR with
// a nonzero value is sure to change the byte whatever it held, where storing a fixed value might
// hit the one already there. The offset must lie inside the save; it is not checked.
Bytes with(Bytes b, size_t at, uint8_t x) {
    b[at] ^= x;
    return b;
}
// Flips the lowest bit at each offset, for rows that damage two places at once. An offset given
// twice would be flipped back and leave the save intact.
Bytes with(Bytes b, std::vector<size_t> at) {
    for (size_t a : at)
        b[a] ^= 0x01;
    return b;
}

// Each title literal here and below is padded to exactly 16 bytes, the length of the title area in
// a Game Boy header, whose last byte doubles as the colour flag. "POKEMON RED" has 11 letters and
// so five zeros. The zeros are part of the data: code that treats the title as a C string would
// stop at the first one.
const Bytes RED = fixture::header("POKEMON RED\0\0\0\0\0", 0x13, 0x03);
const Bytes YELLOW = fixture::header("POKEMON YELLOW\0\x80", 0x1B, 0x03);
const Bytes SILVER = fixture::header("POKEMON_SLVAAXE\x80", 0x10, 0x03);
const Bytes CRYSTAL = fixture::header("PM_CRYSTAL\0BYTE\xC0", 0x10, 0x03);
const Bytes LADX = fixture::header("ZELDA\0\0\0\0\0\0\0\0\0\0\x80", 0x1B, 0x03);
const Bytes CAMERA = fixture::header("GAMEBOYCAMERA\0\0\0", 0xFC, 0x04);
// A header whose title belongs to none of the games, for rows where a header is given but must not
// lead to a recognised game.
const Bytes OTHER = fixture::header("KELV DEMO\0\0\0\0\0\0\x80", 0x1B, 0x03);
// Empty, and the test turns an empty header into a null pointer, which asks for recognition from
// the save's own contents.
const Bytes NONE; // the save alone

const Bytes CAM = fixture::camera_save();
// The offsets count from the start of each state block. The marker begins at 30, right behind as
// many bytes as camera_check_bytes() covers, and the check bytes begin at 35. CameraCopyBroken
// damages COPY_SUM + 1, the second of them, so both bytes are shown to matter.
const size_t ALBUM_SUM = fixture::STATE + 35, COPY_SUM = fixture::STATE_COPY + 35;
const size_t ALBUM_MARKER = fixture::STATE + 30, COPY_MARKER = fixture::STATE_COPY + 30;

Bytes repeated(const Bytes& part, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; i++)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct SaveRow {
    std::string name;
    Bytes save;
    Bytes header;
    std::string want;
};

class SaveChecks : public ::testing::TestWithParam<SaveRow> {};

// One string holds everything the report says, so a mismatch shows the complete line wanted beside
// the one given. The size is compared apart from it, because it must be filled in for every row,
// also where the verdict is none.
TEST_P(SaveChecks, GiveTheVerdictTheGameWould) {
    const SaveRow& row = GetParam();
    SaveCheck::report_t r = SaveCheck::check(row.save.data(), row.save.size(),
                                             row.header.empty() ? nullptr : row.header.data());
    EXPECT_EQ(summary(r), row.want);
    EXPECT_EQ(r.size, row.save.size());
}

using fixture::gen1_save;
// The plain save has no boxes check in its report, and the one built with true has. The same
// flipped bit at BOX5 is therefore ignored in the first and makes the second corrupt.
const Bytes GEN1 = gen1_save(), GEN1_BOXES = gen1_save(true);
const Bytes GS = fixture::gold_silver_save(), CRY = fixture::crystal_save();
const size_t MAIN = fixture::GEN1_MAIN_SUM, BOX5 = fixture::GEN1_BOX5_SUM;
const size_t GSP = fixture::GS_PRIMARY_SUM, GSB = fixture::GS_BACKUP_SUM;
const size_t CRP = fixture::CRYSTAL_PRIMARY_SUM, CRB = fixture::CRYSTAL_BACKUP_SUM;

// Many rows come in pairs, the same bytes with and without a header, since damage that a header
// turns into "corrupt" can leave a save alone unrecognised. Where a game keeps two copies, one
// right copy is enough for "intact": Gold/Silver and Crystal then add "restored", the camera names
// the copy it uses. If both camera copies fail, the first is still named.
INSTANTIATE_TEST_SUITE_P(
    Games, SaveChecks,
    ::testing::Values(
        SaveRow{"Gen1Header", GEN1, RED, "intact gen1 header name=right main=right"},
        SaveRow{"Gen1Yellow", GEN1, YELLOW, "intact gen1 header name=right main=right"},
        SaveRow{"Gen1Alone", GEN1, NONE, "intact gen1 save name=right main=right"},
        SaveRow{"Gen1MainBroken", with(GEN1, MAIN, 1), RED,
                "corrupt gen1 header name=right main=wrong"},
        // A lone 8-bit sum is no evidence: without the header nothing is recognised.
        SaveRow{"Gen1MainBrokenAlone", with(GEN1, MAIN, 1), NONE, "none"},
        SaveRow{"Gen1NoNameAlone", gen1_save(false, false), NONE, "none"},
        SaveRow{"Gen1NoName", gen1_save(false, false), RED,
                "corrupt gen1 header name=missing main=right"},
        SaveRow{"Gen1Boxes", GEN1_BOXES, RED,
                "intact gen1 header name=right main=right boxes=right"},
        SaveRow{"Gen1Box5Broken", with(GEN1_BOXES, BOX5, 1), RED,
                "corrupt gen1 header name=right main=right boxes=wrong bad_boxes=5"},
        // Box checksums mean nothing before the first change of boxes.
        SaveRow{"Gen1Box5BeforeAChange", with(GEN1, BOX5, 1), RED,
                "intact gen1 header name=right main=right"},
        SaveRow{"GoldSilverHeader", GS, SILVER,
                "intact gold_silver header primary=right backup=right"},
        SaveRow{"GoldSilverAlone", GS, NONE, "intact gold_silver save primary=right backup=right"},
        SaveRow{"GoldSilverPrimaryBroken", with(GS, GSP, 1), SILVER,
                "intact gold_silver header primary=wrong backup=right restored"},
        SaveRow{"GoldSilverBackupBroken", with(GS, GSB + 1, 1), SILVER,
                "intact gold_silver header primary=right backup=wrong restored"},
        SaveRow{"GoldSilverBothBroken", with(GS, {GSP, GSB}), SILVER,
                "corrupt gold_silver header primary=wrong backup=wrong"},
        // All four check values are evidence enough without a sum that agrees.
        SaveRow{"GoldSilverBothBrokenAlone", with(GS, {GSP, GSB}), NONE,
                "corrupt gold_silver save primary=wrong backup=wrong"},
        SaveRow{"GoldSilverNoCheckValue", with(GS, 0x2D6B, 0xFF), SILVER,
                "intact gold_silver header primary=missing backup=right restored"},
        SaveRow{"CrystalHeader", CRY, CRYSTAL, "intact crystal header primary=right backup=right"},
        SaveRow{"CrystalAlone", CRY, NONE, "intact crystal save primary=right backup=right"},
        SaveRow{"CrystalPrimaryBroken", with(CRY, CRP, 1), CRYSTAL,
                "intact crystal header primary=wrong backup=right restored"},
        SaveRow{"CrystalBackupBroken", with(CRY, CRB, 1), CRYSTAL,
                "intact crystal header primary=right backup=wrong restored"},
        SaveRow{"CrystalBothBroken", with(CRY, {CRP, CRB}), CRYSTAL,
                "corrupt crystal header primary=wrong backup=wrong"},
        // A Crystal header over a Gold/Silver save: the header decides the layout.
        SaveRow{"CrystalHeaderGoldSave", GS, CRYSTAL,
                "corrupt crystal header primary=missing backup=missing"},
        SaveRow{"CameraHeader", CAM, CAMERA,
                "intact camera header album=right copy=right uses=first"},
        SaveRow{"CameraAlone", CAM, NONE, "intact camera save album=right copy=right uses=first"},
        SaveRow{"CameraAlbumBroken", with(CAM, ALBUM_SUM, 1), NONE,
                "intact camera save album=wrong copy=right uses=copy"},
        SaveRow{"CameraCopyBroken", with(CAM, COPY_SUM + 1, 1), NONE,
                "intact camera save album=right copy=wrong uses=first"},
        SaveRow{"CameraBothBroken", with(CAM, {ALBUM_SUM, COPY_SUM}), NONE,
                "corrupt camera save album=wrong copy=wrong uses=first"},
        SaveRow{"CameraCopyMarkerOnly", with(CAM, ALBUM_MARKER, 0x20), NONE,
                "intact camera save album=missing copy=right uses=copy"},
        SaveRow{"CameraNoMarkerAlone", with(CAM, {ALBUM_MARKER, COPY_MARKER}), NONE, "none"},
        SaveRow{"CameraNoMarker", with(CAM, {ALBUM_MARKER, COPY_MARKER}), CAMERA,
                "corrupt camera header album=missing copy=missing uses=first"},
        SaveRow{"LadxHeader", fixture::ladx_save({1, 3}), LADX, "intact ladx header slots=1,3"},
        SaveRow{"LadxAlone", fixture::ladx_save({2}), NONE, "intact ladx save slots=2"},
        SaveRow{"LadxNoSlot", fixture::ladx_save({}), LADX, "corrupt ladx header slots="},
        SaveRow{"BlankZero", Bytes(0x8000, 0x00), RED, "blank 0x00"},
        SaveRow{"BlankFF", Bytes(0x8000, 0xFF), NONE, "blank 0xFF"},
        SaveRow{"BlankOther", Bytes(0x2000, 0x5A), NONE, "blank 0x5A"},
        SaveRow{"Mirrored8KIn32K", repeated(fixture::noise(0x2000, 3), 4), OTHER,
                "corrupt repeats=8192"},
        SaveRow{"MirroredHalves", repeated(fixture::noise(0x4000, 3), 2), OTHER,
                "corrupt repeats=16384"},
        // Without a header the same bytes may be a save of their own.
        SaveRow{"RepeatsWithoutHeader", repeated(fixture::noise(0x2000, 3), 4), NONE, "none"},
        SaveRow{"ReadLessThanTheHeader", fixture::noise(0x2000, 3), OTHER, "none"},
        SaveRow{"NothingRecognised", fixture::noise(0x8000, 5), OTHER, "none"},
        SaveRow{"NothingRecognisedAlone", fixture::noise(0x8000, 5), NONE, "none"},
        // A Pokémon header over a save of another size: no layout to check.
        SaveRow{"HeaderButSmallSave", fixture::noise(0x2000, 5), RED, "none"}),
    rows::ByName());

// The first input sums to 435, or 0xB3 in eight bits, and its XOR is 0x01. The expected 0xE2 and
// 0x14 follow if the sum starts at 0x2F and the XOR at 0x15.
TEST(CameraCheckBytes, ReproduceTheWorkedExample) {
    uint8_t vector[30];
    for (int i = 0; i < 30; i++)
        vector[i] = static_cast<uint8_t>(i);
    uint8_t sum = 0, x = 0;
    SaveCheck::camera_check_bytes(vector, sum, x);
    EXPECT_EQ(sum, 0xE2);
    EXPECT_EQ(x, 0x14);
    // Thirty times 0xFF adds 0xE2 in eight bits, and 0xE2 + 0x2F wraps to 0x11. An even number of
    // equal bytes cancels in the XOR, which leaves the start value 0x15.
    std::fill(vector, vector + 30, 0xFF);
    // sum and x still hold the first results, so this also shows that a call starts afresh and
    // doesn't continue from what it is handed.
    SaveCheck::camera_check_bytes(vector, sum, x);
    EXPECT_EQ(sum, 0x11);
    EXPECT_EQ(x, 0x15);
}

TEST(SaveCheckEdges, AnEmptySaveHasNoVerdict) {
    SaveCheck::report_t r = SaveCheck::check(nullptr, 0, nullptr);
    EXPECT_EQ(r.verdict, SaveCheck::Verdict::none);
    // "All bytes are equal" holds trivially for no bytes at all, so an empty save has to be kept
    // apart from a blank one.
    EXPECT_FALSE(r.blank);
}

} // namespace
