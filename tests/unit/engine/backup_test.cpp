// The backup before a change, as the engine decides it: where it stops, what
// it keeps, and that nothing is left behind when it stops.
#include "Device.h"
#include "SimLink.h"
#include "engine/Session.h"
#include "results/Result.h"
#include "support/files.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Stop = engine::BackupOutcome::Stop;

// Stops the backup where the row says, as a signal would.
struct Stopping : engine::Observer {
    // Set by the test before the run. event() uses it without a null check, though only when
    // at_store is true.
    engine::CancelToken* cancel = nullptr;
    bool at_store = false;
    std::vector<engine::Event::Kind> kinds;
    // The kind is noted before the cancel, so a row that cancels at the store still lists
    // backup_storing among its events.
    void event(const engine::Event& e) override {
        kinds.push_back(e.kind);
        if (at_store && e.kind == engine::Event::Kind::backup_storing) cancel->cancel();
    }
};

struct BackupRow {
    const char* name;
    std::string scenario;
    Stop stop;
    // Kept apart from stop because the two can differ: a refused backup, or one canceled before it
    // began, stops early and still carries RES_SUCCESS.
    int code;
    // Two when the first pair agrees, three when a further read had to settle it, none when the
    // backup stopped earlier.
    int reads;
    // One status comes before the reads and a second after two of them agree, so ReadsNeverAgree
    // ends with 1 and SwappedDuringTheBackup with 2.
    int statuses;
    bool kept; // a backup file is there afterwards
    enum class Twist {
        none,
        refuse,
        cancel_first,
        cancel_at_store,
        open_directory,
        image
    } twist = Twist::none;
};

void PrintTo(const BackupRow& r, std::ostream* os) { *os << r.name; }

class Backup : public ::testing::TestWithParam<BackupRow> {
protected:
    // The emulator's scenario outlives a test, so the default is put back for whichever test runs
    // next in this process.
    void TearDown() override { emu::play(emu::default_scenario()); }
};

TEST_P(Backup, StopsWhereItMustAndKeepsOnlyAProvenSave) {
    const BackupRow& r = GetParam();
    using Twist = BackupRow::Twist;
    emu::Scenario s = emu::default_scenario();
    std::string why;
    ASSERT_TRUE(emu::parse_scenario(r.scenario, s, why)) << why;
    emu::play(std::move(s));
    // Copied from the link after play(), as s has been moved from by then. The copy is what the
    // kept file is compared with at the end.
    const Bytes save = emu::link().scenario.device.cart.ram;
    harness::ScratchDir dir("kelv-engine-backup");
    const std::string backups = dir / "backups";
    if (r.twist == Twist::open_directory) {
        ASSERT_EQ(mkdir(backups.c_str(), 0700), 0);
        // mkdir's mode is cut down by the umask, so the write permission for others has to come
        // from a separate chmod.
        ASSERT_EQ(chmod(backups.c_str(), 0777), 0);
    }
    bool asked = false;
    // The 8 matches the size in SAVE. The callback notes that it was asked, and its false in the
    // refuse row is what ends that backup before a read.
    engine::BackupPlan plan{{{}, 8}, backups, nullptr, [&](const status_t&) {
                                asked = true;
                                return r.twist != Twist::refuse;
                            }};
    if (r.twist == Twist::image) plan.image = &save;
    engine::CancelToken cancel;
    if (r.twist == Twist::cancel_first) cancel.cancel();
    Stopping seen;
    seen.cancel = &cancel;
    seen.at_store = r.twist == Twist::cancel_at_store;
    engine::BackupOutcome got = engine::Session(LinkOptions()).back_up_save(plan, seen, cancel);
    EXPECT_EQ(got.stop, r.stop);
    EXPECT_EQ(got.code, r.code);
    EXPECT_EQ(got.reads, r.reads);
    EXPECT_EQ(got.statuses, r.statuses);
    // A status normally leads to the question. With the cancel set beforehand one status is still
    // counted, but the callback must not be reached.
    EXPECT_EQ(asked, r.statuses > 0 && r.twist != Twist::cancel_first);
    EXPECT_EQ(got.canceled, r.twist == Twist::cancel_first || r.twist == Twist::cancel_at_store);
    EXPECT_EQ(got.equals_image, r.twist == Twist::image);
    // The store is told around, whatever it gave, and only when it runs.
    bool stored = got.reads > 0 && (r.stop == Stop::none || r.stop == Stop::store);
    using Kind = engine::Event::Kind;
    // Other kinds of event are filtered out, so the comparison fixes just the order and number of
    // the two store events. In the row canceled at the store, backup_stored must still follow
    // backup_storing.
    std::vector<Kind> store_events, expected;
    for (Kind k : seen.kinds)
        if (k == Kind::backup_storing || k == Kind::backup_stored) store_events.push_back(k);
    if (stored) expected = {Kind::backup_storing, Kind::backup_stored};
    EXPECT_EQ(store_events, expected);
    std::vector<std::string> files;
    for (const std::string& name : harness::names_in(backups))
        files.push_back(name);
    // A row that keeps nothing must leave no file of any name, a partial one included, and must
    // not report a path.
    if (!r.kept) {
        EXPECT_EQ(files, std::vector<std::string>{});
        EXPECT_TRUE(got.path.empty());
        return;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(got.path, backups + "/" + files[0]);
    EXPECT_TRUE(got.saved);
    EXPECT_EQ(harness::read_file(got.path), harness::bytes(save));
}

const std::string SAVE = "ram-generate 8\n";

// In ThirdReadAgreesWithTheSecond the first read alone has a flipped bit, so reads 1 and 2 differ
// and read 3 matches read 2: three reads, success. In ReadsNeverAgree reads 1 and 2 are damaged at
// different offsets, so no two of the three match. The directory row expects 0 statuses: it is
// refused before the reader is asked anything.
INSTANTIATE_TEST_SUITE_P(
    Decisions, Backup,
    ::testing::Values(BackupRow{"Kept", SAVE, Stop::none, RES_SUCCESS, 2, 2, true},
                      BackupRow{"KeptAndTheSaveIsTheImage", SAVE, Stop::none, RES_SUCCESS, 2, 2,
                                true, BackupRow::Twist::image},
                      BackupRow{"ThirdReadAgreesWithTheSecond", SAVE + "read-flip 1 0x1234 01\n",
                                Stop::none, RES_SUCCESS, 3, 2, true},
                      BackupRow{"ReadsNeverAgree",
                                SAVE + "read-flip 1 0x1234 01\nread-flip 2 0x0321 80\n",
                                Stop::reads_differ, RES_FAILURE, 3, 1, false},
                      BackupRow{"SwappedDuringTheBackup",
                                SAVE + "cartridge 1\ncartridge 9\nheader 134 4F 54 48 45 52\n",
                                Stop::cartridge_changed, RES_FAILURE, 2, 2, false},
                      BackupRow{"NoReader", "absent\n", Stop::status, RES_PORT_OPEN, 0, 0, false},
                      BackupRow{"RefusedBeforeTheRead", SAVE, Stop::refused, RES_SUCCESS, 0, 1,
                                false, BackupRow::Twist::refuse},
                      BackupRow{"StoppedBeforeItBegan", SAVE, Stop::status, RES_SUCCESS, 0, 1,
                                false, BackupRow::Twist::cancel_first},
                      BackupRow{"StoppedDuringTheStoreKeepsNothing", SAVE, Stop::store,
                                RES_CANCELED, 2, 2, false, BackupRow::Twist::cancel_at_store},
                      BackupRow{"DirectoryOthersMayWriteInto", SAVE, Stop::unsafe_directory,
                                RES_FILE_WRITE, 0, 0, false, BackupRow::Twist::open_directory}),
    rows::ByName());

} // namespace
