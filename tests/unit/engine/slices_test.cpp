// The slice loops of the reads and writes, through the engine's connection,
// over a scripted device: retries, NAKs, repeats, late answers, the cancel
// mark and the bank boundaries.
#include "ScriptedDevice.h"
#include "engine/Session.h"
#include "files/MemoryImage.h"
#include "results/Result.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using scripted::Turn;

// Cancels the token once `at` steps have been told.
class CancelAt : public engine::Observer {
public:
    CancelAt(engine::CancelToken& t, long long n) : token(t), at(n) {}
    void progress(const engine::Progress& p) override {
        if (at > 0 && p.step.count >= at) token.cancel();
    }

private:
    engine::CancelToken& token;
    long long at;
};

struct ReadRow {
    const char* name;
    bool rom; // else a save
    int kb;   // the plan's size
    // The device's turns, from the whole read of the plan's size.
    std::function<void(std::deque<Turn>&)> script;
    long long cancel_at; // 0: never
    int code;
    size_t kept;        // bytes the sink got
    int naks;           // NAKs the host sent
    bool ends_with_end; // the host's last control byte is END
};

// Slice `s` of the whole read, counted over all banks.
Turn& at(std::deque<Turn>& t, int s) { return t[static_cast<size_t>(s)]; }

std::deque<Turn> with_inserted(std::deque<Turn> t, int before, int n, Turn what) {
    t.insert(t.begin() + before, static_cast<size_t>(n), what);
    return t;
}

class ReadLoop : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadLoop, EndsAsTheDeviceAndTheCancelSay) {
    const ReadRow& r = GetParam();
    auto device = std::make_unique<scripted::Device>();
    scripted::Device& d = *device;
    d.seed = 7;
    d.bank_slices = r.rom ? ROM_SLICES : RAM_SLICES;
    int bank_bytes = r.rom ? ROM_BANK_SIZE : RAM_BANK_SIZE;
    int banks = r.kb * 1024 < bank_bytes ? 1 : r.kb * 1024 / bank_bytes;
    d.turns = scripted::whole(banks, d.bank_slices);
    if (r.script) r.script(d.turns);
    // The start packet's first answer is the first data packet.
    engine::Connection c = engine::Connection::over(std::move(device));
    engine::CancelToken token;
    CancelAt observer(token, r.cancel_at);
    MemoryImage sink;
    engine::ReadPlan plan{{}, r.kb};
    int code = r.rom ? c.read_rom(plan, sink.open(), observer, token)
                     : c.read_ram(plan, sink.open(), observer, token);
    EXPECT_EQ(code, r.code);
    std::vector<uint8_t> want = scripted::image(r.kept, 7);
    EXPECT_TRUE(sink.data() == want) << "kept " << sink.data().size() << " bytes";
    EXPECT_EQ(d.count(NAK), r.naks);
    ASSERT_FALSE(d.chars.empty());
    EXPECT_EQ(d.chars.back() == END, r.ends_with_end);
    EXPECT_FALSE(d.open) << "the port is closed at the end";
}

const int ROM32 = 2 * ROM_SLICES; // slices of a 32 KB read

INSTANTIATE_TEST_SUITE_P(
    Slices, ReadLoop,
    ::testing::Values(
        ReadRow{"Whole", true, 32, nullptr, 0, RES_SUCCESS, 32768, 0, false},
        ReadRow{"ADamagedPacketGetsANak", true, 32,
                [](std::deque<Turn>& turns) {
                    turns = with_inserted(turns, 5, 1, {Turn::damaged, 0, 5});
                },
                0, RES_SUCCESS, 32768, 1, false},
        ReadRow{"NineDamagedInARowAreStillRetried", true, 32,
                [](std::deque<Turn>& turns) {
                    turns = with_inserted(turns, 5, 9, {Turn::damaged, 0, 5});
                },
                0, RES_SUCCESS, 32768, 9, false},
        ReadRow{"TheTenthDamagedEndsTheRead", true, 32,
                [](std::deque<Turn>& turns) {
                    turns = with_inserted(turns, 5, 10, {Turn::damaged, 0, 5});
                },
                0, RES_CANCELED, 0, 9, true},
        // The device sends a slice again when it missed the ACK: it is
        // acknowledged again and kept once.
        ReadRow{"ARepeatAfterALostAckIsKeptOnce", true, 32,
                [](std::deque<Turn>& turns) {
                    turns = with_inserted(turns, 6, 1, {Turn::data, 0, 5});
                },
                0, RES_SUCCESS, 32768, 0, false},
        ReadRow{"TenRepeatsEndTheRead", true, 32,
                [](std::deque<Turn>& turns) {
                    turns = with_inserted(turns, 6, 10, {Turn::data, 0, 5});
                },
                0, RES_CANCELED, 0, 0, true},
        ReadRow{"ASliceOutOfTurnEndsTheRead", true, 32,
                [](std::deque<Turn>& turns) { turns.erase(turns.begin() + 5); }, 0, RES_CANCELED, 0,
                0, true},
        // At the boundary the slice number starts again; only the bank tells
        // bank 1's first slice from bank 0's.
        ReadRow{"TheFirstSliceOfANewBankMustNameThatBank", true, 32,
                [](std::deque<Turn>& turns) { at(turns, ROM_SLICES).bank = 0; }, 0, RES_CANCELED,
                16384, 0, true},
        ReadRow{"ALastPacketBeforeTheEndKeepsTheWholeBanks", true, 32,
                [](std::deque<Turn>& turns) { at(turns, 300).kind = Turn::last_data; }, 0,
                RES_CANCELED, 16384, 0, false},
        ReadRow{"EndFromTheDevice", true, 32,
                [](std::deque<Turn>& turns) { at(turns, 300).kind = Turn::end; }, 0, RES_CANCELED,
                16384, 0, false},
        ReadRow{"SilenceIsATimeout", true, 32,
                [](std::deque<Turn>& turns) { at(turns, 100).kind = Turn::silence; }, 0,
                RES_TIMEOUT, 0, 0, false},
        ReadRow{"TheCancelMarkStopsTheDeviceWithEnd", true, 32, nullptr, 100, RES_CANCELED, 0, 0,
                true},
        ReadRow{"TheCancelMarkInTheSecondBankKeepsTheFirst", true, 32, nullptr, ROM_SLICES + 10,
                RES_CANCELED, 16384, 0, true},
        ReadRow{"ASaveOfFourBanks", false, 32, nullptr, 0, RES_SUCCESS, 32768, 0, false},
        // A 2 KB save is the start of one bank: the device is stopped after it.
        ReadRow{"A2KBSaveStopsTheDeviceAfterItsSlices", false, 2, nullptr, 0, RES_SUCCESS, 2048, 0,
                true}),
    [](const auto& row) { return std::string(row.param.name); });

struct WriteRow {
    const char* name;
    bool rom;
    int kb;
    // The device's answer to a data packet of bank `b`, slice `s`, sent for
    // the `n`th time (0 first); the start packet always gets ACK.
    std::function<int(int b, int s, int n)> answer;
    long long cancel_at; // 0: never
    int code;
    int sends; // how often the slice (bank, slice) was sent
    int bank, slice;
    int end_bank, end_slice; // the last packet sent
    bool ended_as_last;      // and it is marked as the last
};

class WriteLoop : public ::testing::TestWithParam<WriteRow> {};

TEST_P(WriteLoop, EndsAsTheDeviceAndTheCancelSay) {
    const WriteRow& r = GetParam();
    auto device = std::make_unique<scripted::Device>();
    scripted::Device& d = *device;
    d.answer = [&r](const scripted::Packet& p, int repeats) {
        if (p[1] == PKT_CONFIG) return int(ACK);
        return r.answer ? r.answer(p[4] * 256 + p[5], p[3], repeats) : int(ACK);
    };
    std::vector<uint8_t> image = scripted::image(static_cast<size_t>(r.kb) * 1024, 3);
    engine::Connection c = engine::Connection::over(std::move(device));
    engine::CancelToken token;
    CancelAt observer(token, r.cancel_at);
    int code =
        r.rom ? c.write_rom({}, image, observer, token) : c.write_ram({}, image, observer, token);
    EXPECT_EQ(code, r.code);
    int sends = 0;
    for (const scripted::Packet& p : d.sent)
        if (p[1] != PKT_CONFIG && p[4] * 256 + p[5] == r.bank && p[3] == r.slice) sends++;
    EXPECT_EQ(sends, r.sends);
    ASSERT_FALSE(d.sent.empty());
    const scripted::Packet& last = d.sent.back();
    EXPECT_EQ(last[4] * 256 + last[5], r.end_bank);
    EXPECT_EQ(last[3], r.end_slice);
    EXPECT_EQ(last[1] == PKT_LAST_DATA, r.ended_as_last);
    // Whatever was sent is the image's, slice for slice.
    int bank_slices = r.rom ? ROM_SLICES : RAM_SLICES;
    for (const scripted::Packet& p : d.sent) {
        if (p[1] == PKT_CONFIG) continue;
        size_t off = (static_cast<size_t>(p[4] * 256 + p[5]) * bank_slices + p[3]) * SLICE_SIZE;
        ASSERT_LE(off + SLICE_SIZE, image.size());
        EXPECT_TRUE(std::equal(p.begin() + 6, p.begin() + 6 + SLICE_SIZE, image.begin() + off))
            << "bank " << p[4] * 256 + p[5] << " slice " << int(p[3]);
    }
    EXPECT_FALSE(d.open);
}

INSTANTIATE_TEST_SUITE_P(
    Slices, WriteLoop,
    ::testing::Values(WriteRow{"WholeSave", false, 32, nullptr, 0, RES_SUCCESS, 1, 3,
                               RAM_SLICES - 1, 3, RAM_SLICES - 1, true},
                      WriteRow{"WholeRom", true, 32, nullptr, 0, RES_SUCCESS, 1, 1, ROM_SLICES - 1,
                               1, ROM_SLICES - 1, true},
                      // A late ACK: nine refusals, then the device takes the slice.
                      WriteRow{
                          "NineNaksThenAnAck", false, 8,
                          [](int, int s, int n) { return s == 3 && n < 9 ? int(NAK) : int(ACK); },
                          0, RES_SUCCESS, 10, 0, 3, 0, RAM_SLICES - 1, true},
                      WriteRow{"TheTenthNakEndsTheWrite", false, 8,
                               [](int, int s, int) { return s == 3 ? int(NAK) : int(ACK); }, 0,
                               RES_CANCELED, 10, 0, 3, 0, 3, false},
                      WriteRow{"SilenceIsATimeout", false, 8,
                               [](int, int s, int) { return s == 3 ? -1 : int(ACK); }, 0,
                               RES_TIMEOUT, 1, 0, 3, 0, 3, false},
                      WriteRow{"EndFromTheDevice", false, 8,
                               [](int, int s, int) { return s == 3 ? int(END) : int(ACK); }, 0,
                               RES_CANCELED, 1, 0, 3, 0, 3, false},
                      // The refusals of a bank's last slice count on into the next bank.
                      WriteRow{"RefusalsCarryOverTheBankBoundary", true, 32,
                               [](int b, int s, int n) {
                                   bool refused = (b == 0 && s == ROM_SLICES - 1 && n < 5) ||
                                                  (b == 1 && s == 0 && n < 5);
                                   return refused ? int(NAK) : int(ACK);
                               },
                               0, RES_CANCELED, 5, 1, 0, 1, 0, false},
                      WriteRow{"FewerRefusalsOverTheBoundaryGoOn", true, 32,
                               [](int b, int s, int n) {
                                   bool refused = (b == 0 && s == ROM_SLICES - 1 && n < 5) ||
                                                  (b == 1 && s == 0 && n < 4);
                                   return refused ? int(NAK) : int(ACK);
                               },
                               0, RES_SUCCESS, 5, 1, 0, 1, ROM_SLICES - 1, true},
                      // A cancel marks the slice in hand as the last; its ACK ends the write,
                      // and nothing after it is sent.
                      WriteRow{"TheCancelMarkEndsWithTheSliceInHand", false, 8, nullptr, 10,
                               RES_CANCELED, 1, 0, 9, 0, 9, true},
                      WriteRow{"A2KBSaveIsOneMarkedRun", false, 2, nullptr, 0, RES_SUCCESS, 1, 0,
                               RAM_2K_SLICES - 1, 0, RAM_2K_SLICES - 1, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A front end that gives up between the open and the transfer (its output
// file could not be made) still gives the reader back.
TEST(Connection, GivenUpBeforeItsTransferClosesThePort) {
    bool closed = false;
    {
        auto device = std::make_unique<scripted::Device>();
        device->closed = &closed;
        engine::Connection c = engine::Connection::over(std::move(device));
        engine::Connection moved = std::move(c);
        EXPECT_FALSE(closed);
    }
    EXPECT_TRUE(closed);
}

} // namespace
