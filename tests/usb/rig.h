// One boot of a QEMU guest that runs the real program over the emulated FTDI
// chip, with kelv-device playing the device: the scenario, the files and the
// command lines in; each run's exit status, output and time, the files made
// and the device's transcript out.
#pragma once

#include "support/harness.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace usb {

// A second or later FTDI chip on the guest's bus, with a kelv-device of its own.
struct Chip {
    std::string serial;
    std::string scenario;
};

struct Boot {
    std::string name; // the case's directory under the build tree, kept for a look after
    std::string
        scenario; // scenario text; relative save-flash/save-ram paths land in the case directory
    std::vector<std::pair<std::string, std::string>>
        files;                                      // the runs' working directory, before the boot
    std::vector<std::vector<std::string>> commands; // the program's arguments, one run each
    long baud = 185000;                             // the rate the device's wire timing uses
    // Serial numbers and scenarios of every chip, when there are several or
    // one needs a serial number; the first then replaces `scenario`.
    std::vector<Chip> chips = {};
    // Above 0: the first chip is pulled off the bus after this many packets of
    // its transcript, and plugged back in once that run has ended.
    int pull_after = 0;
    // Above 0: plugged back in this many seconds after the pull instead, while
    // the run goes on (a batch waits for its reader).
    int back_after = 0;
};

struct Run {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;    // in the guest, to 10 ms
    bool tty_back = false; // the kernel's serial driver had the chip again afterwards
};

// The device's transcript, in the emulator's format ('C' lines are the cable).
using Line = harness::Line;

struct Result {
    bool skipped = false;
    std::string why; // for a skip: what is missing
    int rig_status = -1;
    std::string log; // the rig's own log, for a failed boot
    std::string dir; // the case directory
    std::vector<Run> runs;
    std::vector<Line> wire;                    // the first chip's
    std::vector<std::vector<Line>> chip_wires; // every chip's, in the order of Boot::chips
    // With Boot::pull_after: seconds on the host's clock from the pull to the
    // end of the run it happened in; negative when the pull or the end never came.
    double pull_to_exit = -1;
    bool plugged_back = false;

    std::string file(const std::string& name) const; // from the runs' working directory
    std::vector<std::string> files() const;
    std::string device_file(const std::string& name) const; // from the case directory
    // Bytes each way on the wire, from the transcript.
    long long wire_bytes() const;
};

Result boot(const Boot& b);

} // namespace usb
