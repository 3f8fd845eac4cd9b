/*
 * Drives a USBPort against the simulated FTDI link and checks both ends: what the port returns,
 * and the driver calls, bytes and elapsed simulated time on the link. A typical case resets the
 * link with a scenario, opens the port, injects device bytes at chosen moments of the simulated
 * clock and then reads or sends. The link lives outside the fixture object, so its reset is what
 * separates one case from the next. The last test checks the fatal path in child processes,
 * because that path ends the process.
 */
#include "Logic.h"
#include "Output.h"
#include "Settings.h"
#include "SimLink.h"
#include "USBPortWin.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// In microseconds, the unit of the link's clock.
const int64_t SECOND = 1000000;

// A fresh simulated chip; its device says nothing unless bytes are injected.
class PortTest : public ::testing::Test {
protected:
    emu::SimLink& link = emu::link();
    USBPort port;

    // Tests that loop over rows also call this directly, so that each row starts from default
    // settings and an empty event list.
    void SetUp() override {
        Settings reset;
        (void)reset; // the constructor restores the statics
        emu::Scenario s = emu::default_scenario();
        link.reset(std::move(s));
        // Must be on before the port is opened, since calls() reads the kept events back.
        link.keep_events = true;
    }
    void TearDown() override {
        // Some tests end with the port still open; asking the link first avoids a second close in
        // those that closed it or never got it open.
        if (link.opened) port.close_port();
    }
    int64_t now() const { return link.now_us; }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        // Kind 'C' is a driver call as text, with its arguments; bytes sent by the host have kind
        // 'H' and are left out here.
        for (const emu::Event& e : link.events)
            if (e.kind == 'C') out.push_back(e.text);
        return out;
    }
    // Different fills make two packets distinguishable; byte 0 is the mark by which
    // receive_packet() knows a data packet.
    static Bytes packet(uint8_t fill) {
        Bytes p(PACKET_SIZE, fill);
        p[0] = DATA;
        return p;
    }
};

// The whole call list is compared, so an extra, missing or reordered call fails as well. Speed 5
// has no baud rate in the table: the port must still open, with the other calls unchanged.
TEST_F(PortTest, OpensTheFirstDeviceWithTheConfiguredLine) {
    struct Row {
        int speed;
        const char* baud_call; // null: no baud-rate call at all
    } rows[] = {{0, "FT_SetBaudRate 125000"},
                {1, "FT_SetBaudRate 185000"},
                {2, "FT_SetBaudRate 375000"},
                {5, nullptr}};
    for (const Row& r : rows) {
        SetUp();
        Settings::speed = r.speed;
        if (!port.open_port("")) {
            // Not an ASSERT, which would leave the test and skip the remaining rows.
            ADD_FAILURE() << "speed " << r.speed << ": the port did not open";
            continue;
        }
        std::vector<std::string> expected = {"FT_Open 0"};
        if (r.baud_call) expected.push_back(r.baud_call);
        expected.insert(expected.end(),
                        {"FT_SetLatencyTimer 2", "FT_SetDataCharacteristics 8 0 0",
                         "FT_SetDataCharacteristics 8 0 0", "FT_SetTimeouts 5000 0"});
        EXPECT_EQ(calls(), expected) << "speed " << r.speed;
        EXPECT_TRUE(port.close_port());
        EXPECT_EQ(calls().back(), "FT_Close");
    }
}

TEST_F(PortTest, NoDevice) {
    emu::Scenario s = emu::default_scenario();
    s.absent = true;
    link.reset(std::move(s));
    link.keep_events = true;
    EXPECT_FALSE(port.open_port(""));
    // Nothing may follow the failed open: no configuration call, and no FT_Close for a device that
    // was never obtained.
    EXPECT_EQ(calls(), std::vector<std::string>{"FT_Open 0"});
}

TEST_F(PortTest, AFailedConfigurationGivesTheDeviceBack) {
    // One configuration call fails per pass, so giving the device back is checked from each stage
    // of the setup.
    for (const char* call :
         {"FT_SetBaudRate", "FT_SetLatencyTimer", "FT_SetDataCharacteristics", "FT_SetTimeouts"}) {
        emu::Scenario s = emu::default_scenario();
        s.fail_call = call;
        link.reset(std::move(s));
        link.keep_events = true;
        EXPECT_FALSE(port.open_port("")) << call;
        EXPECT_EQ(calls().back(), "FT_Close") << call;
        EXPECT_FALSE(link.opened) << call;
    }
}

// Bytes without a meaning of their own, here 0x33 and 0x00, come back as NAK from both functions,
// while the buffer still gets the byte as it arrived.
TEST_F(PortTest, ControlBytes) {
    struct Row {
        uint8_t byte;
        int as_char;
        int as_packet;
    } rows[] = {
        {ACK, ACK, ACK}, {END, END, END}, {NAK, NAK, NAK}, {0x33, NAK, NAK}, {0x00, NAK, NAK}};
    for (const Row& r : rows) {
        SetUp();
        if (!port.open_port("")) {
            ADD_FAILURE() << int(r.byte) << ": the port did not open";
            continue;
        }
        // One copy for each of the two reads below, due 1 ms ahead so that the first read has to
        // wait.
        link.inject({r.byte, r.byte}, now() + 1000);
        EXPECT_EQ(port.receive_char(), r.as_char) << int(r.byte);
        Bytes buffer(PACKET_SIZE, 0xEE);
        EXPECT_EQ(port.receive_packet(buffer.data()), r.as_packet) << int(r.byte);
        EXPECT_EQ(buffer[0], r.byte);
        EXPECT_EQ(buffer[1], 0xEE) << "only byte 0 is written after a control byte";
    }
}

TEST_F(PortTest, SilenceEndsAfterMoreThanTwoAndAtMostThreeSeconds) {
    ASSERT_TRUE(port.open_port(""));
    // The length of the wait may depend on where within a second it begins, so it is tried at the
    // start, just after it, in the middle and just before the end.
    for (int start_fraction : {0, 1, 500000, 999999}) {
        // Move the clock to a chosen point within a second.
        int64_t second_start = (now() / SECOND + 1) * SECOND;
        // Rounding up to the next second keeps the clock from running backwards: from 5300000 the
        // second starts at 6000000, and fraction 999999 gives 6999999.
        link.now_us = second_start + start_fraction;
        int64_t before = now();
        EXPECT_EQ(port.receive_char(), -1);
        int64_t waited = now() - before;
        // With 1 ms of slack on both sides, waits above 1.999 s and up to 3.001 s pass.
        EXPECT_GT(waited, 2 * SECOND - 1000) << start_fraction;
        EXPECT_LE(waited, 3 * SECOND + 1000) << start_fraction;
        Bytes buffer(PACKET_SIZE);
        before = now();
        EXPECT_EQ(port.receive_packet(buffer.data()), -1);
        EXPECT_GT(now() - before, 2 * SECOND - 1000);
        EXPECT_LE(now() - before, 3 * SECOND + 1000);
    }
}

TEST_F(PortTest, IncompletePacketTimesOutOneWindowAfterItsLastByte) {
    ASSERT_TRUE(port.open_port(""));
    Bytes partial(41, 0x42);
    partial[0] = DATA;
    link.inject(partial, now() + 10000);
    // Taken before the read, which moves the clock. The timeout must count from here and not from
    // the start of the call.
    int64_t last_byte = now() + 10000;
    Bytes buffer(PACKET_SIZE);
    EXPECT_EQ(port.receive_packet(buffer.data()), -1);
    EXPECT_GT(now() - last_byte, 2 * SECOND - 1000);
    EXPECT_LE(now() - last_byte, 3 * SECOND + 1000);
}

TEST_F(PortTest, PacketInPiecesWithGapsWithinTheWindow) {
    ASSERT_TRUE(port.open_port(""));
    Bytes p = packet(0x11);
    // Pieces of 10 bytes come 1.5 s apart, so the one at offset 30 is due 4.5 s after the first.
    // The packet as a whole outlasts the window of at most 3 s and can only arrive if the wait
    // starts anew with each piece.
    for (size_t at = 0; at < p.size(); at += 10)
        link.inject(Bytes(p.begin() + at, p.begin() + std::min(p.size(), at + 10)),
                    now() + static_cast<int64_t>(at / 10) * 1500000);
    Bytes buffer(PACKET_SIZE);
    EXPECT_EQ(port.receive_packet(buffer.data()), DATA);
    EXPECT_EQ(buffer, p);
}

TEST_F(PortTest, PacketsBackToBackComeOutOneAtATime) {
    ASSERT_TRUE(port.open_port(""));
    Bytes first = packet(0x01), second = packet(0x02);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    // All bytes are due at once, so the first read must leave those of the second packet for the
    // next call.
    link.inject(both, now());
    Bytes buffer(PACKET_SIZE);
    EXPECT_EQ(port.receive_packet(buffer.data()), DATA);
    EXPECT_EQ(buffer, first);
    EXPECT_EQ(port.receive_packet(buffer.data()), DATA);
    EXPECT_EQ(buffer, second);
    EXPECT_EQ(port.receive_char(), -1);
}

TEST_F(PortTest, SendsWholePacketsAndSingleBytes) {
    emu::Scenario s = emu::default_scenario();
    // Makes the second write fall one byte short; the second send_packet() has to report that
    // count.
    s.short_writes = {2};
    link.reset(std::move(s));
    link.keep_events = true;
    ASSERT_TRUE(port.open_port(""));
    Bytes p = packet(0x00);
    EXPECT_EQ(port.send_packet(p.data()), PACKET_SIZE);
    EXPECT_EQ(port.send_packet(p.data()), PACKET_SIZE - 1);
    EXPECT_TRUE(port.send_char(ACK));
    std::vector<Bytes> sent;
    for (const emu::Event& e : link.events)
        if (e.kind == 'H') sent.push_back(e.bytes);
    // Three sends make three writes, so the short one is neither repeated nor completed.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], p);
    EXPECT_EQ(sent[2], Bytes{ACK});
}

TEST(PortFatal, ReportsAndExits) {
    USBPort port;
    EXPECT_EXIT(port.error(7), ::testing::ExitedWithCode(1), "");
    testing::internal::CaptureStdout();
    // error() ends the child before it can run on into the rest of the test. Waiting for it
    // ensures that all its output is there before the capture is read.
    if (fork() == 0) port.error(-3);
    int status = 0;
    wait(&status);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ">>ERROR: USBPortWin: -3\n>>Exiting...\n");

    // With -json the texts stay out: only the result document is written.
    testing::internal::CaptureStdout();
    // The mode is switched in the child alone, so the test process keeps its own output settings.
    if (fork() == 0) {
        output::choose(output::Mode::json);
        output::action("status");
        port.error(-3);
    }
    wait(&status);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(out, "{\"schema\":1,\"event\":\"result\",\"action\":\"status\",\"code\":0,"
                   "\"message\":\"failure\"}\n");
}

} // namespace
