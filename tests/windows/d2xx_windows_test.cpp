// The Windows platform layer against the emulator built as ftd2xx.dll, under
// Wine: the port opens and configures the chip as on Linux, the status
// exchange and a short read go through, the wire trace matches what the
// device saw, the driver's list becomes the survey, --device picks by serial
// and by index; and without ftd2xx.dll (NoDriver, run from a folder without
// it, in the folder that has it: the working directory is never searched)
// every call fails cleanly and the diagnosis says so.
#include "platform/api/diagnosis.h"
#include "platform/api/ftd2xx.h"
#include "platform/api/readers.h"
#include "platform/api/trace.h"
#include "platform/windows/d2xx_library.h"
#include "protocol/Logic.h"
#include "protocol/USBPort.h"
#include "results/Result.h"
#include "settings/Settings.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Stays null: the tests here make their choices through the static members of Settings, not
// through this pointer.
Settings* settings = nullptr;

// As the layer declares it, until the shared header does.
FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled, UCHAR error_char,
                      UCHAR error_enabled);

namespace {

// One transcript or trace line, times left out.
struct Line {
    // 'C' for a call, 'H' for bytes from the host, 'D' for bytes from the device, '?' for a row
    // without a second word.
    char kind;
    std::string text;           // C lines
    std::vector<uint8_t> bytes; // H and D lines
};

// Splits each row at white space into a time, a kind and the rest. A row "120 C FT_Open 0" gives
// kind 'C' and text "FT_Open 0"; "130 D AA 01" gives kind 'D' and two bytes. A file that cannot be
// opened gives an empty list, not an error, so callers check for that themselves.
std::vector<Line> read_lines(const std::string& path) {
    std::vector<Line> lines;
    std::ifstream in(path);
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream words(row);
        std::string time, kind, word;
        words >> time >> kind;
        // A blank row becomes '?', which neither calls() nor stream() picks up when asked for 'C',
        // 'H' or 'D'.
        Line l{kind.empty() ? '?' : kind[0], "", {}};
        while (words >> word) {
            if (l.kind == 'C')
                l.text += (l.text.empty() ? "" : " ") + word;
            else
                l.bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        }
        lines.push_back(l);
    }
    return lines;
}

std::vector<std::string> calls(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines)
        if (l.kind == 'C') out.push_back(l.text);
    return out;
}

// Every byte one way, however the lines cut them.
std::vector<uint8_t> stream(const std::vector<Line>& lines, char kind) {
    std::vector<uint8_t> out;
    for (const Line& l : lines)
        if (l.kind == kind) out.insert(out.end(), l.bytes.begin(), l.bytes.end());
    return out;
}

const char* const kTranscript = "windows-transcript.txt";

// Starts the emulator in the DLL on `scenario`, and the run's choices afresh.
void play(const std::string& scenario) {
    using Play = bool (*)(const char*, const char*);
    auto start = reinterpret_cast<Play>(d2xx::symbol("kelv_emu_play"));
    ASSERT_NE(start, nullptr) << "ftd2xx.dll is not the emulator's";
    ASSERT_TRUE(start(scenario.c_str(), kTranscript));
}

// The busy reader sits in the middle, so indexes 0 and 2 can be opened, 1 is refused and 3 is past
// the end.
const char* const kThreeReaders = "reader AAA1 yes\nreader BBB2 busy\nreader CCC3 yes\n";

TEST(Port, OpensWithTheLinuxConfigurationAndTracesWhatTheDeviceSaw) {
    play("version 01 23\nmanufacturer BF\nchip B7\nheader 134 4B 45 4C 56\n");
    {
        std::FILE* trace = std::fopen("windows-trace.txt", "w");
        ASSERT_NE(trace, nullptr);
        start_wire_trace(trace);
    }
    USBPort port;
    status_t status{};
    ASSERT_EQ(Logic::read_status(&port, 'A', 'B', 'C', &status), RES_SUCCESS);
    EXPECT_EQ(status.version[0], 0);
    EXPECT_EQ(status.version[1], 1);
    EXPECT_EQ(status.version[2], 2);
    EXPECT_EQ(status.version[3], 3);
    EXPECT_EQ(status.manufacturer_id, 0xBF);
    EXPECT_EQ(status.chip_id, 0xB7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(status.header), 4), "KELV");

    std::vector<Line> device = read_lines(kTranscript);
    std::vector<Line> traced = read_lines("windows-trace.txt");
    ASSERT_FALSE(traced.empty());
    // The trace names the driver's version first; the rest is the device's view.
    EXPECT_EQ(traced.front().text, "ftd2xx.dll 3.02.15");
    traced.erase(traced.begin());
    EXPECT_EQ(calls(traced), calls(device));
    EXPECT_EQ(calls(device).front(), "FT_Open 0");
    EXPECT_EQ(calls(device).back(), "FT_Close");
    EXPECT_EQ(stream(traced, 'H'), stream(device, 'H'));
    EXPECT_EQ(stream(traced, 'D'), stream(device, 'D'));
    EXPECT_EQ(stream(device, 'H').size(), static_cast<size_t>(PACKET_SIZE));
    EXPECT_EQ(stream(device, 'D').size(), static_cast<size_t>(PACKET_SIZE));
}

TEST(Port, ReadsOneBankOfSaveRam) {
    std::vector<uint8_t> ram(8 * 1024);
    for (size_t i = 0; i < ram.size(); i++)
        ram[i] = static_cast<uint8_t>(i * 7 + i / 256);
    {
        std::ofstream out("windows-ram.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(ram.data()),
                  static_cast<std::streamsize>(ram.size()));
    }
    play("ram windows-ram.bin\n");
    USBPort port;
    ASSERT_TRUE(port.open_port());
    ASSERT_TRUE(Logic::send_start_packet(&port, config_t{OP_READ_RAM, 1, 0, 0, 1}));
    std::vector<uint8_t> got;
    unsigned char packet[PACKET_SIZE];
    for (int slice = 0; slice < 128; slice++) {
        ASSERT_EQ(port.receive_packet(packet), DATA) << "slice " << slice;
        int type = Logic::check_packet(packet);
        ASSERT_EQ(type, slice == 127 ? PKT_LAST_DATA : PKT_DATA) << "slice " << slice;
        EXPECT_EQ(packet[3], slice);
        got.insert(got.end(), packet + 6, packet + 6 + SLICE_SIZE);
        ASSERT_TRUE(port.send_char(ACK));
    }
    port.close_port();
    EXPECT_EQ(got, ram);
}

TEST(Port, PassesTheEventCharacterOn) {
    play("");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    EXPECT_EQ(FT_SetChars(handle, ACK, 1, 0, 0), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    // The closed handle is refused before it reaches the device: the transcript below holds a
    // single FT_SetChars. Its 170 is ACK, 0xAA, in decimal.
    EXPECT_EQ(FT_SetChars(handle, ACK, 1, 0, 0), FT_INVALID_HANDLE);
    std::vector<std::string> sent = calls(read_lines(kTranscript));
    EXPECT_EQ(sent, (std::vector<std::string>{"FT_Open 0", "FT_SetChars 170 1 0 0", "FT_Close"}));
}

// The driver answers a transfer on a pulled device with FT_IO_ERROR; the
// layer gives the port the one status for a device that is gone, and leaves
// a failure of a chip that is still there as it was.
struct GoneCase {
    std::string name;
    std::string scenario;
    FT_STATUS write; // what a status request's FT_Write gives
    FT_STATUS poll;  // and a queue poll after it
    bool port_gone;  // what the port makes of the same
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class Gone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(Gone, TheDriversIoErrorIsTheDeviceGoneOnlyWhenTheChipIsGone) {
    const GoneCase& c = GetParam();
    unsigned char packet[PACKET_SIZE] = {};
    packet[0] = DATA;
    packet[1] = PKT_STATUS;
    Logic::seal(packet);

    play(c.scenario);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    DWORD written = 0, queued = 0;
    EXPECT_EQ(FT_Write(handle, packet, PACKET_SIZE, &written), c.write);
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), c.poll);
    EXPECT_EQ(FT_Close(handle), FT_OK);

    play(c.scenario);
    USBPort port;
    ASSERT_TRUE(port.open_port());
    port.send_packet(packet);
    port.receive_packet(packet);
    port.close_port();
    EXPECT_EQ(port.gone(), c.port_gone);
}

INSTANTIATE_TEST_SUITE_P(Port, Gone,
                         ::testing::Values(GoneCase{"Pulled", "fault status unplug\n",
                                                    FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_FOUND, true},
                                           GoneCase{"ShortWriteOfAChipThatIsThere",
                                                    "short-write 1\n", FT_IO_ERROR, FT_OK, false}),
                         rows::ByName());

TEST(Readers, TheDriversListIsTheSurvey) {
    play(kThreeReaders);
    readers::Survey s = readers::survey();
    EXPECT_FALSE(s.driver_missing);
    ASSERT_EQ(s.readers.size(), 3u);
    const char* serials[] = {"AAA1", "", "CCC3"};
    readers::Access access[] = {readers::Access::yes, readers::Access::busy, readers::Access::yes};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const readers::Reader& r = s.readers[i];
        EXPECT_EQ(r.vendor, 0x0403);
        EXPECT_EQ(r.product, 0x6001);
        EXPECT_EQ(r.serial, serials[i]);
        // A device open elsewhere shows no strings, as with FTDI's driver.
        EXPECT_EQ(r.description, i == 1 ? "" : "FT232R USB UART");
        EXPECT_EQ(r.access, access[i]);
        // to_string gives decimal digits, which read the same as the hexadecimal location for
        // these three: 0x1001 to 0x1003.
        EXPECT_EQ(r.node, "USB location 0x" + std::to_string(1001 + i));
    }
}

struct Choice {
    const char* name;
    std::string serial; // else by index
    int index;
    bool opens;
    const char* call;     // what the layer asked the driver
    // Not compared in the rows that open; they hold no_device as a filler.
    readers::Cause cause; // when it did not open
};

class Device : public ::testing::TestWithParam<Choice> {};

TEST_P(Device, OpensTheChosenReader) {
    const Choice& c = GetParam();
    play(kThreeReaders);
    LinkOptions options;
    options.serial = c.serial;
    options.index = c.index;
    USBPort port(options);
    EXPECT_EQ(port.open_port(), c.opens);
    if (c.opens) {
        EXPECT_EQ(port.open_failure(), nullptr);
        port.close_port();
    } else {
        ASSERT_NE(port.open_failure(), nullptr);
        const readers::Survey& s = *port.open_failure();
        EXPECT_EQ(s.readers.size(), 3u);
        int target = c.serial.empty() ? c.index : readers::find_reader(s, c.serial);
        EXPECT_EQ(readers::diagnose(s, target, true).cause, c.cause);
    }
    std::vector<std::string> sent = calls(read_lines(kTranscript));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), c.call);
}

// An unknown serial number and an index of 3 among three readers both come out as gone, while
// index 1 is listed but held elsewhere.
INSTANTIATE_TEST_SUITE_P(
    BySerialAndIndex, Device,
    ::testing::Values(
        Choice{"Serial", "CCC3", 0, true, "FT_OpenEx CCC3", readers::Cause::no_device},
        Choice{"Index", "", 2, true, "FT_Open 2", readers::Cause::no_device},
        Choice{"UnknownSerial", "ZZZ9", 0, false, "FT_OpenEx ZZZ9", readers::Cause::gone},
        Choice{"BusyIndex", "", 1, false, "FT_Open 1", readers::Cause::busy},
        Choice{"IndexPastTheList", "", 3, false, "FT_Open 3", readers::Cause::gone}),
    rows::ByName());

TEST(NoDriver, EveryCallFailsAndTheDiagnosisSaysWhy) {
    ASSERT_FALSE(d2xx::available());
    {
        std::FILE* trace = std::fopen("windows-trace.txt", "w");
        ASSERT_NE(trace, nullptr);
        start_wire_trace(trace);
    }
    FT_HANDLE handle = &handle;
    EXPECT_EQ(FT_Open(0, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);
    char serial[] = "AAA1";
    EXPECT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_FOUND);
    DWORD n = 7;
    EXPECT_EQ(FT_GetQueueStatus(&handle, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FT_Close(&handle), FT_INVALID_HANDLE);

    USBPort port;
    EXPECT_FALSE(port.open_port());
    ASSERT_NE(port.open_failure(), nullptr);
    const readers::Survey& s = *port.open_failure();
    EXPECT_TRUE(s.driver_missing);
    EXPECT_TRUE(s.readers.empty());
    EXPECT_EQ(readers::diagnose(s, 0, false).cause, readers::Cause::no_driver);

    std::vector<std::string> traced = calls(read_lines("windows-trace.txt"));
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.front(), "FT_Open 0");
}

} // namespace
