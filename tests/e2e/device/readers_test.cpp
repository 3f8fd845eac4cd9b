// The readers on the bus as whole runs over the simulated one: the screen
// after ">Error opening COM port." for each cause, --list, --device, and the
// wire trace.
#include "Device.h"
#include "support/harness.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Stands before the diagnosis whenever the port could not be opened. A --device choice that
// matches no reader gets a line of its own instead, starting with ">No reader".
const std::string kError = ">Error opening COM port.\n";

// An empty scenario gives the default bus, a single reader with the serial KELV0001 that opens.
// Tests that need files in the run's directory or another program fill in a harness::Case
// themselves.
harness::Run kelv(std::vector<std::string> args, const std::string& scenario = "",
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    harness::Case c;
    c.args = std::move(args);
    c.scenario = scenario;
    c.env = std::move(env);
    return harness::run(c);
}

struct ScreenCase {
    const char* name;
    // Describes the bus line by line; holder and reader-node lines belong to the reader named
    // before them.
    std::string scenario;
    std::vector<std::string> args;
    // The full text up to the end of the output, as the test compares for equality: a further line
    // of advice fails the case.
    std::string screen; // what follows the error line
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

// The cases run under the suite name Causes/OpenFailure, so the plain TEST(OpenFailure, ...)
// further down is a suite of its own and does not clash with this fixture.
class OpenFailure : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(OpenFailure, ErrorLineThenTheDiagnosisNothingSent) {
    const ScreenCase& c = GetParam();
    harness::Run r = kelv(c.args, c.scenario);
    EXPECT_EQ(r.out, harness::banner() + kError + c.screen);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // Checks what was sent and not whether the wire is empty: in FreeYetSettingsRefused the call
    // that fails, FT_SetBaudRate, needs a reader that is already open.
    EXPECT_TRUE(r.host_packets().empty());
    EXPECT_TRUE(r.host_bytes().empty());
}

// Its first line is the general statement; NoUsbBusSaysSoInsteadOfAnEmptyBus cuts that line off
// and expects the rest after a line of its own.
const std::string kNoBus = harness::no_bus_text();

// Ends just before the serial number, so a case appends serial and access, as in kLine0 + "A1:
// yes\n". The address is also the last part of the node's path: address 002 is
// /dev/bus/usb/001/002, and the second reader below has 003.
const std::string kLine0 = "0: bus 001 address 002, 0403:6001, FTDI, FT232R USB UART, serial ";
const std::string kLine1 = "1: bus 001 address 003, 0403:6001, FTDI, FT232R USB UART, serial ";
const std::string kApply = "  sudo udevadm control --reload-rules && sudo udevadm trigger\n";
// Windows without FTDI's driver, where the FT_* calls come from it.
const std::string kNoDriver =
    "The FTDI driver is not installed: kelv found no ftd2xx.dll.\n"
    "Plug the reader in while Windows Update is on, which installs it, or install FTDI's driver "
    "package from ftdichip.com.\n";

// The four permission cases differ in the facts the advice rests on. Node root:root 600 and no
// rule: install it. Rule installed, yet the group is still root: apply it. Group plugdev, the
// default here, without the user in it: join the group. In user-groups but not in session-groups:
// log in again. The modes are shown as ls does, so 600 is crw------- and 664 is crw-rw-r--. With
// more than one reader and no --device, the list of readers follows the diagnosis of the first;
// with --device, as in ChosenReaderBusy, it does not.
INSTANTIATE_TEST_SUITE_P(
    Causes, OpenFailure,
    ::testing::Values(
        ScreenCase{"NoDevice", "absent\n", {"--status"}, harness::no_device_text()},
        ScreenCase{"NoDriver", "no-driver\n", {"--read-ram", "save"}, kNoDriver},
        // No cable to check and maybe no lsusb: the machine has no USB at all.
        ScreenCase{"NoUsbBus", "no-usb-bus\n", {"--read-rom", "game"}, kNoBus},
        ScreenCase{"RootOnlyNode",
                   "reader A1 denied\nreader-node root root 600\n",
                   {"--status"},
                   "No permission to open the reader at /dev/bus/usb/001/002 (owner root, group "
                   "root, crw-------).\n"
                   "kelv's udev rule is not installed: copy packaging/udev/70-kelv.rules to "
                   "/etc/udev/rules.d/, then:\n" +
                       kApply},
        ScreenCase{"RuleInstalledNotApplied",
                   "reader A1 denied\nreader-node root root 664\nudev-rule installed\n",
                   {"--read-rom", "game"},
                   "No permission to open the reader at /dev/bus/usb/001/002 (owner root, group "
                   "root, crw-rw-r--).\n"
                   "kelv's udev rule is installed but not applied to it; replug the reader, or:\n" +
                       kApply},
        ScreenCase{"NotInTheGroup",
                   "reader A1 denied\n",
                   {"--status"},
                   "No permission to open the reader at /dev/bus/usb/001/002 (owner root, group "
                   "plugdev, crw-rw-r--).\n"
                   "The group plugdev may open it, and you are not in that group:\n"
                   "  sudo usermod -aG plugdev \"$USER\", then log out and in again\n"},
        ScreenCase{"JoinedAfterLogin",
                   "reader A1 denied\nuser-groups player plugdev\nsession-groups player\n",
                   {"--erase-ram", "-nobackup"},
                   "No permission to open the reader at /dev/bus/usb/001/002 (owner root, group "
                   "plugdev, crw-rw-r--).\n"
                   "You joined the group plugdev after this login began: log out and in again "
                   "(`id -nG` must list plugdev).\n"},
        ScreenCase{"HeldByAnotherKelv",
                   "reader A1 busy\nholder 4242 kelv\n",
                   {"--status"},
                   "The reader at /dev/bus/usb/001/002 is in use by another program: kelv "
                   "(process 4242).\n"
                   "Close that program, or wait until it is done.\n"},
        ScreenCase{"HeldByTheBrailleDaemon",
                   "reader A1 busy\nholder 312 brltty\n",
                   {"--read-ram", "save"},
                   "The reader at /dev/bus/usb/001/002 is in use by another program: brltty "
                   "(process 312).\n"
                   "brltty is the braille display daemon, which takes FT232R chips. Without a "
                   "braille display attached:\n"
                   "  sudo systemctl stop brltty   (or remove the package brltty)\n"},
        ScreenCase{"HeldOutOfSight",
                   "reader A1 busy\nholder hidden\n",
                   {"--status"},
                   "The reader at /dev/bus/usb/001/002 is in use by a program of another user, "
                   "which kelv cannot see; `sudo fuser -v /dev/bus/usb/001/002` names it.\n"
                   "Close that program, or wait until it is done.\n"},
        ScreenCase{"FirstOfTwoDenied",
                   "reader A1 denied\nreader-node root root 600\nreader B2 yes\n",
                   {"--status"},
                   "No permission to open the reader at /dev/bus/usb/001/002 (owner root, group "
                   "root, crw-------).\n"
                   "kelv's udev rule is not installed: copy packaging/udev/70-kelv.rules to "
                   "/etc/udev/rules.d/, then:\n" +
                       kApply +
                       "There are 2 FTDI devices on the bus, and kelv opens the first; pick the "
                       "reader with --device SERIAL or --device INDEX:\n"
                       "  " +
                       kLine0 + "A1: no permission\n  " + kLine1 + "B2: yes\n"},
        ScreenCase{"FreeYetSettingsRefused",
                   "fail-call FT_SetBaudRate\n",
                   {"--status"},
                   "The reader at /dev/bus/usb/001/002 looks free now, yet it did not open: "
                   "another program may have had it for a moment.\n"
                   "Try again; if it fails again, replug the reader.\n"},
        ScreenCase{"NotAnswering",
                   "reader A1 unknown\n",
                   {"--status"},
                   "The reader at /dev/bus/usb/001/002 did not answer when kelv asked for it (a "
                   "USB error).\n"
                   "Try again; if it fails again, replug the reader.\n"},
        ScreenCase{"ChosenReaderBusy",
                   "reader A1 yes\nreader B2 busy\nholder 7 kelv\n",
                   {"--status", "--device", "B2"},
                   "The reader at /dev/bus/usb/001/003 is in use by another program: kelv "
                   "(process 7).\n"
                   "Close that program, or wait until it is done.\n"}),
    [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

// Every action that opens the port says why it did not open.
TEST(OpenFailure, EveryActionThatOpensExplains) {
    const std::string scenario = "reader A1 busy\nholder 9 kelv\n";
    // Begins with the error line, so a match also proves that the diagnosis follows it directly.
    const std::string why = kError + "The reader at /dev/bus/usb/001/002 is in use by another "
                                     "program: kelv (process 9).\n";
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--status"},
                                               {"--get-rom-size"},
                                               {"--get-ram-size"},
                                               {"--read-rom", "game"},
                                               {"--write-rom", "image.gb"},
                                               {"--erase-rom"},
                                               {"--read-ram", "save"},
                                               {"--write-ram", "image.sav"},
                                               {"--erase-ram"}}) {
        SCOPED_TRACE(args[0]);
        harness::Case c;
        c.args = args;
        c.scenario = scenario;
        // The write actions name these files; they exist so that the busy port is what stops the
        // run and not a missing image.
        c.files = {{"image.gb", std::string(32 * 1024, 'x')},
                   {"image.sav", std::string(8 * 1024, 'y')}};
        harness::Run r = harness::run(c);
        // Searches instead of comparing the whole screen, which also holds the banner and the
        // advice after the diagnosis.
        EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.host_packets().empty());
    }
}

struct ListCase {
    const char* name;
    std::string scenario;
    std::string lines;
    // 0 as soon as one reader can be opened, 1 when none can or none is there. OneOfTwoOpens gives
    // 0 although its first reader is busy.
    int status;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class List : public ::testing::TestWithParam<ListCase> {};

TEST_P(List, OneLineEachOpensNothing) {
    const ListCase& c = GetParam();
    harness::Run r = kelv({"--list"}, c.scenario);
    EXPECT_EQ(r.out, harness::banner() + c.lines);
    EXPECT_EQ(r.status, c.status);
    // Stricter than the check in OpenFailure: not even an open call may be on the wire, since
    // listing must not disturb a reader that is in use.
    EXPECT_TRUE(r.wire.empty()) << "a reader was opened";
}

// Both holder lines in OneOfTwoOpens follow A1, so both processes are listed for A1 and B2 stays
// free. A hidden holder is reported without a name or process number. When there is no reader to
// list, the text is the one that a failed open shows, without the error line.
INSTANTIATE_TEST_SUITE_P(
    Buses, List,
    ::testing::Values(ListCase{"TheDefaultReader", "", kLine0 + "KELV0001: yes\n", 0},
                      ListCase{"NoDevice", "absent\n", harness::no_device_text(), 1},
                      ListCase{"NoDriver", "no-driver\n", kNoDriver, 1},
                      ListCase{"NoUsbBus", "no-usb-bus\n", kNoBus, 1},
                      ListCase{"OneOfTwoOpens",
                               "reader A1 busy\nholder 12 kelv\nholder 40 brltty\nreader B2 yes\n",
                               kLine0 +
                                   "A1: busy, held by kelv (process 12), brltty (process 40)\n" +
                                   kLine1 + "B2: yes\n",
                               0},
                      ListCase{"NoneOpens", "reader A1 denied\nreader B2 busy\nholder hidden\n",
                               kLine0 + "A1: no permission\n" + kLine1 +
                                   "B2: busy, held by a process of another user\n",
                               1}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

TEST(List, JsonDocumentPerReader) {
    // One of the two readers opens, so the status is 0, by the same rule as for the plain list.
    harness::Run r = kelv({"--list", "-json"}, "reader A1 yes\nreader B2 denied\n");
    EXPECT_EQ(r.status, 0);
    // The second reader has index 1 and address 3. Bus and address are plain numbers in JSON,
    // without the zeros that pad them in the node's path.
    EXPECT_NE(r.out.find("\"event\":\"reader\",\"index\":1,\"bus\":1,\"address\":3,"
                         "\"id\":\"0403:6001\",\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB "
                         "UART\",\"serial\":\"B2\",\"node\":\"/dev/bus/usb/001/003\","
                         "\"access\":\"no_permission\""),
              std::string::npos)
        << r.out;
    // The document's "code" is not the exit status: a success is code 1 here while the process
    // ends with 0. The closing brace in the searched text means that nothing follows the reader
    // count.
    EXPECT_NE(r.out.find("\"event\":\"result\",\"action\":\"list\",\"code\":1,"
                         "\"message\":\"success\",\"readers\":2}"),
              std::string::npos)
        << r.out;
}

// The driver's absence in German, in the JSON diagnosis, and for --device.
TEST(NoDriver, GermanJsonAndDevice) {
    harness::Run de =
        kelv({"--status"}, "no-driver\n", {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}});
    EXPECT_EQ(de.status, 1);
    EXPECT_NE(de.out.find("Der FTDI-Treiber ist nicht installiert: kelv hat keine ftd2xx.dll "
                          "gefunden.\n"),
              std::string::npos)
        << de.out;

    harness::Run json = kelv({"--status", "-json"}, "no-driver\n");
    EXPECT_EQ(json.status, 1);
    // The brace right after the count shows that the diagnosis has no node, access or fix when
    // there is no driver.
    EXPECT_NE(json.out.find("\"diagnosis\":{\"cause\":\"no_driver\",\"readers\":0}"),
              std::string::npos)
        << json.out;

    harness::Run device = kelv({"--status", "--device", "A1"}, "no-driver\n");
    EXPECT_EQ(device.status, 1);
    // With --device, the line that names the chosen reader takes the place of kError; the driver's
    // full text still follows it.
    EXPECT_EQ(device.out, harness::banner() +
                              ">No reader \"A1\": the FTDI driver is not installed.\n" + kNoDriver);
    EXPECT_TRUE(device.host_bytes().empty());
}

// The JSON diagnosis names the cause, the reader's access and the fix by their keys.
struct DiagnosisCase {
    const char* name;
    std::string scenario;
    // Given from brace to brace, so a key that is missing, added or in another order fails the
    // case.
    std::string diagnosis; // the document's "diagnosis" object
};

// Gives a failure the case's name; GoogleTest prints with operator<< where a type has one.
std::ostream& operator<<(std::ostream& os, const DiagnosisCase& c) { return os << c.name; }

class Diagnosis : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(Diagnosis, JsonGivesTheKeys) {
    const DiagnosisCase& c = GetParam();
    harness::Run r = kelv({"--status", "-json"}, c.scenario);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"diagnosis\":" + c.diagnosis), std::string::npos) << r.out;
}

// Keeps its trailing comma because it stands between "cause" and "access". The cases without any
// reader leave the key out altogether.
const std::string kNode = "\"node\":\"/dev/bus/usb/001/002\",";

// The four values of "fix" belong to the four permission cases of OpenFailure; other causes have
// no such key. FreeYetRefused and NotAnswering share the cause open_failed and are told apart by
// "access", which is yes in one and unknown in the other. "holders" is an empty list, not absent,
// when a reader is there but no holder is known.
INSTANTIATE_TEST_SUITE_P(
    Keys, Diagnosis,
    ::testing::Values(
        DiagnosisCase{"NoDevice", "absent\n", "{\"cause\":\"no_device\",\"readers\":0}"},
        DiagnosisCase{"NoUsbBus", "no-usb-bus\n", "{\"cause\":\"no_bus\",\"readers\":0}"},
        DiagnosisCase{"RuleMissing", "reader A1 denied\nreader-node root root 600\n",
                      "{\"cause\":\"no_permission\"," + kNode +
                          "\"access\":\"no_permission\",\"holders\":[],\"fix\":\"install_"
                          "rule\",\"readers\":1}"},
        DiagnosisCase{"RuleNotApplied",
                      "reader A1 denied\nreader-node root root 664\nudev-rule installed\n",
                      "{\"cause\":\"no_permission\"," + kNode +
                          "\"access\":\"no_permission\",\"holders\":[],\"fix\":\"apply_"
                          "rule\",\"readers\":1}"},
        DiagnosisCase{"NotInTheGroup", "reader A1 denied\n",
                      "{\"cause\":\"no_permission\"," + kNode +
                          "\"access\":\"no_permission\",\"holders\":[],\"fix\":\"join_"
                          "group\",\"readers\":1}"},
        DiagnosisCase{"JoinedAfterLogin",
                      "reader A1 denied\nuser-groups player plugdev\nsession-groups player\n",
                      "{\"cause\":\"no_permission\"," + kNode +
                          "\"access\":\"no_permission\",\"holders\":[],\"fix\":\"login_"
                          "again\",\"readers\":1}"},
        DiagnosisCase{"Held", "reader A1 busy\nholder 4242 kelv\n",
                      "{\"cause\":\"busy\"," + kNode +
                          "\"access\":\"busy\",\"holders\":[{\"pid\":4242,\"command\":"
                          "\"kelv\"}],\"readers\":1}"},
        DiagnosisCase{"FreeYetRefused", "fail-call FT_SetBaudRate\n",
                      "{\"cause\":\"open_failed\"," + kNode +
                          "\"access\":\"yes\",\"holders\":[],\"readers\":1}"},
        DiagnosisCase{"NotAnswering", "reader A1 unknown\n",
                      "{\"cause\":\"open_failed\"," + kNode +
                          "\"access\":\"unknown\",\"holders\":[],\"readers\":1}"}),
    rows::ByName());

// The order gives the index: KELVA is 0 and KELVB is 1. No serial here is a number, so "0" and "1"
// can only be meant as indices.
const std::string kTwo = "reader KELVA yes\nreader KELVB yes\n";

struct DeviceCase {
    const char* name;
    std::string selection;
    // The first driver call expected. It shows how the reader was chosen: FT_OpenEx with a serial
    // number, FT_Open with an index.
    std::string open_call;
    // Rows that leave the bus out get kTwo. A struct with a default like this can be filled from a
    // braced list since C++14.
    std::string bus = kTwo;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class Device : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(Device, OpensTheReaderItNames) {
    harness::Run r = kelv({"--status", "--device", GetParam().selection}, GetParam().bus);
    EXPECT_EQ(r.status, 0) << r.out;
    // front() on an empty vector is undefined, so the test has to stop here when no call was made.
    ASSERT_FALSE(r.calls().empty());
    EXPECT_EQ(r.calls().front(), GetParam().open_call);
    // A --status run sends one packet, which shows that the opened reader was really used.
    EXPECT_EQ(r.host_packets().size(), 1u);
}

// In SerialBeforeIndex the serial "0" belongs to the second reader, so "0" opens that one by
// serial and not KELVA, which has index 0. In IndexWhenNoSerialMatches "1" equals neither serial
// and falls back to index 1, which is the same second reader, now opened with FT_Open.
INSTANTIATE_TEST_SUITE_P(Selections, Device,
                         ::testing::Values(DeviceCase{"BySerial", "KELVB", "FT_OpenEx KELVB"},
                                           DeviceCase{"ByIndex", "1", "FT_Open 1"},
                                           DeviceCase{"FirstByIndex", "0", "FT_Open 0"},
                                           // Serial numbers identify a reader; an index
                                           // is only looked for when none matches.
                                           DeviceCase{"SerialBeforeIndex", "0", "FT_OpenEx 0",
                                                      "reader KELVA yes\nreader 0 yes\n"},
                                           DeviceCase{"IndexWhenNoSerialMatches", "1", "FT_Open 1",
                                                      "reader KELVA yes\nreader 0 yes\n"}),
                         [](const ::testing::TestParamInfo<DeviceCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(Device, UnknownSelectionOpensNothingAndMakesNoFile) {
    // KELVC differs from both serials in its last letter alone, so a match on just the beginning
    // of a serial would be caught.
    harness::Run r = kelv({"--read-rom", "--device", "KELVC", "game"}, kTwo);
    // The lines are those of --list, indented by two spaces, so that the user can pick a serial
    // from them without another run.
    EXPECT_EQ(r.out, harness::banner() + ">No reader \"KELVC\" on the USB bus; --list shows:\n  " +
                         kLine0 + "KELVA: yes\n  " + kLine1 + "KELVB: yes\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.wire.empty()) << "a reader was opened";
    // The dump's file must not be made, not even empty, before a reader has been found.
    EXPECT_TRUE(r.files().empty());

    harness::Run none = kelv({"--erase-rom", "--device", "0"}, "absent\n");
    // With an empty bus there is nothing to list, so this one line is the whole answer.
    EXPECT_EQ(none.out,
              harness::banner() + ">No reader \"0\": there is no FTDI device on the USB bus.\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.wire.empty());
}

// FTDI's Windows driver lists a reader that another program has open without
// its serial number: the one asked for may be it, so the run says it is held.
TEST(Device, ASerialTheDriverHidesIsNamedBusyNothingOpened) {
    // B2 is both busy and without a visible serial, so looking for "B2" finds nothing although the
    // reader is plugged in.
    const std::string scenario = "reader A1 yes\nreader B2 busy\nserial-hidden\n";
    harness::Run r = kelv({"--status", "--device", "B2"}, scenario);
    // The wording is "No free reader" because the busy one may be the reader asked for. Its node
    // is known, its serial is not.
    EXPECT_EQ(r.out, harness::banner() +
                         ">No free reader \"B2\"; the driver does not tell the serial number of a "
                         "reader that another program has open.\n"
                         "The reader at /dev/bus/usb/001/003 is in use by another program.\n"
                         "Close that program, or wait until it is done.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.wire.empty()) << "a reader was opened";

    harness::Run json = kelv({"--status", "--device", "B2", "-json"}, scenario);
    EXPECT_EQ(json.status, 1);
    // The JSON gives the same answer: cause busy, with the node of the second reader and not that
    // of A1, which is free.
    EXPECT_NE(json.out.find("\"diagnosis\":{\"cause\":\"busy\",\"node\":\"/dev/bus/usb/001/003\","
                            "\"access\":\"busy\""),
              std::string::npos)
        << json.out;
}

TEST(Device, NoUsbBusSaysSoInsteadOfAnEmptyBus) {
    harness::Run r = kelv({"--status", "--device", "KELVA"}, "no-usb-bus\n");
    // The first line of kNoBus is replaced by the one that names the chosen reader, and the rest
    // follows unchanged. If the text had no line break, npos + 1 would wrap to 0 and all of it
    // would be expected.
    EXPECT_EQ(r.out, harness::banner() +
                         ">No reader \"KELVA\": this machine has no USB bus visible to kelv.\n" +
                         kNoBus.substr(kNoBus.find('\n') + 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.wire.empty());
}

TEST(Device, WithoutItTheFirstReaderAsBefore) {
    harness::Run r = kelv({"--status"}, kTwo);
    EXPECT_EQ(r.status, 0);
    // Without --device the reader is opened by index 0 and not by its serial, even with a second
    // reader on the bus.
    EXPECT_EQ(r.calls().front(), "FT_Open 0");
}

TEST(Trace, HoldsWhatTheTranscriptHolds) {
    // The same action without a trace is the yardstick: tracing must not change what is on the
    // screen.
    harness::Run plain = kelv({"--status"});
    harness::Case c;
    c.args = {"--status"};
    // A relative name is taken from the run's directory, where traced.file() finds it again.
    c.env = {{"KELV_TRACE", "wire.trace"}};
    harness::Run traced = harness::run(c);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.status, 0);
    EXPECT_EQ(traced.err, "");
    std::vector<harness::Line> trace = harness::parse_transcript(traced.file("wire.trace"));
    // The loop indexes both lists by the trace's length, so a difference in length has to end the
    // test first.
    ASSERT_EQ(trace.size(), traced.wire.size());
    for (size_t i = 0; i < trace.size(); i++) {
        EXPECT_EQ(trace[i].kind, traced.wire[i].kind);
        EXPECT_EQ(trace[i].call, traced.wire[i].call);
        EXPECT_EQ(trace[i].bytes, traced.wire[i].bytes);
    }
}

TEST(Trace, AFileThatCannotBeWrittenIsOneWarning) {
    harness::Run plain = kelv({"--status"});
    // The directory "missing" does not exist, so the trace file cannot be made.
    harness::Run r = kelv({"--status"}, "", {{"KELV_TRACE", "missing/wire.trace"}});
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kelv: warning: cannot write the wire trace to missing/wire.trace: No such "
                     "file or directory\n");
    // The same driver calls as without a trace: the failed trace neither stops nor shortens the
    // work on the reader.
    EXPECT_EQ(r.calls(), plain.calls());
}

// The trace is appended to: an earlier trace, or anything else in the file, stays.
TEST(Trace, AnExistingTraceIsAppendedTo) {
    harness::Case c;
    c.args = {"--status"};
    c.env = {{"KELV_TRACE", "wire.trace"}};
    c.files = {{"wire.trace", "an earlier trace\n"}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string trace = r.file("wire.trace");
    // The earlier text is 17 bytes long with its line break. This has to be an ASSERT, because
    // substr(17) below throws when the file is shorter.
    ASSERT_EQ(trace.compare(0, 17, "an earlier trace\n"), 0) << trace;
    // Only what comes after the earlier text is parsed, and it has to hold as many lines as this
    // run's transcript.
    EXPECT_EQ(harness::parse_transcript(trace.substr(17)).size(), r.wire.size());
}

// An action that never opens the device leaves the file alone, even a missing one.
TEST(Trace, AnOfflineActionLeavesTheFileAlone) {
    // --check has to pass for the status to be 0, hence a generated 32 KiB image with the logo put
    // in.
    const std::string image = harness::bytes(harness::with_logo(emu::generate_rom(32)));
    // Three kinds of trace target: the file that the action itself reads, an unrelated file that
    // exists, and a file that does not exist yet.
    for (const char* trace : {"game.gb", "notes.txt", "new.trace"}) {
        SCOPED_TRACE(trace);
        harness::Case c;
        c.args = {"--check", "game.gb"};
        c.env = {{"KELV_TRACE", trace}};
        c.files = {{"game.gb", image}, {"notes.txt", "mine\n"}};
        harness::Run r = harness::run(c);
        EXPECT_EQ(r.status, 0) << r.out;
        // No warning either, even with game.gb as the trace: the refusal tested in
        // TraceOnTheRunsFile belongs to runs that use the reader.
        EXPECT_EQ(r.err, "");
        // Compared inside EXPECT_TRUE so that a failure does not print 32 KiB of binary data.
        EXPECT_TRUE(r.file("game.gb") == image);
        EXPECT_EQ(r.file("notes.txt"), "mine\n");
        EXPECT_FALSE(r.exists("new.trace"));
    }
}

// The trace named as the run's own file: one warning, no trace, and the file
// treated as without a trace. Set up by the shell, to reach the same file
// under another name too.
struct SameFileRow {
    const char* name;
    // Either empty or ending in "&& ", because the exec is joined directly to it; if the link
    // cannot be made, kelv does not start.
    std::string setup; // in the run's directory, before kelv
    std::string args;
    std::string trace;
    // The name with its ending, even where args leave it out: "game" is reported as game.gb.
    std::string file; // the run's file, as the warning names it
};

void PrintTo(const SameFileRow& row, std::ostream* os) { *os << row.name; }

class TraceOnTheRunsFile : public ::testing::TestWithParam<SameFileRow> {};

// Stands in game.gb before the run. It is neither a ROM nor a trace, so both an overwrite and an
// appended trace would show.
const std::string kEarlierDump = "an earlier dump that must survive\n";

TEST_P(TraceOnTheRunsFile, IsRefusedWithAWarning) {
    const SameFileRow& row = GetParam();
    harness::Case c;
    c.program = "/bin/sh";
    // sh -c takes the first argument after the script as $0, here the path of the program. The
    // link row becomes: ln -s game.gb wire.trace && exec "$0" --read-rom --rom 1 game.gb. Because
    // of the exec, the status is the program's own.
    c.args = {"-c", row.setup + "exec \"$0\" " + row.args, KELV_EMU_PATH};
    c.env = {{"KELV_TRACE", row.trace}};
    const std::string image = harness::rom(64);
    c.files = {{"image.gb", image}, {"game.gb", kEarlierDump}};
    // Decides both the scenario and the checks: a row either writes image.gb to the flash or reads
    // into game.gb.
    const bool write = row.args.find("--write-rom") != std::string::npos;
    // A read that fails half way must keep the earlier dump.
    c.scenario = write ? "flash-erased 1024\nsave-flash flash.out\n"
                       : "rom-generate 64\nfault slice 2 3 20 silence\n";
    harness::Run r = harness::run(c);
    // The warning gives the trace as the user named it and the run's file in brackets, so that
    // with a link both names can be seen.
    EXPECT_EQ(r.err, "kelv: warning: no wire trace: " + row.trace +
                         " is the file this run reads or writes (" + row.file + ")\n");
    // Just the trace is refused; the run still talks to the reader.
    EXPECT_FALSE(r.wire.empty());
    if (write) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.file("image.gb") == image) << "the image changed";
        // The flash is 1024 KiB and the image 64 KiB, so only the beginning of the saved flash is
        // compared.
        EXPECT_TRUE(r.file("flash.out").substr(0, image.size()) == image) << "not written";
    } else {
        // The scenario's fault makes the read fail, so the status is 1 and the earlier dump has to
        // be still there in full.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(">Existing file kept unchanged.\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.file("game.gb"), kEarlierDump);
    }
}

// Comparing names is not enough. The symbolic link leads to game.gb when it is followed, but the
// hard link is an equal second name for image.gb, so even resolved paths differ and only the
// identity of the file itself shows that they are one.
INSTANTIATE_TEST_SUITE_P(
    Rows, TraceOnTheRunsFile,
    ::testing::Values(SameFileRow{"DumpTarget", "", "--read-rom --rom 1 game.gb", "game.gb",
                                  "game.gb"},
                      SameFileRow{"DumpTargetWithoutItsEnding", "", "--read-rom --rom 1 game",
                                  "game.gb", "game.gb"},
                      SameFileRow{"DumpTargetByALink", "ln -s game.gb wire.trace && ",
                                  "--read-rom --rom 1 game.gb", "wire.trace", "game.gb"},
                      SameFileRow{"WriteImage", "", "--write-rom image.gb", "image.gb", "image.gb"},
                      SameFileRow{"WriteImageByAHardLink", "ln image.gb wire.trace && ",
                                  "--write-rom image.gb", "wire.trace", "image.gb"}),
    rows::ByName());

// A new file that would be the dump's is not made by the trace either.
TEST(Trace, ANewDumpTargetIsNotMadeByTheTrace) {
    // No game.gb exists before this run, so unlike in the rows above there is no file yet whose
    // identity could be compared. The clash lies in the name alone, after "game" has been given
    // its ending.
    harness::Case c;
    c.args = {"--read-rom", "--rom", "1", "game"};
    c.env = {{"KELV_TRACE", "game.gb"}};
    c.scenario = "rom-generate 64\n";
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "kelv: warning: no wire trace: game.gb is the file this run reads or writes "
                     "(game.gb)\n");
    // --rom 1 stands for 64 KiB, as --rom 0 does for 32. The file holds exactly the dump, with no
    // trace lines before or after it.
    EXPECT_TRUE(r.file("game.gb") == harness::rom(64));
}

// Nobody reads the FIFO: a trace that waited for a reader would hold the run forever.
TEST(Trace, AFifoWithoutAReaderIsOneWarning) {
    harness::Run plain = kelv({"--status"});
    harness::Case c;
    c.program = "/bin/sh";
    // The shell makes the FIFO, since it has to be there before kelv starts and the files of a
    // Case are written with plain contents. Opening a FIFO for writing normally blocks until some
    // process opens it for reading.
    c.args = {"-c", "mkfifo wire.trace && exec \"$0\" --status", KELV_EMU_PATH};
    c.env = {{"KELV_TRACE", "wire.trace"}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    // The status and the screen are those of a run without a trace; only the warning on stderr is
    // added.
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "kelv: warning: no wire trace: nothing reads the FIFO wire.trace\n");
}

} // namespace
