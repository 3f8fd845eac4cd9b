// Whole runs of --read-ram and --write-ram against the emulated device: what
// lands in the file or in the save RAM, what goes over the wire, and what the
// user is told.
#include "Device.h"
#include "support/harness.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using harness::count;
using harness::kelv;
using harness::start_packets;

// The save RAM of the default cartridge, or of `ram-generate KB`.

struct Slice {
    // PKT_DATA for an ordinary slice, PKT_LAST_DATA for the one that closes the transfer, be it
    // the real end or a cancel.
    uint8_t type;
    // Bytes 4 and 5 of the packet, high byte first: 0 and 3 give bank 3. A bank is 128 slices of
    // 64 bytes, or 8 KB, so bank 1, slice 2 stands for offset 8192 + 128 = 8320.
    int bank;
    int slice;
};

// Keeps the order of sending and the repeats, so the result shows both sequence and retries. Start
// packets have the type PKT_CONFIG and are left out; an empty result therefore means that no data
// packet went out.
std::vector<Slice> host_slices(const harness::Run& r) {
    std::vector<Slice> found;
    for (const auto& p : r.host_packets())
        if (p[1] != PKT_CONFIG) found.push_back({p[1], p[4] * 256 + p[5], p[3]});
    return found;
}

// Ignores the type, so a slice sent again with the last mark still counts. The first send counts
// too: nine NAKs and then an ACK make ten.
size_t times_sent(const std::vector<Slice>& sent, int bank, int slice) {
    return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), [&](const Slice& s) {
        return s.bank == bank && s.slice == slice;
    }));
}

// Sorting frees the comparisons from the order in which the harness lists files. Tests compare the
// whole list, which also catches a temporary or misnamed file left behind.
std::vector<std::string> sorted_files(const harness::Run& r) {
    std::vector<std::string> names = r.files();
    std::sort(names.begin(), names.end());
    return names;
}

// The wire log records driver calls beside the bytes sent, so this asks for more than an empty
// packet list: a port that was merely opened and closed counts as touched.
bool device_touched(const harness::Run& r) { return !r.wire.empty(); }

// Takes the name as the file is created, extension included, not as the user typed it.
std::string read_heading(const std::string& name) {
    return harness::banner() + "Reading data from RAM to file:\n" + name + "\n";
}

// The size comes from the image, and the heading appears only once that size is accepted: a
// refused image gets the banner and the error alone.
std::string write_heading(const std::string& name, int kb) {
    return harness::banner() + "Writing data to RAM from file:\n" + name +
           "\nFile size: " + std::to_string(kb) + " KB\n";
}

// compare() cuts the range to the length of the text, so a text shorter than the head simply
// compares unequal.
bool starts_with(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// The size check has to come first. With a text shorter than the tail the subtraction would wrap
// to a huge position, and compare() would throw std::out_of_range.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------- reading

struct NameCase {
    const char* name;
    const char* given;
    // The name expected on disk and in the heading, so both are checked against the same string.
    const char* created;
};

class RamReadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RamReadName, GetsTheSaveExtensionUnlessItHoldsOne) {
    const NameCase& c = GetParam();
    // "--ram 0" asks for 2 KB while the emulated chip holds 32 KB, hence the expected content is
    // the first 2048 bytes of the larger image.
    harness::Run r = kelv({"--read-ram", "--ram", "0", c.given});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.out, read_heading(c.created))) << r.out.substr(0, 200);
    EXPECT_EQ(sorted_files(r), std::vector<std::string>{c.created});
    EXPECT_EQ(r.file(c.created), harness::ram(32).substr(0, 2048));
}

INSTANTIATE_TEST_SUITE_P(Names, RamReadName,
                         ::testing::Values(NameCase{"bare", "game", "game.sav"},
                                           NameCase{"with_extension", "game.sav", "game.sav"},
                                           // contains ".sav" somewhere
                                           NameCase{"contains_it", "old.savx", "old.savx"},
                                           // the search is case-sensitive
                                           NameCase{"upper_case", "GAME.SAV", "GAME.SAV.sav"}),
                         rows::ByName());

struct ReadSizeCase {
    const char* name;
    // Passed to --ram as text, so that values outside the range of int can be tried as well.
    const char* ram;
    // Size of the emulated chip and also of the file expected from it; rows with an invalid option
    // use 32, the default.
    int kb;
    // The first percentage on the screen, cut to a whole number. The rows fit two slices out of
    // the total: 2/32 is 6.25 and shows as 6, 2/128 is 1.56 and shows as 1, 2/512 shows as 0.
    int first_figure;
    size_t shown; // one figure per ACK sent
};

class RamReadSize : public ::testing::TestWithParam<ReadSizeCase> {};

TEST_P(RamReadSize, IsDumpedByteForByte) {
    const ReadSizeCase& c = GetParam();
    // The chip is generated at the very size the option selects, so a read that stops early or
    // runs on gives a file that differs from the image.
    harness::Run r =
        kelv({"--read-ram", "--ram", c.ram, "game"}, "ram-generate " + std::to_string(c.kb) + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("game.sav"), harness::ram(c.kb));
    EXPECT_TRUE(starts_with(r.out, read_heading("game.sav"))) << r.out.substr(0, 200);
    EXPECT_TRUE(ends_with(r.out, "100%\rSuccess.\n")) << r.out;
    std::vector<int> shown = harness::screen_of(r.out, read_heading("game.sav")).figures;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), c.first_figure);
    EXPECT_EQ(shown.size(), c.shown);
    // Equal neighbours are allowed: 2048 figures over a range of 0 to 100 must repeat themselves.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    // A second start packet would mean that the first one was not accepted, which nothing in this
    // scenario causes.
    EXPECT_EQ(start_packets(r).size(), 1u);
    EXPECT_EQ(r.calls().back(), "FT_Close");
}

// At 64 bytes a slice, 8 KB takes 128 packets and as many ACKs, hence 128 figures. The 2 KB read
// has 32 packets but 31 figures, because its last packet is answered with END. The value
// 4294967296 is 2 to the power of 32 and would become 0, the 2 KB choice, if it were cut to 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RamReadSize,
    ::testing::Values(ReadSizeCase{"ram2K", "0", 2, 6, 31}, ReadSizeCase{"ram8K", "1", 8, 1, 128},
                      ReadSizeCase{"ram32K", "2", 32, 0, 512},
                      ReadSizeCase{"ram128K", "3", 128, 0, 2048},
                      // Out of range, negative or past int: the default.
                      ReadSizeCase{"ramMinusOne", "-1", 32, 0, 512},
                      ReadSizeCase{"ramWrapsToZero", "4294967296", 32, 0, 512}),
    rows::ByName());

// Bytes arrive one by one at the line's pace, not as whole packets; the link
// of old, and a chip that refuses the quick one, transfer the same.
TEST(RamAtWireSpeed, WholeReadAndWrite) {
    // The scenario makes the emulated driver refuse a call, the options change the command line.
    // The results expected below are the same for all rows, so a new way of setting up the link
    // needs only a new row.
    struct LinkCase {
        const char* name;
        std::string scenario;
        std::vector<std::string> options;
    } cases[] = {
        {"QuickLink", "", {}},
        {"SlowLink", "", {"-slowlink"}},
        {"LatencyOfOneRefused", "refuse-call FT_SetLatencyTimer 1\n", {}},
        {"EventCharacterRefused", "refuse-call FT_SetChars\n", {}},
        {"BothRefused", "refuse-call FT_SetLatencyTimer 1\nrefuse-call FT_SetChars\n", {}},
    };
    // Made with another second argument than the device's own ram(32), so that a write which
    // changed nothing would not pass for a good one.
    const std::string image = harness::ram(32, 7);
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--read-ram"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The file name goes last, after the options, as in the other runs here.
        args.push_back("game");
        harness::Run read = kelv(args, "wire-timing on\n" + c.scenario);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.file("game.sav"), harness::ram(32));
        EXPECT_EQ(read.err, "");

        // Starts the argument list afresh; the options of the read are not carried over but
        // inserted again.
        args = {"--write-ram", "-nobackup"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("game");
        harness::Run write =
            kelv(args, "wire-timing on\nsave-ram out.bin\n" + c.scenario, {{"game", image}});
        EXPECT_EQ(write.status, 0);
        EXPECT_EQ(write.file("out.bin"), image);
        // Without its first letter the word matches both "Failed" and "failed". The message must
        // be absent even though the exit status is already 0.
        EXPECT_EQ(write.out.find("ailed"), std::string::npos) << write.out;
    }
}

TEST(RamRead, TwoKilobytesEndWithEndInPlaceOfTheLastAck) {
    // A 2 KB chip mirrors through the bank, so only the host can stop it.
    harness::Run r = kelv({"--read-ram", "--ram", "0", "game"}, "ram-generate 2\n");
    EXPECT_EQ(r.status, 0);
    // 2048 bytes are 32 packets: the first 31 get an ACK, and the 32nd gets END, which tells the
    // device to stop.
    std::vector<uint8_t> answers(31, ACK);
    answers.push_back(END);
    EXPECT_EQ(r.host_bytes(), answers);
    EXPECT_EQ(harness::device_packets_of_type(r, PKT_DATA), 32u);
    // The start packet can only ask for whole banks, here one of 128 slices. The host stops after
    // 32, so the device never comes to the packet it would mark as last.
    EXPECT_EQ(harness::device_packets_of_type(r, PKT_LAST_DATA), 0u);
    EXPECT_EQ(r.file("game.sav").size(), 2048u);
    EXPECT_EQ(r.file("game.sav"), harness::ram(2));
}

// Shared by the read and the write tests, whose field lists differ in length: five values for a
// read, four for a write.
struct StartCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<uint8_t> fields;
};

class RamReadStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RamReadStart, PacketCarriesOperationSelectorsAndBankCount) {
    const StartCase& c = GetParam();
    std::vector<std::string> args = {"--read-ram"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("game");
    SCOPED_TRACE(::testing::PrintToString(args));
    // The chip has 128 KB in every row, so the bank count in the packet can only follow from the
    // --ram option, not from the size of the chip.
    harness::Run r = kelv(args, "ram-generate 128\n");
    EXPECT_EQ(r.status, 0);
    auto starts = start_packets(r);
    // Must stop the test on failure, since starts[0] is used right below.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(harness::start_fields(starts[0]), c.fields);
    EXPECT_TRUE(emu::sealed(starts[0].data()));
}

// Operation, mbc, algorithm, dap, banks.
INSTANTIATE_TEST_SUITE_P(
    Options, RamReadStart,
    ::testing::Values(
        StartCase{"ram2K", {"--ram", "0"}, harness::start_fields(OP_READ_RAM, 0, 0, 3, 1)},
        StartCase{"ram8K", {"--ram", "1"}, harness::start_fields(OP_READ_RAM, 0, 0, 3, 1)},
        StartCase{"default_32K", {}, harness::start_fields(OP_READ_RAM, 0, 0, 3, 4)},
        StartCase{"ram128K", {"--ram", "3"}, harness::start_fields(OP_READ_RAM, 0, 0, 3, 16)},
        StartCase{
            "twelve_bit", {"-12bit", "--ram", "0"}, harness::start_fields(OP_READ_RAM, 0, 1, 3, 1)},
        StartCase{
            "longer", {"-longer", "--ram", "0"}, harness::start_fields(OP_READ_RAM, 0, 0, 0, 1)},
        StartCase{
            "default", {"-default", "--ram", "0"}, harness::start_fields(OP_READ_RAM, 0, 0, 1, 1)},
        StartCase{"datapoll",
                  {"-datapoll", "--ram", "0"},
                  harness::start_fields(OP_READ_RAM, 0, 0, 2, 1)}),
    rows::ByName());

// The fault line reads "start", how many start packets it affects, and what the device does with
// them. Nine refusals leave the tenth attempt to succeed; ten use up the limit.
struct RefusedStart {
    const char* name;
    const char* fault;
    // Start packets sent in all, the accepted one included. END and silence are not retried, so
    // those rows expect 1.
    size_t starts;
    const char* result;
};

class RamReadRefusedStart : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(RamReadRefusedStart, IsRetriedTenTimesWithoutAnswering) {
    const RefusedStart& c = GetParam();
    harness::Run r = kelv({"--read-ram", "--ram", "0", "game"}, std::string(c.fault) + "\n");
    // The result text alone decides which outcome a row expects; exit status, answers and file
    // content follow from it.
    bool ok = std::string(c.result) == "Success.\n";
    EXPECT_EQ(r.status, ok ? 0 : 1);
    EXPECT_TRUE(ends_with(r.out, c.result)) << r.out;
    auto starts = start_packets(r);
    EXPECT_EQ(starts.size(), c.starts);
    // A retry repeats the same packet byte for byte. With no start packet at all the loop does not
    // run, so starts[0] is not touched.
    for (const auto& p : starts)
        EXPECT_EQ(p, starts[0]);
    // A refused start is never answered.
    EXPECT_EQ(count(r.host_bytes(), NAK), 0u);
    // With no accepted start there is no data to acknowledge, so the host sends no control byte of
    // its own, not even END.
    if (!ok) {
        EXPECT_TRUE(r.host_bytes().empty());
    }
    EXPECT_EQ(r.file("game.sav"), ok ? harness::ram(32).substr(0, 2048) : "");
    // The file is created before the device accepts the transfer, so a refused start leaves it
    // behind, empty.
    EXPECT_EQ(sorted_files(r), std::vector<std::string>{"game.sav"});
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RamReadRefusedStart,
    ::testing::Values(RefusedStart{"ten_naks", "fault start 10 nak", 10, ">Timeout!\n"},
                      RefusedStart{"ten_damaged", "fault start 10 damage", 10, ">Timeout!\n"},
                      RefusedStart{"ten_last", "fault start 10 last", 10, ">Timeout!\n"},
                      RefusedStart{"nine_naks", "fault start 9 nak", 10, "Success.\n"},
                      RefusedStart{"end", "fault start 1 end", 1, ">Canceled.\n"},
                      RefusedStart{"silence", "fault start 1 silence", 1, ">Timeout!\n"}),
    rows::ByName());

// Faults in mid-transfer, on an 8 KB read unless the row says otherwise.
struct MidFault {
    const char* name;
    const char* ram;
    // For slices the line gives bank, slice, number of times and kind: "fault slice 0 40 9 damage"
    // spoils slice 40 of bank 0 nine times running.
    const char* fault;
    const char* result;
    // Control bytes the host sends over the whole read. A damaged packet costs a NAK, a repeated
    // one an extra ACK; END appears at most once, when the host itself gives up.
    size_t acks, naks, ends;
    // A failure at slice 40 comes after 40 * 64 = 2560 good bytes, of which one full piece of 2048
    // is saved. After 128 slices all 8192 bytes are there.
    size_t saved; // bytes in the file at the end: whole 2 KB pieces only
};

class RamReadFault : public ::testing::TestWithParam<MidFault> {};

TEST_P(RamReadFault, AnswersToDamagedRepeatedAndStrayPackets) {
    const MidFault& c = GetParam();
    harness::Run r = kelv({"--read-ram", "--ram", c.ram, "game"}, std::string(c.fault) + "\n");
    bool ok = std::string(c.result) == "Success.\n";
    EXPECT_EQ(r.status, ok ? 0 : 1);
    EXPECT_TRUE(ends_with(r.out, c.result)) << r.out;
    std::vector<uint8_t> answers = r.host_bytes();
    EXPECT_EQ(count(answers, ACK), c.acks);
    EXPECT_EQ(count(answers, NAK), c.naks);
    EXPECT_EQ(count(answers, END), c.ends);
    // Guards back() below, which must not be called on an empty vector.
    ASSERT_FALSE(answers.empty());
    // END, when sent, is the last thing sent; a last packet gets its ACK.
    EXPECT_EQ(answers.back(), c.ends != 0 ? END : ACK);
    EXPECT_EQ(start_packets(r).size(), 1u);

    // Without an earlier save, what arrived stays under the name.
    EXPECT_EQ(r.file("game.sav"), harness::ram(32).substr(0, c.saved));
    EXPECT_EQ(sorted_files(r), std::vector<std::string>{"game.sav"});
}

// Slices 0 to 39 give 40 ACKs before a fault at slice 40. Ten damaged packets then bring nine NAKs
// and END in place of the tenth; ten repeats bring nine more ACKs, 49 in all, and END. Two groups
// of five stay below the limit because a good slice between them resets the count: 128 + 5 + 5 =
// 138 ACKs. A slice with the wrong number or bank is not retried but ends the read at once.
INSTANTIATE_TEST_SUITE_P(
    Faults, RamReadFault,
    ::testing::ValuesIn(std::vector<MidFault>{
        {"nine damaged, then good", "1", "fault slice 0 40 9 damage", "Success.\n", 128, 9, 0,
         8192},
        {"ten damaged", "1", "fault slice 0 40 10 damage", ">Canceled.\n", 40, 9, 1, 2048},
        {"damaged packets count only in a row", "1",
         "fault slice 0 10 5 damage\nfault slice 0 40 5 damage", "Success.\n", 128, 10, 0, 8192},
        {"wrong type counts as damaged", "1", "fault slice 0 40 1 type 4", "Success.\n", 128, 1, 0,
         8192},
        {"lone ACK in place of a packet", "1", "fault slice 0 40 1 ack", "Success.\n", 128, 1, 0,
         8192},
        {"nine repeats are acknowledged", "1", "fault slice 0 40 9 repeat", "Success.\n", 137, 0, 0,
         8192},
        {"the tenth repeat ends it", "1", "fault slice 0 40 10 repeat", ">Canceled.\n", 49, 0, 1,
         2048},
        {"repeats count from the last accepted slice", "1",
         "fault slice 0 10 5 repeat\nfault slice 0 40 5 repeat", "Success.\n", 138, 0, 0, 8192},
        {"slice 127 at the start of a bank", "2", "fault slice 1 0 1 repeat", ">Canceled.\n", 128,
         0, 1, 8192},
        {"a slice out of order", "1", "fault slice 0 40 1 wrong 0 45", ">Canceled.\n", 40, 0, 1,
         2048},
        {"the right slice of another bank", "2", "fault slice 0 40 1 wrong 1 40", ">Canceled.\n",
         40, 0, 1, 2048},
        {"early last packet", "1", "fault slice 0 50 1 last", ">Canceled.\n", 51, 0, 0, 2048},
        {"END from the device", "1", "fault slice 0 40 1 end", ">Canceled.\n", 40, 0, 0, 2048},
        {"silence", "1", "fault slice 0 40 1 silence", ">Timeout!\n", 40, 0, 0, 2048},
        {"a packet in pieces with gaps", "1", "fault slice 0 40 1 split 10 1500", "Success.\n", 128,
         0, 0, 8192},
        {"a packet that stops halfway", "1", "fault slice 0 40 1 split 36 4000", ">Timeout!\n", 40,
         0, 0, 2048},
    }),
    rows::ByName());

struct KeptCase {
    const char* name;
    const char* ram;
    const char* fault;
    const char* result;
};

class RamReadKeeps : public ::testing::TestWithParam<KeptCase> {};

TEST_P(RamReadKeeps, AnEarlierSaveUnchangedAfterAFailure) {
    const KeptCase& c = GetParam();
    // Differs from what the device would send, so even a partly overwritten file shows up in the
    // comparison.
    const std::string old_save = harness::ram(8, 99);
    harness::Run r = kelv({"--read-ram", "--ram", c.ram, "game.sav"}, std::string(c.fault) + "\n",
                          {{"game.sav", old_save}});
    EXPECT_EQ(r.status, 1);
    // The notice about the kept file comes after the result line. It is expected only where a save
    // was there before the read.
    EXPECT_TRUE(ends_with(r.out, std::string(c.result) + ">Existing file kept unchanged.\n"))
        << r.out;
    EXPECT_EQ(r.file("game.sav"), old_save);
    // The one name in the list also rules out a leftover temporary file next to the save.
    EXPECT_EQ(sorted_files(r), std::vector<std::string>{"game.sav"});
}

INSTANTIATE_TEST_SUITE_P(Failures, RamReadKeeps,
                         ::testing::ValuesIn(std::vector<KeptCase>{
                             {"refused start", "0", "fault start 10 nak", ">Timeout!\n"},
                             {"ten damaged packets", "1", "fault slice 0 40 10 damage",
                              ">Canceled.\n"},
                             {"END from the device", "1", "fault slice 0 40 1 end", ">Canceled.\n"},
                             {"silence", "1", "fault slice 0 40 1 silence", ">Timeout!\n"},
                             {"early last packet", "1", "fault slice 0 40 1 last", ">Canceled.\n"},
                             {"Ctrl-C", "1", "fault slice 0 40 1 signal INT", ">Canceled.\n"},
                             {"SIGTERM", "1", "fault slice 0 40 1 signal TERM", ">Canceled.\n"},
                         }),
                         rows::ByName());

TEST(RamRead, SuccessfulReadReplacesAnEarlierSave) {
    // The earlier file is much shorter than the new one and filled with a single letter, so
    // neither an append nor a partial overwrite could give the expected 8192 bytes.
    harness::Run r =
        kelv({"--read-ram", "--ram", "1", "game.sav"}, "", {{"game.sav", std::string(100, 'x')}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, "Success.\n"));
    EXPECT_EQ(r.file("game.sav"), harness::ram(32).substr(0, 8192));
    EXPECT_EQ(sorted_files(r), std::vector<std::string>{"game.sav"});
}

TEST(RamRead, CtrlCEndsTheTransferAndASecondSignalEndsTheProcess) {
    harness::Run once =
        kelv({"--read-ram", "--ram", "1", "game"}, "fault slice 0 40 1 signal INT\n");
    EXPECT_EQ(once.status, 1);
    EXPECT_TRUE(ends_with(once.out, ">Canceled.\n")) << once.out;
    std::vector<uint8_t> answers = once.host_bytes();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), END);
    // One signal leads to exactly one END, sent as the last byte, after which the port is closed
    // in the ordinary way.
    EXPECT_EQ(count(answers, END), 1u);
    EXPECT_EQ(once.calls().back(), "FT_Close");
    // Forty slices had arrived, 2560 bytes, so one whole 2 KB piece is kept, as after other
    // failures without an earlier save.
    EXPECT_EQ(once.file("game.sav"), harness::ram(32).substr(0, 2048));
    EXPECT_EQ(sorted_files(once), std::vector<std::string>{"game.sav"});

    const std::string old_save = harness::ram(8, 99);
    harness::Run twice = kelv({"--read-ram", "--ram", "1", "game"},
                              "fault slice 0 40 1 signal INT 2\n", {{"game.sav", old_save}});
    // The exit status is 128 plus the signal number, and SIGINT is 2, which makes 130. One signal
    // gives 1 instead, because the program then ends the transfer itself.
    EXPECT_EQ(twice.status, 128 + 2);
    // The process ends without finishing the transfer, and still the old save must be whole.
    // Received data may therefore not go into it before the read has succeeded.
    EXPECT_EQ(twice.file("game.sav"), old_save);
    EXPECT_EQ(sorted_files(twice), std::vector<std::string>{"game.sav"});

    // Killed with no earlier save: no partial file and no temporary one.
    harness::Run fresh =
        kelv({"--read-ram", "--ram", "1", "game"}, "fault slice 0 40 1 signal INT 2\n");
    EXPECT_EQ(fresh.status, 128 + 2);
    // Unlike a single Ctrl-C, which leaves the 2 KB received so far under the name.
    EXPECT_TRUE(fresh.files().empty()) << ::testing::PrintToString(fresh.files());
}

TEST(RamRead, FileProblemsNeverReachTheDevice) {
    // An empty name: nothing is opened at all.
    harness::Run empty = kelv({"--read-ram", ""});
    EXPECT_EQ(empty.out, harness::banner() + ">Error opening file.\n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_FALSE(device_touched(empty));
    EXPECT_TRUE(empty.files().empty());

    // A file that cannot be created: the port is opened and closed, nothing sent.
    harness::Run nodir = kelv({"--read-ram", "missing/game"});
    // The heading is already printed, with the extension added, when creating the file fails. For
    // an empty name the error comes before any heading.
    EXPECT_EQ(nodir.out, read_heading("missing/game.sav") + ">Error opening file.\n");
    EXPECT_EQ(nodir.status, 1);
    EXPECT_TRUE(nodir.host_packets().empty());
    EXPECT_TRUE(nodir.host_bytes().empty());
    EXPECT_EQ(nodir.calls().back(), "FT_Close");
    EXPECT_TRUE(nodir.files().empty());

    // No device: no file either.
    harness::Run absent = kelv({"--read-ram", "game"}, "absent\n");
    EXPECT_EQ(absent.out,
              harness::banner() + ">Error opening COM port.\n" + harness::no_device_text());
    EXPECT_EQ(absent.status, 1);
    // The port is tried before the file is created, so a missing device leaves nothing on disk.
    EXPECT_TRUE(absent.files().empty());
}

// ---------------------------------------------------------------- writing

struct WriteSizeCase {
    const char* name;
    int kb;
    // Number of the last bank counted from 0: 32 KB are four banks, so 0x03. An image of 2 KB
    // fills only part of a bank and still names bank 0.
    uint8_t last_bank;
    // 16 slices for each KB of the image, at 64 bytes a slice.
    int slices;
    int first_figure;
    // Slices less banks: 32 KB are 512 slices in 4 banks, which gives 508 figures, and 128 KB give
    // 2048 - 16 = 2032.
    size_t shown; // none for the ACK that ends a bank or the transfer
};

class RamWriteSize : public ::testing::TestWithParam<WriteSizeCase> {};

TEST_P(RamWriteSize, LandsByteForByte) {
    const WriteSizeCase& c = GetParam();
    // "game" goes in without an extension and must be found under that very name, while a read
    // would have added one.
    const std::string image = harness::ram(c.kb, 7);
    // The name is used as given: no extension is added.
    harness::Run r = kelv({"--write-ram", "-nobackup", "-nocheck", "game"},
                          "ram-fill 128 00\nsave-ram out.bin\n", {{"game", image}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.out, write_heading("game", c.kb))) << r.out.substr(0, 200);
    EXPECT_TRUE(ends_with(r.out, "100%\rSuccess.\n")) << r.out.substr(r.out.size() - 40);
    std::vector<int> shown = harness::screen_of(r.out, write_heading("game", c.kb)).figures;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), c.first_figure);
    EXPECT_EQ(shown.size(), c.shown);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));

    std::string ram = r.file("out.bin");
    // Needed before the substr() calls below, which throw if the start lies past the end of the
    // string.
    ASSERT_EQ(ram.size(), 131072u);
    EXPECT_EQ(ram.substr(0, image.size()), image);
    // The chip was filled with zeros at its largest size, so a stray write beyond the image shows
    // here as a byte other than zero.
    EXPECT_EQ(ram.substr(image.size()), std::string(ram.size() - image.size(), '\0'));

    auto starts = start_packets(r);
    ASSERT_EQ(starts.size(), 1u);
    // Bytes 6 and 7 hold the last bank. No image here has more than 16 banks, so the first of the
    // two stays 0.
    EXPECT_EQ(starts[0][6], 0x00);
    EXPECT_EQ(starts[0][7], c.last_bank);

    // Slices go in order, only the very last one marked as last.
    std::vector<Slice> sent = host_slices(r);
    ASSERT_EQ(sent.size(), static_cast<size_t>(c.slices));
    // The running number maps to bank and slice by 128: number 300 is bank 2, slice 44. A bank's
    // own final slice, such as number 127 of 512, is still plain PKT_DATA.
    for (int i = 0; i < c.slices; i++) {
        EXPECT_EQ(sent[i].bank, i / 128);
        EXPECT_EQ(sent[i].slice, i % 128);
        EXPECT_EQ(sent[i].type, i == c.slices - 1 ? PKT_LAST_DATA : PKT_DATA) << "slice " << i;
    }
    EXPECT_TRUE(r.host_bytes().empty());
    EXPECT_EQ(r.calls().back(), "FT_Close");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RamWriteSize,
                         ::testing::Values(WriteSizeCase{"ram2K", 2, 0x00, 32, 6, 31},
                                           WriteSizeCase{"ram8K", 8, 0x00, 128, 1, 127},
                                           WriteSizeCase{"ram32K", 32, 0x03, 512, 0, 508},
                                           WriteSizeCase{"ram64K", 64, 0x07, 1024, 0, 1016},
                                           WriteSizeCase{"ram128K", 128, 0x0F, 2048, 0, 2032}),
                         rows::ByName());

struct RefusedImage {
    const char* name;
    // Name and content of the files present before the run. An empty list makes the image itself
    // missing.
    std::vector<std::pair<std::string, std::string>> files;
    const char* result;
};

class RamWriteRefused : public ::testing::TestWithParam<RefusedImage> {};

TEST_P(RamWriteRefused, ImagesSendNothing) {
    const RefusedImage& c = GetParam();
    // The scenario saves the emulated RAM even though nothing should be written, so that it can be
    // compared with its initial content.
    harness::Run r =
        kelv({"--write-ram", "-nobackup", "-nocheck", "game"}, "save-ram out.bin\n", c.files);
    EXPECT_EQ(r.out, harness::banner() + c.result);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.host_packets().empty());
    EXPECT_TRUE(r.host_bytes().empty());
    // The port was opened and closed again; the save RAM is untouched.
    ASSERT_FALSE(r.calls().empty());
    EXPECT_EQ(r.calls().back(), "FT_Close");
    EXPECT_EQ(r.file("out.bin"), harness::ram(32));
}

// A size has to match exactly: 8193 bytes are refused and not cut to 8 KB, and 96 KB are refused
// although they fill twelve whole banks.
INSTANTIATE_TEST_SUITE_P(
    Images, RamWriteRefused,
    ::testing::Values(
        RefusedImage{"4096 bytes", {{"game", std::string(4096, 'a')}}, ">Bad file size.\n"},
        RefusedImage{"empty file", {{"game", ""}}, ">Bad file size.\n"},
        RefusedImage{"96 KB", {{"game", std::string(98304, 'a')}}, ">Bad file size.\n"},
        RefusedImage{"one byte over 8 KB", {{"game", std::string(8193, 'a')}}, ">Bad file size.\n"},
        RefusedImage{"no such file", {}, ">Error opening file.\n"}),
    rows::ByName());

TEST(RamWrite, EmptyNameSendsNothing) {
    harness::Run empty = kelv({"--write-ram", "-nobackup", ""});
    EXPECT_EQ(empty.out, harness::banner() + ">Error opening file.\n");
    EXPECT_EQ(empty.status, 1);
    // The name is rejected before the port is opened, unlike a missing or badly sized image, where
    // the port is opened and closed again.
    EXPECT_FALSE(device_touched(empty));
}

class RamWriteOption : public ::testing::TestWithParam<const char*> {};

TEST_P(RamWriteOption, DoesNotChangeWhatIsSent) {
    const char* ram = GetParam();
    const std::string image = harness::ram(8, 7);
    // The run without --ram is the yardstick. It has to succeed first, or two equal failures would
    // pass as agreement.
    harness::Run plain = kelv({"--write-ram", "-nobackup", "game"}, "", {{"game", image}});
    ASSERT_EQ(plain.status, 0);
    harness::Run r =
        kelv({"--write-ram", "-nobackup", "--ram", ram, "game"}, "", {{"game", image}});
    EXPECT_EQ(r.status, 0);
    // Compares whole packets, the start packet included. With an 8 KB image even "--ram 0", the 2
    // KB choice, must neither shorten the transfer nor change the bank number.
    EXPECT_EQ(r.host_packets(), plain.host_packets());
    EXPECT_EQ(r.out, plain.out);
}

// The parameter is a plain string without a name field, so the row's name is built from it here.
INSTANTIATE_TEST_SUITE_P(Ram, RamWriteOption, ::testing::Values("0", "1", "2", "3"),
                         [](const auto& row) { return std::string("ram_") + row.param; });

class RamWriteStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RamWriteStart, PacketCarriesOperationSelectorAndDap) {
    const StartCase& c = GetParam();
    const std::string image = harness::ram(2, 7);
    std::vector<std::string> args = {"--write-ram", "-nobackup"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("game");
    SCOPED_TRACE(::testing::PrintToString(args));
    harness::Run r = kelv(args, "", {{"game", image}});
    EXPECT_EQ(r.status, 0);
    auto starts = start_packets(r);
    ASSERT_EQ(starts.size(), 1u);
    // The end of the range is exclusive, so + 6 stops after byte 5 and leaves out the bank number.
    EXPECT_EQ(std::vector<uint8_t>(starts[0].begin() + 2, starts[0].begin() + 6), c.fields);
    EXPECT_TRUE(emu::sealed(starts[0].data()));
}

// Bytes 2 to 5: operation, mbc, algorithm, dap.
INSTANTIATE_TEST_SUITE_P(
    Options, RamWriteStart,
    ::testing::Values(StartCase{"no_option", {}, {OP_WRITE_RAM, 0x00, 0x00, 0x03}},
                      // the write never passes the algorithm on
                      StartCase{"twelve_bit", {"-12bit"}, {OP_WRITE_RAM, 0x00, 0x00, 0x03}},
                      StartCase{"longer", {"-longer"}, {OP_WRITE_RAM, 0x00, 0x00, 0x00}},
                      StartCase{"default", {"-default"}, {OP_WRITE_RAM, 0x00, 0x00, 0x01}},
                      StartCase{"datapoll", {"-datapoll"}, {OP_WRITE_RAM, 0x00, 0x00, 0x02}}),
    rows::ByName());

struct RetryCase {
    const char* name;
    int kb;
    const char* faults;
    const char* result;
    // Start packets sent. Trouble with a slice does not restart the transfer, so the rows with
    // slice faults expect 1.
    size_t starts;
    int bank, slice;   // the slice to count
    size_t times_sent; // how often it went out
};

class RamWriteRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RamWriteRetries, AndTheirLimits) {
    const RetryCase& c = GetParam();
    const std::string image = harness::ram(c.kb, 7);
    harness::Run r = kelv({"--write-ram", "-nobackup", "-nocheck", "game"},
                          std::string(c.faults) + "\nsave-ram out.bin\n", {{"game", image}});
    bool ok = std::string(c.result) == "Success.\n";
    EXPECT_EQ(r.status, ok ? 0 : 1);
    EXPECT_TRUE(ends_with(r.out, c.result)) << r.out.substr(r.out.size() - 40);
    EXPECT_EQ(start_packets(r).size(), c.starts);
    std::vector<Slice> sent = host_slices(r);
    EXPECT_EQ(times_sent(sent, c.bank, c.slice), c.times_sent);
    // The write job never sends a control byte, END included.
    EXPECT_TRUE(r.host_bytes().empty());
    EXPECT_EQ(r.calls().back(), "FT_Close");
    // Only the part covered by the image is compared; the emulated chip may be larger.
    if (ok) {
        EXPECT_EQ(r.file("out.bin").substr(0, image.size()), image);
    } else if (!sent.empty()) {
        // It stops at the slice that failed.
        EXPECT_EQ(sent.back().bank, c.bank);
        EXPECT_EQ(sent.back().slice, c.slice);
    }
}

// Ten refusals end the write. An ACK inside a bank clears the count, so 6 on slice 5 and 4 on
// slice 6 pass, and slice 6 goes out 4 + 1 = 5 times. The ACK that closes a bank does not clear
// it: 6 on slice 127 and 4 on the next bank's first slice add up to ten and cancel, while 6 + 3 =
// 9 still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Faults, RamWriteRetries,
    ::testing::ValuesIn(std::vector<RetryCase>{
        {"nine NAKs, then ACK", 8, "fault slice 0 5 9 nak", "Success.\n", 1, 0, 5, 10},
        {"ten NAKs", 8, "fault slice 0 5 10 nak", ">Canceled.\n", 1, 0, 5, 10},
        {"ten stray bytes", 8, "fault slice 0 5 10 byte 33", ">Canceled.\n", 1, 0, 5, 10},
        {"an ACK within a bank starts the count again", 8,
         "fault slice 0 5 6 nak\nfault slice 0 6 4 nak", "Success.\n", 1, 0, 6, 5},
        {"the count goes on across a bank boundary", 32,
         "fault slice 0 127 6 nak\nfault slice 1 0 4 nak", ">Canceled.\n", 1, 1, 0, 4},
        {"nine across a bank boundary", 32, "fault slice 0 127 6 nak\nfault slice 1 0 3 nak",
         "Success.\n", 1, 1, 0, 4},
        {"END from the device", 8, "fault slice 0 5 1 end", ">Canceled.\n", 1, 0, 5, 1},
        {"silence", 8, "fault slice 0 5 1 silence", ">Timeout!\n", 1, 0, 5, 1},
        {"ten refused starts", 8, "fault start 10 nak", ">Timeout!\n", 10, 0, 0, 0},
        {"nine refused starts", 8, "fault start 9 nak", "Success.\n", 10, 0, 0, 1},
        {"END at the start", 8, "fault start 1 end", ">Canceled.\n", 1, 0, 0, 0},
        {"silence at the start", 8, "fault start 1 silence", ">Timeout!\n", 1, 0, 0, 0},
    }),
    rows::ByName());

TEST(RamWrite, SilenceEndsAfterOneReceiveWindow) {
    harness::Run r = kelv({"--write-ram", "-nobackup", "game"}, "fault slice 0 5 1 silence\n",
                          {{"game", harness::ram(8, 7)}});
    // Both keep the latest match as the loop runs through the log, so last_send ends up as the
    // time of the final send, not of the first.
    int64_t last_send = 0, closed = 0;
    for (const auto& l : r.wire) {
        if (l.kind == 'H') last_send = l.time_us;
        if (l.kind == 'C' && l.call == "FT_Close") closed = l.time_us;
    }
    // Times are in microseconds: the host waits over 2 and at most 3 seconds. A second wait of the
    // same length would bring the total above 4 seconds and fail the upper bound.
    EXPECT_GT(closed - last_send, 2000000);
    EXPECT_LE(closed - last_send, 3000000);
}

struct CancelCase {
    const char* name;
    const char* faults;
    // Counts the first marked send and its repeats: two NAKs on slice 6 make three.
    size_t marked; // cancel-marked packets sent
};

class RamWriteCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(RamWriteCancel, SendsTheCurrentSliceMarkedAsLast) {
    const CancelCase& c = GetParam();
    const std::string image = harness::ram(8, 7);
    harness::Run r =
        kelv({"--write-ram", "-nobackup", "-nocheck", "game"}, c.faults, {{"game", image}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, ">Canceled.\n")) << r.out;
    std::vector<Slice> sent = host_slices(r);
    // Keeps the subtraction in the loop from wrapping below zero and makes sure that at least one
    // unmarked slice was sent.
    ASSERT_GT(sent.size(), c.marked);
    // Slices 0 to 5 went as data; slice 6, the one after the signal, carries the mark.
    for (size_t i = 0; i < sent.size(); i++) {
        // The marked packets are the tail of the list. With three of them after slices 0 to 5
        // there are nine packets, and those from index 6 on must carry the mark.
        bool marked = i >= sent.size() - c.marked;
        EXPECT_EQ(sent[i].type, marked ? PKT_LAST_DATA : PKT_DATA) << i;
        if (marked) {
            EXPECT_EQ(sent[i].slice, 6);
        }
    }
    // The write is cancelled through the type of a data packet, not through an END byte as in a
    // read.
    EXPECT_TRUE(r.host_bytes().empty());
    EXPECT_EQ(r.calls().back(), "FT_Close");
}

INSTANTIATE_TEST_SUITE_P(Signals, RamWriteCancel,
                         ::testing::ValuesIn(std::vector<CancelCase>{
                             {"acknowledged at once", "fault slice 0 5 1 signal INT", 1},
                             // The mark stays on the repeats that a NAK asks for.
                             {"after two NAKs",
                              "fault slice 0 5 1 signal INT\nfault slice 0 6 2 nak", 3},
                             {"SIGTERM", "fault slice 0 5 1 signal TERM", 1},
                         }),
                         rows::ByName());

TEST(RamWrite, SecondSignalEndsTheProcess) {
    const std::string image = harness::ram(8, 7);
    harness::Run twice = kelv({"--write-ram", "-nobackup", "game"},
                              "fault slice 0 5 1 signal INT 2\n", {{"game", image}});
    // 130 again, as for a read: the second SIGINT does not wait for the marked slice to be
    // acknowledged.
    EXPECT_EQ(twice.status, 128 + 2);
}

} // namespace
