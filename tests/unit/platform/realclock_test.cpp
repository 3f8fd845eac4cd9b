// The receive window on the real whole-second clock, over a chip that never
// answers, still there or gone. This is the one port test that takes real seconds.
#include "protocol/Logic.h"
#include "protocol/USBPort.h"

#include <gtest/gtest.h>

#include <chrono>

static int dummy_device;

FT_STATUS FT_Open(int, FT_HANDLE* handle) {
    *handle = &dummy_device;
    return FT_OK;
}
FT_STATUS FT_OpenEx(void*, DWORD, FT_HANDLE*) { return FT_DEVICE_NOT_FOUND; }
readers::Survey readers::survey() { return {}; }
FT_STATUS FT_Close(FT_HANDLE) { return FT_OK; }
FT_STATUS FT_SetBaudRate(FT_HANDLE, ULONG) { return FT_OK; }
FT_STATUS FT_SetLatencyTimer(FT_HANDLE, UCHAR) { return FT_OK; }
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE, UCHAR, UCHAR, UCHAR) { return FT_OK; }
FT_STATUS FT_SetTimeouts(FT_HANDLE, ULONG, ULONG) { return FT_OK; }
FT_STATUS FT_SetChars(FT_HANDLE, UCHAR, UCHAR, UCHAR, UCHAR) { return FT_OK; }
FT_STATUS FT_Write(FT_HANDLE, void*, DWORD bytes, DWORD* written) {
    *written = bytes;
    return FT_OK;
}
FT_STATUS FT_GetQueueStatus(FT_HANDLE, DWORD* queued) {
    *queued = 0;
    return FT_OK;
}
FT_STATUS FT_Read(FT_HANDLE, void*, DWORD, DWORD* read) {
    *read = 0;
    return FT_OK;
}
// Whether the silent chip is still on the bus when the port asks.
FT_STATUS modem_answer = FT_OK;
FT_STATUS FT_GetModemStatus(FT_HANDLE, ULONG* status) {
    *status = 0;
    return modem_answer;
}

TEST(RealClock, SilenceEndsAfterMoreThanTwoAndAtMostThreeSeconds) {
    USBPort port;
    ASSERT_TRUE(port.open_port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.receive_char(), -1);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 2.0 - 0.01); // the clock's whole seconds may not line up with ours
    EXPECT_LT(waited, 3.0 + 0.5);
    port.close_port();
    EXPECT_FALSE(port.gone());
}

// Reads that only time out tell nothing; the chip that no longer answers
// after the window does, and every later call fails at once.
TEST(RealClock, SilenceFromAChipThatIsGoneEndsAsGoneAndTheNextWaitAtOnce) {
    modem_answer = FT_DEVICE_NOT_FOUND;
    USBPort port;
    ASSERT_TRUE(port.open_port());
    EXPECT_EQ(port.receive_char(), -1);
    EXPECT_TRUE(port.gone());
    auto start = std::chrono::steady_clock::now();
    unsigned char packet[PACKET_SIZE];
    EXPECT_EQ(port.receive_packet(packet), -1);
    EXPECT_FALSE(port.send_char(ACK));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 0.5);
    port.close_port();
    EXPECT_TRUE(port.gone());
    modem_answer = FT_OK;
}
