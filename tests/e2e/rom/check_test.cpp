// --check on image files, the report after a ROM read, and -autosize, as whole
// runs: what the user reads, the exit status, and what went over the wire.
#include "Device.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::vector<std::pair<std::string, std::string>>;
// A size_t, so that sizes worked out with it are unsigned byte counts like those of the vectors.
const size_t KB = 1024;

// A game file for --check, its logo right whatever the generator gives.
Bytes game(int kb, uint32_t seed = 1) { return harness::with_logo(emu::generate_rom(kb, seed)); }
// What the emulator's `rom-generate KB` puts in the flash.
Bytes cart(int kb) { return emu::generate_rom(kb); }

// A game whose header bytes from `at` on are `bytes`, the checksums made right.
Bytes patched(Bytes rom, size_t at, Bytes bytes) {
    // The patch must fit inside the image, as copy does not extend it. Sealing comes after the
    // copy so that the checksums cover the new bytes; a row can then change the size code or the
    // logo and have that as the sole fault. Bytes patched into the checksums themselves would be
    // overwritten.
    std::copy(bytes.begin(), bytes.end(), rom.begin() + static_cast<long>(at));
    emu::seal_header(rom, true, true);
    return rom;
}

// Keeps the header and drops the tail, so a 64 KB game cut to 32 KB still says 64 KB, as a dump
// read with too small a size does.
Bytes first(Bytes rom, size_t n) {
    rom.resize(n);
    return rom;
}

// Builds what a read past the end of a cartridge gives: 32 KB four times is 128 KB whose parts are
// all the same.
Bytes repeated(const Bytes& part, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; i++)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The digits are a minimum width, not a limit: 0x9b with 4 gives "009b", but a five-digit value
// would keep all five. Callers that compute a 16-bit sum have to mask it first.
std::string hex2(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%0*x", digits, v);
    return buf;
}

// What another program says the hash of `data` is (sha1sum, crc32, ...).
std::string tool_hash(const std::string& tool, const Bytes& data) {
    // The expected hashes come from separate programs, so a mistake in the program's own hashing
    // cannot confirm itself. The scratch directory lasts until the function returns, long enough
    // for the tool to read the file.
    harness::ScratchDir dir("kelv-tool");
    std::string path = dir.put("image", harness::bytes(data));
    std::string out;
    // A tool that is not installed prints nothing to stdout, and its error text goes to /dev/null.
    // The result is then an empty string, which callers take as a sign to skip.
    if (FILE* p = popen((tool + " " + path + " 2>/dev/null").c_str(), "r")) {
        char buffer[256] = {};
        out.assign(buffer, std::fread(buffer, 1, sizeof(buffer) - 1, p));
        pclose(p);
    }
    // The sum tools print the hash, blanks and the path; only the first word is kept. Without any
    // separator find_first_of gives npos and the whole text stays.
    return out.substr(0, out.find_first_of(" \t\n"));
}

// The image is always called game.gb, the name the reports are expected to show. Extra options go
// before it; files and env add dump lists and directories to the run.
harness::Run check(const Bytes& image, std::vector<std::string> extra = {}, Files files = {},
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    harness::Case c;
    c.args = {"--check"};
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    c.args.push_back("game.gb");
    files.push_back({"game.gb", harness::bytes(image)});
    c.files = std::move(files);
    c.env = std::move(env);
    return harness::run(c);
}

// Needs a newline on both sides, so part of a longer line does not count. The very first line of
// the output could not match, but the banner stands there.
bool has_line(const harness::Run& r, const std::string& line) {
    return r.out.find("\n" + line + "\n") != std::string::npos;
}

// --- --check ------------------------------------------------------------------

TEST(Check, ReportsEveryFactOfAGoodImage) {
    // The 25 bytes fill 0x134 to 0x14C. The sixteenth, 0xC0 at 0x143, gives "Color GB: only"; 0x11
    // at 0x147 is the cartridge type, 0x01 the 64 KB ROM size, 0x02 the 8 KB RAM size, and the
    // final 0x02 at 0x14C the version.
    Bytes rom = patched(game(64), 0x134,
                        {'T', 'E', 'T',  'R', 'I', 'S',  '-',  '2',  0,    0,    0,    0,   0,
                         0,   0,   0xC0, 0,   0,   0x00, 0x11, 0x01, 0x02, 0x01, 0x33, 0x02});
    harness::Run r = check(rom);
    std::string head = harness::banner() +
                       "Image: game.gb, 64 KB\n"
                       "Game title:TETRIS 2        \n"
                       "Color GB: only\n"
                       "Designed for Super GB: NO\n"
                       "Cartridge type: ROM+MBC3\n"
                       "ROM size: 64KB\n"
                       "RAM size: 8KB\n"
                       "Mask ROM version: 2\n"
                       "Logo: right\n"
                       "Header checksum: 0x" +
                       hex2(rom[0x14D], 2) +
                       ", right\n"
                       "Global checksum: 0x" +
                       hex2(rom[0x14E] << 8 | rom[0x14F], 4) +
                       ", right\n"
                       "Size: 64 KB, as the header says\n";
    // Compares the start of the report as one block, so the order of the lines counts too. The two
    // checksums are taken from the sealed image; the global one is stored high byte first, hence
    // the shift of 0x14E.
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // min() keeps substr from throwing when the output is shorter than expected; the checks below
    // then fail on an empty string and show it.
    std::string hashes = r.out.substr(std::min(head.size(), r.out.size()));
    for (const auto& tool :
         {std::make_pair("CRC32", "crc32"), std::make_pair("MD5", "md5sum"),
          std::make_pair("SHA-1", "sha1sum"), std::make_pair("SHA-256", "sha256sum")}) {
        std::string want = tool_hash(tool.second, rom);
        if (want.empty()) continue; // crc32 comes with libarchive-zip-perl
        EXPECT_NE(hashes.find(std::string(tool.first) + ": " + want + "\n"), std::string::npos)
            << tool.second << " says " << want << "; the report:\n"
            << hashes;
    }
    // The size is tested first so that the subtraction cannot wrap. The last line and its newline
    // are 29 characters and must end the report.
    EXPECT_TRUE(r.out.size() > 30 &&
                r.out.compare(r.out.size() - 29, 29, "Not found in the dump lists.\n") == 0)
        << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.wire.empty()) << "the device was touched";
}

struct Verdict {
    const char* name;
    Bytes image;
    // 1 means that a Game Boy would not start the image, that it is cut, or that its size is
    // impossible or cannot be checked. A wrong global checksum and surplus data leave it 0.
    int status;
    std::string line; // the start of a line of the report
};

class CheckVerdict : public ::testing::TestWithParam<Verdict> {};

// The text must begin a line but need not end one. A row that cares about the end, such as the
// checksum range rows, carries its own newline.
TEST_P(CheckVerdict, TellsAGoodImageFromADamagedOne) {
    harness::Run r = check(GetParam().image);
    EXPECT_NE(r.out.find("\n" + GetParam().line), std::string::npos) << r.out;
    EXPECT_EQ(r.status, GetParam().status) << r.out;
}

// Changes one bit and, unlike patched(), leaves the checksums as they were, so the damage can be
// detected: at 0x13A by the header checksum, at 0x3FFF by the global one alone.
Bytes flipped(Bytes rom, size_t at) {
    rom[at] ^= 0x01;
    return rom;
}

// The sound 32 KB image from which most rows and tests below start. The helpers take their
// argument by value or by const reference, so none of them changes it.
const Bytes kGame32 = game(32);

// A whole game followed by data that is no copy of it, as a multi-cartridge's first game.
Bytes overdump(Bytes game, const Bytes& rest) {
    // The header still gives the size of the first game, so its global checksum covers that part
    // and not the whole file.
    game.insert(game.end(), rest.begin(), rest.end());
    return game;
}

// MirroredBeyondTheHeader sets the size code to 0x00, 32 KB, in a 64 KB game and doubles it: 128
// KB that repeat every 64 KB, more than the header admits. In OverdumpChecksumWrongRange one bit
// flips at 0x200, so the sum moves by one up or down; the mask keeps it in 16 bits, where 0xFFFF
// plus 1 becomes 0x0000. The --rom numbers in the cut rows are the header's size codes, 1 for 64
// KB and 6 for 2 MB.
INSTANTIATE_TEST_SUITE_P(
    Images, CheckVerdict,
    ::testing::Values(
        Verdict{"Good", kGame32, 0, "Size: 32 KB, as the header says"},
        Verdict{"OneHeaderByteChanged", flipped(kGame32, 0x13A), 1,
                "Header checksum: WRONG, 0x" + hex2(kGame32[0x14D], 2) + " in the header, 0x"},
        Verdict{"OneByteOutsideTheHeader", flipped(kGame32, 0x4000 - 1), 0,
                "Global checksum: 0x" + hex2(kGame32[0x14E] << 8 | kGame32[0x14F], 4) +
                    " in the header, 0x"},
        Verdict{"Cut", first(game(64), 32 * KB), 1,
                "The header says 64 KB; this image holds the first 32 KB: read again with --rom 1 "
                "or -autosize"},
        Verdict{"CutTwoMegabytes", first(game(2048), 1024 * KB), 1,
                "The header says 2 MB; this image holds the first 1 MB: read again with --rom 6 "
                "or -autosize"},
        Verdict{"Mirrored", repeated(kGame32, 4), 0,
                "Size: 128 KB, the first 32 KB repeated 4 times: the cartridge holds 32 KB, as "
                "the header says"},
        Verdict{"MirroredBeyondTheHeader", repeated(patched(game(64), 0x148, {0x00}), 2), 0,
                "Size: 128 KB, the first 64 KB repeated 2 times: the cartridge holds 64 KB (the "
                "header says 32 KB)"},
        Verdict{"NotMirroredExcess", patched(game(64), 0x148, {0x00}), 0,
                "Size: 64 KB, more than the 32 KB the header says, and the rest is no mirror of "
                "it: an overdump, or a multi-cartridge"},
        // The sum is right over the header's size only: said so, not "right" for the file.
        Verdict{"OverdumpChecksumRange", overdump(kGame32, game(32, 7)), 0,
                "Global checksum: 0x" + hex2(kGame32[0x14E] << 8 | kGame32[0x14F], 4) +
                    ", right over the first 32 KB\n"},
        Verdict{"OverdumpChecksumWrongRange", overdump(flipped(kGame32, 0x200), game(32, 7)), 0,
                "Global checksum: 0x" + hex2(kGame32[0x14E] << 8 | kGame32[0x14F], 4) +
                    " in the header, 0x" +
                    hex2(((kGame32[0x14E] << 8 | kGame32[0x14F]) + (kGame32[0x200] ^ 1) -
                          kGame32[0x200]) &
                             0xFFFF,
                         4) +
                    " computed over the first 32 KB: a warning only"},
        Verdict{"MirroredChecksumRange", repeated(kGame32, 4), 0,
                "Global checksum: 0x" + hex2(kGame32[0x14E] << 8 | kGame32[0x14F], 4) +
                    ", right over the first 32 KB\n"},
        // A Game Boy compares the logo before it starts a game, as it does the header checksum.
        Verdict{"LogoWrong", patched(kGame32, 0x104, {0xCF}), 1,
                "Logo: WRONG, not the bytes the boot ROM compares: a Game Boy does not start this "
                "image.\n"},
        Verdict{"LogoLastByteWrong", patched(kGame32, 0x133, {0x00}), 1, "Logo: WRONG, "},
        Verdict{"LogoRight", kGame32, 0, "Logo: right\n"},
        Verdict{"UnknownSizeCode", patched(kGame32, 0x148, {0x09}), 1,
                "Size: 32 KB; the header's ROM size code 0x09 is unknown, so the size cannot be "
                "checked"},
        Verdict{"NoPossibleSize", Bytes(33 * KB, 0), 1,
                "This is not a size a ROM image can have (32 KB to 8 MB, a power of two, or 1152, "
                "1280 or 1536 KB)."},
        Verdict{"Empty", Bytes(), 1,
                "This is not a size a ROM image can have (32 KB to 8 MB, a power of two, or 1152, "
                "1280 or 1536 KB)."},
        // A blank flash cartridge: all 0xFF, the header's checksums included.
        Verdict{"Blank", Bytes(32 * KB, 0xFF), 1,
                "A Game Boy does not start a cartridge with this header: the image is damaged, "
                "or its header was never made right."}),
    [](const auto& row) { return std::string(row.param.name); });

// The system's reason must reach the user in both cases. A directory is the less obvious one,
// since it exists and yet has no contents to read as an image.
TEST(Check, AFileThatCannotBeReadSaysWhy) {
    harness::Case c;
    c.args = {"--check", "missing.gb"};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.out, harness::banner() + ">Cannot read missing.gb: No such file or directory\n");
    EXPECT_EQ(r.status, 1);

    c.args = {"--check", "."};
    r = harness::run(c);
    EXPECT_EQ(r.out, harness::banner() + ">Cannot read .: Is a directory\n");
    EXPECT_EQ(r.status, 1);
}

// A path longer than any fixed buffer is named whole, the size after it.
TEST(Check, ALongPathIsNamedWhole) {
    // Each folder name has 200 characters and a slash. Seven of them make 1407 characters, still
    // under 1500, so there are eight, 1608 in all and 1615 with the file name. Single names stay
    // below the usual limit of 255 characters.
    std::string path;
    for (int i = 0; path.size() < 1500; i++)
        path += std::string(200, static_cast<char>('a' + i)) + "/";
    path += "game.gb";
    harness::Case c;
    c.args = {"--check", path};
    c.files = {{path, harness::bytes(kGame32)}};
    harness::Run r = harness::run(c);
    EXPECT_TRUE(has_line(r, "Image: " + path + ", 32 KB")) << r.out.substr(0, 200);
    EXPECT_EQ(r.status, 0);

    // The error message has to carry the long path whole as well, not just the report.
    c.args = {"--check", path + ".missing"};
    r = harness::run(c);
    EXPECT_EQ(r.out,
              harness::banner() + ">Cannot read " + path + ".missing: No such file or directory\n");
}

// Nobody writes into the FIFO: a check that waited for it would never end.
TEST(Check, AFifoIsRefusedAtOnce) {
    // With sh -c the first argument after the script becomes $0, so the program's path needs no
    // place in the script text. exec puts the program in the shell's place, so the status and
    // output are its own.
    harness::Case c;
    c.program = "/bin/sh";
    c.args = {"-c", "mkfifo pipe.gb && exec \"$0\" --check pipe.gb", KELV_EMU_PATH};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.out, harness::banner() + ">Cannot read pipe.gb: not a regular file\n");
    EXPECT_EQ(r.status, 1);
}

// --- identification -----------------------------------------------------------

std::string dat_of(const std::string& name, const Bytes& image, const std::string& sha1) {
    // The CRC is always the image's own, while the SHA-1 comes from the caller, so an entry can
    // match in one and not in the other. The name goes into the XML as it is: a character
    // reference in it takes effect, and a bare quote would break the list.
    return "<?xml version=\"1.0\"?>\n<datafile><header><name>Test</name></header>\n"
           "<game name=\"" +
           name + "\"><rom name=\"x.gb\" size=\"" + std::to_string(image.size()) + "\" crc=\"" +
           tool_hash("crc32", image) + "\" sha1=\"" + sha1 + "\"/></game>\n</datafile>\n";
}

// The other list format: the name is in a description element and sizes are written in hex, 0x8000
// for 32 KB. Both hashes are the image's own.
std::string softlist_of(const std::string& name, const Bytes& image) {
    char size[32];
    std::snprintf(size, sizeof(size), "0x%zx", image.size());
    return "<?xml version=\"1.0\"?>\n<softwarelist name=\"gameboy\">\n<software name=\"x\">"
           "<description>" +
           name + "</description><part name=\"cart\"><dataarea name=\"rom\" size=\"" + size +
           "\"><rom name=\"x.bin\" size=\"" + size + "\" crc=\"" + tool_hash("crc32", image) +
           "\" sha1=\"" + tool_hash("sha1sum", image) +
           "\"/></dataarea></part></software>\n</softwarelist>\n";
}

class CheckNames : public ::testing::Test {
protected:
    // The lists built for these tests need the CRC32 from the external tool. Without it an entry
    // would have an empty crc and could not match, so a skip here leaves out the test body.
    void SetUp() override {
        if (tool_hash("crc32", kGame32).empty()) GTEST_SKIP() << "crc32 (libarchive-zip-perl)";
    }
};

TEST_F(CheckNames, ByADatInTheUsersDataDirectory) {
    // @DIR@ stands for the run's own directory, as the expected path shows. That path must be
    // printed in full, so the user can tell which list gave the name.
    harness::Run r = check(kGame32, {},
                           {{"share/kelv/dat/nointro.dat",
                             dat_of("Kelv Demo (World)", kGame32, tool_hash("sha1sum", kGame32))}},
                           {{"XDG_DATA_HOME", "@DIR@/share"}});
    EXPECT_TRUE(
        has_line(r, "Identified: Kelv Demo (World) (" + r.dir + "/share/kelv/dat/nointro.dat)"))
        << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST_F(CheckNames, ByADatInHomeWithoutXdg) {
    // An empty XDG_DATA_HOME counts as not set, so the lists are looked for under .local/share in
    // the home directory.
    harness::Run r = check(kGame32, {},
                           {{"home/.local/share/kelv/dat/a.dat",
                             dat_of("Home Demo", kGame32, tool_hash("sha1sum", kGame32))}},
                           {{"XDG_DATA_HOME", ""}, {"HOME", "@DIR@/home"}});
    EXPECT_TRUE(
        has_line(r, "Identified: Home Demo (" + r.dir + "/home/.local/share/kelv/dat/a.dat)"))
        << r.out;
}

TEST_F(CheckNames, ByASoftwareListNamedWithDat) {
    // A list given with --dat is printed just as it was typed, without the directory.
    harness::Run r = check(kGame32, {"--dat", "list.xml"},
                           {{"list.xml", softlist_of("Kelv Demo (Japan)", kGame32)}});
    EXPECT_TRUE(has_line(r, "Identified: Kelv Demo (Japan) (list.xml)")) << r.out;
}

TEST_F(CheckNames, NotBySameCrcWithAnotherSha1) {
    // The entry has the right size and CRC32 but a SHA-1 of forty zeros. A CRC match alone must
    // not name a game when the stronger hash disagrees.
    harness::Run r = check(kGame32, {"--dat", "x.dat"},
                           {{"x.dat", dat_of("Impostor", kGame32, std::string(40, '0'))}});
    EXPECT_TRUE(has_line(r, "Not found in the dump lists.")) << r.out;
    EXPECT_EQ(r.out.find("Impostor"), std::string::npos);
}

TEST_F(CheckNames, AnOverdumpByTheMirroredPart) {
    // The 64 KB file is not in the list, but it is the same 32 KB twice, and the list holds the
    // hash of one half. The report says that the name rests on that part.
    harness::Run r =
        check(repeated(kGame32, 2), {"--dat", "x.dat"},
              {{"x.dat", dat_of("Small Game", kGame32, tool_hash("sha1sum", kGame32))}});
    EXPECT_TRUE(has_line(r, "Identified by its first 32 KB: Small Game (x.dat)")) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST_F(CheckNames, BrokenListsAreNamedAndLeftOut) {
    // Three kinds of bad list, one missing, one cut off in mid-element and one with a foreign root
    // element, stand beside a good one. None of them may keep the good list from being used or
    // change the exit status.
    harness::Run r = check(kGame32, {"--dat", "missing.dat"},
                           {{"data/kelv/dat/a-broken.dat", "<datafile><game name=\"x\">"},
                            {"data/kelv/dat/b-other.xml", "<?xml version=\"1.0\"?><html/>"},
                            {"data/kelv/dat/c-good.dat",
                             dat_of("Still Found", kGame32, tool_hash("sha1sum", kGame32))}});
    std::string data = r.dir + "/data/kelv/dat/";
    // No end of line is expected here, because the XML parser's own reason follows the colon.
    EXPECT_NE(r.out.find("\nDump list " + data + "a-broken.dat is not well-formed XML, left out: "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(has_line(r, "Dump list " + data +
                                "b-other.xml is neither a software list nor a DAT file, left out"))
        << r.out;
    EXPECT_TRUE(has_line(r, "Dump list missing.dat cannot be read: No such file or directory"));
    EXPECT_TRUE(has_line(r, "Identified: Still Found (" + data + "c-good.dat)")) << r.out;
    EXPECT_EQ(r.status, 0);
}

// A list past the size limit is one line and nothing else; the lists come
// from the index on the next run with the same report.
TEST_F(CheckNames, AHugeListIsLeftOutAndTheIndexGivesTheSameReport) {
    // The large list lies outside the run's directory, so its path is the same in both runs and
    // needs no replacing.
    harness::ScratchDir dir("kelv-huge");
    std::string huge = dir / "huge.dat";
    int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    // ftruncate below needs a valid descriptor, so the test stops here if the file could not be
    // made.
    ASSERT_GE(fd, 0);
    // 256 << 20 is 268435456 bytes, exactly 256 MB; the one byte more puts the file just over the
    // limit.
    EXPECT_EQ(ftruncate(fd, (off_t(256) << 20) + 1), 0); // sparse: costs no disk
    close(fd);
    harness::Case c;
    c.args = {"--check", "--dat", huge, "game.gb"};
    c.files = {
        {"game.gb", harness::bytes(kGame32)},
        {"data/kelv/dat/good.dat", dat_of("Still Found", kGame32, tool_hash("sha1sum", kGame32))}};
    c.env = {{"XDG_CACHE_HOME", "@DIR@/cache"}};
    harness::Run first = harness::run(c);
    EXPECT_TRUE(has_line(first, "Dump list " + huge + " is larger than 256 MB, left out"))
        << first.out;
    EXPECT_TRUE(
        has_line(first, "Identified: Still Found (" + first.dir + "/data/kelv/dat/good.dat)"))
        << first.out;
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    // The second run proves something only if the first has left an index behind.
    EXPECT_TRUE(first.exists("cache/kelv/dumplists.sqlite"));

    // The same run again over the same cache: the index, and the same words.
    c.env = {{"XDG_CACHE_HOME", first.dir + "/cache"}};
    harness::Run again = harness::run(c);
    std::string second = again.out;
    // The second run prints its own directory in the path of good.dat. That is replaced by the
    // first run's before the two reports are compared as a whole.
    for (size_t at; (at = second.find(again.dir)) != std::string::npos;)
        second.replace(at, again.dir.size(), first.dir);
    EXPECT_EQ(second, first.out);
    EXPECT_EQ(again.status, 0);
}

// A list's names are text: escape sequences in a game's name (set the
// window's title, clear the screen) and line breaks reach the terminal spelt
// out, in the list's path too; -json carries the name as it is.
TEST_F(CheckNames, ControlCharactersInANameAreSpeltOut) {
    // The literal is split before "2J" because a hex escape takes every hex digit that follows,
    // and the 2 would join \x9b. The reference &#10; becomes a line break when the XML is read,
    // and \xc2\x9b is the UTF-8 form of the control character U+009B.
    std::string name = "Evil\x1b]0;owned title\x07\x1b[2J&#10;Identified: Fake\xc2\x9b"
                       "2J";
    std::string file = "data/kelv/dat/l\x1b[1mist.dat";
    harness::Run r =
        check(kGame32, {}, {{file, dat_of(name, kGame32, tool_hash("sha1sum", kGame32))}});
    // The doubled backslash stands for a real one in the output: the escape character in the file
    // name is expected as the four characters \x1b.
    std::string list = r.dir + "/data/kelv/dat/l\\x1b[1mist.dat";
    EXPECT_TRUE(has_line(r, "Identified: Evil\\x1b]0;owned title\\x07\\x1b[2J\\x0aIdentified: "
                            "Fake\\x9b2J (" +
                                list + ")"))
        << r.out;
    // Looks through the whole output, not just the line with the name, so a raw control byte in
    // any message fails the test.
    EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(r.status, 0);

    harness::Run json =
        check(kGame32, {"-json"}, {{file, dat_of(name, kGame32, tool_hash("sha1sum", kGame32))}});
    // JSON writes the control characters below 0x20 as escapes, while U+009B stays as its two
    // UTF-8 bytes. A program reading the result gets the name unchanged.
    EXPECT_NE(json.out.find("Evil\\u001b]0;owned title\\u0007\\u001b[2J\\nIdentified: Fake\xc2\x9b"
                            "2J"),
              std::string::npos)
        << json.out;
}

// An index planted in a cache folder others may write into names the game
// wrongly; it is not used: the list itself names it, and one line says why.
TEST_F(CheckNames, AnIndexInAFolderOthersMayWriteIsNotUsed) {
    // List and cache lie in a directory of the test's own, so both runs see the same paths and the
    // second finds the index the first has made.
    harness::ScratchDir dir("kelv-planted-index");
    std::string dat =
        dir.put("x.dat", dat_of("Right Name", kGame32, tool_hash("sha1sum", kGame32)));
    harness::Case c;
    c.args = {"--check", "--dat", dat, "game.gb"};
    c.files = {{"game.gb", harness::bytes(kGame32)}};
    c.env = {{"XDG_CACHE_HOME", dir / "cache"}};
    harness::Run first = harness::run(c);
    ASSERT_TRUE(has_line(first, "Identified: Right Name (" + dat + ")")) << first.out;

    std::string kelv = dir / "cache/kelv";
    sqlite3* db = nullptr;
    // Renames every entry in the index while the list keeps the right name, so the name in the
    // next report shows which of the two was used.
    ASSERT_EQ(sqlite3_open((kelv + "/dumplists.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE entries SET name='Planted Name - Not This Game (World)'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Mode 0777 lets others write into the folder, the condition under which the index is refused.
    // It is set after the first run, which made the folder and its index.
    ASSERT_EQ(chmod(kelv.c_str(), 0777), 0);

    // The same case again: list, image and cache path are unchanged, so a difference in the report
    // comes from the altered index or the folder's mode.
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.out.find("Planted"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r, "Identified: Right Name (" + dat + ")")) << r.out;
    EXPECT_TRUE(has_line(r, "The dump lists are parsed without their index: others may write "
                            "into " +
                                kelv + "; make it yours alone: chmod 700 " + kelv + "."))
        << r.out;
    EXPECT_EQ(r.status, 0);
}

// --- after a ROM read ------------------------------------------------------------

harness::Run read_rom(std::vector<std::string> options, const std::string& scenario) {
    // The output name is given without an extension; the dump is expected as game.gb. Options
    // stand between the command and the name.
    harness::Case c;
    c.args = {"--read-rom"};
    c.args.insert(c.args.end(), options.begin(), options.end());
    c.args.push_back("game");
    c.scenario = scenario;
    return harness::run(c);
}

// What follows "Success." in a read's output.
std::string after_success(const harness::Run& r) {
    // "Success." and its newline are nine characters. Without them the result is empty, so a
    // failed read cannot match a line printed earlier.
    size_t at = r.out.find("Success.\n");
    return at == std::string::npos ? "" : r.out.substr(at + 9);
}

struct AfterRead {
    const char* name;
    std::string scenario;
    std::vector<std::string> options;
    // 1 is for a read that worked but left a file cut short under a header that can be relied on.
    // The dump is kept in that case too.
    int status;
    std::vector<std::string> lines; // lines the report holds, whole
};

class ReadReport : public ::testing::TestWithParam<AfterRead> {};

// The newline put in front lets the first line after "Success." match as a whole line like the
// others. Lines not named by the row are allowed.
TEST_P(ReadReport, FollowsTheSuccess) {
    harness::Run r = read_rom(GetParam().options, GetParam().scenario);
    std::string report = "\n" + after_success(r);
    for (const std::string& line : GetParam().lines)
        EXPECT_NE(report.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_TRUE(r.exists("game.gb")) << "the dump is kept";
}

// Without --rom the read takes 1 MB, so a 2 MB game is cut: the status is 1 and its global
// checksum is not judged. CutWithABadHeader is the same read with a wrong header checksum, and the
// status stays 0 because the size it gives proves nothing. --rom 3 reads 256 KB, four times the 64
// KB game.
INSTANTIATE_TEST_SUITE_P(
    Cartridges, ReadReport,
    ::testing::Values(
        // The newcomer's trap: a 2 MB game read with the default size.
        AfterRead{"DefaultSizeOfA2MbGame",
                  "rom-generate 2048\n",
                  {},
                  1,
                  {"Global checksum: 0x" + hex2(cart(2048)[0x14E] << 8 | cart(2048)[0x14F], 4) +
                       ", not checked: the image is cut short",
                   "The header says 2 MB; this image holds the first 1 MB: read again with --rom 6 "
                   "or -autosize"}},
        AfterRead{"WholeGame",
                  "rom-generate 64\n",
                  {"--rom", "1"},
                  0,
                  {"Size: 64 KB, as the header says"}},
        AfterRead{"Overdump",
                  "rom-generate 64\n",
                  {"--rom", "3"},
                  0,
                  {"Size: 256 KB, the first 64 KB repeated 4 times: the cartridge holds 64 KB, as "
                   "the header says"}},
        AfterRead{"BlankFlash",
                  "flash-erased 1024\n",
                  {},
                  0,
                  {"Warning: the cartridge may be blank, dirty or loose in the slot: clean its "
                   "contacts and read again. Its size cannot be trusted."}},
        // A header that fails its checksum says nothing reliable about the size.
        AfterRead{"CutWithABadHeader",
                  "rom-generate 2048\nchecksum header wrong\n",
                  {},
                  0,
                  {"The header says 2 MB; this image holds the first 1 MB: read again with --rom 6 "
                   "or -autosize"}},
        AfterRead{"WrongGlobalChecksum",
                  "rom-generate 64\nchecksum global wrong\n",
                  {"--rom", "1"},
                  0,
                  {"Size: 64 KB, as the header says"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReadReport, NothingChangesBeforeTheSuccess) {
    harness::Run r = read_rom({}, "rom-generate 2048\n");
    size_t at = r.out.find("Success.\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The first carriage return is where the progress figure starts to be redrawn, so this covers
    // the fixed text up to "0%".
    EXPECT_EQ(r.out.substr(0, r.out.find('\r')),
              harness::banner() + "Reading data from ROM to file: game.gb ...\n0%");
    // The report has to start directly after the nine characters of "Success." and its newline,
    // with nothing in between.
    EXPECT_EQ(r.out.find("Header checksum"), at + 9);
}

// --- -autosize ----------------------------------------------------------------

const uint8_t PKT_STATUS = 4, PKT_CONFIG = 0;

// Keeps the matching packets whole and in the order sent, so tests can count them and also look at
// their fields.
std::vector<std::vector<uint8_t>> of_type(const harness::Run& r, uint8_t type) {
    std::vector<std::vector<uint8_t>> found;
    for (const auto& p : r.host_packets())
        if (p[1] == type) found.push_back(p);
    return found;
}

struct RomCode {
    const char* name;
    uint8_t code;
    std::string size;
    // Counted in banks of 16 KB: 32 KB is 2, 1152 KB is 72 and 8 MB is 512.
    int banks;
};

class AutosizeRom : public ::testing::TestWithParam<RomCode> {};

// The device gives up on the first slice, so that an 8 MB size costs nothing.
TEST_P(AutosizeRom, ReadsTheBanksTheHeaderGives) {
    // Only the size code in the header changes; the flash behind it is 32 KB for every row. The
    // test looks at what is requested, so it does not matter that no data arrives.
    harness::Run r =
        read_rom({"-autosize"}, "rom-generate 32\nheader 148 " + hex2(GetParam().code, 2) +
                                    "\nfault slice 0 0 1 end\n");
    EXPECT_NE(r.out.find("\nSize from the cartridge header: " + GetParam().size +
                         "\nReading data from ROM to file: game.gb ...\n"),
              std::string::npos)
        << r.out;
    // The header comes with a single status exchange before the read is started.
    ASSERT_EQ(of_type(r, PKT_STATUS).size(), 1u);
    auto starts = of_type(r, PKT_CONFIG);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0][2], 0); // a ROM read
    // Bytes 6 and 7 hold the number of the last bank, high byte first. For 8 MB that is 511, sent
    // as 1 and 255; one byte would be too small from 512 banks down to 257.
    EXPECT_EQ(starts[0][6] * 256 + starts[0][7], GetParam().banks - 1);
}

// The codes up to 0x08 double the size at each step from 32 KB. 0x52, 0x53 and 0x54 lie outside
// that row, are no powers of two and need values of their own.
INSTANTIATE_TEST_SUITE_P(
    Codes, AutosizeRom,
    ::testing::Values(RomCode{"Code0", 0x00, "32 KB", 2}, RomCode{"Code1", 0x01, "64 KB", 4},
                      RomCode{"Code2", 0x02, "128 KB", 8}, RomCode{"Code3", 0x03, "256 KB", 16},
                      RomCode{"Code4", 0x04, "512 KB", 32}, RomCode{"Code5", 0x05, "1 MB", 64},
                      RomCode{"Code6", 0x06, "2 MB", 128}, RomCode{"Code7", 0x07, "4 MB", 256},
                      RomCode{"Code8", 0x08, "8 MB", 512}, RomCode{"Code52", 0x52, "1152 KB", 72},
                      RomCode{"Code53", 0x53, "1280 KB", 80},
                      RomCode{"Code54", 0x54, "1536 KB", 96}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Autosize, ReadsAWhole2MbGameAndItsReportAgrees) {
    // The counterpart to the default read of the same cartridge, which is cut at 1 MB: here the
    // header supplies the size, the report agrees and the file holds every byte.
    harness::Run r = read_rom({"-autosize"}, "rom-generate 2048\n");
    EXPECT_NE(after_success(r).find("Size: 2 MB, as the header says\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("game.gb"), harness::bytes(cart(2048)));
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::string scenario;
    std::string line;
};

class AutosizeRefuses : public ::testing::TestWithParam<Refusal> {};

// The header has to be fetched before it can be judged, so one status exchange is expected and no
// start packet after it. No file may be left either, not even an empty one.
TEST_P(AutosizeRefuses, SaysWhyAndReadsNothing) {
    harness::Case c;
    c.args = GetParam().args;
    c.scenario = GetParam().scenario;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.out, harness::banner() + GetParam().line + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(of_type(r, PKT_STATUS).size(), 1u);
    EXPECT_TRUE(of_type(r, PKT_CONFIG).empty()) << "a read was started";
    EXPECT_TRUE(r.files().empty());
}

// Shared by ROM and RAM reads: the logo is judged before the size code, so the message is the same
// for both.
const std::string kBadLogo =
    "The cartridge header cannot be trusted: the logo check failed (blank, "
    "damaged or not connected).";
const std::string kBadHeader = "The cartridge header cannot be trusted: its checksum is wrong.";

// A logo value of 2 is refused just as 0 is. The NoRam row sets three bytes from 0x147: type 01,
// ROM code 05 and RAM code 00. For an unknown code the message names the option that gives the
// size by hand, --rom or --ram.
INSTANTIATE_TEST_SUITE_P(
    Headers, AutosizeRefuses,
    ::testing::Values(
        Refusal{"RomBadLogo", {"--read-rom", "-autosize", "game"}, "logo 0\n", kBadLogo},
        Refusal{"RamBadLogo", {"--read-ram", "-autosize", "save"}, "logo 2\n", kBadLogo},
        Refusal{"RomBadChecksum",
                {"--read-rom", "-autosize", "game"},
                "checksum header wrong\n",
                kBadHeader},
        // An erased flash holds no logo either, and that is found first.
        Refusal{"BlankFlash", {"--read-rom", "-autosize", "game"}, "flash-erased 64\n", kBadLogo},
        Refusal{"RomUnknownCode",
                {"--read-rom", "-autosize", "game"},
                "header 148 09\n",
                "The cartridge header's ROM size code 0x09 is unknown: give the size with --rom "
                "N, without -autosize."},
        Refusal{"RamUnknownCode",
                {"--read-ram", "-autosize", "save"},
                "header 149 06\n",
                "The cartridge header's RAM size code 0x06 is unknown: give the size with --ram "
                "N, without -autosize."},
        Refusal{"NoRam",
                {"--read-ram", "-autosize", "save"},
                "header 147 01 05 00\n",
                "The cartridge has no save RAM, says its header."}),
    [](const auto& row) { return std::string(row.param.name); });

struct RamCode {
    const char* name;
    std::string header; // bytes from 0x147: type, ROM code, RAM code
    std::string size;
    // Counted in banks of 8 KB. A 2 KB RAM still takes one bank, so this number alone does not
    // tell it from 8 KB.
    int banks;
    size_t bytes;
};

class AutosizeRam : public ::testing::TestWithParam<RamCode> {};

// The emulated RAM holds 128 KB whatever the header says, so the length of the file comes from the
// header alone. The file must be the exact beginning of that RAM, which also shows that the banks
// were read in order.
TEST_P(AutosizeRam, ReadsTheSizeTheHeaderGives) {
    harness::Case c;
    c.args = {"--read-ram", "-autosize", "save"};
    c.scenario = "ram-generate 128\nheader 147 " + GetParam().header + "\n";
    harness::Run r = harness::run(c);
    EXPECT_NE(r.out.find("\nSize from the cartridge header: " + GetParam().size +
                         "\nReading data from RAM to file:\nsave.sav\n"),
              std::string::npos)
        << r.out;
    auto starts = of_type(r, PKT_CONFIG);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0][2], 1); // a RAM read
    // The number of the last bank again, high byte first: 15 for 128 KB, 0 for 2 KB and for 8 KB.
    EXPECT_EQ(starts[0][6] * 256 + starts[0][7], GetParam().banks - 1);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string ram = harness::ram(128);
    EXPECT_EQ(r.file("save.sav"), ram.substr(0, GetParam().bytes));
}

// The codes do not rise with the size: 0x04 is 128 KB but 0x05 only 64 KB. The two Mbc2 rows have
// RAM code 00 and still get 2 KB, because for types 05 and 06 the type decides.
INSTANTIATE_TEST_SUITE_P(Codes, AutosizeRam,
                         ::testing::Values(RamCode{"Code1", "1B 05 01", "2 KB", 1, 2048},
                                           RamCode{"Code2", "1B 05 02", "8 KB", 1, 8192},
                                           RamCode{"Code3", "1B 05 03", "32 KB", 4, 32768},
                                           RamCode{"Code4", "1B 05 04", "128 KB", 16, 131072},
                                           // Eight banks of 8 KB: the start packet can say so.
                                           RamCode{"Code5", "1B 05 05", "64 KB", 8, 65536},
                                           RamCode{"Mbc2", "05 05 00", "2 KB", 1, 2048},
                                           RamCode{"Mbc2Battery", "06 05 00", "2 KB", 1, 2048}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- -json ---------------------------------------------------------------------

nlohmann::json result_document(const harness::Run& r) {
    // A read prints other lines before its result, so only the last one is parsed. The search
    // starts before the closing newline; with a single line npos + 1 gives 0 and the whole output
    // is taken.
    std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    return nlohmann::json::parse(last);
}

TEST(CheckJson, CarriesTheFactsInTheResult) {
    // A 64 KB game cut to 32 KB fails by its size alone: the header checksum is still right, and
    // the global one cannot be checked because half of its bytes are gone.
    Bytes cut = first(game(64), 32 * KB);
    harness::Run r = check(cut, {"-json"});
    // One newline means one document and no banner, so the whole output can be parsed as it
    // stands.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["action"], "check");
    EXPECT_EQ(doc["message"], "failure");
    EXPECT_EQ(doc["file"], "game.gb");
    const nlohmann::json& image = doc["image"];
    EXPECT_EQ(image["size"], 32768);
    EXPECT_EQ(image["fit"], "cut");
    EXPECT_EQ(image["header_size"], 65536);
    EXPECT_EQ(image["header_checksum"]["ok"], true);
    EXPECT_EQ(image["global_checksum"]["checked"], false);
    EXPECT_EQ(image["title"], "KELV DEMO       ");
    std::string sha1 = tool_hash("sha1sum", cut);
    EXPECT_EQ(image["sha1"], sha1);
    EXPECT_EQ(r.status, 1);
}

// The logo and the range of the global checksum, as the text gives them.
TEST(CheckJson, TheLogoAndTheChecksumsRange) {
    struct {
        const char* name;
        Bytes image;
        bool logo_ok;
        long long over; // -1: over the whole file, so not given
        int status;
    } rows[] = {
        {"good", kGame32, true, -1, 0},
        {"logo_wrong", patched(kGame32, 0x104, {0xCF}), false, -1, 1},
        {"overdump", overdump(kGame32, game(32, 7)), true, 32768, 0},
        {"mirrored", repeated(kGame32, 2), true, 32768, 0},
    };
    // The patched logo row has its checksums made right, so its failure comes from the logo alone.
    // The overdump and the mirrored file succeed, and their sum is said to cover 32768 bytes.
    for (const auto& row : rows) {
        harness::Run r = check(row.image, {"-json"});
        nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["image"]["logo_ok"], row.logo_ok) << row.name;
        const nlohmann::json& global = doc["image"]["global_checksum"];
        // For a sum over the whole file the key must be absent, not null or equal to the file
        // size.
        if (row.over < 0)
            EXPECT_FALSE(global.contains("over")) << row.name << ": " << global;
        else
            EXPECT_EQ(global["over"], row.over) << row.name;
        EXPECT_EQ(doc["message"], row.status == 0 ? "success" : "failure") << row.name;
        EXPECT_EQ(r.status, row.status) << row.name;
    }
}

TEST(CheckJson, AfterACutReadTheResultIsTheFileSize) {
    // A cut read has a message of its own, "file_size", and not the plain "failure" that --check
    // gives for such an image. The exit status is 1 in both cases.
    harness::Run r = read_rom({"-json"}, "rom-generate 2048\n");
    nlohmann::json doc = result_document(r);
    EXPECT_EQ(doc["action"], "read-rom");
    EXPECT_EQ(doc["message"], "file_size");
    EXPECT_EQ(doc["image"]["fit"], "cut");
    EXPECT_EQ(r.status, 1);
}

// The colour flag: --status answers YES for 0x80 alone, and --check gives a
// game for the Color GB only a label of its own, so that "Designed for
// Color GB" never means two things.
struct ColourRow {
    const char* name;
    // Goes to 0x143, the last byte of the title field, with the checksums made right afterwards.
    uint8_t flag;
    std::string status_line;
    std::string check_line;
    std::string german; // --check's line under a German locale
};

class ColourFlag : public ::testing::TestWithParam<ColourRow> {};

// The same image goes through both commands, as the cartridge's ROM for --status and as a file for
// --check, so the two answers can be compared for one flag.
TEST_P(ColourFlag, OneLabelOneMeaning) {
    const ColourRow& c = GetParam();
    const Bytes image = patched(game(32), 0x143, {c.flag});
    harness::Case status;
    status.args = {"--status"};
    status.scenario = "rom game.gb\n";
    status.files = {{"game.gb", harness::bytes(image)}};
    harness::Run s = harness::run(status);
    EXPECT_TRUE(has_line(s, c.status_line)) << s.out;
    harness::Run k = check(image);
    EXPECT_TRUE(has_line(k, c.check_line)) << k.out;
    EXPECT_EQ(k.out.find("Color GB: YES, "), std::string::npos) << k.out;

    status.args = {"-json", "--status"};
    // --status gives a plain yes or no in JSON too, true for 0x80 alone, while --check passes on
    // the raw flag byte, so 0xC0 can still be told from 0x00.
    EXPECT_EQ(nlohmann::json::parse(harness::run(status).out)["cgb"], c.flag == 0x80);
    EXPECT_EQ(nlohmann::json::parse(check(image, {"-json"}).out)["image"]["cgb_flag"], c.flag);

    // Both variables are set, so that neither of them can bring in the language of the machine
    // running the test.
    harness::Run de = check(image, {}, {}, {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}});
    EXPECT_TRUE(has_line(de, c.german)) << de.out;
}

// 0xC0 is the row that matters: --status says NO to it as it does to 0x00, and --check tells the
// two apart by a separate label, in German as well.
INSTANTIATE_TEST_SUITE_P(
    Flags, ColourFlag,
    ::testing::Values(ColourRow{"Monochrome", 0x00, "Designed for Color GB: NO",
                                "Designed for Color GB: NO", "Für Color GB entwickelt: NEIN"},
                      ColourRow{"ColourAndMonochrome", 0x80, "Designed for Color GB: YES",
                                "Designed for Color GB: YES", "Für Color GB entwickelt: JA"},
                      ColourRow{"ColourOnly", 0xC0, "Designed for Color GB: NO", "Color GB: only",
                                "Color GB: nur"}),
    [](const auto& row) { return std::string(row.param.name); });

// The cut image is used because its line carries two sizes and a --rom number, so the translation
// has to keep all of them in their places.
TEST(Check, InGerman) {
    harness::Case c;
    c.args = {"--check", "game.gb"};
    c.files = {{"game.gb", harness::bytes(first(game(64), 32 * KB))}};
    c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};
    harness::Run r = harness::run(c);
    EXPECT_TRUE(has_line(r, "Abbild: game.gb, 32 KB")) << r.out;
    EXPECT_TRUE(has_line(r, "Der Header nennt 64 KB; dieses Abbild enthält nur die ersten 32 KB: "
                            "mit --rom 1 oder -autosize neu lesen"))
        << r.out;
    EXPECT_EQ(r.status, 1);
}

// The overdump appears twice because its report has two lines to check, the range of the checksum
// and the size. Each row compares one whole line, including letters beyond ASCII.
TEST(Check, TheLogoAndTheOverdumpInGerman) {
    struct {
        Bytes image;
        std::string line;
    } rows[] = {
        {kGame32, "Logo: richtig"},
        {patched(kGame32, 0x104, {0xCF}), "Logo: FALSCH, nicht die Bytes, die das Boot-ROM "
                                          "vergleicht: Ein Game Boy startet dieses Abbild nicht."},
        {overdump(kGame32, game(32, 7)), "Globale Prüfsumme: 0x" +
                                             hex2(kGame32[0x14E] << 8 | kGame32[0x14F], 4) +
                                             ", richtig über die ersten 32 KB"},
        {overdump(kGame32, game(32, 7)),
         "Größe: 64 KB, mehr als die 32 KB laut Header, und der Rest ist keine Spiegelung davon: "
         "ein Overdump oder ein Multi-Modul"},
    };
    for (const auto& row : rows) {
        harness::Run r = check(row.image, {}, {}, {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}});
        EXPECT_TRUE(has_line(r, row.line)) << r.out;
    }
}

} // namespace
