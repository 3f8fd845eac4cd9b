// The readers on the bus as whole runs over the simulated one: the screen
// after ">Error opening COM port." for each cause, --list, --device, and the
// wire trace.
#include "harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Goes between the banner and the diagnosis in the output of a failed open. The tables leave both
// out and the tests add them, so a row holds only the text that differs by cause.
const std::string kError = ">Error opening COM port.\n";

// Runs the program once with the given arguments. An empty scenario leaves the simulated bus at
// its default, which the TheDefaultReader row shows to be one free reader with serial KELV0001.
// There is no parameter for input files, so a test that needs them fills a harness::Case itself.
harness::Run kelv(std::vector<std::string> args, const std::string& scenario = "",
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    harness::Case c;
    c.args = std::move(args);
    c.scenario = scenario;
    c.env = std::move(env);
    return harness::run(c);
}

// One cause of a failed open: the scenario sets up the bus, the device node, the groups and the
// holders, and the arguments choose the action that runs into it.
struct ScreenCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> args;
    std::string screen; // what follows the error line
};

// Google Test finds this overload through the argument's type and uses it to describe the
// parameter, so a failing row is reported by its name and not as a dump of the struct.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class OpenFailure : public ::testing::TestWithParam<ScreenCase> {};

// The whole of stdout is compared, so an extra or missing line fails as well as a wrong one. The
// diagnosis belongs on stdout, which is why stderr must stay empty. The FreeYetSettingsRefused row
// fails in FT_SetBaudRate and not in the open call, and even then nothing may have been sent to
// the device.
TEST_P(OpenFailure, ErrorLineThenTheDiagnosisNothingSent) {
    const ScreenCase& c = GetParam();
    harness::Run r = kelv(c.args, c.scenario);
    EXPECT_EQ(r.out, harness::banner() + kError + c.screen);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.host_packets().empty());
    EXPECT_TRUE(r.host_bytes().empty());
}

// Whole text for a machine without USB. The --device test further down cuts off its first line and
// puts another in its place, so the text must keep its first sentence on a line of its own.
const std::string kNoBus = harness::no_bus_text();

// Both prefixes stop right before the serial number, so a row appends the serial and the access
// state, as in "A1: no permission\n". The first simulated reader sits at address 002 and the
// second at 003, which are also the last parts of their /dev/bus/usb paths in the diagnoses.
const std::string kLine0 = "0: bus 001 address 002, 0403:6001, FTDI, FT232R USB UART, serial ";
const std::string kLine1 = "1: bus 001 address 003, 0403:6001, FTDI, FT232R USB UART, serial ";
// Shared by the rows where the udev rule is missing and where it is installed but not applied,
// since both end in the same command.
const std::string kApply = "  sudo udevadm control --reload-rules && sudo udevadm trigger\n";

// The octal mode in a scenario comes back in ls form: 600 reads crw------- and 664 reads
// crw-rw-r--. Without a reader-node line the node is root, plugdev, 664, as NotInTheGroup expects.
// JoinedAfterLogin differs from that row only in that the user's groups include plugdev while the
// session's do not, which changes the advice from usermod to a new login. With a second reader on
// the bus, FirstOfTwoDenied also gets the list and the --device hint, but ChosenReaderBusy does
// not, because it already named its reader.
INSTANTIATE_TEST_SUITE_P(
    Causes, OpenFailure,
    ::testing::Values(
        ScreenCase{"NoDevice", "absent\n", {"--status"}, harness::no_device_text()},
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
    // Stops after the first line of the diagnosis and is searched for, not compared with the whole
    // output, because the actions may print different text around it.
    const std::string why = kError + "The reader at /dev/bus/usb/001/002 is in use by another "
                                     "program: kelv (process 9).\n";
    // Each argument list is copied into args, and the temporary outer vector lives until the loop
    // ends, so nothing here refers to a destroyed list.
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
        // The checks below are the same lines for all the actions; the trace adds the action's
        // name to a failure message.
        SCOPED_TRACE(args[0]);
        harness::Case c;
        c.args = args;
        c.scenario = scenario;
        // Gives --write-rom and --write-ram the images they name, of 32 KB and 8 KB, so that a
        // missing input file cannot be what stops them. The other actions get the files too, which
        // keeps the loop uniform.
        c.files = {{"image.gb", std::string(32 * 1024, 'x')},
                   {"image.sav", std::string(8 * 1024, 'y')}};
        harness::Run r = harness::run(c);
        EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.host_packets().empty());
    }
}

// Here lines is everything after the banner, because --list prints no ">Error opening COM port."
// line even when it fails.
struct ListCase {
    const char* name;
    std::string scenario;
    std::string lines;
    int status;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class List : public ::testing::TestWithParam<ListCase> {};

// The transcript records library calls as well as bytes, so an empty one is a stronger demand than
// the missing packets in OpenFailure: listing may not even try to open a reader to learn its
// state.
TEST_P(List, OneLineEachOpensNothing) {
    const ListCase& c = GetParam();
    harness::Run r = kelv({"--list"}, c.scenario);
    EXPECT_EQ(r.out, harness::banner() + c.lines);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.wire.empty()) << "a reader was opened";
}

// The exit status is 0 as soon as one reader can be opened and 1 otherwise: A1 busy with B2 free
// gives 0, A1 denied with B2 busy gives 1. Two holder lines for one reader are joined with a comma
// in the order the scenario gives them, while a hidden holder has neither name nor process number
// to print.
INSTANTIATE_TEST_SUITE_P(
    Buses, List,
    ::testing::Values(ListCase{"TheDefaultReader", "", kLine0 + "KELV0001: yes\n", 0},
                      ListCase{"NoDevice", "absent\n", harness::no_device_text(), 1},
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

// The parameterized tests are registered as Buses/List, so this plain TEST can share the name List
// without mixing two fixture classes in one suite, which Google Test rejects.
TEST(List, JsonDocumentPerReader) {
    harness::Run r = kelv({"--list", "-json"}, "reader A1 yes\nreader B2 denied\n");
    EXPECT_EQ(r.status, 0);
    // The second reader is checked because its index 1, bus 1 and address 3 are all plain numbers
    // here, while the node path keeps the padded 001/003. The access value has an underscore,
    // unlike "no permission" in the text list.
    EXPECT_NE(r.out.find("\"event\":\"reader\",\"index\":1,\"bus\":1,\"address\":3,"
                         "\"id\":\"0403:6001\",\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB "
                         "UART\",\"serial\":\"B2\",\"node\":\"/dev/bus/usb/001/003\","
                         "\"access\":\"no_permission\""),
              std::string::npos)
        << r.out;
    // Code 1 means success in this document, although the process exits with 0. The count of 2
    // includes the denied reader, and the closing brace in the pattern makes it the last field.
    EXPECT_NE(r.out.find("\"event\":\"result\",\"action\":\"list\",\"code\":1,"
                         "\"message\":\"success\",\"readers\":2}"),
              std::string::npos)
        << r.out;
}

// KELVA has index 0 and KELVB index 1. Both can be opened, so only the selection decides which one
// is used.
const std::string kTwo = "reader KELVA yes\nreader KELVB yes\n";

// The expected open_call tells how the reader was found: FT_OpenEx with the serial number, or
// FT_Open with the index.
struct DeviceCase {
    const char* name;
    std::string selection;
    std::string open_call;
    // Rows that give only three values get this bus; the two that test serial against index supply
    // their own.
    std::string bus = kTwo;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class Device : public ::testing::TestWithParam<DeviceCase> {};

// The assertion on calls() must come before front(), which is undefined on an empty container. The
// open has to be the very first library call, and the single packet shows that the status request
// then went out.
TEST_P(Device, OpensTheReaderItNames) {
    harness::Run r = kelv({"--status", "--device", GetParam().selection}, GetParam().bus);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.calls().empty());
    EXPECT_EQ(r.calls().front(), GetParam().open_call);
    EXPECT_EQ(r.host_packets().size(), 1u);
}

// In the last two rows the bus holds KELVA at index 0 and a reader with serial "0" at index 1.
// Selection "0" matches that serial, so the second reader is opened by FT_OpenEx, although index 0
// would be KELVA. Selection "1" matches no serial, so it counts as an index and reaches the same
// reader through FT_Open.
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
                             // Google Test takes only letters, digits and underscores in these
                             // names, and each must be unique within the table.
                             return std::string(i.param.name);
                         });

// A selection that matches neither a serial nor an index gets its own message in place of kError,
// followed by the --list lines indented by two spaces. The empty file list shows that the dump's
// output is not created before the reader is found.
TEST(Device, UnknownSelectionOpensNothingAndMakesNoFile) {
    harness::Run r = kelv({"--read-rom", "--device", "KELVC", "game"}, kTwo);
    EXPECT_EQ(r.out, harness::banner() + ">No reader \"KELVC\" on the USB bus; --list shows:\n  " +
                         kLine0 + "KELVA: yes\n  " + kLine1 + "KELVB: yes\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.wire.empty()) << "a reader was opened";
    EXPECT_TRUE(r.files().empty());

    // With nothing on the bus there are no lines to show, so the message ends there, and "0" is
    // not taken as an index.
    harness::Run none = kelv({"--erase-rom", "--device", "0"}, "absent\n");
    EXPECT_EQ(none.out,
              harness::banner() + ">No reader \"0\": there is no FTDI device on the USB bus.\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.wire.empty());
}

TEST(Device, NoUsbBusSaysSoInsteadOfAnEmptyBus) {
    harness::Run r = kelv({"--status", "--device", "KELVA"}, "no-usb-bus\n");
    // Everything after the first newline of the usual text is expected unchanged; its first line
    // gives way to one that names the selection.
    EXPECT_EQ(r.out, harness::banner() +
                         ">No reader \"KELVA\": this machine has no USB bus visible to kelv.\n" +
                         kNoBus.substr(kNoBus.find('\n') + 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.wire.empty());
}

// Leaving out --device makes the same call as --device 0, so the choice falls on the first reader
// even with two on the bus.
TEST(Device, WithoutItTheFirstReaderAsBefore) {
    harness::Run r = kelv({"--status"}, kTwo);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls().front(), "FT_Open 0");
}

// The two runs differ only in KELV_TRACE, so equal output shows that tracing adds nothing to the
// screen. The relative path ends up among the run's own files, where file() finds it.
TEST(Trace, HoldsWhatTheTranscriptHolds) {
    harness::Run plain = kelv({"--status"});
    harness::Case c;
    c.args = {"--status"};
    c.env = {{"KELV_TRACE", "wire.trace"}};
    harness::Run traced = harness::run(c);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.status, 0);
    EXPECT_EQ(traced.err, "");
    // The trace goes through the parser for the harness's own transcript, so both must keep the
    // same format.
    std::vector<harness::Line> trace = harness::parse_transcript(traced.file("wire.trace"));
    // Equal sizes are asserted first because the loop indexes both lists with one counter.
    ASSERT_EQ(trace.size(), traced.wire.size());
    for (size_t i = 0; i < trace.size(); i++) {
        EXPECT_EQ(trace[i].kind, traced.wire[i].kind);
        EXPECT_EQ(trace[i].call, traced.wire[i].call);
        EXPECT_EQ(trace[i].bytes, traced.wire[i].bytes);
    }
}

// The directory "missing" does not exist, so the trace cannot be created. The exact match on
// stderr allows one warning for the whole run, not one for each traced line, and the same calls
// must follow as without a trace.
TEST(Trace, AFileThatCannotBeWrittenIsOneWarning) {
    harness::Run plain = kelv({"--status"});
    harness::Run r = kelv({"--status"}, "", {{"KELV_TRACE", "missing/wire.trace"}});
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kelv: warning: cannot write the wire trace to missing/wire.trace: No such "
                     "file or directory\n");
    EXPECT_EQ(r.calls(), plain.calls());
}

} // namespace
