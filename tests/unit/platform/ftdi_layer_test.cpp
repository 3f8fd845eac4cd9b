// The libftdi layer without an FTDI device (or without USB at all): opening
// fails cleanly, and no call trusts a handle the layer did not hand out.

#include "platform/api/ftd2xx.h"
#include "platform/api/readers.h"
#include "platform/api/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class FtdiLayerWithoutDevice : public ::testing::Test {
protected:
    void SetUp() override {
        FT_HANDLE h = nullptr;
        if (FT_Open(0, &h) == FT_OK) {
            FT_Close(h);
            GTEST_SKIP() << "an FTDI device is attached";
        }
    }
};

TEST_F(FtdiLayerWithoutDevice, OpenFailsAndLeavesNoHandle) {
    for (int device : {0, 1, 7, -1}) {
        SCOPED_TRACE(device);
        int stale = 0;
        FT_HANDLE h = &stale; // whatever was there before must not survive
        EXPECT_NE(FT_Open(device, &h), FT_OK);
        EXPECT_EQ(h, nullptr);
    }
}

// The layer writes the trace into the stream the front end opened for
// appending, after whatever the file held.
TEST(FtdiLayer, TraceGoesAfterWhatTheFileHeld) {
    char path[] = "/tmp/kelv-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "an earlier trace\n", 17), 17);
    close(fd);
    std::FILE* file = std::fopen(path, "a");
    ASSERT_NE(file, nullptr);
    start_wire_trace(file);
    FT_HANDLE h = nullptr;
    FT_Open(5, &h);
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    unlink(path);
    EXPECT_TRUE(std::regex_match(text.str(), std::regex("an earlier trace\n[0-9]+ C FT_Open 5\n")))
        << text.str();
}

TEST(FtdiLayer, OpenWithoutPlaceForHandleFails) { EXPECT_NE(FT_Open(0, nullptr), FT_OK); }

TEST_F(FtdiLayerWithoutDevice, RepeatedOpensGiveTheSameCleanFailure) {
    // Each attempt builds and tears down a libusb context; a double free or
    // a context left half set up shows as a crash or a changed answer.
    FT_HANDLE h = nullptr;
    const FT_STATUS first = FT_Open(0, &h);
    ASSERT_NE(first, FT_OK);
    for (int i = 0; i < 20; ++i) {
        FT_HANDLE again = nullptr;
        EXPECT_EQ(FT_Open(0, &again), first);
        EXPECT_EQ(again, nullptr);
    }
}

// Every call, on a handle the layer never handed out. Out-counts are preset
// to garbage: callers use the count alone, so it must read 0 on failure.
struct HandleCase {
    std::string name;
    FT_HANDLE handle;
};

void expect_all_calls_rejected(FT_HANDLE h) {
    unsigned char buf[72] = {};
    DWORD count = 0xDEADBEEF;

    EXPECT_EQ(FT_SetBaudRate(h, 125000), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE),
              FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetTimeouts(h, 5000, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetChars(h, 0xAA, 1, 0, 0), FT_INVALID_HANDLE);

    EXPECT_EQ(FT_Write(h, buf, sizeof buf, &count), FT_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);

    count = 0xDEADBEEF;
    EXPECT_EQ(FT_GetQueueStatus(h, &count), FT_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);

    count = 0xDEADBEEF;
    EXPECT_EQ(FT_Read(h, buf, sizeof buf, &count), FT_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(FT_Write(h, buf, sizeof buf, nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_GetQueueStatus(h, nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Read(h, buf, sizeof buf, nullptr), FT_INVALID_HANDLE);

    EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
}

TEST(FtdiLayer, CallsOnForeignHandlesAreRejected) {
    // A pointer to memory that is not a handle: the layer must not read it.
    unsigned char not_a_handle[256];
    for (auto& b : not_a_handle)
        b = 0xA5;

    const std::vector<HandleCase> cases = {
        {"null", nullptr},
        {"foreign", not_a_handle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_all_calls_rejected(c.handle);
    }
}

// A container or a virtual machine without passthrough shows no root hub in
// sysfs and has no usbfs; the survey says there is no bus rather than an
// empty one, so the diagnosis does not send the user to the cable.
TEST(FtdiLayer, SurveySaysWhetherTheMachineHasAUsbBus) {
    bool root_hub = false;
    if (DIR* dir = opendir("/sys/bus/usb/devices")) {
        while (dirent* e = readdir(dir))
            root_hub = root_hub || std::strncmp(e->d_name, "usb", 3) == 0;
        closedir(dir);
    }
    readers::Survey s = readers::survey();
    if (root_hub) {
        EXPECT_TRUE(s.usb_bus);
    } else if (access("/dev/bus/usb", F_OK) != 0) {
        EXPECT_FALSE(s.usb_bus);
        EXPECT_TRUE(s.readers.empty());
    } else {
        GTEST_SKIP() << "usbfs without root hubs in sysfs";
    }
}

} // namespace
