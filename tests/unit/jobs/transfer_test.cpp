// The start exchanges every transfer shares: ten tries, and what ends them early.
#include "jobs/Transfer.h"

#include "results/Result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

namespace {

// Answers the start packets from a script, one answer per receive.
class ScriptedPort : public AbstractPort {
public:
    // Which answers mean something depends on the call. receive_char() knows ack, nak and end and
    // gives -1 for the rest; receive_packet() knows silence and end and builds a packet for the
    // rest.
    enum Answer { good, damaged, wrong_type, silence, end, ack, nak };
    std::deque<Answer> script;
    int sent = 0;
    bool send_fails = false;

    bool open_port() override { return true; }
    bool close_port() override { return true; }
    bool isOpen() override { return true; }
    bool send_char(unsigned char) override { return true; }
    int send_packet(unsigned char*) override {
        // Counted before the result is chosen, so a send that fails is still an attempt:
        // "read_send_fails" expects 1.
        sent++;
        return send_fails ? 0 : PACKET_SIZE;
    }
    int receive_char() override {
        switch (next()) {
        case ack: return ACK;
        case nak: return NAK;
        case end: return END;
        default: return -1;
        }
    }
    int receive_packet(unsigned char* packet) override {
        Answer a = next();
        if (a == silence) return -1;
        if (a == end) return END;
        unsigned char data[SLICE_SIZE] = {};
        // The packet is built whole with an empty payload, so wrong_type differs from a good
        // answer in its type alone.
        Logic::fill_data_packet(packet, data, a == wrong_type ? PKT_LAST_DATA : PKT_DATA, 0, 0);
        // One bit is flipped after the packet was built, so its content no longer fits the rest.
        // The return value is still DATA, which leaves the damage to be found in the packet
        // itself.
        if (a == damaged) packet[71] ^= 1;
        return DATA;
    }

private:
    Answer next() {
        // A script that has run out answers with silence, so an exchange that asks too often gets
        // a result to report instead of reading an empty queue.
        if (script.empty()) return silence;
        Answer a = script.front();
        script.pop_front();
        return a;
    }
};

using A = ScriptedPort::Answer;

// Gives n times a, followed by then: repeat(9, A::damaged, {A::good}) is ten answers with the good
// one last.
std::deque<A> repeat(int n, A a, std::deque<A> then = {}) {
    std::deque<A> s(n, a);
    s.insert(s.end(), then.begin(), then.end());
    return s;
}

struct StartCase {
    const char* name;
    bool write; // start_write, else start_read
    std::deque<A> script;
    bool send_fails;
    int result;
    int packets_sent;
};

class StartExchange : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartExchange, ResultAndPacketsSent) {
    const StartCase& c = GetParam();
    ScriptedPort port;
    port.script = c.script;
    port.send_fails = c.send_fails;
    // The same read operation serves the write cases too, since the scripted port never looks at
    // the packet it is given.
    config_t config{OP_READ_ROM, 0, 0, 3, 64};
    unsigned char packet[PACKET_SIZE];
    int result = c.write ? transfer::start_write(&port, config)
                         : transfer::start_read(&port, config, packet);
    EXPECT_EQ(result, c.result);
    // The count separates cases with equal results: silence and ten damaged packets both end in
    // RES_TIMEOUT, the first after 1 packet and the second after 10.
    EXPECT_EQ(port.sent, c.packets_sent);
}

// The limit is tested from both sides. Nine bad answers and a good one succeed on the tenth
// packet; after ten bad ones the good answer is still in the script, and reaching it would turn
// the timeout into a success. "write_end" and "write_silence" begin with a nak to show that a
// retry can be cut short as well.
INSTANTIATE_TEST_SUITE_P(
    Starts, StartExchange,
    ::testing::Values(StartCase{"read_first_data", false, {A::good}, false, RES_SUCCESS, 1},
                      StartCase{"read_end", false, {A::end}, false, RES_CANCELED, 1},
                      StartCase{"read_silence", false, {A::silence}, false, RES_TIMEOUT, 1},
                      StartCase{"read_send_fails", false, {A::good}, true, RES_SEND, 1},
                      StartCase{"read_ninth_retry_wins", false, repeat(9, A::damaged, {A::good}),
                                false, RES_SUCCESS, 10},
                      StartCase{"read_ten_damaged", false, repeat(10, A::damaged, {A::good}), false,
                                RES_TIMEOUT, 10},
                      StartCase{"read_last_data_is_no_start", false, repeat(10, A::wrong_type),
                                false, RES_TIMEOUT, 10},
                      StartCase{"write_ack", true, {A::ack}, false, RES_SUCCESS, 1},
                      StartCase{"write_end", true, {A::nak, A::end}, false, RES_CANCELED, 2},
                      StartCase{"write_silence", true, {A::nak, A::silence}, false, RES_TIMEOUT, 2},
                      StartCase{"write_send_fails", true, {A::ack}, true, RES_SEND, 1},
                      StartCase{"write_ten_naks", true, repeat(10, A::nak, {A::ack}), false,
                                RES_TIMEOUT, 10},
                      StartCase{"write_ninth_retry_wins", true, repeat(9, A::nak, {A::ack}), false,
                                RES_SUCCESS, 10}),
    [](const ::testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

} // namespace
