/*
 * Reduces a survey of the bus to one cause and, for a refused node, one remedy. find_reader turns
 * a selection into an index that can serve as diagnose's target. diagnose then tests from the
 * widest cause to the narrowest: the driver, an empty list, a vanished reader, and last that
 * reader's own access. fix_for is asked only when access was denied. No state is kept between
 * calls.
 */
#include "platform/api/diagnosis.h"

#include <algorithm>
#include <cstdlib>

namespace readers {

namespace {

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr unsigned kGroupReadWrite = 0060;

Fix fix_for(const Survey& s, const Reader& r) {
    // A node that gives its group nothing, or the root group alone, was not
    // made by kelv's rule.
    bool group_may =
        (r.mode & kGroupReadWrite) == kGroupReadWrite && !r.group.empty() && r.group != "root";
    if (!group_may) return s.rule_installed ? Fix::apply_rule : Fix::install_rule;
    if (has(s.session_groups, r.group)) {
        // In the group and still refused: something else governs the node.
        return s.rule_installed ? Fix::apply_rule : Fix::install_rule;
    }
    // A session gets its groups at login, so a group that the database lists but the session lacks
    // needs a new login.
    return has(s.user_groups, r.group) ? Fix::login_again : Fix::join_group;
}

} // namespace

bool is_braille_daemon(const std::string& command) { return command == "brltty"; }

int find_reader(const Survey& s, const std::string& selection) {
    if (selection.empty()) return -1;
    for (size_t i = 0; i < s.readers.size(); i++)
        if (s.readers[i].serial == selection) return static_cast<int>(i);
    // At most six digits count as an index, which keeps strtoul far from overflow. With two
    // readers "1" gives 1 and "2" gives -1.
    if (selection.find_first_not_of("0123456789") != std::string::npos || selection.size() > 6)
        return -1;
    size_t index = std::strtoul(selection.c_str(), nullptr, 10);
    return index < s.readers.size() ? static_cast<int>(index) : -1;
}

Diagnosis diagnose(const Survey& s, int target, bool chosen) {
    Diagnosis d;
    d.chosen = chosen;
    d.several = s.readers.size() > 1;
    if (s.driver_missing) {
        d.cause = Cause::no_driver;
        return d;
    }
    if (s.readers.empty()) {
        // With a bus present the cause stays at its default, no_device.
        if (!s.usb_bus) d.cause = Cause::no_bus;
        return d;
    }
    if (target < 0 || static_cast<size_t>(target) >= s.readers.size()) {
        d.cause = Cause::gone;
        return d;
    }
    d.target = target;
    const Reader& r = s.readers[static_cast<size_t>(target)];
    switch (r.access) {
    case Access::denied:
        d.cause = Cause::denied;
        d.fix = fix_for(s, r);
        break;
    case Access::busy:
    case Access::unknown:
    case Access::yes:
        // A listed holder means busy even where access says yes or unknown.
        d.cause = r.access == Access::busy || !r.holders.empty() ? Cause::busy : Cause::open_failed;
        d.braille = std::any_of(r.holders.begin(), r.holders.end(),
                                [](const Holder& h) { return is_braille_daemon(h.command); });
        break;
    }
    return d;
}

} // namespace readers
