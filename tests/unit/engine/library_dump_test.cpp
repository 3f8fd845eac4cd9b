// A dump into a folder as the engine makes it over the emulated reader: the
// name its dump list or its title gives, the log beside it, a counter for a
// second dump, what a cancel or a verify pass that disagrees keeps, a folder
// that refuses the hidden file, and two dumps on two threads into one folder.
#include "Device.h"
#include "SimLink.h"
#include "engine/LibraryDump.h"
#include "image/RomImage.h"
#include "platform/api/paths.h"
#include "results/Result.h"
#include "support/files.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Stop = engine::LibraryDump::Stop;

// Lays the given lines over the default scenario and makes the result current. A failed ASSERT
// here leaves this helper but not the calling test, which then goes on with the scenario played
// before.
void play(const std::string& scenario) {
    emu::Scenario s = emu::default_scenario();
    std::string why;
    ASSERT_TRUE(emu::parse_scenario(scenario, s, why)) << why;
    emu::play(std::move(s));
}

// Refers to the cartridge of the link's current scenario, so call it after play(), when the
// generated ROM and save are in place.
const emu::Cartridge& cart() { return emu::link().scenario.device.cart; }

std::string crc32_of(const Bytes& data) {
    RomImage::hashes_t h;
    // EXPECT rather than ASSERT, as googletest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(RomImage::hash(data.data(), data.size(), h));
    return h.crc32;
}

nlohmann::json log_of(const std::string& path) {
    // With exceptions turned off, a log that does not parse comes back as a discarded value, which
    // Named checks before it looks at the fields.
    return nlohmann::json::parse(harness::read_file(path), nullptr, false);
}

class LibraryDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        // Others need search permission on the scratch directory because the child in
        // RefusingFolder may run as another user. If it could not pass through here, the Missing
        // row would see EACCES instead of ENOENT.
        ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
    }
    void TearDown() override { emu::play(emu::default_scenario()); }

    // Gives a fresh plan by value, so a test can change its copy. The list index and lists.dat lie
    // outside the dump folder and do not disturb the checks on its contents. The DAT exists only
    // once list_rom_as() has written it; the other dumps run with it missing.
    engine::LibraryDumpPlan plan(engine::Stage read = engine::Stage::read_rom) const {
        engine::LibraryDumpPlan p;
        p.read = read;
        p.folder = folder;
        p.lists.index = scratch / "cache/dumplists.sqlite";
        p.lists.files = {scratch / "lists.dat"};
        p.context.version = "9.9";
        p.context.arguments = {"--read-rom", "-autoname"};
        p.context.serial = "KELV0001";
        return p;
    }
    // A DAT that knows the ROM the cartridge holds, under `name`.
    void list_rom_as(const std::string& name) {
        // Hashes the cartridge as it is now, so it belongs between play() and the dump. The game's
        // name differs from the rom entry's x.gbc, which shows which of the two the dump is named
        // after.
        RomImage::hashes_t h;
        ASSERT_TRUE(RomImage::hash(cart().flash.data(), cart().flash.size(), h));
        scratch.put("lists.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"" + name +
                                     "\">\n<rom name=\"x.gbc\" size=\"" +
                                     std::to_string(cart().flash.size()) + "\" crc=\"" + h.crc32 +
                                     "\" sha1=\"" + h.sha1 + "\"/>\n</game>\n</datafile>\n");
    }
    // Opens a new session for each dump, with an observer that ignores events and a token nobody
    // cancels. Tests that need either of them call dump_to_library themselves.
    engine::LibraryDump dump(const engine::LibraryDumpPlan& p) {
        engine::Session session{LinkOptions()};
        engine::Observer quiet;
        engine::CancelToken cancel;
        return engine::dump_to_library(session, p, quiet, cancel);
    }

    // Must stay declared before folder, whose initializer uses it: members are initialized in the
    // order of declaration.
    harness::ScratchDir scratch{"kelv-library-dump"};
    std::string folder = scratch / "dumps";
};

// The dump under its name, its log beside it, nothing else in the folder.
struct NamedRow {
    const char* name;
    engine::Stage read;
    std::string listed_as; // a DAT names the ROM so; empty: none does
    // The base name for a save file. Left empty, the save is named by the cartridge's title.
    std::string save_base;
    std::string file; // "%CRC%": the CRC32 of the ROM
    // The source of a ROM's name, title or dump_list. It stays empty for saves.
    std::string named_after;
    bool verify = true;
};

class Named : public LibraryDumpTest, public ::testing::WithParamInterface<NamedRow> {};

// Follows one dump from the played cartridge to its two files: the name, the bytes and then the
// log must all agree with the row and with the cartridge's own memory.
TEST_P(Named, TheDumpTakesItsNameAndItsLog) {
    const NamedRow& r = GetParam();
    const bool rom = r.read == engine::Stage::read_rom;
    play("rom-generate 64\nram-generate 32\n");
    if (!r.listed_as.empty()) list_rom_as(r.listed_as);
    engine::LibraryDumpPlan p = plan(r.read);
    p.save_base = r.save_base;
    p.verify = r.verify;
    engine::LibraryDump d = dump(p);
    ASSERT_EQ(d.stop, Stop::none) << d.code << " " << d.error;
    EXPECT_EQ(d.code, RES_SUCCESS);

    const Bytes& whole = rom ? cart().flash : cart().ram;
    std::string file = r.file;
    // The ROM is generated, so its CRC32 is worked out at run time and put in place of the five
    // characters of the marker.
    size_t at = file.find("%CRC%");
    if (at != std::string::npos) file.replace(at, 5, crc32_of(whole));
    EXPECT_EQ(d.file, folder + "/" + file);
    EXPECT_EQ(d.named_after, r.named_after);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole images.
    EXPECT_TRUE(harness::read_file(d.file) == harness::bytes(whole));
    EXPECT_EQ(d.log, d.file + ".log.json");
    EXPECT_EQ(d.verified, r.verify);
    EXPECT_TRUE(d.kept_in.empty());
    // Exactly the dump and its log: this also proves that the hidden file used during the read is
    // gone.
    EXPECT_EQ(harness::names_in(folder), (std::vector<std::string>{file, file + ".log.json"}));

    nlohmann::json log = log_of(d.log);
    ASSERT_FALSE(log.is_discarded());
    // The log holds the bare file name, without the folder.
    EXPECT_EQ(log["file"], file);
    EXPECT_EQ(log["action"], rom ? "read-rom" : "read-ram");
    EXPECT_EQ(log["version"], "9.9");
    EXPECT_EQ(log["reader"]["serial"], "KELV0001");
    EXPECT_EQ(log["size"], whole.size());
    // Without -verify, the one read's figures.
    ASSERT_EQ(log["passes"].size(), r.verify ? 2u : 1u);
    EXPECT_EQ(log["passes"][0]["crc32"], crc32_of(whole));
    // With verify on, both passes must have logged the same figures. With it off, the index falls
    // back to 0, so no second entry is touched.
    EXPECT_EQ(log["passes"][0], log["passes"][r.verify ? 1 : 0]);
    EXPECT_EQ(log["verified"], r.verify);
    EXPECT_EQ(log["options"]["verify"], r.verify);
    EXPECT_EQ(log["options"]["autoname"], true);
    EXPECT_EQ(log["result"]["message"], "success");
    // Only a ROM's log has the image section; a save's log must not contain it.
    EXPECT_EQ(log.contains("image"), rom);
    if (rom && !r.listed_as.empty()) {
        EXPECT_EQ(log["image"]["identified"][0]["name"], r.listed_as);
    }
}

// The slash in the listed name would split the path, so the file gets an underscore there, while
// the log keeps the name as listed. A ROM named by its title carries its CRC32; a save named by
// the title does not.
INSTANTIATE_TEST_SUITE_P(
    LibraryDump, Named,
    ::testing::Values(
        NamedRow{"RomByItsTitle", engine::Stage::read_rom, "", "", "KELV_DEMO-%CRC%.gbc", "title"},
        NamedRow{"RomByTheDumpList", engine::Stage::read_rom, "Kelv Demo (World) / Rev A", "",
                 "Kelv Demo (World) _ Rev A.gbc", "dump_list"},
        NamedRow{"SaveAfterTheRom", engine::Stage::read_ram, "", "Kelv Demo (World)",
                 "Kelv Demo (World).sav", ""},
        NamedRow{"SaveByTheTitle", engine::Stage::read_ram, "", "", "KELV_DEMO.sav", ""},
        NamedRow{"RomReadOnce", engine::Stage::read_rom, "", "", "KELV_DEMO-%CRC%.gbc", "title",
                 false},
        NamedRow{"SaveReadOnce", engine::Stage::read_ram, "", "", "KELV_DEMO.sav", "", false}),
    rows::ByName());

// The counter goes before the extension, and the log takes its name from the counted file. The
// first dump's bytes and log are checked after the second has run, so an overwrite would show.
TEST_F(LibraryDumpTest, ASecondDumpOfTheSameCartridgeGetsTheNextCounter) {
    play("rom-generate 64\n");
    engine::LibraryDump first = dump(plan());
    engine::LibraryDump second = dump(plan());
    ASSERT_EQ(first.stop, Stop::none);
    ASSERT_EQ(second.stop, Stop::none);
    std::string base = folder + "/KELV_DEMO-" + crc32_of(cart().flash);
    EXPECT_EQ(first.file, base + ".gbc");
    EXPECT_EQ(second.file, base + "-2.gbc");
    EXPECT_EQ(second.log, base + "-2.gbc.log.json");
    EXPECT_TRUE(harness::read_file(first.file) == harness::bytes(cart().flash));
    EXPECT_EQ(log_of(first.log)["file"], "KELV_DEMO-" + crc32_of(cart().flash) + ".gbc");
    EXPECT_EQ(harness::names_in(folder).size(), 4u);
}

// A cancel at many moments of a verified read: cut short in the first pass,
// the whole banks read stay under the hidden name (nothing at all when none came);
// once the first pass is whole, it is kept as not verified; once both agree,
// the dump is named all the same.
struct CancelRow {
    const char* name;
    int pass;     // the pass whose progress cancels; 0: an event does, -1: before the call
    int permille; // at this share of that pass
    // Compared only when pass is 0; in the other rows its value has no effect.
    engine::Event::Kind event;
    // What is left in the folder: no file, a hidden partial one, a whole first pass marked
    // unverified, or the finished dump with its log.
    enum { nothing, part, unverified, named } kept;
};

class Canceled : public LibraryDumpTest, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(Canceled, KeepsWhatTheCommandLineKeeps) {
    const CancelRow& r = GetParam();
    play("rom-generate 64\n");
    struct Stopper : engine::Observer {
        const CancelRow* row = nullptr;
        engine::CancelToken* token = nullptr;
        void progress(const engine::Progress& p) override {
            // Multiplying both sides avoids the rounding of a division. With 300 permille of 256
            // steps the limit is 76800, so step 77 is the first to cancel. Later steps of the same
            // pass cancel again, which changes nothing for a token already canceled.
            if (row->pass == p.pass && p.step.count * 1000 >= row->permille * p.step.of)
                token->cancel();
        }
        void event(const engine::Event& e) override {
            if (row->pass == 0 && e.kind == row->event) token->cancel();
        }
    } stopper;
    engine::CancelToken cancel;
    // A negative pass cancels before dump_to_library is called, so the stopper has no part in that
    // row.
    if (r.pass < 0) cancel.cancel();
    stopper.row = &r;
    stopper.token = &cancel;
    engine::Session session{LinkOptions()};
    engine::LibraryDump d = engine::dump_to_library(session, plan(), stopper, cancel);
    // The cartridge's ROM, against which a partial, an unverified or a named file is compared
    // below.
    const std::string whole = harness::bytes(cart().flash);
    std::vector<std::string> names = harness::names_in(folder);
    switch (r.kept) {
    case CancelRow::nothing:
        EXPECT_EQ(d.code, RES_CANCELED);
        EXPECT_TRUE(d.kept_in.empty()) << d.kept_in;
        EXPECT_TRUE(names.empty()) << names[0];
        break;
    case CancelRow::part: {
        EXPECT_EQ(d.code, RES_CANCELED);
        EXPECT_EQ(d.stop, Stop::read);
        EXPECT_FALSE(d.unverified);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(d.kept_in, folder + "/" + names[0]);
        // rfind with position 0 can match only at the start, so this tests the prefix of the
        // hidden name.
        EXPECT_EQ(names[0].rfind(".kelv-dump-", 0), 0u) << names[0];
        std::string part = harness::read_file(d.kept_in);
        EXPECT_GT(part.size(), 0u);
        EXPECT_LT(part.size(), whole.size());
        // The part must be the beginning of the ROM without gaps, and the two checks above make it
        // neither empty nor complete.
        EXPECT_TRUE(part == whole.substr(0, part.size()));
        break;
    }
    case CancelRow::unverified:
        EXPECT_EQ(d.code, RES_CANCELED);
        EXPECT_EQ(d.stop, Stop::read);
        EXPECT_TRUE(d.unverified);
        // This name ends in .gb.unverified, whereas a finished dump of the same cartridge ends in
        // .gbc.
        EXPECT_EQ(d.kept_in, folder + "/KELV_DEMO-" + crc32_of(cart().flash) + ".gb.unverified");
        // One name in the folder: the hidden file has become the unverified one, and no log is
        // written for it.
        EXPECT_EQ(names, std::vector<std::string>{platform::base_name(d.kept_in)});
        EXPECT_TRUE(harness::read_file(d.kept_in) == whole);
        break;
    // The cancel came after both passes agreed, so it no longer counts: the code is RES_SUCCESS,
    // and the two names are the dump and its log.
    case CancelRow::named:
        EXPECT_EQ(d.stop, Stop::none);
        EXPECT_EQ(d.code, RES_SUCCESS);
        EXPECT_EQ(names.size(), 2u);
        EXPECT_TRUE(harness::read_file(d.file) == whole);
        break;
    }
}

using K = engine::Event::Kind;
// The ROM is 64 KB in banks of 16 KB, so a bank is 250 permille of a pass. At 100 no bank is
// complete and nothing is kept; at 300 the first one is. Even at 950 the fourth bank is
// unfinished, so the file is still a part. The rows with pass 0 cancel between the passes and
// after the comparison, where no share of a pass would do.
INSTANTIATE_TEST_SUITE_P(
    LibraryDump, Canceled,
    ::testing::Values(
        CancelRow{"BeforeTheCall", -1, 0, K::verify_started, CancelRow::nothing},
        CancelRow{"WithinTheFirstBank", 1, 100, K::verify_started, CancelRow::nothing},
        CancelRow{"AfterTheFirstBank", 1, 300, K::verify_started, CancelRow::part},
        CancelRow{"HalfWayThroughTheFirstPass", 1, 500, K::verify_started, CancelRow::part},
        CancelRow{"LateInTheFirstPass", 1, 950, K::verify_started, CancelRow::part},
        CancelRow{"BetweenThePasses", 0, 0, K::verify_started, CancelRow::unverified},
        CancelRow{"EarlyInTheSecondPass", 2, 20, K::verify_started, CancelRow::unverified},
        CancelRow{"LateInTheSecondPass", 2, 950, K::verify_started, CancelRow::unverified},
        CancelRow{"OnceBothAgreed", 0, 0, K::verify_agreed, CancelRow::named}),
    rows::ByName());

// The flip is in the second read at offset 100, which must come back as the first difference. The
// file kept is the undamaged first pass, hence equal to the cartridge's ROM.
TEST_F(LibraryDumpTest, AVerifyPassThatDisagreesLeavesTheFirstAsUnverified) {
    play("rom-generate 64\nread-flip 2 100 01\n");
    engine::LibraryDump d = dump(plan());
    EXPECT_EQ(d.code, RES_FAILURE);
    EXPECT_EQ(d.stop, Stop::read);
    EXPECT_FALSE(d.verified);
    EXPECT_TRUE(d.unverified);
    EXPECT_EQ(d.passes.second.difference.first, 100u);
    EXPECT_EQ(d.kept_in, folder + "/KELV_DEMO-" + crc32_of(cart().flash) + ".gb.unverified");
    EXPECT_TRUE(harness::read_file(d.kept_in) == harness::bytes(cart().flash));
    EXPECT_EQ(harness::names_in(folder), std::vector<std::string>{platform::base_name(d.kept_in)});
}

// A reader pulled out keeps no part under a name nobody chose, as the command line does.
TEST_F(LibraryDumpTest, AReaderPulledOutInTheFirstPassLeavesNothing) {
    play("rom-generate 64\nfault slice 2 0 1 unplug\n");
    engine::LibraryDump d = dump(plan());
    // A lost reader has a code of its own, different from RES_CANCELED and from the RES_FAILURE of
    // passes that disagree.
    EXPECT_EQ(d.code, RES_DISCONNECTED);
    EXPECT_EQ(d.stop, Stop::read);
    EXPECT_TRUE(d.kept_in.empty()) << d.kept_in;
    EXPECT_TRUE(harness::names_in(folder).empty());
}

// A folder that takes no hidden file: nothing is read, nothing is left.
struct FolderRow {
    const char* name;
    const char* mode; // chmod of the folder; null: it is not there
    Stop stop;
    int error;
};

class RefusingFolder : public LibraryDumpTest, public ::testing::WithParamInterface<FolderRow> {};

// Runs the dump in a child process that can give up root, and judges it in the parent. A failed
// check in the child would be recorded in the child's memory and lost, so the child just sends
// three numbers through a pipe.
TEST_P(RefusingFolder, StopsBeforeTheRead) {
    const FolderRow& r = GetParam();
    play("rom-generate 64\n");
    if (r.mode == nullptr)
        ASSERT_EQ(rmdir(folder.c_str()), 0);
    else
        ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(std::stoi(r.mode, nullptr, 8))), 0);
    // As an ordinary user: root writes anywhere.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The group is changed first: once the user ID is no longer root, the process may not
        // change its group any more. An ordinary user skips both calls and runs the dump as is.
        if (geteuid() == 0 &&
            (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(2);
        engine::LibraryDump d = dump(plan());
        int got[3] = {static_cast<int>(d.stop), d.error, d.code};
        // _exit runs no destructors or exit handlers, so the fixture's cleanup is left to the
        // parent. The three ints fit in the pipe's buffer, so the write does not wait for the
        // reader.
        _exit(write(fds[1], got, sizeof(got)) == sizeof(got) ? 0 : 3);
    }
    // The parent must close its own write end before it reads. Otherwise a child that died without
    // writing would leave the read waiting for an end of file that never comes.
    close(fds[1]);
    int got[3] = {-1, -1, -1};
    ssize_t n = read(fds[0], got, sizeof(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's exit is checked before its numbers: 2 means it could not change user, 3 that its
    // write fell short, and in both cases got would tell nothing about the dump.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof(got)));
    EXPECT_EQ(got[0], static_cast<int>(r.stop));
    EXPECT_EQ(got[1], r.error);
    EXPECT_NE(got[2], RES_SUCCESS);
    // The folder that was removed cannot be listed; the other two must still be empty.
    if (r.mode != nullptr) {
        EXPECT_TRUE(harness::names_in(folder).empty());
    }
}

// Mode 0555 lets the user enter but not create a file. Mode 0600 lacks the search permission,
// which creating a file needs as well, so both end in EACCES.
INSTANTIATE_TEST_SUITE_P(LibraryDump, RefusingFolder,
                         ::testing::Values(FolderRow{"Missing", nullptr, Stop::folder, ENOENT},
                                           FolderRow{"ReadOnly", "0555", Stop::folder, EACCES},
                                           FolderRow{"NotEnteredByTheUser", "0600", Stop::folder,
                                                     EACCES}),
                         rows::ByName());

// What stops a dump before the device is read leaves nothing in the folder.
struct BeforeRow {
    const char* name;
    std::string scenario;
    bool autosize;
    Stop stop;
    int code;
    engine::HeaderSize::Refusal refusal;
};

class StoppedEarly : public LibraryDumpTest, public ::testing::WithParamInterface<BeforeRow> {};

// The expected refusal tells apart two rows that share a stop and a code: a missing logo and an
// unknown size code both give Stop::size with RES_FAILURE.
TEST_P(StoppedEarly, LeavesTheFolderAsItWas) {
    const BeforeRow& r = GetParam();
    play(r.scenario);
    engine::LibraryDumpPlan p = plan();
    p.autosize = r.autosize;
    // No size is given, so it has to come from the header when autosize is on. With autosize off
    // nothing supplies it, and the NoSizeAsked row ends in RES_FILE_SIZE with no refusal by the
    // header.
    p.plan.kb = 0;
    engine::LibraryDump d = dump(p);
    EXPECT_EQ(d.stop, r.stop);
    EXPECT_EQ(d.code, r.code);
    EXPECT_EQ(d.size.refusal, r.refusal);
    // Details of a failed open are there exactly when the reader could not be opened.
    EXPECT_EQ(d.open_failure.has_value(), r.code == RES_PORT_OPEN);
    EXPECT_TRUE(d.file.empty());
    EXPECT_TRUE(d.kept_in.empty());
    EXPECT_TRUE(harness::names_in(folder).empty());
}

using Refusal = engine::HeaderSize::Refusal;
INSTANTIATE_TEST_SUITE_P(
    LibraryDump, StoppedEarly,
    ::testing::Values(BeforeRow{"NoReader", "absent\n", true, Stop::status, RES_PORT_OPEN,
                                Refusal::none},
                      BeforeRow{"HeaderWithoutItsLogo", "rom-generate 64\nlogo 0\n", true,
                                Stop::size, RES_FAILURE, Refusal::logo},
                      BeforeRow{"UnknownSizeCode", "rom-generate 64\nheader 148 42\n", true,
                                Stop::size, RES_FAILURE, Refusal::unknown_code},
                      BeforeRow{"NoSizeAsked", "rom-generate 64\n", false, Stop::size,
                                RES_FILE_SIZE, Refusal::none}),
    rows::ByName());

// Two readers with the same cartridge, dumped at once into one folder: each
// dump whole under a name of its own, each with its own log.
TEST_F(LibraryDumpTest, TwoDumpsOnTwoThreadsIntoOneFolderGetNamesOfTheirOwn) {
    // Built here rather than with play(), since the same scenario must be served by two readers,
    // each under its own serial.
    emu::Scenario s = emu::default_scenario();
    std::string why;
    ASSERT_TRUE(emu::parse_scenario("rom-generate 64\n", s, why)) << why;
    // Copied before the scenario is handed over, so the expected bytes depend on neither reader.
    const Bytes flash = s.device.cart.flash;
    emu::play({{"A1", s}, {"B2", s}});
    // Each thread writes to its own Side, so the results need no lock.
    struct Side {
        std::unique_ptr<engine::Session> session;
        engine::LibraryDump got;
    } sides[2];
    const char* serials[2] = {"A1", "B2"};
    // Both sessions are opened before a thread starts. A failed ASSERT returns from the test, and
    // destroying a thread that was not joined would end the whole process.
    for (int i = 0; i < 2; i++) {
        std::optional<engine::OpenFailure> failure;
        sides[i].session =
            engine::Session::open(engine::Selector::serial(serials[i]), LinkOptions(), failure);
        ASSERT_NE(sides[i].session, nullptr);
    }
    engine::LibraryDumpPlan p = plan();
    p.context.serial.clear(); // each log names its own reader
    std::vector<std::thread> threads;
    // Both threads share the plan and only read it, while the observer and the token are local to
    // each. The references stay valid because sides and p outlive the joins below.
    for (Side& side : sides)
        threads.emplace_back([&side, &p] {
            engine::Observer quiet;
            engine::CancelToken cancel;
            side.got = engine::dump_to_library(*side.session, p, quiet, cancel);
        });
    // The joins must come before got is read: until then a thread may still be writing it.
    for (std::thread& t : threads)
        t.join();
    std::string base = "KELV_DEMO-" + crc32_of(flash);
    std::vector<std::string> files;
    for (int i = 0; i < 2; i++) {
        const Side& side = sides[i];
        ASSERT_EQ(side.got.stop, Stop::none) << side.got.code;
        EXPECT_EQ(log_of(side.got.log)["reader"]["serial"], serials[i]);
        EXPECT_TRUE(harness::read_file(side.got.file) == harness::bytes(flash));
        EXPECT_EQ(log_of(side.got.log)["file"], platform::base_name(side.got.file));
        files.push_back(platform::base_name(side.got.file));
    }
    // Which thread gets the plain name depends on timing, so the names are sorted before they are
    // compared. The counted one comes first because '-' sorts before '.'.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{base + "-2.gbc", base + ".gbc"}));
    EXPECT_EQ(harness::names_in(folder).size(), 4u) << "no hidden file is left";
}

} // namespace
