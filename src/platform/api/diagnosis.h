// Why the reader would not open, decided from what discovery found. Pure: no
// I/O, no texts; the front end words it.
#pragma once

#include "platform/api/readers.h"

#include <cstddef>
#include <string>

namespace readers {

enum class Cause {
    no_device,   // nothing with the rule's IDs on the bus
    no_bus,      // the machine shows no USB bus at all
    gone,        // the chosen reader is no longer there
    denied,      // the node refuses this user
    busy,        // another program has it
    open_failed, // it looked free, yet the open failed
    no_driver    // the system's FTDI driver is not installed
};
// Each one's key in the JSON results, in the enum's order.
constexpr const char* cause_keys[] = {"no_device", "no_bus",      "gone",     "no_permission",
                                      "busy",      "open_failed", "no_driver"};
static_assert(sizeof(cause_keys) / sizeof(cause_keys[0]) ==
                  static_cast<size_t>(Cause::no_driver) + 1,
              "a key for every Cause");

enum class Fix {
    none,
    install_rule, // the udev rule is missing
    apply_rule,   // the rule is there, but the node does not show it yet
    join_group,   // the node's group may open it; the user is not in it
    login_again,  // the user joined the group after this login
};
// Each one's key in the JSON results, in the enum's order (none has none).
constexpr const char* fix_keys[] = {"", "install_rule", "apply_rule", "join_group", "login_again"};
static_assert(sizeof(fix_keys) / sizeof(fix_keys[0]) == static_cast<size_t>(Fix::login_again) + 1,
              "a key for every Fix");

struct Diagnosis {
    Cause cause = Cause::no_device;
    int target = -1;      // the reader meant, an index into the survey
    Fix fix = Fix::none;  // for denied
    bool braille = false; // for busy: the braille display daemon holds it
    bool several = false; // more than one FTDI device: say how to pick
    bool chosen = false;  // the user picked the reader with --device
};

// The reader `selection` names: an exact serial number first, else an index;
// -1 for none.
int find_reader(const Survey& s, const std::string& selection);

// `target` is the reader the open was for (an index, -1 when --device named
// one that is no longer there); `chosen` tells whether the user picked it.
Diagnosis diagnose(const Survey& s, int target, bool chosen);

// The daemon that takes FT232R chips for braille displays.
bool is_braille_daemon(const std::string& command);

} // namespace readers
