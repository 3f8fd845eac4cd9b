// The page's backend over the emulated reader, in-process: a cancel at many
// moments of a dump keeps the earlier dump, the passes each operation tells,
// the write checks that stop a flash, and a camera save's photos.
#include "Scenario.h"
#include "SimLink.h"
#include "frontend/GuiBackend.h"
#include "support/camera_fixture.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = gui::Outcome::Kind;

// Parses the text over the default scenario, so an empty text plays the default. The assertion
// returns from this function only: after a bad scenario nothing new is played, but the calling
// test runs on.
void play(const std::string& scenario) {
    emu::Scenario s = emu::default_scenario();
    std::string why;
    ASSERT_TRUE(emu::parse_scenario(scenario, s, why)) << why;
    emu::play(std::move(s));
}

// A reference into the scenario being played, not a copy, so tests see what the backend wrote. A
// test that needs the earlier contents must copy them first.
emu::Cartridge& cart() { return emu::link().scenario.device.cart; }

// The passes an operation told, each once in the order they came, and a
// hook on every step.
struct Feed : gui::Feed {
    std::vector<std::string> passes;
    std::function<void(const gui::Progress&)> on_step;
    void progress(const gui::Progress& p) override {
        // Only a repeat of the latest pass is dropped; a pass that came back after another one
        // would be listed again.
        if (passes.empty() || passes.back() != p.pass) passes.push_back(p.pass);
        if (on_step) on_step(p);
    }
    void note(const std::string&) override {}
};

class GuiBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(library.c_str(), 0755), 0);
        // Anything the backend stores by these variables lands in the scratch directory instead of
        // the home of whoever runs the test.
        for (const char* name :
             {"HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            setenv(name, (scratch / name).c_str(), 1);
        play("");
    }
    // The emulated link outlives the fixture, so a scenario such as "absent" must not stay behind
    // for the next test.
    void TearDown() override { emu::play(emu::default_scenario()); }

    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const gui::Dump& d : backend.library().dumps)
            names.push_back(d.file);
        return names;
    }

    // The order of these members matters: library is built from scratch, and backend from library.
    // Destruction runs in reverse, so the scratch directory outlives the backend that uses it.
    harness::ScratchDir scratch{"kelv-gui-backend"};
    std::string library = scratch / "library";
    frontend::GuiBackend backend{library};
    const std::string reader = "KELV0001";
};

// The first, complete dump gives the file name and the bytes that must survive each canceled dump
// after it.
TEST_F(GuiBackendTest, ACancelAtAnyMomentOfADumpKeepsTheEarlierDump) {
    Feed first;
    gui::Outcome made = backend.dump_rom(reader, first);
    ASSERT_EQ(made.kind, Kind::done) << made.message;
    ASSERT_EQ(listed(), std::vector<std::string>{made.file});
    const std::string earlier = harness::read_file(library + "/" + made.file);
    // Each moment: the pass and how far into it the cancel comes.
    struct Moment {
        const char* pass;
        uint64_t percent;
    };
    for (Moment at : {Moment{"read", 0}, Moment{"read", 30}, Moment{"read", 99},
                      Moment{"verify", 1}, Moment{"verify", 60}, Moment{"verify", 99}}) {
        SCOPED_TRACE(std::string(at.pass) + " at " + std::to_string(at.percent) + "%");
        Feed feed;
        // Keeps the cancel to one request, and afterwards proves that the wanted moment was
        // reached; without that check a dump that never told the pass could go unnoticed.
        bool asked = false;
        feed.on_step = [&](const gui::Progress& p) {
            // Compares by multiplying, so no fraction is lost: with a total of 32768 and 30
            // percent, the first done that passes is 9831. A total of 0 must be skipped, because 0
            // < 0 is false and the cancel would come at once.
            if (asked || p.pass != at.pass || p.total == 0 || p.done * 100 < p.total * at.percent)
                return;
            // The join below holds up the dump's own step until cancel returns, so cancel must not
            // wait for the dump to end, or both would hang.
            asked = true;
            // From another thread, as the page's request comes.
            std::thread([this] { backend.cancel(reader); }).join();
        };
        gui::Outcome o = backend.dump_rom(reader, feed);
        EXPECT_TRUE(asked);
        EXPECT_EQ(o.kind, Kind::canceled) << o.message;
        EXPECT_TRUE(o.file.empty()) << o.file;
        EXPECT_EQ(listed(), std::vector<std::string>{made.file});
        EXPECT_EQ(harness::read_file(library + "/" + made.file), earlier);
        // Nor is a part left under a hidden name the page never shows.
        for (const std::string& name : harness::names_in(library))
            EXPECT_NE(name.rfind(".kelv-dump-", 0), 0u) << name;
    }
    // A cancel with nothing running is no cancel of the next operation.
    backend.cancel(reader);
    Feed after;
    EXPECT_EQ(backend.dump_rom(reader, after).kind, Kind::done);
}

TEST_F(GuiBackendTest, EachOperationTellsItsPasses) {
    std::string save = scratch.put("save.sav", std::string(32 * 1024, '\x5a'));
    struct Row {
        const char* name;
        std::function<gui::Outcome(Feed&)> run;
        std::vector<std::string> passes;
    };
    // The order of the rows counts, since all work on the same cartridge: the restore fills the
    // save with 0x5a, which the erase after it must remove.
    const std::vector<Row> rows = {
        {"dump", [&](Feed& f) { return backend.dump_rom(reader, f); }, {"read", "verify"}},
        {"backup", [&](Feed& f) { return backend.back_up_save(reader, f); }, {"backup"}},
        {"restore",
         [&](Feed& f) { return backend.restore_file(reader, save, f); },
         {"backup", "write", "verify"}},
        {"erase_ram", [&](Feed& f) { return backend.erase_ram(reader, f); }, {"backup", "erase"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Feed feed;
        gui::Outcome o = r.run(feed);
        EXPECT_EQ(o.kind, Kind::done) << o.message;
        EXPECT_EQ(feed.passes, r.passes);
    }
    // Comparing with the first byte repeated checks that the save is uniform without fixing which
    // value an erase leaves. The restored save was uniform too, so the next check rules out 0x5a.
    EXPECT_EQ(cart().ram, Bytes(32 * 1024, cart().ram[0])) << "the erase cleared the whole save";
    EXPECT_NE(cart().ram[0], 0x5a);
}

TEST_F(GuiBackendTest, ABackupSaysWhereItWentAndTheStatusGivesItsCheck) {
    // Before the first backup there is no check to give; the same call after the backup must
    // return one.
    EXPECT_TRUE(backend.status(reader).save_check.empty());
    Feed feed;
    gui::Outcome o = backend.back_up_save(reader, feed);
    ASSERT_EQ(o.kind, Kind::done) << o.message;
    EXPECT_EQ(o.message, "Success.");
    std::string all;
    for (const std::string& line : o.lines)
        all += line + "\n";
    EXPECT_NE(all.find("Save backed up to "), std::string::npos) << all;
    // This wording must not appear for a backup that was asked for by itself.
    EXPECT_EQ(all.find("before it is changed"), std::string::npos) << all;
    EXPECT_FALSE(backend.status(reader).save_check.empty());
    gui::Library lib = backend.library();
    // Backups are grouped: one entry carrying the game's title, with the single backup inside it.
    ASSERT_EQ(lib.backups.size(), 1u);
    EXPECT_EQ(lib.backups[0].title, "KELV DEMO");
    EXPECT_EQ(lib.backups[0].backups.size(), 1u);
}

TEST_F(GuiBackendTest, AFlashStopsAtAWarningUnlessWrittenAnyway) {
    // The flash holds a game already: a warning, not a refusal.
    Bytes image(32 * 1024, 0);
    std::string rom = scratch.put("new.gb", std::string(image.begin(), image.end()));
    gui::WriteChecks checks = backend.check_rom(reader, rom);
    ASSERT_TRUE(checks.read) << checks.message;
    EXPECT_TRUE(checks.refusals.empty());
    ASSERT_FALSE(checks.warnings.empty());
    const Bytes before = cart().flash;
    Feed checked;
    // The third argument asks for the checks to be honoured: with true the warning ends in a
    // refusal before any pass is told, with false the same file is written.
    gui::Outcome o = backend.flash_rom(reader, rom, true, checked);
    EXPECT_EQ(o.kind, Kind::refused) << o.message;
    EXPECT_EQ(cart().flash, before) << "nothing was written";
    EXPECT_TRUE(checked.passes.empty());
    Feed anyway;
    o = backend.flash_rom(reader, rom, false, anyway);
    EXPECT_EQ(o.kind, Kind::done) << o.message;
    // Only the first 32 KB are compared, the part the image covers; comparing whole vectors would
    // also demand equal sizes.
    EXPECT_EQ(Bytes(cart().flash.begin(), cart().flash.begin() + 32 * 1024), image);
    EXPECT_EQ(anyway.passes, (std::vector<std::string>{"write", "verify"}));
}

TEST_F(GuiBackendTest, ARefusedRestoreLeavesTheSave) {
    // 128 KB for a cartridge with 32 KB of RAM.
    std::string big = scratch.put("big.sav", std::string(128 * 1024, '\x11'));
    // A copy, since the cartridge's memory is what a restore would change.
    const Bytes before = cart().ram;
    Feed feed;
    gui::Outcome o = backend.restore_file(reader, big, feed);
    EXPECT_EQ(o.kind, Kind::refused) << o.message;
    EXPECT_FALSE(o.message.empty());
    EXPECT_EQ(cart().ram, before);
}

TEST_F(GuiBackendTest, ACameraSaveIsShownAsItsPhotos) {
    Bytes save = fixture::camera_save();
    // The path is relative to scratch, so this puts the save straight into the backend's library
    // directory, where the next call must find it.
    scratch.put("library/camera.sav", std::string(save.begin(), save.end()));
    gui::Library lib = backend.library();
    ASSERT_EQ(lib.albums.size(), 1u);
    EXPECT_EQ(lib.albums[0].save, "camera.sav");
    ASSERT_FALSE(lib.albums[0].photos.empty());
    bool deleted = false;
    for (const gui::Photo& p : lib.albums[0].photos) {
        Bytes png;
        ASSERT_TRUE(backend.camera_photo("camera.sav", p.number, png)) << p.number;
        fixture::png_t read = fixture::read_png(std::string(png.begin(), png.end()));
        ASSERT_TRUE(read.ok) << p.number;
        EXPECT_EQ(read.width, 128);
        EXPECT_EQ(read.height, 112);
        // Collects over all photos, because the test needs at least one deleted photo to be listed
        // and still readable as a PNG.
        deleted = deleted || p.deleted;
    }
    EXPECT_TRUE(deleted) << "slot 7 still holds a deleted photo";
    Bytes none;
    // An unknown photo number and an unknown save both return false rather than an image.
    EXPECT_FALSE(backend.camera_photo("camera.sav", 99, none));
    EXPECT_FALSE(backend.camera_photo("missing.sav", 1, none));
}

TEST_F(GuiBackendTest, NoReaderGivesTheCauseAndItsFix) {
    // Replaces the default scenario from SetUp with one that has no reader. The cause is checked
    // as a fixed word, and the text for people only by a part of it.
    play("absent\n");
    gui::Readers found = backend.readers();
    EXPECT_TRUE(found.readers.empty());
    EXPECT_EQ(found.cause, "no_device");
    EXPECT_NE(found.cause_text.find("No FTDI device"), std::string::npos) << found.cause_text;
    EXPECT_FALSE(found.fix_text.empty());
}

} // namespace
