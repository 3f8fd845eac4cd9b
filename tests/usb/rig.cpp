/*
 * Runs one guest boot per case through a case directory on disk: the inputs are written there as
 * files, the rig script runs as a child process, and the results are read back from the same
 * directory. A setup failure throws, while a script failure comes back as a status in the result.
 * Strings such as the logs and outputs are loaded at once, but the made files are read from disk
 * only when asked for, so a result's file lookups hold only until its case name is booted again.
 */
#include "rig.h"

#include "support/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace usb {

namespace {

std::string read_all(const std::string& path) { return harness::read_file(path); }

// Reads the file back and compares, so a failed or short write stops the case here instead of
// booting the guest on wrong input.
void write_all(const std::string& path, const std::string& data) {
    harness::write_file(path, data);
    if (harness::read_file(path) != data) throw std::runtime_error("cannot write " + path);
}

// Single quotes survive the guest shell's eval unchanged.
std::string quoted(const std::string& arg) {
    std::string q = "'";
    // A quote inside closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'. An empty argument becomes '' and so still counts as one.
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The pointers borrow the strings in args, which must stay unchanged until execv. The first entry
// must be a path, as execv does not search PATH.
int run_script(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        execv(argv[0], argv.data());
        // _exit skips the parent's exit handlers and stdio buffers, which the forked child also
        // holds.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal maps above 128, as in a shell: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::string Result::file(const std::string& name) const { return read_all(dir + "/files/" + name); }

std::string Result::device_file(const std::string& name) const {
    return read_all(dir + "/" + name);
}

std::vector<std::string> Result::files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir((dir + "/files").c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

long long Result::wire_bytes() const {
    long long n = 0;
    for (const Line& l : wire)
        if (l.kind == 'H' || l.kind == 'D') n += static_cast<long long>(l.bytes.size());
    return n;
}

namespace {

Result boot_once(const Boot& b) {
    Result r;
    r.dir = std::string(KELV_USB_CASES) + "/" + b.name;
    // Results left from an earlier boot would otherwise be read as this one's, such as a
    // higher-numbered run.
    harness::remove_tree(r.dir);
    mkdir(KELV_USB_CASES, 0755);
    if (mkdir(r.dir.c_str(), 0755) != 0 || mkdir((r.dir + "/files").c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + r.dir);

    if (!b.scenario.empty()) write_all(r.dir + "/scenario", b.scenario);
    std::string serials;
    for (size_t i = 0; i < b.chips.size(); i++) {
        // Chip 0 shares the case directory, so its scenario, unless empty, overwrites the one
        // written above; chip 1 gets chip1.
        std::string dir = i == 0 ? r.dir : r.dir + "/chip" + std::to_string(i);
        if (i > 0 && mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + dir);
        if (!b.chips[i].scenario.empty()) write_all(dir + "/scenario", b.chips[i].scenario);
        serials += b.chips[i].serial + "\n";
    }
    if (!b.chips.empty()) write_all(r.dir + "/chips", serials);
    if (b.pull_after > 0) write_all(r.dir + "/pull", std::to_string(b.pull_after) + "\n");
    if (b.back_after > 0) write_all(r.dir + "/pull-back", std::to_string(b.back_after) + "\n");
    for (const auto& f : b.files)
        write_all(r.dir + "/files/" + f.first, f.second);
    std::string commands;
    for (const auto& args : b.commands) {
        for (size_t i = 0; i < args.size(); i++)
            commands += (i ? " " : "") + quoted(args[i]);
        commands += "\n";
    }
    write_all(r.dir + "/commands", commands);

    // The Python the build found, for the rig's pull.py.
    setenv("KELV_PYTHON", KELV_PYTHON, 0);
    r.rig_status =
        run_script({KELV_USB_RIG, "--program", KELV_REAL_PATH, "--device", KELV_DEVICE_PATH,
                    "--guest", KELV_USB_GUEST, "--case", r.dir, "--baud", std::to_string(b.baud)});
    r.log = read_all(r.dir + "/rig.log");
    // Status 77 means skip: the log becomes the reason, and runs stays empty, so callers must
    // check skipped first.
    if (r.rig_status == 77) {
        r.skipped = true;
        r.why = r.log;
        return r;
    }
    r.log += "--- console\n" + read_all(r.dir + "/console.log");
    r.log += "--- device\n" + read_all(r.dir + "/device.log");

    // Runs are numbered from 1, and the first status that reads as empty ends the list.
    for (size_t i = 1;; i++) {
        std::string base = r.dir + "/out/" + std::to_string(i);
        std::string status = read_all(base + ".status");
        if (status.empty()) break;
        Run run;
        run.status = std::stoi(status);
        run.out = read_all(base + ".stdout");
        run.err = read_all(base + ".stderr");
        double t0 = 0, t1 = 0;
        std::istringstream(read_all(base + ".time")) >> t0 >> t1;
        run.seconds = t1 - t0;
        run.tty_back = read_all(base + ".tty") == "yes\n";
        r.runs.push_back(run);
    }
    std::string pulled = read_all(r.dir + "/pull.log");
    size_t ended = pulled.find("run ended ");
    if (ended != std::string::npos)
        r.pull_to_exit = std::stod(pulled.substr(ended + std::strlen("run ended ")));
    r.plugged_back = pulled.find("plugged back in") != std::string::npos;
    r.log += "--- pull\n" + pulled;
    r.wire = harness::parse_transcript(read_all(r.dir + "/transcript"));
    for (size_t i = 0; i < b.chips.size(); i++)
        r.chip_wires.push_back(harness::parse_transcript(read_all(
            i == 0 ? r.dir + "/transcript" : r.dir + "/chip" + std::to_string(i) + "/transcript")));
    return r;
}

} // namespace

Result boot(const Boot& b) {
    Result r = boot_once(b);
    // QEMU itself, not the program, now and then dies in the unplug: that case
    // is booted once more rather than failed for it.
    if (b.pull_after > 0 && r.log.find("QEMU status 139") != std::string::npos) {
        std::fprintf(stderr, "rig: QEMU crashed (status 139) in %s; booting it once more\n",
                     b.name.c_str());
        // This boot clears the first one's directory and its result stands, even if QEMU crashes
        // again.
        r = boot_once(b);
    }
    return r;
}

} // namespace usb
