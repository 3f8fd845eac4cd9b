// Reader discovery on libusb, for the real build. It only looks: a device is
// opened to ask whether its interface is free, and claimed only where no
// kernel driver has it, so nothing is taken away from ftdi_sio.

#include "platform/api/readers.h"
#include "platform/linux/usb_strings.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace readers {

namespace {

constexpr uint16_t kFtdiVendor = 0x0403;
// The product IDs of kelv's udev rule, which are libftdi's default table too.
constexpr uint16_t kProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

const char* const kRulePlaces[] = {"/etc/udev/rules.d/70-kelv.rules",
                                   "/lib/udev/rules.d/70-kelv.rules",
                                   "/usr/lib/udev/rules.d/70-kelv.rules"};

bool is_reader(const libusb_device_descriptor& d) {
    return d.idVendor == kFtdiVendor && std::find(std::begin(kProducts), std::end(kProducts),
                                                  d.idProduct) != std::end(kProducts);
}

// The reentrant lookups: a station's threads may each survey the bus at once.
template <class Entry, class Key, class Lookup>
bool look_up(Lookup lookup, Key key, Entry& entry, std::vector<char>& buffer) {
    buffer.resize(16384);
    Entry* found = nullptr;
    int error;
    while ((error = lookup(key, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return error == 0 && found != nullptr;
}

std::string group_name(gid_t gid) {
    group g;
    std::vector<char> buffer;
    if (look_up(getgrgid_r, gid, g, buffer)) return g.gr_name;
    return std::to_string(gid);
}

std::string user_name(uid_t uid) {
    passwd p;
    std::vector<char> buffer;
    if (look_up(getpwuid_r, uid, p, buffer)) return p.pw_name;
    return std::to_string(uid);
}

// A file that cannot be opened or is empty gives "", which try_access takes as a gap to fill from
// the device.
std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void describe_node(Reader& r) {
    struct stat st {};
    if (stat(r.node.c_str(), &st) != 0) return;
    r.owner = user_name(st.st_uid);
    r.group = group_name(st.st_gid);
    // Drops the file type and keeps the permission bits: a character device's 020664 becomes 0664.
    r.mode = st.st_mode & 07777;
}

// Every process that has `node` open. Processes of other users cannot be
// looked into; that is noted, not guessed at.
void find_holders(Reader& r) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        r.holders_hidden = true;
        return;
    }
    const int self = static_cast<int>(getpid());
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only all-digit names are processes: "123" passes, "self" stops strtol at its first
        // character and "12ab" at the "a". Our own process is left out.
        if (end == e->d_name || *end != '\0' || pid == self) continue;
        std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (fds == nullptr) {
            // A process that ended since readdir returned it fails with another error and hides
            // nothing, so only EACCES sets the flag.
            if (errno == EACCES) r.holders_hidden = true;
            continue;
        }
        bool holds = false;
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char target[PATH_MAX];
            ssize_t n = readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof(target) - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (r.node == target) {
                holds = true;
                // One match is enough; going on could list a process once for each descriptor it
                // has on the node.
                break;
            }
        }
        closedir(fds);
        if (holds)
            r.holders.push_back(
                {static_cast<int>(pid), read_line(std::string("/proc/") + e->d_name + "/comm")});
    }
    closedir(proc);
    // readdir promises no order, so sorting gives a stable list.
    std::sort(r.holders.begin(), r.holders.end(),
              [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
}

std::string descriptor_string(libusb_device_handle* h, uint8_t index) {
    // In a USB descriptor, index 0 means the device has no such string.
    if (index == 0) return "";
    unsigned char text[256];
    int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof(text));
    return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n)) : "";
}

// Opens the device for a moment to see whether this user could use it.
Access try_access(libusb_device* dev, const libusb_device_descriptor& d, Reader& r) {
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(dev, &h);
    if (rc == LIBUSB_ERROR_ACCESS) return Access::denied;
    if (rc != 0) return Access::unknown;
    // What sysfs gave stays; only the gaps are read from the device, now that it is open.
    if (r.manufacturer.empty()) r.manufacturer = descriptor_string(h, d.iManufacturer);
    if (r.description.empty()) r.description = descriptor_string(h, d.iProduct);
    if (r.serial.empty()) r.serial = descriptor_string(h, d.iSerialNumber);
    Access a = Access::unknown;
    int active = libusb_kernel_driver_active(h, 0);
    if (active == 1) {
        // The kernel's serial driver has it: nobody else does, and kelv's
        // open takes it over.
        a = Access::yes;
    } else {
        // Reached for an error from the driver query too, so the claim decides. It is given back
        // at once, being only a test; a failure other than BUSY leaves the answer unknown.
        rc = libusb_claim_interface(h, 0);
        if (rc == 0) {
            libusb_release_interface(h, 0);
            a = Access::yes;
        } else if (rc == LIBUSB_ERROR_BUSY) {
            a = Access::busy;
        }
    }
    libusb_close(h);
    return a;
}

// Keeps the order of first appearance and drops repeats, which do occur: getgroups may return the
// effective group that describe_user has already put first.
std::vector<std::string> names_of(const std::vector<gid_t>& gids) {
    std::vector<std::string> names;
    for (gid_t g : gids) {
        std::string n = group_name(g);
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    return names;
}

void describe_user(Survey& s) {
    std::vector<gid_t> session(1, getegid());
    int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> more(static_cast<size_t>(n));
        n = getgroups(n, more.data());
        if (n > 0) session.insert(session.end(), more.begin(), more.begin() + n);
    }
    s.session_groups = names_of(session);

    passwd pw;
    std::vector<char> buffer;
    if (!look_up(getpwuid_r, getuid(), pw, buffer)) return;
    const std::string name = pw.pw_name;
    const gid_t primary = pw.pw_gid;
    int count = 32;
    std::vector<gid_t> listed(static_cast<size_t>(count));
    if (getgrouplist(name.c_str(), primary, listed.data(), &count) < 0) {
        listed.resize(static_cast<size_t>(count));
        if (getgrouplist(name.c_str(), primary, listed.data(), &count) < 0) count = 0;
    }
    listed.resize(static_cast<size_t>(count));
    s.user_groups = names_of(listed);
}

// A USB bus shows in sysfs as its root hub, "usbN".
bool sysfs_shows_a_bus() {
    DIR* dir = opendir("/sys/bus/usb/devices");
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(dir))
        if (std::strncmp(e->d_name, "usb", 3) == 0) found = true;
    closedir(dir);
    return found;
}

} // namespace

// Collects what needs no libusb first, so the user's groups, the rule and the sysfs view of the
// bus are filled in even when libusb cannot start. After that, each matching device becomes one
// Reader.
Survey survey() {
    Survey s;
    describe_user(s);
    for (const char* place : kRulePlaces)
        if (access(place, F_OK) == 0) s.rule_installed = true;
    s.usb_bus = sysfs_shows_a_bus();

    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return s;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(ctx, &list);
    // Every bus lists its root hub.
    if (count > 0) s.usb_bus = true;
    for (ssize_t i = 0; i < count; i++) {
        libusb_device* dev = list[i];
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(dev, &d) != 0 || !is_reader(d)) continue;
        Reader r;
        r.bus = libusb_get_bus_number(dev);
        r.address = libusb_get_device_address(dev);
        r.vendor = d.idVendor;
        r.product = d.idProduct;
        // Reading sysfs does not open the device, so these names can be had even where access is
        // denied.
        r.manufacturer = usb_sysfs_string(dev, "manufacturer");
        r.description = usb_sysfs_string(dev, "product");
        r.serial = usb_sysfs_string(dev, "serial");
        char node[32];
        // Both numbers are padded to three digits: bus 1, address 5 gives /dev/bus/usb/001/005.
        // The node must be set before describe_node and find_holders, which both work from it.
        std::snprintf(node, sizeof(node), "/dev/bus/usb/%03u/%03u", r.bus, r.address);
        r.node = node;
        describe_node(r);
        r.access = try_access(dev, d, r);
        if (r.access != Access::yes) find_holders(r);
        s.readers.push_back(r);
    }
    // A negative count is an error with no list to free. The 1 also drops the list's reference on
    // each device, which has to happen before the context goes.
    if (count >= 0) libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return s;
}

} // namespace readers

// Builds the kernel's name for the device from its bus and port path: bus 1, ports 2 and 3 give
// "1-2.3". A root hub has no port path, so it gets "", as does a failed lookup.
std::string usb_sysfs_string(libusb_device* device, const char* attribute) {
    uint8_t ports[8];
    int depth = libusb_get_port_numbers(device, ports, sizeof(ports));
    if (depth <= 0) return "";
    std::string name =
        "/sys/bus/usb/devices/" + std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < depth; i++)
        name += (i ? "." : "") + std::to_string(ports[i]);
    return readers::read_line(name + "/" + attribute);
}
