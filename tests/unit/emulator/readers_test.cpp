// Several readers on the emulated bus: each serves its own cartridge, faults
// and clock, two threads each driving one share nothing, and the scenario's
// sections and the transcripts are each reader's own. The host here is a
// small one of its own on the D2XX calls alone, so that nothing above the
// platform layer takes part.
#include "Device.h"
#include "Frame.h"
#include "SimLink.h"
#include "platform/api/clock.h"
#include "platform/api/ftd2xx.h"
#include "platform/api/readers.h"
#include "support/files.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What one reading thread got, and how long it took on its own clock.
struct Got {
    bool opened = false;
    bool gone = false; // a call said the reader went away
    Bytes data;
    int64_t elapsed_us = 0;
};

// Reads `banks` ROM banks from reader `serial` as a host does: the start
// packet, then each slice acknowledged; gives up after 5 s of silence.
Got read_rom(const std::string& serial, int banks) {
    Got got;
    FT_HANDLE h = nullptr;
    if (FT_OpenEx(const_cast<char*>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &h) != FT_OK)
        return got;
    got.opened = true;
    int64_t start = clock_microseconds();
    FT_SetLatencyTimer(h, 1);
    FT_SetChars(h, emu::ACK, 1, 0, 0);
    Bytes start_packet(emu::PACKET, 0);
    start_packet[0] = emu::DATA;
    start_packet[1] = emu::PKT_CONFIG;
    start_packet[6] = static_cast<uint8_t>((banks - 1) >> 8);
    start_packet[7] = static_cast<uint8_t>((banks - 1) & 0xFF);
    emu::seal(start_packet);
    DWORD written = 0;
    got.gone = FT_Write(h, start_packet.data(), emu::PACKET, &written) == FT_DEVICE_NOT_FOUND;
    Bytes packet(emu::PACKET);
    while (!got.gone) {
        DWORD queued = 0;
        int64_t waiting_since = clock_microseconds();
        while (queued < emu::PACKET && clock_microseconds() - waiting_since < 5000000) {
            FT_STATUS status = FT_GetQueueStatus(h, &queued);
            if (status == FT_DEVICE_NOT_FOUND) got.gone = true;
            if (status != FT_OK) break;
        }
        DWORD read = 0;
        if (got.gone || queued < emu::PACKET ||
            FT_Read(h, packet.data(), emu::PACKET, &read) != FT_OK || read != emu::PACKET ||
            !emu::sealed(packet.data()))
            break;
        got.data.insert(got.data.end(), packet.begin() + 6, packet.begin() + 6 + SLICE_SIZE);
        uint8_t ack = emu::ACK;
        got.gone = FT_Write(h, &ack, 1, &written) == FT_DEVICE_NOT_FOUND;
        if (packet[1] == emu::PKT_LAST_DATA) break;
    }
    FT_Close(h);
    got.elapsed_us = clock_microseconds() - start;
    return got;
}

// A cartridge no other reader has: every byte from its own pattern.
Bytes pattern(size_t kb, uint8_t salt) {
    Bytes rom(kb * 1024);
    for (size_t i = 0; i < rom.size(); i++)
        rom[i] = static_cast<uint8_t>((i * 7 + salt) ^ (i >> 9));
    return rom;
}

emu::Scenario reader_scenario(const Bytes& flash, const std::string& lines) {
    emu::Scenario s = emu::default_scenario();
    std::string why;
    EXPECT_TRUE(emu::parse_scenario(lines, s, why)) << why;
    s.device.cart.flash = flash;
    return s;
}

struct Side {
    std::string faults;      // scenario lines of this reader's
    size_t pulled_after = 0; // slices it sends before the pull; 0: never pulled
    bool slow = false;       // its faults keep it waiting for seconds
};

struct TwoCase {
    const char* name;
    Side first;
    Side second;
};

void PrintTo(const TwoCase& c, std::ostream* os) { *os << c.name; }

class TwoThreads : public ::testing::TestWithParam<TwoCase> {
protected:
    void TearDown() override { emu::play(emu::default_scenario()); }
};

// Both at once, each byte for byte its own cartridge; a reader pulled out
// leaves the other's read untouched, and only it is gone from the bus.
TEST_P(TwoThreads, EachReadsItsOwnCartridge) {
    const TwoCase& c = GetParam();
    const Bytes flash_a = pattern(64, 1), flash_b = pattern(128, 2);
    emu::play({{"A1", reader_scenario(flash_a, c.first.faults)},
               {"B2", reader_scenario(flash_b, c.second.faults)}});
    Got a, b;
    std::atomic<int> running{2};
    std::thread first([&] {
        a = read_rom("A1", 4);
        running--;
    });
    std::thread second([&] {
        b = read_rom("B2", 8);
        running--;
    });
    // Meanwhile this thread looks at the bus, as a station waiting for its
    // readers does, while the two others change what it finds.
    std::vector<std::string> strays;
    size_t looks = 0;
    while (running > 0 || looks == 0) {
        for (const readers::Reader& r : readers::survey().readers)
            if (r.serial != "A1" && r.serial != "B2") strays.push_back(r.serial);
        looks++;
    }
    first.join();
    second.join();
    EXPECT_EQ(strays, std::vector<std::string>{});

    struct Check {
        const char* serial;
        const Side& side;
        const Got& got;
        const Bytes& flash;
    };
    std::vector<std::string> expected_on_bus;
    for (const Check& k : {Check{"A1", c.first, a, flash_a}, Check{"B2", c.second, b, flash_b}}) {
        SCOPED_TRACE(k.serial);
        ASSERT_TRUE(k.got.opened);
        bool pulled = k.side.pulled_after > 0;
        EXPECT_EQ(k.got.gone, pulled);
        if (pulled) {
            ASSERT_EQ(k.got.data.size(), k.side.pulled_after * SLICE_SIZE);
            EXPECT_TRUE(std::equal(k.got.data.begin(), k.got.data.end(), k.flash.begin()));
        } else {
            EXPECT_EQ(k.got.data, k.flash);
            expected_on_bus.push_back(k.serial);
        }
        // Each thread's clock is its own reader's: a reader kept waiting
        // costs its own thread the time, not the other one.
        if (k.side.slow)
            EXPECT_GE(k.got.elapsed_us, 3000000);
        else
            EXPECT_LT(k.got.elapsed_us, 1000000);
    }
    std::vector<std::string> on_bus;
    for (const readers::Reader& r : readers::survey().readers)
        on_bus.push_back(r.serial);
    EXPECT_EQ(on_bus, expected_on_bus);
}

const char* const kTwoLate = "fault slice 1 7 1 delay 2000\nfault slice 2 7 1 delay 2000\n";

INSTANTIATE_TEST_SUITE_P(
    Readers, TwoThreads,
    ::testing::Values(
        TwoCase{"NeitherPulled", {}, {}},
        TwoCase{"FirstPulledMidway", {"fault slice 2 10 1 unplug\n", 2 * 256 + 10}, {}},
        TwoCase{"SecondPulledMidway", {}, {"fault slice 5 200 1 unplug\n", 5 * 256 + 200}},
        TwoCase{"SecondPulledAtItsFirstSlice", {}, {"fault slice 0 1 1 unplug\n", 1}},
        TwoCase{"BothPulled",
                {"fault slice 1 3 1 unplug\n", 256 + 3},
                {"fault slice 6 0 1 replug 100\n", 6 * 256}},
        // Two answers 2 s late each: only that thread's clock runs on.
        TwoCase{"FirstKeptWaiting", {kTwoLate, 0, true}, {}},
        TwoCase{"SecondKeptWaitingFirstPulled",
                {"fault slice 3 30 1 unplug\n", 3 * 256 + 30},
                {kTwoLate, 0, true}}),
    rows::ByName());

// Two readers open at once by their places on the bus: each handle its own,
// each reader open once, and one closed leaves the other open.
TEST(Handles, OfTwoReadersAreApart) {
    emu::play({{"A1", emu::default_scenario()}, {"B2", emu::default_scenario()}});
    FT_HANDLE first = nullptr, second = nullptr, again = nullptr;
    ASSERT_EQ(FT_Open(0, &first), FT_OK);
    ASSERT_EQ(FT_Open(1, &second), FT_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(FT_Open(0, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("B2"), FT_OPEN_BY_SERIAL_NUMBER, &again),
              FT_DEVICE_NOT_OPENED);
    ASSERT_EQ(FT_Close(first), FT_OK);
    uint8_t ack = emu::ACK;
    DWORD written = 0;
    EXPECT_EQ(FT_Write(first, &ack, 1, &written), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Write(second, &ack, 1, &written), FT_OK);
    EXPECT_EQ(FT_Close(second), FT_OK);
    EXPECT_EQ(emu::bus().at(0).write_calls, 0);
    EXPECT_EQ(emu::bus().at(1).write_calls, 1);
    emu::play(emu::default_scenario());
}

// A reader pulled out leaves the bus: the places FT_Open counts are the ones
// the survey lists, so the reader after it moves up.
TEST(Handles, CountTheReadersOnTheBusNow) {
    emu::Scenario pulled = emu::default_scenario();
    std::string why;
    ASSERT_TRUE(emu::parse_scenario("fault status unplug\n", pulled, why)) << why;
    emu::play({{"A1", emu::default_scenario()},
               {"B2", std::move(pulled)},
               {"C3", emu::default_scenario()}});
    FT_HANDLE b = nullptr, second = nullptr;
    ASSERT_EQ(FT_Open(1, &b), FT_OK);
    Bytes status(emu::PACKET, 0);
    status[0] = emu::DATA;
    status[1] = emu::PKT_STATUS;
    emu::seal(status);
    DWORD written = 0;
    EXPECT_EQ(FT_Write(b, status.data(), emu::PACKET, &written), FT_DEVICE_NOT_FOUND);
    FT_Close(b);

    std::vector<std::string> listed;
    for (const readers::Reader& r : readers::survey().readers)
        listed.push_back(r.serial);
    EXPECT_EQ(listed, (std::vector<std::string>{"A1", "C3"}));
    ASSERT_EQ(FT_Open(1, &second), FT_OK);
    EXPECT_EQ(second, &emu::bus().at(2));
    FT_Close(second);
    FT_HANDLE none = nullptr;
    EXPECT_EQ(FT_Open(2, &none), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("B2"), FT_OPEN_BY_SERIAL_NUMBER, &none),
              FT_DEVICE_NOT_FOUND);
    emu::play(emu::default_scenario());
}

// What each reader serves, from a scenario's sections: the flash's size in
// KB by serial, or the start of the mistake.
struct SectionCase {
    const char* name;
    std::string scenario;
    std::vector<std::pair<std::string, size_t>> flash_kb;
    std::string error;
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class Sections : public ::testing::TestWithParam<SectionCase> {
protected:
    void TearDown() override { emu::play(emu::default_scenario()); }
};

TEST_P(Sections, GiveEachReaderItsOwnSetup) {
    const SectionCase& c = GetParam();
    emu::Scenario s = emu::default_scenario();
    std::string why;
    bool parsed = emu::parse_scenario(c.scenario, s, why);
    if (!c.error.empty()) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(why.substr(0, c.error.size()), c.error) << why;
        return;
    }
    ASSERT_TRUE(parsed) << why;
    emu::play(std::move(s));
    for (const auto& want : c.flash_kb) {
        emu::SimLink* l = emu::bus().find(want.first);
        ASSERT_NE(l, nullptr) << want.first;
        EXPECT_EQ(l->scenario.device.cart.flash.size(), want.second * 1024) << want.first;
    }
}

const std::string kTwo = "reader A1 yes\nreader B2 yes\n";

INSTANTIATE_TEST_SUITE_P(
    Scenario, Sections,
    ::testing::Values(
        SectionCase{"WithoutOneEveryReaderServesTheLines",
                    kTwo + "rom-generate 64\n",
                    {{"A1", 64}, {"B2", 64}},
                    ""},
        SectionCase{"OneReadersOwn",
                    kTwo + "rom-generate 64\nfor B2\nrom-generate 128\n",
                    {{"A1", 64}, {"B2", 128}},
                    ""},
        // A section starts from the lines before the first one, not from
        // the section before it.
        SectionCase{"EachStartsFromTheSharedLines",
                    kTwo + "rom-generate 32\nfor B2\nflash-size 256\nfor A1 # the first\n"
                           "flash-size 64\n",
                    {{"A1", 64}, {"B2", 256}},
                    ""},
        SectionCase{
            "TheDefaultReader", "for KELV0001\nrom-generate 256\n", {{"KELV0001", 256}}, ""},
        SectionCase{"NoSerial", kTwo + "for\n", {}, "scenario line 3: for needs SERIAL"},
        SectionCase{"NotOnTheBus",
                    kTwo + "for C3\n",
                    {},
                    "scenario line 3: for C3: no reader C3 on the bus"},
        SectionCase{
            "Twice", kTwo + "for A1\nfor A1\n", {}, "scenario line 4: for A1 a second time"},
        SectionCase{"TheBusInASection",
                    kTwo + "for A1\nreader C3 yes\n",
                    {},
                    "scenario line 4: reader is about the bus"},
        SectionCase{"AMistakeInASectionNamesItsLine",
                    kTwo + "for B2\nrom-generate lots\n",
                    {},
                    "scenario line 4: rom-generate needs KB"}),
    rows::ByName());

std::vector<std::string> calls_in(const std::string& path) {
    std::vector<std::string> calls;
    std::string text = harness::read_file(path);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        size_t kind = line.find(' ');
        if (kind != std::string::npos && line.compare(kind, 3, " C ") == 0)
            calls.push_back(line.substr(kind + 3));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return calls;
}

class Transcripts : public ::testing::Test {
protected:
    harness::ScratchDir dir{"kelv-emu-transcripts"};
    void SetUp() override {
        emu::play({{"A1", emu::default_scenario()}, {"B2", emu::default_scenario()}});
    }
    void TearDown() override {
        emu::bus().set_transcript("");
        emu::play(emu::default_scenario());
    }
    static void open_and_close(const char* serial, FT_STATUS expected) {
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &h), expected);
        if (expected == FT_OK) FT_Close(h);
    }
};

// A folder: each reader's lines in a file of its own, only for a reader that
// had any, and the open calls that named no reader in `bus`.
TEST_F(Transcripts, AFolderHoldsOneFilePerReader) {
    emu::bus().set_transcript(dir.path);
    open_and_close("B2", FT_OK);
    open_and_close("ZZ9", FT_DEVICE_NOT_FOUND);
    emu::bus().flush();
    emu::bus().at(1).flush();
    EXPECT_EQ(harness::names_in(dir.path), (std::vector<std::string>{"B2", "bus"}));
    EXPECT_EQ(calls_in(dir / "B2"), (std::vector<std::string>{"FT_OpenEx B2", "FT_Close"}));
    EXPECT_EQ(calls_in(dir / "bus"), std::vector<std::string>{"FT_OpenEx ZZ9"});
}

// A file: every reader's lines, in the order they came.
TEST_F(Transcripts, AFileHoldsEveryReader) {
    emu::bus().set_transcript(dir / "wire");
    open_and_close("B2", FT_OK);
    open_and_close("A1", FT_OK);
    open_and_close("ZZ9", FT_DEVICE_NOT_FOUND);
    emu::bus().flush();
    EXPECT_EQ(harness::names_in(dir.path), std::vector<std::string>{"wire"});
    EXPECT_EQ(calls_in(dir / "wire"),
              (std::vector<std::string>{"FT_OpenEx B2", "FT_Close", "FT_OpenEx A1", "FT_Close",
                                        "FT_OpenEx ZZ9"}));
}

// The names of each reader's own files: a serial that is no plain file name,
// or that another reader (or the bus's file) has, gets its place on the bus.
TEST(FileTags, AreSafeAndApart) {
    emu::Scenario s = emu::default_scenario();
    s.bus.readers.clear();
    const char* serials[] = {"A1", "../up", "", "A1", "bus", "reader-1", "ok.2_x"};
    const char* tags[] = {"A1",       "reader-2", "reader-3", "reader-4",
                          "reader-5", "reader-6", "ok.2_x"};
    for (const char* serial : serials)
        s.bus.readers.push_back(emu::emulated_reader(s.bus.readers.size(), serial));
    emu::play(std::move(s));
    for (size_t i = 0; i < sizeof(tags) / sizeof(tags[0]); i++)
        EXPECT_EQ(emu::bus().file_tag(i), tags[i]) << serials[i];
    emu::play(emu::default_scenario());
}

} // namespace
