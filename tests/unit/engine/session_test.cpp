// The engine's operations in-process: over the simulated chip for the
// decisions of -verify and the backup, a cancel from another thread, the
// typed open failure; over scripted devices for two sessions at once.
#include "Device.h"
#include "ScriptedDevice.h"
#include "SimLink.h"
#include "engine/Session.h"
#include "files/MemoryImage.h"
#include "results/Result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Starts from the default scenario, parses the given lines into it and hands it to the emulator. A
// line that does not parse is a fatal failure, but ASSERT_TRUE returns from this helper only, so
// the calling test still runs on.
void play(const std::string& scenario) {
    emu::Scenario s = emu::default_scenario();
    std::string why;
    ASSERT_TRUE(emu::parse_scenario(scenario, s, why)) << why;
    emu::play(std::move(s));
}

// Looks the cartridge up through emu::link() at each call, so a test calls it after play() to get
// the contents its own scenario set up.
const emu::Cartridge& cart() { return emu::link().scenario.device.cart; }

// Counts the progress calls and keeps a copy of each event in the order told, so a test can check
// both that a read ran and what it announced.
struct Counting : engine::Observer {
    std::vector<engine::Event> events;
    long long steps = 0;
    void progress(const engine::Progress&) override { steps++; }
    void event(const engine::Event& e) override { events.push_back(e); }
};

// -verify's decision: the read compared with the image as it arrives.
struct CompareRow {
    const char* name;
    std::string scenario;
    // True compares the start of the flash through read_rom, false the whole save RAM through
    // read_ram.
    bool rom;
    int code;
    bool equal;
    // Offsets count from the start of the image, not of a bank. Both values are checked only for a
    // read that succeeded and differs, so the other rows leave them at 0.
    size_t first, differing;
};

class Compare : public ::testing::TestWithParam<CompareRow> {};

TEST_P(Compare, TellsWhereTheCartridgeDiffers) {
    const CompareRow& r = GetParam();
    play(r.scenario);
    // The reference comes from the cartridge itself, while a read-flip alters only what one read
    // returns; that is what makes the two differ. A ROM row takes 32768 bytes, two banks of 16384,
    // of the 64 KB generated.
    Bytes expected = r.rom ? Bytes(cart().flash.begin(), cart().flash.begin() + 32768) : cart().ram;
    engine::Session session{LinkOptions()};
    Counting seen;
    engine::CancelToken token;
    engine::CompareOutcome got = session.compare(
        r.rom ? engine::Stage::read_rom : engine::Stage::read_ram, {}, expected, seen, token);
    EXPECT_EQ(got.code, r.code);
    // The events tell the same: the start, then the verdict.
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0].kind, engine::Event::Kind::verify_started);
    // The code is looked at before r.equal: a read that failed has no verdict on the bytes, so the
    // NoReader row expects verify_failed and its equal field plays no part.
    engine::Event::Kind verdict = got.code != RES_SUCCESS ? engine::Event::Kind::verify_failed
                                  : r.equal               ? engine::Event::Kind::verify_agreed
                                                          : engine::Event::Kind::verify_disagreed;
    EXPECT_EQ(seen.events[1].kind, verdict);
    // After a failed read there is no difference to check, and with no reader there need not have
    // been any step either.
    if (got.code != RES_SUCCESS) return;
    EXPECT_EQ(got.difference.equal, r.equal);
    // The count is told twice, in the event for whoever watches and in the outcome for the caller,
    // and the two must match.
    EXPECT_EQ(seen.events[1].differing, got.difference.differing);
    if (!r.equal) {
        EXPECT_EQ(got.difference.first, r.first);
        EXPECT_EQ(got.difference.differing, r.differing);
    }
    EXPECT_GT(seen.steps, 0);
}

// In the ROM row the flips at 16385 and 20000 both lie past 16384, the start of the second bank,
// so the expected first offset, 16385, shows that positions run on across the bank boundary. The
// count is of bytes, not of bits: two flipped bytes give 2.
INSTANTIATE_TEST_SUITE_P(
    Verify, Compare,
    ::testing::Values(CompareRow{"SaveTheSame", "ram-generate 8\n", false, RES_SUCCESS, true, 0, 0},
                      CompareRow{"SaveOneByteFlipped", "ram-generate 8\nread-flip 1 100 01\n",
                                 false, RES_SUCCESS, false, 100, 1},
                      CompareRow{"RomTwoBytesInTheSecondBank",
                                 "rom-generate 64\nread-flip 1 16385 80\nread-flip 1 20000 01\n",
                                 true, RES_SUCCESS, false, 16385, 2},
                      CompareRow{"NoReader", "absent\n", false, RES_PORT_OPEN, false, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// -verify of a read against its file: the file's bytes are read in step
// with the device's, and what the file fails to give differs.
struct FileCompareRow {
    const char* name;
    long change_at; // a byte of the file changed there, -1 for none
    // How many bytes of the flash are written to the file; the read itself stays at 32768 whatever
    // this says.
    size_t file_size;
    bool equal;
    size_t first, differing;
};

class CompareWithFile : public ::testing::TestWithParam<FileCompareRow> {};

TEST_P(CompareWithFile, ReadsTheReferenceFromTheFile) {
    const FileCompareRow& r = GetParam();
    play("rom-generate 64\n");
    const size_t size = 32768;
    Bytes file_bytes(cart().flash.begin(), cart().flash.begin() + static_cast<long>(r.file_size));
    // XOR with a nonzero mask changes the byte whatever its value was, so the row differs in
    // exactly one place.
    if (r.change_at >= 0) file_bytes[static_cast<size_t>(r.change_at)] ^= 0x40;
    // The temporary file has no name to clean up: it goes away when the unique_ptr closes it, also
    // when an ASSERT leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(file_bytes.data(), 1, file_bytes.size(), file.get()), file_bytes.size());
    // Writing left the position at the end of the file. The rewind brings it back to the first
    // byte, and a stream needs such a repositioning between writing and reading.
    std::rewind(file.get());
    engine::Session session{LinkOptions()};
    Counting seen;
    engine::CancelToken token;
    // The size is passed beside the file because the file may hold less. With 32758 bytes in it,
    // the last 32768 - 32758 = 10 bytes have no counterpart; they count as differing, the first at
    // 32758, and the outcome is still RES_SUCCESS.
    engine::CompareOutcome got =
        session.compare(engine::Stage::read_rom, {}, file.get(), size, seen, token);
    ASSERT_EQ(got.code, RES_SUCCESS);
    EXPECT_EQ(got.difference.equal, r.equal);
    EXPECT_EQ(got.difference.differing, r.differing);
    if (!r.equal) {
        EXPECT_EQ(got.difference.first, r.first);
    }
}

INSTANTIATE_TEST_SUITE_P(Verify, CompareWithFile,
                         ::testing::Values(FileCompareRow{"TheSame", -1, 32768, true, 0, 0},
                                           FileCompareRow{"OneByteChangedInTheSecondBank", 20000,
                                                          32768, false, 20000, 1},
                                           FileCompareRow{"FileShorterThanTheRead", -1, 32758,
                                                          false, 32758, 10}),
                         [](const auto& row) { return std::string(row.param.name); });

// A read hands its observer each piece its sink got, in order, a read cut
// short included; a comparing read hands it none.
TEST(Written, TheObserverSeesWhatTheSinkGets) {
    // Adds the pieces to the counting observer by appending each one, so the order and any
    // repeated or dropped piece show in the final bytes.
    struct Gathering : Counting {
        Bytes bytes;
        void written(const unsigned char* data, size_t n) override {
            bytes.insert(bytes.end(), data, data + n);
        }
    };
    struct Row {
        const char* name;
        std::string scenario;
        bool rom;
        // The plan's size, which may be less than the cartridge holds: Ram2K asks for 2 KB of an 8
        // KB save.
        int kb;
        int code;
    } rows[] = {
        {"Rom", "rom-generate 64\n", true, 64, RES_SUCCESS},
        {"RomCut", "rom-generate 64\nfault slice 2 3 1 end\n", true, 64, RES_CANCELED},
        {"Ram", "ram-generate 32\n", false, 32, RES_SUCCESS},
        {"Ram2K", "ram-generate 8\n", false, 2, RES_SUCCESS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        play(r.scenario);
        engine::Session session{LinkOptions()};
        engine::CancelToken token;
        MemoryImage image;
        Gathering seen;
        engine::ReadPlan plan{{}, r.kb};
        engine::Outcome got = r.rom ? session.read_rom(plan, image.open(), seen, token)
                                    : session.read_ram(plan, image.open(), seen, token);
        EXPECT_EQ(got.code, r.code);
        // Two empty buffers would pass the comparison below, so the read must have delivered
        // something, in the row that is cut short too.
        EXPECT_FALSE(seen.bytes.empty());
        EXPECT_TRUE(seen.bytes == image.bytes())
            << seen.bytes.size() << " seen, " << image.bytes().size() << " in the sink";
        // Only a whole image can serve as the reference for the comparing read, so the row that
        // was cut stops here.
        if (r.code != RES_SUCCESS) continue;
        // Plays the scenario afresh, so that the comparing read meets the same cartridge from the
        // start.
        play(r.scenario);
        Gathering compared;
        session.compare(r.rom ? engine::Stage::read_rom : engine::Stage::read_ram, {},
                        image.bytes(), compared, token);
        // The steps show that the comparing read did run; without them, no bytes handed on could
        // also mean that nothing was read.
        EXPECT_TRUE(compared.bytes.empty());
        EXPECT_GT(compared.steps, 0);
    }
}

// A verified read: read back from its file when the target is one, held in
// memory otherwise; the second pass compared with the first either way.
struct VerifiedRow {
    const char* name;
    // What the caller offers for reading the first pass back: the target's own file opened a
    // second time, nothing at all, or a stream on an unrelated file, which must be turned down in
    // favour of memory.
    enum class Back { same, none, other } back;
    std::string faults;
    bool stop_between; // a stop comes once the first pass is whole
    // Whether the first pass is expected to be held in memory because its target cannot be read
    // back.
    bool in_memory;
    // The code of the second pass, which is also the overall one; the first pass succeeds in each
    // row.
    int code;
    size_t differing, first;
};

class VerifiedReads : public ::testing::TestWithParam<VerifiedRow> {};

// Runs one verified read per row and checks where the first pass was kept, what the observer was
// handed and what the second pass found. The stop is raised from inside the observer, so it needs
// no second thread and always falls at the same byte.
TEST_P(VerifiedReads, ComparesTheSecondPassWithTheFirstWhereverItWent) {
    const VerifiedRow& r = GetParam();
    play("rom-generate 64\n" + r.faults);
    const Bytes flash(cart().flash.begin(), cart().flash.begin() + 65536);
    std::unique_ptr<FILE, int (*)(FILE*)> other(std::tmpfile(), std::fclose);
    // mkstemp writes the name it chose over the X's, so this has to be a writable array; the same
    // path then serves to open the file again and to remove it.
    char path[] = "/tmp/kelv-verified-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so closing target closes fd as well.
    FILE* target = fdopen(fd, "wb");
    // A separate read-only stream on the same path, as target is open for writing only. The other
    // rows leave it null.
    std::unique_ptr<FILE, int (*)(FILE*)> back(
        r.back == VerifiedRow::Back::same ? std::fopen(path, "rb") : nullptr,
        [](FILE* f) { return f != nullptr ? std::fclose(f) : 0; });
    FILE* reading = r.back == VerifiedRow::Back::same    ? back.get()
                    : r.back == VerifiedRow::Back::other ? other.get()
                                                         : nullptr;
    engine::CancelToken token;
    struct Watch : Counting {
        Bytes pieces;
        engine::CancelToken* stop = nullptr;
        void written(const unsigned char* data, size_t n) override {
            pieces.insert(pieces.end(), data, data + n);
            // 65536 bytes are the whole 64 KB plan, so the cancel falls on the last piece of the
            // first pass: too late to cut that pass, and in time for the second.
            if (stop != nullptr && pieces.size() == 65536) stop->cancel();
        }
    } seen;
    if (r.stop_between) seen.stop = &token;
    engine::Session session{LinkOptions()};
    engine::Connection device = session.connect();
    ASSERT_TRUE(device);
    engine::VerifiedRead got = session.read_verified(device, engine::Stage::read_rom, {{}, 64},
                                                     target, reading, seen, token);
    // Target is the test's to close only when the first pass was held in memory. On the read-back
    // path it must not be closed here again.
    if (got.in_memory) std::fclose(target);
    // The name is removed only after the read, which may still need the file's contents for its
    // second pass.
    std::remove(path);
    EXPECT_EQ(got.in_memory, r.in_memory);
    EXPECT_EQ(got.first_code, RES_SUCCESS);
    EXPECT_EQ(got.bytes, flash.size());
    // The first pass's pieces are the caller's; the second pass's are not.
    EXPECT_TRUE(seen.pieces == flash) << seen.pieces.size() << " bytes handed on";
    // The held bytes are checked only where memory was used; otherwise the reference is the file.
    if (r.in_memory) {
        EXPECT_TRUE(got.held == flash);
    }
    // This holds for the stopped row too: the second pass was entered and ended with a code of its
    // own, which is not the same as having no comparison.
    EXPECT_TRUE(got.compared);
    EXPECT_EQ(got.code, r.code);
    EXPECT_EQ(got.second.code, r.code);
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0].kind, engine::Event::Kind::verify_started);
    if (r.code != RES_SUCCESS) {
        EXPECT_EQ(seen.events[1].kind, engine::Event::Kind::verify_failed);
        return;
    }
    EXPECT_EQ(got.second.difference.differing, r.differing);
    if (r.differing > 0) {
        EXPECT_EQ(got.second.difference.first, r.first);
    }
}

// The first number of read-flip picks the read, so 2 leaves the first pass intact and alters only
// the second. With "read-flip 2 40000 01" the two passes differ in one byte at 40000, whether the
// reference is a file or memory.
INSTANTIATE_TEST_SUITE_P(
    Verify, VerifiedReads,
    ::testing::Values(VerifiedRow{"ReadBackFromItsFile", VerifiedRow::Back::same, "", false, false,
                                  RES_SUCCESS, 0, 0},
                      VerifiedRow{"ReadBackFromItsFileDiffers", VerifiedRow::Back::same,
                                  "read-flip 2 40000 01\n", false, false, RES_SUCCESS, 1, 40000},
                      VerifiedRow{"NothingToReadBack", VerifiedRow::Back::none, "", false, true,
                                  RES_SUCCESS, 0, 0},
                      VerifiedRow{"InMemoryDiffers", VerifiedRow::Back::none,
                                  "read-flip 2 100 80\n", false, true, RES_SUCCESS, 1, 100},
                      VerifiedRow{"AnotherFileIsNotReadBack", VerifiedRow::Back::other, "", false,
                                  true, RES_SUCCESS, 0, 0},
                      VerifiedRow{"StoppedBetweenThePasses", VerifiedRow::Back::same, "", true,
                                  false, RES_CANCELED, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The backup's decision: a save is kept only when two reads in a row agree.
struct AgreeRow {
    const char* name;
    std::string flips;
    bool agreed;
    // How many reads are made before the decision: two if they agree, otherwise a third, which is
    // the last.
    int reads;
};

class SaveAgreed : public ::testing::TestWithParam<AgreeRow> {};

TEST_P(SaveAgreed, OnlyTwoReadsInARowCount) {
    const AgreeRow& r = GetParam();
    play("ram-generate 8\n" + r.flips);
    engine::Session session{LinkOptions()};
    Counting seen;
    engine::CancelToken token;
    // The plan asks for 8 KB, the whole of the generated save, which is why the kept copy can be
    // compared with cart().ram below.
    engine::AgreedSave got = session.read_save_agreed({{}, 8}, seen, token);
    EXPECT_EQ(got.code, RES_SUCCESS);
    EXPECT_EQ(got.agreed, r.agreed);
    // Three reads give two events, two reads give one, since the first read is not announced.
    EXPECT_EQ(got.reads, r.reads);
    // Each read after the first is told before it starts.
    ASSERT_EQ(seen.events.size(), static_cast<size_t>(r.reads - 1));
    for (size_t i = 0; i < seen.events.size(); i++) {
        EXPECT_EQ(seen.events[i].kind, engine::Event::Kind::save_read_again);
        // The event carries the number of reads already made: 1 before the second read, 2 before
        // the third.
        EXPECT_EQ(seen.events[i].reads, static_cast<int>(i) + 1);
    }
    if (r.agreed) {
        // Agreement alone would also be met by two equal but wrong copies, so the bytes are held
        // against the cartridge. Without agreement nothing is said about them.
        EXPECT_TRUE(got.bytes == cart().ram) << "the copy kept is the save";
    }
}

// With the first read flawed, 1 and 2 differ but 2 and 3 agree, so the save is kept after three.
// With only the second flawed, 1 differs from 2 and 2 from 3, so it is not kept, even though 1
// equals 3.
INSTANTIATE_TEST_SUITE_P(
    Backup, SaveAgreed,
    ::testing::Values(AgreeRow{"TwoAgreeAtOnce", "", true, 2},
                      AgreeRow{"AFlawedFirstReadNeedsAThird", "read-flip 1 7 01\n", true, 3},
                      AgreeRow{"AFlawedThirdReadIsNeverMade", "read-flip 3 7 01\n", true, 2},
                      // The first and the third agree, but never two in a row.
                      AgreeRow{"OnlyTheMiddleDiffers", "read-flip 2 7 01\n", false, 3},
                      AgreeRow{"EveryReadDiffers", "read-flip 1 7 01\nread-flip 2 9 01\n", false,
                               3}),
    [](const auto& row) { return std::string(row.param.name); });

// The device ends the very first read, so no pair exists to compare: the read's own code comes
// back and the save does not count as agreed.
TEST(SaveAgreed, AFailedReadEndsItWithItsCode) {
    play("ram-generate 8\nfault slice 0 5 1 end\n");
    engine::Session session{LinkOptions()};
    Counting seen;
    engine::CancelToken token;
    engine::AgreedSave got = session.read_save_agreed({{}, 8}, seen, token);
    EXPECT_EQ(got.code, RES_CANCELED);
    EXPECT_FALSE(got.agreed);
}

// A front end's cancel from another thread: the read on its own thread stops
// at the next packet and tells the device with END.
TEST(Cancel, FromAnotherThreadStopsTheReadWithEnd) {
    play("rom-generate 256\n");
    // Set before the read starts, because the check at the end looks through the recorded events
    // for the last control byte.
    emu::link().keep_events = true;
    engine::Session session{LinkOptions()};
    engine::CancelToken token;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m, like the cancel below; both threads look at the shared state only while
    // holding it.
    bool halfway = false;
    // Holds the read at its first step until the other thread has cancelled.
    struct Waiting : engine::Observer {
        std::mutex& m;
        std::condition_variable& cv;
        bool& halfway;
        engine::CancelToken& token;
        Waiting(std::mutex& a, std::condition_variable& b, bool& c, engine::CancelToken& d)
            : m(a), cv(b), halfway(c), token(d) {}
        void progress(const engine::Progress& p) override {
            // Runs on the reader's thread. The equality lets exactly one step through to the wait,
            // and the plan must be large enough to reach it, or the other thread would never be
            // told to go on.
            if (p.step.count != 1000) return;
            std::unique_lock<std::mutex> lock(m);
            halfway = true;
            cv.notify_all();
            // Waiting releases m, which lets the other thread see halfway and cancel. The
            // predicate is tested before each sleep, so a cancel that is already there is not
            // missed.
            cv.wait(lock, [&] { return token.canceled(); });
        }
    } observer(m, cv, halfway, token);
    MemoryImage sink;
    engine::Outcome got;
    // The lambda works on the test's locals by reference, so they must outlive the thread; the
    // join below sees to that.
    std::thread reader([&] { got = session.read_rom({{}, 256}, sink.open(), observer, token); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return halfway; });
        // Cancelling under m closes the gap between the reader's test of the predicate and its
        // going to sleep; a notification falling into that gap would be lost and the reader would
        // not wake.
        token.cancel();
        cv.notify_all();
    }
    // The join comes before got and sink are read, as the reader's thread writes both.
    reader.join();
    EXPECT_EQ(got.code, RES_CANCELED);
    // Keeps overwriting, so what remains is the last single-byte 'H' event; longer ones are passed
    // over.
    uint8_t last = 0;
    for (const emu::Event& e : emu::link().events)
        if (e.kind == 'H' && e.bytes.size() == 1) last = e.bytes[0];
    EXPECT_EQ(last, END);
    // The whole banks before the cancel are what the sink holds.
    EXPECT_TRUE(sink.data() == Bytes(cart().flash.begin(), cart().flash.begin() + 3 * 16384));
}

// The typed open failure: what was on the bus, and why, as data.
TEST(Open, ASelectorThatNamesNoReaderSaysWhatTheBusHas) {
    play("reader AAA1 yes\nreader BBB2 busy\n");
    // Shared by the three opens below, so each success must also clear what an earlier failure
    // left in it.
    std::optional<engine::OpenFailure> failure;
    EXPECT_EQ(engine::Session::open(engine::Selector::serial("CCC3"), LinkOptions(), failure),
              nullptr);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->not_found);
    EXPECT_EQ(failure->selection, "CCC3");
    // The survey lists the readers that are there, the busy one included, although neither matches
    // the selector.
    ASSERT_EQ(failure->survey.readers.size(), 2u);
    EXPECT_EQ(failure->survey.readers[1].serial, "BBB2");

    // Choosing a reader and opening its port are separate steps: a busy reader can still be
    // selected by its serial, and the trouble shows only at the first exchange.
    std::unique_ptr<engine::Session> second =
        engine::Session::open(engine::Selector::serial("BBB2"), LinkOptions(), failure);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(failure);
    EXPECT_EQ(second->link().serial, "BBB2");
    // Busy: the status exchange cannot open it, and the result says why.
    engine::StatusOutcome status = second->status();
    EXPECT_EQ(status.code, RES_PORT_OPEN);
    ASSERT_TRUE(status.open_failure);
    // Tells the two failures apart: here the reader was found and could not be opened, while above
    // no reader matched.
    EXPECT_FALSE(status.open_failure->not_found);
    EXPECT_EQ(status.open_failure->diagnosis.cause, readers::Cause::busy);
    // The target is an index into the readers on the bus, counted from 0, so 1 is BBB2, the second
    // one played.
    EXPECT_EQ(status.open_failure->diagnosis.target, 1);

    std::unique_ptr<engine::Session> by_index =
        engine::Session::open(engine::Selector::at(0), LinkOptions(), failure);
    ASSERT_NE(by_index, nullptr);
    EXPECT_EQ(by_index->status().code, RES_SUCCESS);
}

// Two readers at once, each on its own thread with its own observer and
// cancel: one cancelled half way leaves the other's read whole.
TEST(TwoConnections, RunSideBySideAndACancelStaysWithItsOwn) {
    const int kb = 256;
    const int banks = kb / 16;
    // Builds a device with a whole read scripted. The seed decides its image, so bytes that
    // strayed from one connection to the other would show.
    auto serve = [&](uint8_t seed) {
        auto d = std::make_unique<scripted::Device>();
        d->seed = seed;
        d->turns = scripted::whole(banks, ROM_SLICES);
        return d;
    };
    engine::Connection first = engine::Connection::over(serve(1));
    engine::Connection second = engine::Connection::over(serve(2));
    engine::CancelToken keep, stop;
    std::atomic<bool> second_halfway{false};
    struct Watch : engine::Observer {
        // Null for an observer that never waits; the test in progress() returns before stopped is
        // used, so that one may stay null as well.
        std::atomic<bool>* halfway;
        long long at;
        explicit Watch(std::atomic<bool>* h, long long a) : halfway(h), at(a) {}
        void progress(const engine::Progress& p) override {
            if (halfway == nullptr || p.step.count != at) return;
            halfway->store(true);
            // Waits for the other thread's cancel, which comes at once.
            while (!stopped->canceled())
                std::this_thread::yield();
        }
        const engine::CancelToken* stopped = nullptr;
    } quiet(nullptr, 0), watched(&second_halfway, banks * ROM_SLICES / 2);
    // Must be set before the thread starts, since the wait in progress() dereferences it.
    watched.stopped = &stop;
    MemoryImage a, b;
    int code_a = 0, code_b = 0;
    std::thread ta([&] { code_a = first.read_rom({{}, kb}, a.open(), quiet, keep); });
    std::thread tb([&] { code_b = second.read_rom({{}, kb}, b.open(), watched, stop); });
    // Cancels only once the second read stands at its halfway step, so the amount it keeps does
    // not depend on how the threads are scheduled.
    while (!second_halfway.load())
        std::this_thread::yield();
    stop.cancel();
    ta.join();
    tb.join();
    EXPECT_EQ(code_a, RES_SUCCESS);
    EXPECT_TRUE(a.data() == scripted::image(static_cast<size_t>(kb) * 1024, 1));
    EXPECT_EQ(code_b, RES_CANCELED);
    // Half of the 16 banks: the wait comes at the step that completes the eighth, so 8 * 16384 =
    // 131072 bytes are kept exactly.
    EXPECT_TRUE(b.data() == scripted::image(static_cast<size_t>(banks / 2) * 16384, 2));
    EXPECT_FALSE(keep.canceled());
}

// Two readers on the emulated bus, each opened by its serial number in a
// Session of its own and read on a thread of its own: each gets its own
// cartridge byte for byte, and a cancel stops only the read it was given to.
class TwoSessions : public ::testing::TestWithParam<const char*> {
protected:
    // The bus is shared by the tests of this program, so the default scenario is put back in place
    // of the two readers, also after a failure.
    void TearDown() override { emu::play(emu::default_scenario()); }
};

TEST_P(TwoSessions, EachReadsItsOwnCartridgeAndACancelStaysWithItsOwn) {
    const std::string stopped = GetParam(); // the serial cancelled half way, or none
    const int kb = 256;
    const long long slices = kb / 16 * ROM_SLICES;
    struct Side {
        std::string serial;
        Bytes flash;
        std::unique_ptr<engine::Session> session;
        engine::CancelToken cancel;
        MemoryImage image;
        // Starts as a failure, so a read that never stored its code cannot pass for a success.
        int code = RES_FAILURE;
    } sides[2];
    std::vector<std::pair<std::string, emu::Scenario>> bus;
    for (int i = 0; i < 2; i++) {
        Side& side = sides[i];
        side.serial = i == 0 ? "A1" : "B2";
        side.flash.resize(static_cast<size_t>(kb) * 1024);
        // The two images differ at every offset, as i shifts the sum by one before the same XOR:
        // offset 0 holds 1 on the first side and 2 on the second. The at >> 9 term changes every
        // 512 bytes, so neighbouring banks differ too: offset 16384 holds 1 ^ 32 = 33 on the first
        // side.
        for (size_t at = 0; at < side.flash.size(); at++)
            side.flash[at] =
                static_cast<uint8_t>((at * 7 + static_cast<size_t>(i) + 1) ^ (at >> 9));
        emu::Scenario s = emu::default_scenario();
        s.device.cart.flash = side.flash;
        bus.emplace_back(side.serial, std::move(s));
    }
    emu::play(std::move(bus));
    // The sessions are opened only after the bus is played, as each serial has to be found on it.
    for (Side& side : sides) {
        std::optional<engine::OpenFailure> failure;
        side.session =
            engine::Session::open(engine::Selector::serial(side.serial), LinkOptions(), failure);
        ASSERT_NE(side.session, nullptr) << side.serial;
    }
    // The read to be stopped waits half way until this thread has cancelled it.
    std::atomic<bool> halfway{false};
    struct Watch : engine::Observer {
        std::atomic<bool>* halfway = nullptr;
        const engine::CancelToken* cancel = nullptr;
        long long at = 0;
        void progress(const engine::Progress& p) override {
            // An observer left at its defaults returns here; only the side to be cancelled has
            // halfway set.
            if (halfway == nullptr || p.step.count != at) return;
            halfway->store(true);
            while (!cancel->canceled())
                std::this_thread::yield();
        }
    } watches[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        Side& side = sides[i];
        // "none" matches neither serial, so in that run both observers stay passive and both reads
        // must come out whole.
        if (side.serial == stopped) {
            watches[i].halfway = &halfway;
            watches[i].cancel = &side.cancel;
            // Half of 16 * ROM_SLICES, the end of the eighth bank, so the cancelled read has whole
            // banks behind it and others still to come.
            watches[i].at = slices / 2;
        }
        // Binds this round's side and observer by reference; both arrays outlive the threads,
        // which are joined before the test ends. Capturing i by reference instead would let it
        // change under the running thread.
        threads.emplace_back([&side, &watch = watches[i], kb] {
            side.code =
                side.session->read_rom({{}, kb}, side.image.open(), watch, side.cancel).code;
        });
    }
    // A loop of its own, so both reads are already started when the cancel is given.
    for (Side& side : sides) {
        if (side.serial != stopped) continue;
        while (!halfway.load())
            std::this_thread::yield();
        side.cancel.cancel();
    }
    // From here on code and image are read by this thread, which is sound only after their writers
    // have finished.
    for (std::thread& t : threads)
        t.join();
    for (const Side& side : sides) {
        SCOPED_TRACE(side.serial);
        const Bytes& got = side.image.data();
        if (side.serial != stopped) {
            EXPECT_EQ(side.code, RES_SUCCESS);
            EXPECT_TRUE(got == side.flash) << got.size() << " bytes";
            // A cancel given to one session must not show in the other's token.
            EXPECT_FALSE(side.cancel.canceled());
            continue;
        }
        EXPECT_EQ(side.code, RES_CANCELED);
        // Whole banks up to the cancel, each the reader's own.
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), side.flash.size());
        // Compares as many bytes as the sink got with the start of this side's flash; since the
        // two images differ everywhere, a single byte from the other reader would fail it.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), side.flash.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Emulated, TwoSessions, ::testing::Values("none", "A1", "B2"),
                         [](const auto& row) {
                             // Builds the test's name from the row: "none" becomes
                             // NeitherCancelled and "A1" becomes A1Cancelled.
                             std::string name = row.param;
                             return name == "none" ? std::string("NeitherCancelled")
                                                   : name + "Cancelled";
                         });

} // namespace
