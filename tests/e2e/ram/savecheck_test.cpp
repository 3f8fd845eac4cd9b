// Whole runs of the save checks and of the checks before a write against the
// emulated device: --check-save, the report after a RAM read, the word in
// --list-backups, and each refusal and warning before --write-ram and
// --write-rom, with what reaches the cartridge.
#include "Device.h"
#include "support/harness.h"
#include "support/rows.h"
#include "support/save_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fixture::Bytes;
using Files = std::vector<std::pair<std::string, std::string>>;

// Byte 1 of a host packet names its kind: a config packet starts an operation, whose number is in
// byte 2, and a status packet asks what is in the reader. exchanges() tells them apart by these
// values.
const uint8_t PKT_CONFIG = 0, PKT_STATUS = 4;

std::string text(const Bytes& b) { return harness::bytes(b); }

// Takes the save by value, so the shared GS fixture stays whole while a row gets its own damaged
// copy. An offset given twice would undo itself, since XOR with the same bit restores the byte.
Bytes flipped(Bytes b, std::vector<size_t> at) {
    // Nothing checks the offsets against the size; each must lie inside the save. The rows flip a
    // stored checksum byte, so the sum stops matching while the saved data stays as it was.
    for (size_t a : at)
        b[a] ^= 0x01;
    return b;
}

// Scenario lines that give the cartridge's header these title bytes, type and RAM code.
std::string header_lines(const char (&title16)[17], uint8_t type, uint8_t ram) {
    // The array reference of length 17 makes the compiler insist on a literal of exactly 16
    // characters and its terminator. They fill 0x134 to 0x143, so the last one is the colour flag;
    // a shorter title must be padded by the caller.
    std::string line = "header 134";
    char hex[8];
    for (int i = 0; i < 16; i++) {
        // Without the cast a byte such as 0x80 could be a negative char, widen to ffffff80 and be
        // cut off by the small buffer. With it a byte takes a space and two digits.
        std::snprintf(hex, sizeof(hex), " %02x", static_cast<uint8_t>(title16[i]));
        line += hex;
    }
    // The space before the value is in the joined text here, not in the format as in the title
    // loop.
    std::snprintf(hex, sizeof(hex), "%02x", type);
    line += std::string("\nheader 147 ") + hex;
    std::snprintf(hex, sizeof(hex), "%02x", ram);
    return line + "\nheader 149 " + hex + "\n";
}

// Fifteen title characters and the colour flag 0x80 make the 16 bytes. RAM code 0x03 stands for 32
// KB. The text ends in a newline, so more scenario lines can go before it or after it.
const std::string SILVER = header_lines("POKEMON_SLVAAXE\x80", 0x10, 0x03);
const Bytes GS = fixture::gold_silver_save();

// What follows the banner.
std::string after_banner(const harness::Run& r) {
    // The banner is cut off only where the output really starts with it. Otherwise the whole
    // output comes back, so a comparison fails and shows what was printed instead of hiding a
    // missing banner.
    std::string b = harness::banner();
    return r.out.compare(0, b.size(), b) == 0 ? r.out.substr(b.size()) : r.out;
}

// Packet kinds in the order the host sent them: "status", "start 2" (operation).
std::vector<std::string> exchanges(const harness::Run& r) {
    // The order of the list matters as much as its entries: tests compare it whole, so an
    // additional status exchange or an unexpected read fails them. In the tests here "start 2" is
    // a ROM write and "start 3" a RAM write.
    std::vector<std::string> found;
    for (const auto& p : r.host_packets()) {
        // Packets of another length are passed over before bytes 1 and 2 are looked at, which
        // keeps both indexes in range.
        if (p.size() != 72) continue;
        if (p[1] == PKT_STATUS) found.push_back("status");
        if (p[1] == PKT_CONFIG) found.push_back("start " + std::to_string(p[2]));
    }
    return found;
}

// One save file and the full verdict expected for it. The first line of the report is left out of
// the row because the test checks only its beginning.
struct CheckSaveRow {
    std::string name;
    std::string save; // the file's bytes
    // 0 also covers a save with one good copy left and a save no check applies to; 1 is for
    // corrupt, blank and empty files.
    int status;
    std::string lines; // what follows "Save: save.sav, SIZE\n"
};

class CheckSave : public ::testing::TestWithParam<CheckSaveRow> {};

// The "Save:" line is matched by its first ten characters, since the size in it changes from row
// to row. Everything after that line must match to the last byte, so an extra or missing line
// fails the row.
TEST_P(CheckSave, ReportsAndExitsAsTheChecksSay) {
    const CheckSaveRow& row = GetParam();
    harness::Run r = harness::kelv({"--check-save", "save.sav"}, "", {{"save.sav", row.save}});
    EXPECT_EQ(r.status, row.status) << r.out;
    std::string out = after_banner(r);
    // If there is no newline, eol is npos and eol + 1 wraps to 0, so the comparison below gets the
    // whole output and fails without an exception.
    std::string::size_type eol = out.find('\n');
    EXPECT_EQ(out.substr(0, 10), "Save: save");
    EXPECT_EQ(out.substr(eol + 1), row.lines);
    // --check-save works on the file alone, so not even a status packet may be sent.
    EXPECT_TRUE(r.wire.empty()) << "the device was touched";
}

// The Gold/Silver rows walk through both copies: one wrong sum leaves the save intact because the
// other copy can be loaded, and two wrong sums make it corrupt. A wrong box sum in the Gen1 layout
// counts as corrupt although the main sum is right. The blank rows use both fill bytes and two
// sizes, 32 KB and 8 KB.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckSave,
    ::testing::Values(
        CheckSaveRow{"GoldSilverIntact", text(GS), 0,
                     "Game: Pokémon Gold/Silver layout (recognised from the save)\n"
                     "Primary copy: right\nBackup copy: right\nSave check: intact\n"},
        CheckSaveRow{"GoldSilverPrimaryBroken", text(flipped(GS, {fixture::GS_PRIMARY_SUM})), 0,
                     "Game: Pokémon Gold/Silver layout (recognised from the save)\n"
                     "Primary copy: checksum wrong\nBackup copy: right\n"
                     "One copy is damaged: the game loads the other and restores it.\n"
                     "Save check: intact\n"},
        CheckSaveRow{"GoldSilverBothBroken",
                     text(flipped(GS, {fixture::GS_PRIMARY_SUM, fixture::GS_BACKUP_SUM})), 1,
                     "Game: Pokémon Gold/Silver layout (recognised from the save)\n"
                     "Primary copy: checksum wrong\nBackup copy: checksum wrong\n"
                     "Both copies are damaged: the game will call the save corrupt.\n"
                     "Save check: corrupt\n"},
        CheckSaveRow{"Gen1", text(fixture::gen1_save(true)), 0,
                     "Game: Pokémon Red/Blue/Yellow layout (recognised from the save)\n"
                     "Main checksum: right\nBox checksums: right\nSave check: intact\n"},
        CheckSaveRow{"Gen1Box5", text(flipped(fixture::gen1_save(true), {fixture::GEN1_BOX5_SUM})),
                     1,
                     "Game: Pokémon Red/Blue/Yellow layout (recognised from the save)\n"
                     "Main checksum: right\nBox checksums: wrong for box 5; that box may be "
                     "damaged (the game itself does not check it).\nSave check: corrupt\n"},
        CheckSaveRow{"Ladx", text(fixture::ladx_save({1, 3})), 0,
                     "Game: The Legend of Zelda: Link's Awakening DX layout (recognised from the "
                     "save)\nSlots holding a game: 1, 3\nSave check: intact\n"},
        CheckSaveRow{"BlankFF", std::string(32768, '\xFF'), 1,
                     "Save check: blank, every byte is 0xFF: the battery may be dead, the "
                     "cartridge may not be seated, or the game never saved.\n"},
        CheckSaveRow{"BlankZero", std::string(8192, '\0'), 1,
                     "Save check: blank, every byte is 0x00: the battery may be dead, the "
                     "cartridge may not be seated, or the game never saved.\n"},
        CheckSaveRow{"NothingRecognised", text(fixture::noise(32768, 9)), 0,
                     "Save check: no game recognised, no check applies.\n"},
        CheckSaveRow{"Empty", "", 1, "Save check: the file is empty.\n"}),
    rows::ByName());

// The first run is given no file at all, so the system's own reason must reach the user. The
// second is refused for its size before any layout is considered.
TEST(CheckSaveFile, ThatCannotBeReadOrIsTooLargeIsRefused) {
    harness::Run missing = harness::kelv({"--check-save", "none.sav"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(after_banner(missing), ">Cannot read none.sav: No such file or directory\n");
    // 2 << 20 is 2097152 bytes, the 2 MB of the message and sixteen times the 128 KB limit it
    // names.
    harness::Run big =
        harness::kelv({"--check-save", "big.sav"}, "", {{"big.sav", std::string(2 << 20, 'x')}});
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(after_banner(big), ">big.sav is no save: it holds 2 MB, a save at most 128 KB.\n");
}

// The report after a RAM read: the header with -autosize, else the save alone.
TEST(ReadRamReport, FollowsSuccess) {
    // With only the backup copy's sum broken the report has a line for each copy and the line
    // about the damage, yet the read still ends with status 0.
    Files files = {{"cart.ram", text(flipped(GS, {fixture::GS_BACKUP_SUM}))}};
    // -autosize reads the cartridge header, so the game is named from there. SILVER also supplies
    // the RAM code from which the size of the read is taken.
    harness::Run header =
        harness::kelv({"--read-ram", "-autosize", "out"}, SILVER + "ram cart.ram\n", files);
    ASSERT_EQ(header.status, 0) << header.out;
    // The tail runs to the end of the output, so the comparison also proves that nothing follows
    // the report. The status assertion above stops the test first when the read failed and there
    // may be no "Success" to find.
    std::string tail = header.out.substr(header.out.find("Success"));
    EXPECT_EQ(tail, "Success.\n"
                    "Game: Pokémon Gold/Silver (from the cartridge header)\n"
                    "Primary copy: right\nBackup copy: checksum wrong\n"
                    "One copy is damaged: the game loads the other and restores it.\n"
                    "Save check: intact\n");

    // The same RAM with the size given by hand: no header names the game, and the layout has to be
    // recognised from the save's own bytes.
    harness::Run alone =
        harness::kelv({"--read-ram", "--ram", "2", "out"}, "ram cart.ram\n", files);
    ASSERT_EQ(alone.status, 0) << alone.out;
    EXPECT_NE(alone.out.find("Success.\nGame: Pokémon Gold/Silver layout (recognised from the "
                             "save)\n"),
              std::string::npos)
        << alone.out;

    // A read of a blank RAM still succeeds, and says what a blank save may mean.
    harness::Run blank = harness::kelv({"--read-ram", "--ram", "2", "out"}, "ram-fill 32 FF\n");
    EXPECT_EQ(blank.status, 0);
    EXPECT_NE(blank.out.find("Success.\nSave check: blank, every byte is 0xFF"), std::string::npos)
        << blank.out;

    // 8 KB of RAM behind a header that gives 32 KB: what was read repeats.
    harness::Run mirrored =
        harness::kelv({"--read-ram", "-autosize", "out"}, "ram-generate 8\n" + SILVER);
    // 32 KB read from 8 KB of RAM is the same 8 KB four times over. The repetition is reported as
    // a remark and does not turn the successful read into a failure.
    EXPECT_EQ(mirrored.status, 0);
    EXPECT_NE(mirrored.out.find("Mirrored: the save repeats every 8 KB; the cartridge has less "
                                "RAM than read.\n"),
              std::string::npos)
        << mirrored.out;
}

// The four backups are one intact save, one with both copies broken, one filled with 0xFF and one
// of noise. The first three get a word, the last gets none because no check applies to it.
TEST(ListBackups, GiveAWordPerBackupWhereACheckApplies) {
    const std::string dir = ".state/kelv/backups/";
    // The stamps differ only in their last digit, so the time part is enough to find a backup's
    // line later. The files are put where the program looks for its backups, inside the run's own
    // directory.
    Files files = {{dir + "POKEMON_SLV-20261220-142501.sav", text(GS)},
                   {dir + "POKEMON_SLV-20261220-142502.sav",
                    text(flipped(GS, {fixture::GS_PRIMARY_SUM, fixture::GS_BACKUP_SUM}))},
                   {dir + "POKEMON_SLV-20261220-142503.sav", std::string(32768, '\xFF')},
                   {dir + "KELV_DEMO-20261220-142504.sav", text(fixture::noise(32768, 4))}};
    harness::Case c;
    c.args = {"--list-backups"};
    c.files = files;
    // A fixed zone keeps the machine's own time zone out of the run.
    c.env = {{"TZ", "UTC"}};
    harness::Run r = harness::run(c);
    ASSERT_EQ(r.status, 0) << r.out;
    auto line_of = [&r](const std::string& stamp) {
        std::string::size_type at = r.out.find(stamp.substr(0, 4) + "-" + stamp.substr(4, 2));
        // Walks the output line by line: from is the start of the current line and at its newline.
        // The first line containing the stamp is returned, so the stamp must not occur in an
        // earlier line.
        for (std::string::size_type from = 0; (at = r.out.find('\n', from)) != std::string::npos;
             from = at + 1) {
            std::string line = r.out.substr(from, at - from);
            if (line.find(stamp) != std::string::npos) return line;
        }
        // An unknown stamp gives an empty string. The checks that look for a word then fail, but
        // the checks that a word is absent would pass, which is why the last backup needs one more
        // check.
        return std::string();
    };
    // The two spaces on both sides pin the word as a column of its own, so the same letters inside
    // other text do not count.
    EXPECT_NE(line_of("142501").find("  intact  "), std::string::npos) << r.out;
    EXPECT_NE(line_of("142502").find("  corrupt  "), std::string::npos) << r.out;
    EXPECT_NE(line_of("142503").find("  blank  "), std::string::npos) << r.out;
    std::string plain = line_of("142504");
    for (const char* word : {"intact", "corrupt", "blank"})
        EXPECT_EQ(plain.find(word), std::string::npos) << plain;
    // Proves that the line was found at all: on an empty string the three checks for absent words
    // would pass without meaning anything.
    EXPECT_NE(plain.find("CRC32 "), std::string::npos);
}

// --write-ram: a 32 KB image; the cartridge's RAM is kept in out.bin when the port closes.
const Bytes IMAGE = fixture::noise(32768, 21);
// Another seed than IMAGE, so the two contents differ. After a run out.bin equal to BEFORE shows
// that nothing was written, and out.bin equal to IMAGE shows a whole write.
const Bytes BEFORE = fixture::noise(32768, 22);

// Options go between the command and the file name. The RAM starts as BEFORE whatever image is
// given, and the caller's scenario lines come after the common ones, so they can change the header
// or the logo result of the same cartridge.
harness::Run write_ram(const std::string& scenario, std::vector<std::string> options = {},
                       const Bytes& image = IMAGE) {
    harness::Case c;
    c.args = {"--write-ram"};
    c.args.insert(c.args.end(), options.begin(), options.end());
    c.args.push_back("save.sav");
    c.files = {{"save.sav", text(image)}, {"before.ram", text(BEFORE)}};
    // save-ram is what lets a test look at the cartridge afterwards; without it out.bin would not
    // be there to compare.
    c.scenario = "ram before.ram\nsave-ram out.bin\n" + scenario;
    return harness::run(c);
}

// The line is kept without its newline; the test adds that and, for the run with a backup, the
// announcement that comes before it.
struct RamRefusal {
    std::string name;
    std::string scenario;
    std::string line;
};

class RamWriteRefusal : public ::testing::TestWithParam<RamRefusal> {};

// Each cartridge is tried with and without the backup. The text differs by the one announcement
// line, while status, RAM contents and packets must be the same both ways.
TEST_P(RamWriteRefusal, LeavesTheRamAsItWasAndExitsOne) {
    const RamRefusal& row = GetParam();
    // The checks do not depend on the backup: without it they make their own status exchange.
    for (bool backup : {true, false}) {
        std::vector<std::string> options;
        if (!backup) options.push_back("-nobackup");
        harness::Run r = write_ram(row.scenario, options);
        const char* how = backup ? "with the backup" : "-nobackup";
        EXPECT_EQ(r.status, 1) << how;
        EXPECT_EQ(after_banner(r),
                  (backup ? "Backing up the save before it is changed:\n" : "") + row.line + "\n")
            << how;
        // The RAM image is compared whole, so even a single byte changed before the refusal would
        // show.
        EXPECT_EQ(r.file("out.bin"), text(BEFORE)) << how;
        // One status exchange, and nothing after it: no read, no write.
        EXPECT_EQ(exchanges(r), std::vector<std::string>{"status"}) << how;
    }
}

// The three reasons in turn: a failed logo check, a header without RAM (type 0x19, RAM code 0x00),
// and RAM code 0x02, whose 8 KB cannot take the 32 KB image. Each message names -nocheck as the
// way past it.
INSTANTIATE_TEST_SUITE_P(
    Cartridges, RamWriteRefusal,
    ::testing::Values(
        RamRefusal{"NotSeated", "logo 0\n",
                   ">The cartridge is not seated or not readable (its logo check failed); nothing "
                   "was written. Reseat it, or add -nocheck to write all the same (a blank flash "
                   "cartridge fails the check too)."},
        RamRefusal{"NoRam", "header 147 19\nheader 149 00\n",
                   ">The cartridge has no save RAM, says its header; nothing was written (add "
                   "-nocheck to write all the same)."},
        RamRefusal{"LessRam", "header 149 02\n",
                   ">The image (32 KB) is larger than the cartridge's save RAM (8 KB, says its "
                   "header); nothing was written (add -nocheck to write all the same)."}),
    rows::ByName());

// RAM code 0x04 claims 128 KB while the emulated RAM is the 32 KB of before.ram. So out.bin can be
// compared with the whole image; the rest that the warning speaks of has no bytes here.
TEST(RamWriteWarning, MoreRamThanTheImageLetsTheWriteFinish) {
    harness::Run r = write_ram("header 149 04\nram before.ram\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // Starting the search at "changed:" ties the warning to the line right after the backup's
    // announcement, before any data moves.
    EXPECT_NE(r.out.find("changed:\nWarning: the cartridge's save RAM (128 KB, says its header) is "
                         "larger than the image (32 KB); the rest keeps what it holds.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.file("out.bin"), text(IMAGE));
}

// An image that looks useless is the user's decision: both kinds bring a warning, and the bytes
// still arrive unchanged.
TEST(RamWriteWarning, ABlankOrCorruptImageIsWrittenAllTheSame) {
    harness::Run blank = write_ram("", {}, Bytes(32768, 0xFF));
    ASSERT_EQ(blank.status, 0) << blank.out;
    EXPECT_NE(blank.out.find("Warning: the image is blank (every byte is 0xFF); it is written all "
                             "the same.\n"),
              std::string::npos)
        << blank.out;
    EXPECT_EQ(blank.file("out.bin"), std::string(32768, '\xFF'));
    // Without the backup too: the status exchange that checks, then the write.
    harness::Run unbacked = write_ram("", {"-nobackup"}, Bytes(32768, 0xFF));
    ASSERT_EQ(unbacked.status, 0) << unbacked.out;
    EXPECT_NE(unbacked.out.find("Warning: the image is blank"), std::string::npos) << unbacked.out;
    // The list has its own parentheses because the macro would otherwise take the comma inside the
    // braces for the end of an argument.
    EXPECT_EQ(exchanges(unbacked), (std::vector<std::string>{"status", "start 3"}));

    // Both sums have to be broken. With one copy still right the save counts as intact and there
    // would be no warning.
    Bytes broken = flipped(GS, {fixture::GS_PRIMARY_SUM, fixture::GS_BACKUP_SUM});
    harness::Run corrupt = write_ram(SILVER, {}, broken);
    ASSERT_EQ(corrupt.status, 0) << corrupt.out;
    EXPECT_NE(corrupt.out.find("Warning: the image fails its save check (--check-save tells why); "
                               "it is written all the same.\n"),
              std::string::npos)
        << corrupt.out;
    // The wrong checksums are written as they are; the write does not repair an image.
    EXPECT_EQ(corrupt.file("out.bin"), text(broken));
}

// -nocheck: the write happens as before the checks, onto a cartridge they refuse.
TEST(RamWriteChecksOff, NocheckAndNobackupWriteAsBefore) {
    // The reference run uses a cartridge that passes the checks. The second has RAM code 0x02, 8
    // KB, which is refused for this image without -nocheck. The backup is still on in both, with
    // its status exchange, so packets and screen have to agree.
    harness::Run checked = write_ram("");
    harness::Run nocheck = write_ram("header 149 02\n", {"-nocheck"});
    ASSERT_EQ(nocheck.status, 0) << nocheck.out;
    EXPECT_EQ(nocheck.host_packets(), checked.host_packets());
    // Each run has its own directory and prints paths in it, so the directory is replaced by a
    // fixed word before comparing. The loop starts from the front each time and ends because the
    // replacement does not contain the path.
    auto screen = [](const harness::Run& r) {
        std::string out = r.out;
        for (std::string::size_type at; (at = out.find(r.dir)) != std::string::npos;)
            out.replace(at, r.dir.size(), "DIR");
        return out;
    };
    EXPECT_EQ(screen(nocheck), screen(checked));

    // Both off: no status exchange at all, and no warning.
    harness::Run neither = write_ram("logo 0\n", {"-nobackup", "-nocheck"}, Bytes(32768, 0xFF));
    // This cartridge would be refused for its logo and this image warned about as blank, so a
    // check that still ran would show itself in one way or the other.
    ASSERT_EQ(neither.status, 0) << neither.out;
    EXPECT_EQ(exchanges(neither), std::vector<std::string>{"start 3"});
    EXPECT_EQ(neither.out.find("Warning"), std::string::npos);
}

// --write-rom: a 32 KB image onto an erased flash kept in flash.bin when the port closes.
Bytes game(int kb) { return harness::with_logo(emu::generate_rom(kb, 9)); }

// Erased flash fails the logo check.
const std::string ERASED = "flash-erased 2048\nlogo 0\nsave-flash flash.bin\n";

// The flash starts erased, and a row's lines come after that setup. This lets a row put something
// else in place, as UnknownChip does by loading img.gb, the file being written, and setting the
// logo result back to right.
harness::Run write_rom(const Bytes& image, const std::string& scenario,
                       std::vector<std::string> options = {}) {
    harness::Case c;
    c.args = {"--write-rom"};
    c.args.insert(c.args.end(), options.begin(), options.end());
    c.args.push_back("img.gb");
    c.files = {{"img.gb", text(image)}};
    c.scenario = ERASED + scenario;
    return harness::run(c);
}

// The image is described by its size alone, because what is refused here depends on the cartridge
// and on how much is to be written, not on the image's bytes.
struct RomRefusal {
    std::string name;
    int kb;
    std::string scenario;
    std::string line;
};

class RomWriteRefusal : public ::testing::TestWithParam<RomRefusal> {};

TEST_P(RomWriteRefusal, LeavesTheFlashErasedAndExitsOne) {
    const RomRefusal& row = GetParam();
    harness::Run r = write_rom(game(row.kb), row.scenario);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r), row.line + "\n");
    // All 2 MB of the flash are compared, not just the range of the image, so a byte written
    // anywhere would be caught.
    EXPECT_EQ(r.file("flash.bin"), std::string(2048 * 1024, '\xFF'));
    EXPECT_EQ(exchanges(r), std::vector<std::string>{"status"});
}

// NotSeated fails the logo check and also reads FF for both chip ID bytes, so nothing suggests a
// cartridge. A failed logo alone is not refused when the chip answers. ChipTooSmall does have a
// known chip, but 1024 KB do not fit its 512 KB.
INSTANTIATE_TEST_SUITE_P(
    Cartridges, RomWriteRefusal,
    ::testing::Values(
        RomRefusal{"NotSeated", 32, "logo 0\nmanufacturer FF\nchip FF\n",
                   ">The cartridge is not seated or not readable (its logo check failed); nothing "
                   "was written. Reseat it, or add -nocheck to write all the same (a blank flash "
                   "cartridge fails the check too)."},
        RomRefusal{"ChipTooSmall", 1024, "manufacturer BF\nchip B7\n",
                   ">The image (1 MB) is larger than the cartridge's flash chip (SST39SF040, 512 "
                   "KB); nothing was written (add -nocheck to write all the same)."}),
    rows::ByName());

// Holds the image itself and not a size, since several rows damage or shorten it.
struct RomWarning {
    std::string name;
    Bytes image;
    std::string scenario;
    std::string lines; // between the banner and the announcement
};

class RomWriteWarning : public ::testing::TestWithParam<RomWarning> {};

TEST_P(RomWriteWarning, LetsTheWriteFinish) {
    const RomWarning& row = GetParam();
    harness::Run r = write_rom(row.image, row.scenario);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string out = after_banner(r);
    // Everything printed before the announcement must equal the row's lines, so an empty string
    // demands that there is no warning. If the announcement is missing, find gives npos, the whole
    // output is compared and the row fails.
    EXPECT_EQ(out.substr(0, out.find("Writing data to ROM")), row.lines);
    std::string flash = r.file("flash.bin");
    // The flash is larger than the image, so only the part the image covers is compared.
    EXPECT_EQ(flash.substr(0, row.image.size()), text(row.image));
    EXPECT_EQ(exchanges(r), (std::vector<std::string>{"status", "start 2"}));
}

// The checksums are not made right again, which is the point: a change at 0x104 lies outside the
// header checksum's range and spoils the logo alone, and one at 0x14D spoils the stored checksum
// alone.
Bytes with_byte(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// The header is kept, so it goes on giving the old size. A size above the present one would append
// zero bytes.
Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

// In ImageChecksumWrong the right byte is 0x9B, and 0x9B ^ 0xFF is 0x64, the two numbers in the
// message. In ImageSizeDisagrees a 128 KB game is cut to 64 KB under an unchanged header. The rows
// with empty lines show where silence is expected: a fitting image, and a blank flash whose chip
// is known.
INSTANTIATE_TEST_SUITE_P(
    Cartridges, RomWriteWarning,
    ::testing::Values(
        RomWarning{"Fits", game(64), "", ""},
        // An erased flash cartridge: its logo check fails, but its chip answers.
        RomWarning{"BlankFlashOfAKnownChip", game(64), "logo 0\n", ""},
        // A MirrorBit ID names no one size: no check of it. Only a seated cartridge
        // (its logo right) is written then, so its flash is not blank.
        RomWarning{"UnknownChip", game(1024), "rom img.gb\nlogo 1\nmanufacturer 01\nchip 7E\n",
                   "Warning: the flash is not blank (it holds a game): unless the reader erases as "
                   "it writes, run --erase-rom first; -verify proves a write.\n"},
        RomWarning{"BootBlockLocked", game(32), "boot-block 1\n",
                   "Warning: the flash chip reports its boot block locked; that part may not take "
                   "the image.\n"},
        RomWarning{"ImageLogoWrong", with_byte(game(32), 0x104, 0x00), "",
                   "Warning: the image's header logo is wrong; a Game Boy will not start it.\n"},
        RomWarning{"ImageChecksumWrong", with_byte(game(32), 0x14D, game(32)[0x14D] ^ 0xFF), "",
                   "Warning: the image's header checksum is wrong (0x64, should be 0x9B); a Game "
                   "Boy will not start it.\n"},
        RomWarning{"ImageSizeDisagrees", cut(game(128), 64 * 1024), "",
                   "Warning: the image holds 64 KB, but its header gives the ROM size 128 KB.\n"}),
    rows::ByName());

// A flash that holds a game: the write only clears bits, so the user is told
// before it starts, and the write still goes ahead as asked.
TEST(RomWriteOverAGame, WarnsInOneLineAndWritesAllTheSame) {
    const std::string warning =
        "Warning: the flash is not blank (it holds a game): unless the reader erases as it "
        "writes, run --erase-rom first; -verify proves a write.\n";
    // Built by hand because write_rom() would start from an erased flash. The old game uses
    // another seed than the new one, so their bytes differ, and the chip's 512 KB leave the 64 KB
    // image room.
    harness::Case c;
    c.args = {"--write-rom", "img.gb"};
    c.files = {{"img.gb", text(game(64))},
               {"old.gb", text(harness::with_logo(emu::generate_rom(64, 4)))}};
    c.scenario = "rom old.gb\nlogo 1\nmanufacturer BF\nchip B7\nsave-flash flash.bin\n";
    harness::Run r = harness::run(c);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string out = after_banner(r);
    EXPECT_EQ(out.substr(0, out.find("Writing data to ROM")), warning);
    // "Success!" and its newline are nine characters, and they must be the very end of the output.
    EXPECT_EQ(out.substr(out.size() - 9), "Success!\n") << out;
    EXPECT_EQ(exchanges(r), (std::vector<std::string>{"status", "start 2"}));
    // What the warning is for: the flash now holds neither game.
    EXPECT_NE(r.file("flash.bin").substr(0, 64 * 1024), text(game(64)));

    c.args = {"-json", "--write-rom", "img.gb"};
    std::string json = harness::run(c).out;
    // The output ends in a newline, so the search starts at the character before it and finds the
    // end of the previous line. With a single line rfind gives npos, and npos + 1 is 0, the start
    // of the output.
    nlohmann::json doc = nlohmann::json::parse(json.substr(json.rfind('\n', json.size() - 2) + 1));
    EXPECT_EQ(doc["write_check"]["warnings"], nlohmann::json::array({"flash_not_blank"}));

    // An erased flash fails the logo check: nothing to warn of.
    c.args = {"--write-rom", "img.gb"};
    // The case is used again with another flash: old.gb is still in its directory but no longer
    // loaded. The chip is the same as before, so the missing warning is due to the erased state.
    c.scenario = ERASED + "manufacturer BF\nchip B7\n";
    harness::Run erased = harness::run(c);
    ASSERT_EQ(erased.status, 0) << erased.out;
    EXPECT_EQ(erased.out.find("Warning"), std::string::npos) << erased.out;
    EXPECT_EQ(erased.file("flash.bin").substr(0, 64 * 1024), text(game(64)));
}

// -nocheck: exactly the exchange of a write without the checks, the status exchange left out.
TEST(RomWriteChecksOff, NocheckLeavesOutTheStatusExchange) {
    Bytes image = game(32);
    // This run keeps its checks on and passes them, because the erased flash still has a chip that
    // answers. It supplies the packets to compare with.
    harness::Run checked = write_rom(image, "");
    harness::Run nocheck = write_rom(image, "logo 0\n", {"-nocheck"});
    ASSERT_EQ(nocheck.status, 0) << nocheck.out;
    std::vector<harness::Packet> with = checked.host_packets(), without = nocheck.host_packets();
    // front() and erase() need at least one packet, so the test stops here if the run sent none.
    ASSERT_FALSE(with.empty());
    EXPECT_EQ(with.front()[1], PKT_STATUS);
    with.erase(with.begin());
    // With the leading status packet removed, the two runs must agree packet for packet and byte
    // for byte, not just in kind.
    EXPECT_EQ(without, with);
    EXPECT_EQ(nocheck.file("flash.bin").substr(0, image.size()), text(image));
}

} // namespace
