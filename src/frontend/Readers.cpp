/*
 * Lists the FTDI readers on the USB bus, settles which of them a run uses, and explains why one
 * cannot be opened. Each path starts from a survey of the bus; readers::diagnose turns that into a
 * cause and a fix, which explain words for the user and records in the result document. The text
 * given with --device is kept in file-wide state: select_reader must store it before choose_reader
 * or choose_station looks it up. choose_reader tries one reader by opening it and leaves its
 * serial and index in Settings, while choose_station fills a list for a run with several readers.
 */
#include "frontend/Readers.h"

#include "engine/Session.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "platform/api/diagnosis.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using readers::Access;
using readers::Reader;
using readers::Survey;

// The --device text as typed, not yet looked up. It has a meaning once selection_given is true.
std::string selection;
// A flag apart from the text, so that an empty --device still counts as a choice and is not taken
// for none.
bool selection_given = false;

// The pointer leads into the string passed in, so it may be used no longer than that string lives.
// The callers here use it within the same call.
const char* or_unknown(const std::string& text) { return text.empty() ? "?" : text.c_str(); }

// The holders as "kelv (process 12), brltty (process 40)".
std::string holders_of(const Reader& r) {
    std::string out;
    for (const readers::Holder& h : r.holders) {
        if (!out.empty()) out += ", ";
        out += printf_text(_("%s (process %d)"), or_unknown(h.command), h.pid);
    }
    return out;
}

// A busy reader gets the most exact answer there is: the holders by name, else that they belong to
// another user, else just "busy". An unknown access leaves the switch for the USB error text at
// the end.
std::string access_of(const Reader& r) {
    switch (r.access) {
    case Access::yes: return _("yes");
    case Access::denied: return _("no permission");
    case Access::busy:
        if (!r.holders.empty()) return printf_text(_("busy, held by %s"), holders_of(r).c_str());
        if (r.holders_hidden) return _("busy, held by a process of another user");
        return _("busy");
    case Access::unknown: break;
    }
    return _("not known (USB error)");
}

// The index is the reader's position in the survey, counted from 0, and may shift when readers are
// plugged in or out. A reader that is not on_bus is shown by its node in place of a bus and
// address.
std::string line_of(size_t index, const Reader& r) {
    if (!r.on_bus)
        // TRANSLATORS: one reader of --list from the driver's own list (Windows):
        // index, vendor:product, product, serial number, where the driver has it
        // ("USB location 0x1001"), whether it is free.
        return printf_text(_("%u: %04x:%04x, %s, serial %s, %s: %s"), static_cast<unsigned>(index),
                           r.vendor, r.product, or_unknown(r.description), or_unknown(r.serial),
                           r.node.c_str(), access_of(r).c_str());
    // TRANSLATORS: one reader of --list: index, bus, address, vendor:product,
    // manufacturer, product, serial number, whether this user can open it.
    return printf_text(_("%u: bus %03u address %03u, %04x:%04x, %s, %s, serial %s: %s"),
                       static_cast<unsigned>(index), r.bus, r.address, r.vendor, r.product,
                       or_unknown(r.manufacturer), or_unknown(r.description), or_unknown(r.serial),
                       access_of(r).c_str());
}

// The enum's value is the index into access_keys, so the table must keep the enum's order.
// cause_key and fix_key rely on the same rule for their tables.
const char* access_key(Access a) { return readers::access_keys[static_cast<size_t>(a)]; }

nlohmann::ordered_json holders_json(const Reader& r) {
    // Made an array explicitly: a default JSON value is null, and a reader without holders should
    // give an empty list.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const readers::Holder& h : r.holders)
        list.push_back({{"pid", h.pid}, {"command", h.command}});
    return list;
}

nlohmann::ordered_json reader_json(size_t index, const Reader& r) {
    // Room for two groups of four hex digits, the colon and the closing zero, as in "0403:6001".
    char id[10];
    std::snprintf(id, sizeof(id), "%04x:%04x", r.vendor, r.product);
    return {{"event", "reader"},
            {"index", index},
            {"bus", r.bus},
            {"address", r.address},
            {"id", id},
            {"manufacturer", r.manufacturer},
            {"product", r.description},
            {"serial", r.serial},
            {"node", r.node},
            {"access", access_key(r.access)},
            {"holders", holders_json(r)},
            {"holders_hidden", r.holders_hidden}};
}

const char* cause_key(readers::Cause c) { return readers::cause_keys[static_cast<size_t>(c)]; }

// Nothing where there is no fix to give.
const char* fix_key(readers::Fix f) {
    // The null pointer lets explain leave the key out of the document altogether.
    return f == readers::Fix::none ? nullptr : readers::fix_keys[static_cast<size_t>(f)];
}

// The indent is empty for --list itself and two spaces where the list follows a message.
void list_all(const Survey& s, const char* indent) {
    for (size_t i = 0; i < s.readers.size(); i++)
        say(indent + line_of(i, s.readers[i]));
}

void say_no_device() {
    say(_("No FTDI device is on the USB bus (looked for 0403:6001, 6010, 6011, 6014 and 6015)."));
    say(_("Check the cable and the reader's power, and try another port; `lsusb` must list it."));
}

// Where the FT_* calls come from the system's FTDI driver (Windows), and it
// is not there.
void say_no_driver() {
    say(_("The FTDI driver is not installed: kelv found no ftd2xx.dll."));
    say(_("Plug the reader in while Windows Update is on, which installs it, or install FTDI's "
          "driver package from ftdichip.com."));
}

// Cables and lsusb are no help where the machine has no USB at all.
void say_pass_through() {
    say(_("Inside a container or a virtual machine, pass the reader (or its USB controller) "
          "through to it."));
}

void say_nothing_found(const Survey& s) {
    // Asks for a diagnosis with no target reader, just to tell a machine without any USB bus from
    // a bus without a reader. The advice on cables and lsusb fits the second case alone.
    if (readers::diagnose(s, -1, false).cause != readers::Cause::no_bus) {
        say_no_device();
        return;
    }
    say(_("This machine has no USB bus visible to kelv (/sys/bus/usb shows no USB controller)."));
    say_pass_through();
}

// The node's permissions as `ls -l` shows them.
std::string mode_text(unsigned mode) {
    // The leading c marks a character device. The nine permission bits are then read from the
    // highest down, and (8 - bit) % 3 picks r, w or x: mode 0660 gives "crw-rw----".
    std::string out = "c";
    const char* letters = "rwx";
    for (int bit = 8; bit >= 0; bit--)
        out += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return out;
}

// Needs a diagnosis with a target, as the index is used without a test. The first line states who
// owns the node and its mode; the switch adds the steps for the fix found, or nothing for
// Fix::none.
void say_denied(const Survey& s, const readers::Diagnosis& d) {
    const Reader& r = s.readers[static_cast<size_t>(d.target)];
    say(printf_text(_("No permission to open the reader at %s (owner %s, group %s, %s)."),
                    r.node.c_str(), or_unknown(r.owner), or_unknown(r.group),
                    mode_text(r.mode).c_str()));
    // Shared by two fixes: a rule just copied and a rule not yet applied both need udev to reload
    // and trigger.
    const char* apply = "  sudo udevadm control --reload-rules && sudo udevadm trigger";
    switch (d.fix) {
    case readers::Fix::install_rule:
        say(_("kelv's udev rule is not installed: copy packaging/udev/70-kelv.rules to "
              "/etc/udev/rules.d/, then:"));
        say(apply);
        break;
    case readers::Fix::apply_rule:
        say(_("kelv's udev rule is installed but not applied to it; replug the reader, or:"));
        say(apply);
        break;
    case readers::Fix::join_group:
        say(printf_text(_("The group %s may open it, and you are not in that group:"),
                        r.group.c_str()));
        // $USER is printed as it is, for the user's own shell to fill in.
        say(printf_text(_("  sudo usermod -aG %s \"$USER\", then log out and in again"),
                        r.group.c_str()));
        break;
    case readers::Fix::login_again:
        say(printf_text(_("You joined the group %s after this login began: log out and in again "
                          "(`id -nG` must list %s)."),
                        r.group.c_str(), r.group.c_str()));
        break;
    case readers::Fix::none: break;
    }
}

// Serves two causes, busy and open_failed, and needs a target just as say_denied does.
void say_busy(const Survey& s, const readers::Diagnosis& d) {
    const Reader& r = s.readers[static_cast<size_t>(d.target)];
    // Here the survey shows no holder to blame, so the advice is to try again. The return keeps
    // the lines about closing another program from following.
    if (d.cause == readers::Cause::open_failed) {
        if (r.access == Access::unknown)
            say(printf_text(
                _("The reader at %s did not answer when kelv asked for it (a USB error)."),
                r.node.c_str()));
        else
            say(printf_text(
                _("The reader at %s looks free now, yet it did not open: another program "
                  "may have had it for a moment."),
                r.node.c_str()));
        say(_("Try again; if it fails again, replug the reader."));
        return;
    }
    // The same order as in access_of: named holders, then hidden ones, for which fuser run as root
    // is suggested, then no detail at all.
    if (!r.holders.empty()) {
        say(printf_text(_("The reader at %s is in use by another program: %s."), r.node.c_str(),
                        holders_of(r).c_str()));
    } else if (r.holders_hidden) {
        say(printf_text(_("The reader at %s is in use by a program of another user, which kelv "
                          "cannot see; `sudo fuser -v %s` names it."),
                        r.node.c_str(), r.node.c_str()));
    } else {
        say(printf_text(_("The reader at %s is in use by another program."), r.node.c_str()));
    }
    // Closing a program is no help against a daemon, so brltty gets its own advice in place of the
    // general line.
    if (d.braille) {
        say(_("brltty is the braille display daemon, which takes FT232R chips. Without a braille "
              "display attached:"));
        say(_("  sudo systemctl stop brltty   (or remove the package brltty)"));
    } else {
        say(_("Close that program, or wait until it is done."));
    }
}

// A reader that another program holds, whose serial number the driver keeps
// back while it does (FTDI's D2XX list): the serial asked for may be its.
int hidden_busy(const Survey& s) {
    // The first such reader is enough, as explain can describe one target. -1 means there is none.
    for (size_t i = 0; i < s.readers.size(); i++)
        if (s.readers[i].access == Access::busy && s.readers[i].strings_withheld)
            return static_cast<int>(i);
    return -1;
}

// Declared ahead because choose_reader calls it before its body. Both unnamed namespaces in this
// file are one and the same, so this names the function defined at the end.
void explain(const Survey& s, const readers::Diagnosis& d);

} // namespace

// Each reader is sent out as an event before the text is printed. The exit status is 0 when at
// least one can be opened; with three readers, all busy or denied, it is 1 although the list is
// shown.
int list_readers() {
    Survey s = readers::survey();
    bool usable = false;
    for (size_t i = 0; i < s.readers.size(); i++) {
        output::emit(reader_json(i, s.readers[i]));
        usable = usable || s.readers[i].access == Access::yes;
    }
    output::field("readers", s.readers.size());
    output::result(usable ? RES_SUCCESS : RES_PORT_OPEN);
    // Tested before the empty list, because without the driver an empty list says nothing about
    // the bus.
    if (s.driver_missing)
        say_no_driver();
    else if (s.readers.empty())
        say_nothing_found(s);
    else
        list_all(s, "");
    return usable ? 0 : 1;
}

void select_reader(const char* sel) {
    selection = sel;
    selection_given = true;
}

bool reader_chosen() { return selection_given; }

// Judges the text alone: "all", or anything with a comma. A single reader's own name could look
// like that too, which is why the callers also ask find_reader.
bool station_chosen() {
    return selection_given && (selection == "all" || selection.find(',') != std::string::npos);
}

// Looks up each name before filling the list. The list is cleared first and filled after the last
// check, so a false return leaves it empty.
bool choose_station(std::vector<StationReader>& chosen) {
    chosen.clear();
    Survey s = readers::survey();
    std::vector<int> picked;
    // A reader that find_reader knows by the name "all" wins over the keyword; the text then goes
    // through the loop below and picks that one.
    if (selection == "all" && readers::find_reader(s, selection) < 0) {
        for (size_t i = 0; i < s.readers.size(); i++)
            picked.push_back(static_cast<int>(i));
    } else {
        size_t from = 0;
        while (from <= selection.size()) {
            // After the last comma find gives npos, which min turns into the text's length. With
            // "A,B" the first pass takes A and sets from to 2; the second takes B and sets it to
            // 4, past the length of 3, which ends the loop.
            size_t comma = std::min(selection.find(',', from), selection.size());
            std::string name = selection.substr(from, comma - from);
            from = comma + 1;
            // Skips the empty names that a doubled or trailing comma leaves, as in "A,,B".
            if (name.empty()) continue;
            int found = readers::find_reader(s, name);
            // One unknown name refuses the whole choice, so a run does not start with fewer
            // readers than were asked for.
            if (found < 0) {
                output::result(RES_PORT_OPEN);
                output::field("device_not_found", name);
                say(printf_text(_(">No reader \"%s\" on the USB bus; --list shows:"),
                                name.c_str()));
                list_all(s, "  ");
                return false;
            }
            // The same reader may be named twice, say by serial and by index. It is taken once, at
            // its first place.
            if (std::find(picked.begin(), picked.end(), found) == picked.end())
                picked.push_back(found);
        }
    }
    if (picked.empty()) {
        output::result(RES_PORT_OPEN);
        output::field("device_not_found", selection);
        say(printf_text(_(">No reader \"%s\": there is no FTDI device on the USB bus."),
                        selection.c_str()));
        return false;
    }
    for (int i : picked) {
        const Reader& r = s.readers[static_cast<size_t>(i)];
        StationReader one;
        one.serial = r.serial;
        // The index is kept beside the serial because a reader may have no serial; the label then
        // falls back to the index as well.
        one.index = i;
        one.label = r.serial.empty() ? printf_text(_("reader %d"), i) : r.serial;
        chosen.push_back(one);
    }
    return true;
}

// True means that the run may go on, not that a reader was opened: without --device, or with
// several names where several are allowed, nothing is looked up here. Otherwise the reader is
// opened once as a test.
bool choose_reader(bool several) {
    if (!selection_given) return true;
    if (station_chosen() && several) return true;
    // Several names where one reader is allowed. The lookup spares a single reader whose own name
    // is "all" or holds a comma.
    if (station_chosen() && readers::find_reader(readers::survey(), selection) < 0) {
        output::result(RES_PORT_OPEN);
        output::field("device_not_found", selection);
        say(printf_text(_(">--device %s names several readers; only --batch uses more than one "
                          "at a time."),
                        selection.c_str()));
        return false;
    }
    std::optional<engine::OpenFailure> failure;
    std::unique_ptr<engine::Session> chosen =
        engine::Session::open(engine::Selector::named(selection), LinkOptions(), failure);
    if (!chosen) {
        // Relies on open having filled in failure whenever it returns no session. The reference
        // stays good because failure lives until the function returns.
        const Survey& s = failure->survey;
        output::result(RES_PORT_OPEN);
        output::field("device_not_found", selection);
        // From the broadest cause to the narrowest. A missing driver or bus can also leave the
        // list empty, so both are tested before the empty list, and the plain "not found" is left
        // for the end.
        if (s.driver_missing) {
            say(printf_text(_(">No reader \"%s\": the FTDI driver is not installed."),
                            selection.c_str()));
            say_no_driver();
        } else if (readers::diagnose(s, -1, true).cause == readers::Cause::no_bus) {
            say(printf_text(_(">No reader \"%s\": this machine has no USB bus visible to kelv."),
                            selection.c_str()));
            say_pass_through();
        } else if (s.readers.empty()) {
            say(printf_text(_(">No reader \"%s\": there is no FTDI device on the USB bus."),
                            selection.c_str()));
        } else if (hidden_busy(s) >= 0) {
            say(printf_text(_(">No free reader \"%s\"; the driver does not tell the serial "
                              "number of a reader that another program has open."),
                            selection.c_str()));
            // Aims the diagnosis at the busy reader whose serial is withheld, so that explain can
            // say what holds it, although it may not be the one asked for.
            readers::Diagnosis d = readers::diagnose(s, hidden_busy(s), true);
            explain(s, d);
        } else {
            say(printf_text(_(">No reader \"%s\" on the USB bus; --list shows:"),
                            selection.c_str()));
            list_all(s, "  ");
        }
        return false;
    }
    // The run's ports open what the selector found.
    Settings::device_serial() = chosen->link().serial;
    // Serial and index are all that is carried over; the session in chosen is destroyed when this
    // function returns.
    Settings::device_index = chosen->link().index;
    return true;
}

void explain_open_failure(const engine::OpenFailure& failure) {
    explain(failure.survey, failure.diagnosis);
}

// For a caller with a survey but no failed open: no target reader, and none chosen by the user.
void explain_no_reader(const readers::Survey& survey) {
    explain(survey, readers::diagnose(survey, -1, false));
}

namespace {

// Writes the diagnosis to the result document first, then says it in words. The reader's node,
// access and holders are added when there is a target, and the fix when there is one.
void explain(const Survey& survey, const readers::Diagnosis& d) {
    const Survey* s = &survey;
    nlohmann::ordered_json doc = {{"cause", cause_key(d.cause)}};
    if (d.target >= 0) {
        const Reader& r = s->readers[static_cast<size_t>(d.target)];
        doc["node"] = r.node;
        doc["access"] = access_key(r.access);
        doc["holders"] = holders_json(r);
    }
    if (const char* fix = fix_key(d.fix)) doc["fix"] = fix;
    doc["readers"] = s->readers.size();
    output::field("diagnosis", doc);
    // The cases that return have said all there is to say. Those that break concern one reader
    // that is present, where another one on the bus might do.
    switch (d.cause) {
    case readers::Cause::no_device:
    case readers::Cause::no_bus: say_nothing_found(*s); return;
    case readers::Cause::no_driver: say_no_driver(); return;
    case readers::Cause::gone:
        say(_("The reader chosen with --device is no longer on the USB bus, which has:"));
        list_all(*s, "  ");
        return;
    case readers::Cause::denied: say_denied(*s, d); break;
    case readers::Cause::busy:
    case readers::Cause::open_failed: say_busy(*s, d); break;
    }
    // Said when kelv took the first of several readers by itself. A user who named one with
    // --device has already made that choice.
    if (d.several && !d.chosen) {
        say(printf_text(
            _("There are %u FTDI devices on the bus, and kelv opens the first; pick the "
              "reader with --device SERIAL or --device INDEX:"),
            static_cast<unsigned>(s->readers.size())));
        list_all(*s, "  ");
    }
}

} // namespace
