/*
 * Checks a USB port class against a simulated FTDI chip whose clock counts microseconds, so waits
 * of several seconds are measured exactly. The fixture plays a scenario into the shared link, a
 * test opens the port and injects device bytes or sends its own, and the results are read back
 * from return values, the link's clock and its event log. The ChipModel tests leave the port out
 * and feed bytes straight into the wire model, to pin down when the chip passes them to the host.
 * Scenarios must be played before the port is opened, and keep_events is set again after each
 * play.
 */
#include "SimLink.h"
#include "protocol/Logic.h"
#include "protocol/USBPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// In microseconds, the unit of link.now_us.
const int64_t SECOND = 1000000;

// A fresh simulated chip; its device says nothing unless bytes are injected.
class PortTest : public ::testing::Test {
protected:
    // Bound once and used through every later play, so the tests, the helpers below and the port's
    // driver calls all meet in this one object.
    emu::SimLink& link = emu::link();
    USBPort port;

    // The table tests also call this by hand, because gtest runs it once per test and a row's
    // exact call list needs a log without the previous row's calls.
    void SetUp() override {
        emu::Scenario s = emu::default_scenario();
        emu::play(std::move(s));
        link.keep_events = true;
    }
    // Tests of a failed opening end with the link closed, so there is nothing to give back then.
    void TearDown() override {
        if (link.opened) port.close_port();
    }
    int64_t now() const { return link.now_us; }
    // Keeps the driver calls (kind 'C') in order, including the lines that report a failed call.
    // Bytes the host sent are logged as kind 'H' and are left out.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const emu::Event& e : link.events)
            if (e.kind == 'C') out.push_back(e.text);
        return out;
    }
    // Byte 0 carries the packet type, which receive_packet returns; the fill value tells two
    // packets apart.
    static Bytes packet(uint8_t fill) {
        Bytes p(PACKET_SIZE, fill);
        p[0] = DATA;
        return p;
    }
};

TEST_F(PortTest, OpensTheFirstDeviceWithTheConfiguredLine) {
    // The order is part of the check. 8 0 0 is eight data bits, one stop bit and no parity; 5000 0
    // is a read timeout of 5000 ms and no write timeout; 170 1 0 0 enables 170, the ACK byte, as
    // event character and no error character.
    const std::vector<std::string> quick = {
        "FT_SetLatencyTimer 1", "FT_SetDataCharacteristics 8 0 0",
        "FT_SetDataCharacteristics 8 0 0", "FT_SetTimeouts 5000 0", "FT_SetChars 170 1 0 0"};
    // -slowlink: exactly the link of old.
    const std::vector<std::string> slow = {
        "FT_SetLatencyTimer 2", "FT_SetDataCharacteristics 8 0 0",
        "FT_SetDataCharacteristics 8 0 0", "FT_SetTimeouts 5000 0"};
    struct Row {
        int speed;
        bool slowlink;
        const char* baud_call; // null: no baud-rate call at all
    } rows[] = {{0, false, "FT_SetBaudRate 125000"}, {1, false, "FT_SetBaudRate 185000"},
                {2, false, "FT_SetBaudRate 375000"}, {5, false, nullptr},
                {0, true, "FT_SetBaudRate 125000"},  {1, true, "FT_SetBaudRate 185000"},
                {2, true, "FT_SetBaudRate 375000"},  {5, true, nullptr}};
    for (const Row& r : rows) {
        SetUp();
        LinkOptions options;
        options.speed = r.speed;
        options.slowlink = r.slowlink;
        // The options go in through the constructor, so a row needs a port of its own instead of
        // the fixture's.
        USBPort configured(options);
        std::string row = "speed " + std::to_string(r.speed) + (r.slowlink ? " -slowlink" : "");
        if (!configured.open_port()) {
            ADD_FAILURE() << row << ": the port did not open";
            // A fatal assertion would end the test here; this way the remaining rows still run.
            continue;
        }
        // Speed 1 without slowlink gives seven calls: open, baud rate, then the five of quick.
        // Speed 5 with slowlink gives five, as the baud-rate call drops out.
        std::vector<std::string> expected = {"FT_Open 0"};
        if (r.baud_call) expected.push_back(r.baud_call);
        const std::vector<std::string>& rest = r.slowlink ? slow : quick;
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(calls(), expected) << row;
        // The log shows what was asked for; the wire shows what the chip ended up with. An
        // event_char of -1 means that none is set.
        EXPECT_EQ(link.wire.latency_ms, r.slowlink ? 2 : 1) << row;
        EXPECT_EQ(link.wire.event_char, r.slowlink ? -1 : ACK) << row;
        EXPECT_TRUE(configured.close_port());
        EXPECT_EQ(calls().back(), "FT_Close");
    }
}

// A clone chip or an old driver may refuse the quick link: the port falls
// back to what it had before, silently, and the trace shows the refusal.
TEST_F(PortTest, ARefusedQuickLinkFallsBack) {
    struct Row {
        const char* refuse;
        // A refused call is logged twice, as the attempt and as its failure, and the fallback
        // follows. The last row differs from the one before in its status and in the event
        // character staying set.
        std::vector<std::string> calls; // after the baud rate
        int latency;
        int event_char;
    } rows[] = {
        {"refuse-call FT_SetLatencyTimer 1",
         {"FT_SetLatencyTimer 1", "FT_SetLatencyTimer failed 6", "FT_SetLatencyTimer 2",
          "FT_SetDataCharacteristics 8 0 0", "FT_SetDataCharacteristics 8 0 0",
          "FT_SetTimeouts 5000 0", "FT_SetChars 170 1 0 0"},
         2,
         ACK},
        {"refuse-call FT_SetChars",
         {"FT_SetLatencyTimer 1", "FT_SetDataCharacteristics 8 0 0",
          "FT_SetDataCharacteristics 8 0 0", "FT_SetTimeouts 5000 0", "FT_SetChars 170 1 0 0",
          "FT_SetChars failed 6"},
         1,
         -1},
        {"fail-call FT_SetChars",
         {"FT_SetLatencyTimer 1", "FT_SetDataCharacteristics 8 0 0",
          "FT_SetDataCharacteristics 8 0 0", "FT_SetTimeouts 5000 0", "FT_SetChars 170 1 0 0",
          "FT_SetChars failed 4"},
         1,
         ACK}, // failed after it took effect: harmless either way
    };
    for (const Row& r : rows) {
        emu::Scenario s = emu::default_scenario();
        std::string directive = r.refuse;
        // "fail-call " is 10 characters and "refuse-call " is 12, hence the two substr offsets.
        if (directive.rfind("fail-call ", 0) == 0) {
            s.fail_call = directive.substr(10);
        } else {
            // "FT_SetLatencyTimer 1" becomes the name and the argument 1, so the fallback call
            // with 2 still goes through. "FT_SetChars" has no space and gets -1, which here
            // refuses the call with 170 as well.
            std::string rest = directive.substr(12);
            size_t space = rest.find(' ');
            s.refused_calls.emplace_back(
                rest.substr(0, space),
                space == std::string::npos ? -1 : std::stoll(rest.substr(space)));
        }
        emu::play(std::move(s));
        link.keep_events = true;
        if (!port.open_port()) {
            ADD_FAILURE() << r.refuse << ": the port did not open";
            continue;
        }
        // The fixture's port has default options, which open at 185000 baud.
        std::vector<std::string> expected = {"FT_Open 0", "FT_SetBaudRate 185000"};
        expected.insert(expected.end(), r.calls.begin(), r.calls.end());
        EXPECT_EQ(calls(), expected) << r.refuse;
        EXPECT_EQ(link.wire.latency_ms, r.latency) << r.refuse;
        EXPECT_EQ(link.wire.event_char, r.event_char) << r.refuse;
        // The same port object is opened again for the next row, so it must be closed first.
        port.close_port();
    }
}

// The chip model: what the device sends reaches the host when the chip
// sends a packet, not when its last bit is through.
TEST(ChipModel, EventCharacterFullPacketsAndTheLatencyTimer) {
    const int64_t t0 = 10 * SECOND;
    // The end of the n-th byte at 185000 baud.
    auto line = [t0](int64_t n) { return t0 + (n * 10000000 + 184999) / 185000; };
    Bytes packet(PACKET_SIZE, 0x11);
    packet[0] = DATA;
    Bytes packet_with_ack = packet;
    packet_with_ack[20] = ACK;
    struct Row {
        const char* name;
        int latency;
        int event_char;
        Bytes sent;
        int64_t first, last; // when the host may take the first and the last byte
        // Picks a byte at a piece's edge. At 1 ms the first piece leaves at 1055 us; byte 19 is
        // complete at 1082 us, misses it and goes at 2055. At 2 ms byte 36 is complete at 2000 us
        // and still makes the piece at 2055.
        size_t index;        // and one more byte
        int64_t at;
    } rows[] = {
        // A write's answer: the event character is not held; anything else is.
        {"AckIsTheEventCharacter", 1, ACK, {ACK}, line(1), line(1), 0, line(1)},
        {"AckHeldWithoutEventCharacter",
         2,
         -1,
         {ACK},
         line(1) + 2000,
         line(1) + 2000,
         0,
         line(1) + 2000},
        {"EndIsNoEventCharacter", 1, ACK, {END}, line(1) + 1000, line(1) + 1000, 0, line(1) + 1000},
        // A read's packet goes in pieces, one per timer period; the tail waits
        // for the period after the last piece.
        {"ReadAtOneMillisecond", 1, ACK, packet, line(1) + 1000, line(1) + 4000, 19,
         line(1) + 2000},
        {"ReadAtTwoMilliseconds", 2, -1, packet, line(1) + 2000, line(1) + 4000, 36,
         line(1) + 2000},
        // A full USB packet goes at once, before the timer.
        {"FullPacketAtOnce", 16, -1, packet, line(62), line(62) + 16000, 61, line(62)},
        // An ACK among the data sends what is held at once, which does no harm.
        {"AckInsideTheData", 16, ACK, packet_with_ack, line(21), line(21) + 16000, 21,
         line(21) + 16000},
    };
    for (const Row& r : rows) {
        // A new wire for each row, since the time of the last packet carries over from one to_host
        // call to the next.
        emu::Wire wire;
        wire.timing = true;
        wire.baud = 185000;
        wire.latency_ms = r.latency;
        wire.event_char = r.event_char;
        emu::Arrivals queue;
        EXPECT_EQ(wire.to_host(r.sent, t0, queue), r.first) << r.name;
        // Fatal, because front, back and the index below need a queue of the full length.
        ASSERT_EQ(queue.size(), r.sent.size()) << r.name;
        EXPECT_EQ(queue.front().second, r.first) << r.name;
        EXPECT_EQ(queue.back().second, r.last) << r.name;
        EXPECT_EQ(queue[r.index].second, r.at) << r.name << ", byte " << r.index;
        for (size_t i = 0; i < queue.size(); i++) {
            EXPECT_EQ(queue[i].first, r.sent[i]) << r.name << ": order at " << i;
            // No byte waits in the chip longer than one period.
            EXPECT_GE(queue[i].second, line(static_cast<int64_t>(i) + 1)) << r.name << " " << i;
            EXPECT_LE(queue[i].second, line(static_cast<int64_t>(i) + 1) + r.latency * 1000)
                << r.name << " " << i;
        }
    }
}

// The timer runs from the chip's last packet: an answer soon after one waits
// only for the rest of the period; after a longer silence, a whole period.
TEST(ChipModel, TheTimerRunsFromTheLastPacket) {
    // One wire serves all three sends, as the time of the previous packet is what is being tested.
    emu::Wire wire;
    wire.timing = true;
    wire.baud = 185000;
    wire.latency_ms = 16;
    emu::Arrivals queue;
    const int64_t t0 = 10 * SECOND;
    wire.to_host(Bytes(62, 0x11), t0, queue); // a full packet: sent at its last byte
    const int64_t sent = queue.back().second;
    // The byte needs 55 us on the line, so starting 55 us early puts it in the chip at sent + 500.
    // It then waits 15500 us, not 16000.
    wire.to_host({0x22}, sent + 500 - 55, queue); // in the chip 500 us after that packet
    EXPECT_EQ(queue.back().second, sent + 16000);
    // The last packet is now more than a period old, so the wait starts when this byte is in, at
    // sent + 40055, and ends at sent + 56055.
    wire.to_host({0x33}, sent + 40000, queue);
    EXPECT_EQ(queue.back().second, sent + 40000 + 55 + 16000);
}

TEST_F(PortTest, NoDevice) {
    emu::Scenario s = emu::default_scenario();
    s.absent = true;
    emu::play(std::move(s));
    link.keep_events = true;
    EXPECT_FALSE(port.open_port());
    // With no device opened there is nothing to configure or to close, so FT_Open stays the sole
    // call.
    EXPECT_EQ(calls(), std::vector<std::string>{"FT_Open 0"});
}

// FT_SetChars is missing from the list because the port opens even when that call fails, as
// ARefusedQuickLinkFallsBack shows.
TEST_F(PortTest, AFailedConfigurationGivesTheDeviceBack) {
    for (const char* call :
         {"FT_SetBaudRate", "FT_SetLatencyTimer", "FT_SetDataCharacteristics", "FT_SetTimeouts"}) {
        emu::Scenario s = emu::default_scenario();
        s.fail_call = call;
        emu::play(std::move(s));
        link.keep_events = true;
        EXPECT_FALSE(port.open_port()) << call;
        EXPECT_EQ(calls().back(), "FT_Close") << call;
        EXPECT_FALSE(link.opened) << call;
    }
}

TEST_F(PortTest, ControlBytes) {
    struct Row {
        uint8_t byte;
        int as_char;
        int as_packet;
    } rows[] = {
        {ACK, ACK, ACK}, {END, END, END}, {NAK, NAK, NAK}, {0x33, NAK, NAK}, {0x00, NAK, NAK}};
    for (const Row& r : rows) {
        SetUp();
        if (!port.open_port()) {
            ADD_FAILURE() << int(r.byte) << ": the port did not open";
            continue;
        }
        // Two copies: receive_char takes the first and receive_packet the second.
        link.inject({r.byte, r.byte}, now() + 1000);
        EXPECT_EQ(port.receive_char(), r.as_char) << int(r.byte);
        Bytes buffer(PACKET_SIZE, 0xEE);
        EXPECT_EQ(port.receive_packet(buffer.data()), r.as_packet) << int(r.byte);
        // The buffer gets the byte as it came, even where the result is mapped: 0x33 returns NAK
        // but is stored as 0x33.
        EXPECT_EQ(buffer[0], r.byte);
        EXPECT_EQ(buffer[1], 0xEE) << "only byte 0 is written after a control byte";
    }
}

TEST_F(PortTest, SilenceEndsAfterMoreThanTwoAndAtMostThreeSeconds) {
    ASSERT_TRUE(port.open_port());
    // A timeout counted in whole seconds varies by up to a second with the point where it starts,
    // so the waits begin on a second, just after it, halfway and just before the next.
    for (int start_fraction : {0, 1, 500000, 999999}) {
        // Move the clock to a chosen point within a second.
        int64_t second_start = (now() / SECOND + 1) * SECOND;
        // Starting from the next full second keeps the clock from running backwards.
        link.now_us = second_start + start_fraction;
        int64_t before = now();
        EXPECT_EQ(port.receive_char(), -1);
        int64_t waited = now() - before;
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
    ASSERT_TRUE(port.open_port());
    Bytes partial(41, 0x42);
    partial[0] = DATA;
    link.inject(partial, now() + 10000);
    // The window is measured from here and not from the start of the call; the 41 bytes received
    // do not count as a packet.
    int64_t last_byte = now() + 10000;
    Bytes buffer(PACKET_SIZE);
    EXPECT_EQ(port.receive_packet(buffer.data()), -1);
    EXPECT_GT(now() - last_byte, 2 * SECOND - 1000);
    EXPECT_LE(now() - last_byte, 3 * SECOND + 1000);
}

TEST_F(PortTest, PacketInPiecesWithGapsWithinTheWindow) {
    ASSERT_TRUE(port.open_port());
    Bytes p = packet(0x11);
    // Pieces of ten bytes come 1.5 s apart, under the two-second minimum of the window. The piece
    // at offset 60 arrives after 9 s, so the packet succeeds only if new bytes restart the window.
    for (size_t at = 0; at < p.size(); at += 10)
        link.inject(Bytes(p.begin() + at, p.begin() + std::min(p.size(), at + 10)),
                    now() + static_cast<int64_t>(at / 10) * 1500000);
    Bytes buffer(PACKET_SIZE);
    EXPECT_EQ(port.receive_packet(buffer.data()), DATA);
    EXPECT_EQ(buffer, p);
}

TEST_F(PortTest, PacketsBackToBackComeOutOneAtATime) {
    ASSERT_TRUE(port.open_port());
    Bytes first = packet(0x01), second = packet(0x02);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    link.inject(both, now());
    Bytes buffer(PACKET_SIZE);
    EXPECT_EQ(port.receive_packet(buffer.data()), DATA);
    EXPECT_EQ(buffer, first);
    EXPECT_EQ(port.receive_packet(buffer.data()), DATA);
    EXPECT_EQ(buffer, second);
    // Silence here shows that the two reads used up exactly the bytes injected.
    EXPECT_EQ(port.receive_char(), -1);
}

TEST_F(PortTest, SendsWholePacketsAndSingleBytes) {
    emu::Scenario s = emu::default_scenario();
    // Makes the second write one byte short, which send_packet must report through its count
    // instead of the full size.
    s.short_writes = {2};
    emu::play(std::move(s));
    link.keep_events = true;
    ASSERT_TRUE(port.open_port());
    Bytes p = packet(0x00);
    EXPECT_EQ(port.send_packet(p.data()), PACKET_SIZE);
    EXPECT_EQ(port.send_packet(p.data()), PACKET_SIZE - 1);
    EXPECT_TRUE(port.send_char(ACK));
    std::vector<Bytes> sent;
    for (const emu::Event& e : link.events)
        if (e.kind == 'H') sent.push_back(e.bytes);
    // The short write is logged too, so the ACK is the third entry. The check is fatal because the
    // entries are indexed next.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], p);
    EXPECT_EQ(sent[2], Bytes{ACK});
}

} // namespace
