// Reader discovery: what is on the USB bus and whether this user may open it.
// The real implementation looks with libusb and at /dev, /sys and /proc; the
// simulated one plays what its scenario says. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace readers {

enum class Access {
    yes,     // this user can open and claim it
    denied,  // the node refuses this user
    busy,    // another program has claimed it
    unknown, // it could not be asked (gone, or another USB error)
};
// Each one's key in the JSON results, in the enum's order.
constexpr const char* access_keys[] = {"yes", "no_permission", "busy", "unknown"};
static_assert(sizeof(access_keys) / sizeof(access_keys[0]) ==
                  static_cast<size_t>(Access::unknown) + 1,
              "a key for every Access");

struct Holder {
    int pid = 0;
    std::string command;
};

struct Reader {
    bool on_bus = true; // bus and address are known (a driver's own list has neither)
    unsigned bus = 0;
    unsigned address = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string manufacturer; // empty where the strings could not be read
    std::string description;
    std::string serial;
    std::string node; // /dev/bus/usb/BBB/DDD
    Access access = Access::unknown;
    // The node as the file system has it.
    std::string owner;
    std::string group;
    unsigned mode = 0; // permission bits
    std::vector<Holder> holders;
    bool holders_hidden = false; // some processes could not be looked into
    // The driver keeps its serial and description back while another program
    // has it open (FTDI's Windows driver does).
    bool strings_withheld = false;
};

struct Survey {
    std::vector<Reader> readers;             // in the order FT_Open counts them
    std::vector<std::string> user_groups;    // the group database's view of this user
    std::vector<std::string> session_groups; // the groups this process runs with
    bool rule_installed = false;             // kelv's udev rule is on the system
    bool driver_missing = false;             // the system's FTDI driver could not be loaded
    // The machine shows a USB bus at all: a container or a virtual machine
    // without USB passthrough has none.
    bool usb_bus = true;
};

// Every FTDI device with one of the IDs of kelv's udev rule. No device stays
// claimed, and no kernel driver is taken away.
Survey survey();

} // namespace readers
