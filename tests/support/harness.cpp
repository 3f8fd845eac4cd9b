/*
 * Runs a program once per case in a new directory of its own and turns the outcome into values a
 * test can compare. run() writes the case's files and scenario, composes the arguments and
 * environment, and hands them to a terminal or a pipe runner, which gathers the output and then
 * lets collect() reap the child. The transcript is parsed after that, when the child can no longer
 * add to it. The packet, byte and call helpers filter the parsed lines, and screen_of() splits the
 * output into announcement, percentages and the rest.
 */
#include "support/harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace harness {

bool machine_has_usb_bus() {
    // A root hub in sysfs, or a bus in usbfs, where libusb looks without sysfs.
    auto any = [](const char* path, const char* prefix) {
        bool found = false;
        // A directory that cannot be opened counts as one without a match, so a missing sysfs
        // simply leads to the second lookup.
        if (DIR* dir = opendir(path)) {
            // Names starting with a dot are passed over before the prefix is tried. With the empty
            // prefix used for usbfs any other entry matches, while sysfs needs a name such as
            // usb1.
            while (dirent* e = readdir(dir))
                found = found || (e->d_name[0] != '.' &&
                                  std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0);
            closedir(dir);
        }
        return found;
    };
    return any("/sys/bus/usb/devices", "usb") || any("/dev/bus/usb", "");
}

namespace {

std::string make_dir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp() overwrites the six X in place, so the string must be writable, and afterwards it
    // holds the name of the directory made.
    std::string pattern = std::string(base ? base : "/tmp") + "/kelv-case-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

// Each row is a time, a kind letter and a rest that depends on the kind. "120 H 02 1f" gives the
// two bytes 0x02 and 0x1f; "120 C open 1" gives the call "open 1". Empty text gives no lines.
std::vector<Line> parse_transcript(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream r(row);
        Line l;
        r >> l.time_us >> l.kind;
        if (l.kind == 'C') {
            std::getline(r, l.call);
            // Reading the kind stops before the space that follows it, so getline() picks that
            // space up. One is dropped; further spaces belong to the call.
            if (!l.call.empty() && l.call[0] == ' ') l.call.erase(0, 1);
        } else {
            std::string hex;
            while (r >> hex)
                l.bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        }
        lines.push_back(l);
    }
    return lines;
}

namespace {

void run_on_terminal(int columns, const std::string& program, const std::string& dir,
                     std::vector<char*>& argv, std::vector<char*>& envp, Run& result);
void run_on_pipes(const std::string& program, const std::string& dir, std::vector<char*>& argv,
                  std::vector<char*>& envp, const Case& c, Run& result);

} // namespace

Run run(const Case& c) {
    Run result;
    result.dir = make_dir();
    std::string dir = result.dir;
    // A shared_ptr made from nullptr with a deleter still runs the deleter when its last owner
    // goes, so copies of a Run keep the directory alive together. The path is captured by value
    // because the Run it came from may be gone by then. KELV_KEEP_CASES is looked up at that
    // moment, and even an empty value keeps the directories.
    result.cleanup = std::shared_ptr<void>(nullptr, [dir](void*) {
        if (std::getenv("KELV_KEEP_CASES") != nullptr) return;
        remove_tree(dir);
        remove_tree(dir + ".cache");
    });
    // For "a/b/c.gb" this makes "a" and then "a/b". The result of mkdir() is ignored because an
    // earlier file may have made the same directory.
    for (const auto& f : c.files) {
        // Directories on the way are made too.
        for (size_t slash = f.first.find('/'); slash != std::string::npos;
             slash = f.first.find('/', slash + 1))
            mkdir((result.dir + "/" + f.first.substr(0, slash)).c_str(), 0755);
        write_file(result.dir + "/" + f.first, f.second);
    }
    // Both files lie beside the case's directory, so Run::files() does not list them. The cleanup
    // above does not cover them; they are unlinked at the end.
    std::string scenario_path = result.dir + ".scenario";
    std::string transcript_path = scenario_path + ".wire";
    if (!c.scenario.empty()) write_file(scenario_path, c.scenario);

    std::string program = c.program.empty() ? KELV_EMU_PATH : c.program;
    std::vector<std::string> args = {program};
    if (!c.user.empty()) {
        // The user needs to reach the run's directory.
        chmod(result.dir.c_str(), 0777);
        struct passwd* pw = getpwnam(c.user.c_str());
        if (pw == nullptr) throw std::runtime_error("no user " + c.user);
        // setpriv becomes the program that is started, and the wanted one follows "--" as its
        // argument. Neither runner searches PATH, hence the full path.
        args = {"/usr/bin/setpriv",
                "--reuid=" + std::to_string(pw->pw_uid),
                "--regid=" + std::to_string(pw->pw_gid),
                "--clear-groups",
                "--",
                program};
        program = args[0];
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Replaces every occurrence of both marks, so "{dir}/a:{dir}/b" gets the directory twice. It
    // works on a copy and leaves the case as it was.
    auto expand = [&](std::string value) {
        for (const char* mark : {"{dir}", "@DIR@"})
            for (size_t at; (at = value.find(mark)) != std::string::npos;)
                value.replace(at, std::strlen(mark), result.dir);
        return value;
    };

    // The child's environment: ours, with the emulator's settings and English
    // unless the case asks for another language.
    // Save backups, the user's own dump lists and their index stay out of it:
    // the state, data and cache directories are the case's.
    std::vector<std::pair<std::string, std::string>> env_set = {
        {"LC_ALL", "C.UTF-8"},
        {"XDG_STATE_HOME", result.dir + "/.state"},
        {"XDG_DATA_HOME", result.dir + "/data"},
        // Beside the case's directory, so that its files are the run's alone.
        {"XDG_CACHE_HOME", result.dir + ".cache"}};
    // Emulator settings inherited from the caller would otherwise reach a case that gives no
    // scenario or wants no transcript.
    std::vector<std::string> env_unset = {"LANGUAGE", "KELV_EMU_SCENARIO", "KELV_EMU_TRANSCRIPT"};
    env_unset.insert(env_unset.end(), c.unset.begin(), c.unset.end());
    if (!c.scenario.empty()) env_set.push_back({"KELV_EMU_SCENARIO", scenario_path});
    if (c.transcript) env_set.push_back({"KELV_EMU_TRANSCRIPT", transcript_path});
    // The case's values replace the defaults: the old entry is erased before the new one is added,
    // so a name stands once in the list. Unsetting comes last, so a name in both env and unset is
    // absent for the child.
    for (const auto& e : c.env) {
        auto same = [&](const std::pair<std::string, std::string>& s) {
            return s.first == e.first;
        };
        env_set.erase(std::remove_if(env_set.begin(), env_set.end(), same), env_set.end());
        env_set.push_back({e.first, expand(e.second)});
    }
    for (const auto& name : c.unset) {
        auto same = [&](const std::pair<std::string, std::string>& s) { return s.first == name; };
        env_set.erase(std::remove_if(env_set.begin(), env_set.end(), same), env_set.end());
    }
    std::vector<std::string> env_text;
    // Our own variables are passed on unless their name is set or unset above. Copying those too
    // would put a name into the block twice and leave it to the reader which value counts.
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::find(env_unset.begin(), env_unset.end(), name) != env_unset.end();
        for (const auto& s : env_set)
            replaced = replaced || s.first == name;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& s : env_set)
        env_text.push_back(s.first + "=" + s.second);
    // envp and argv hold pointers into env_text and args. Neither vector may change from here
    // until the child has been started.
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // ZERO_COLUMNS is negative and needs its own test; the default of 0 means pipes.
    if (c.terminal_columns > 0 || c.terminal_columns == ZERO_COLUMNS) {
        run_on_terminal(c.terminal_columns, program, result.dir, argv, envp, result);
    } else {
        run_on_pipes(program, result.dir, argv, envp, c, result);
    }
    result.wire = parse_transcript(read_file(transcript_path));
    unlink(scenario_path.c_str());
    unlink(transcript_path.c_str());
    return result;
}

namespace {

// Waits for this one child and takes its resource usage with the status, which waitpid() would not
// give. An exit with 3 is reported as 3 and a death by SIGINT as 128 + 2 = 130. One second and
// 250000 microseconds in all make 1.25 CPU seconds.
void collect(pid_t pid, Run& result) {
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The terminal is the child's standard input, output and error at once, so error text arrives in
// result.out and result.err stays empty. The case itself is not passed in, hence no interrupts
// here.
void run_on_terminal(int columns, const std::string& program, const std::string& dir,
                     std::vector<char*>& argv, std::vector<char*>& envp, Run& result) {
    struct termios modes {};
    cfmakeraw(&modes); // no "\r\n" for "\n": the test sees the bytes written
    struct winsize size {};
    // ZERO_COLUMNS is -1, which the cast alone would turn into 65535 columns; raising it to 0
    // first gives the width meant.
    size.ws_col = static_cast<unsigned short>(std::max(columns, 0));
    size.ws_row = 24;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &modes, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        // The child leaves by _exit(), so it neither runs the exit handlers nor flushes the
        // buffers it inherited from the test process. 127 is what a shell reports for a command it
        // cannot find.
        if (chdir(dir.c_str()) != 0) _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    char buf[65536];
    // The output is drained before the child is waited for. The other way round, a child blocked
    // on a full terminal buffer would never end, and neither would the wait.
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof(buf));
        if (n > 0) {
            result.out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once the child has closed its side
        }
    }
    close(master);
    collect(pid, result);
}

void run_on_pipes(const std::string& program, const std::string& dir, std::vector<char*>& argv,
                  std::vector<char*>& envp, const Case& c, Run& result) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    // Spawned rather than forked, so the child's peak memory is its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its standard input finds the end of file at once instead of waiting on
    // the tester's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    // The program is executed after this change of directory, so a relative path to it would be
    // looked up in the case's directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    // posix_spawn() returns the error number itself rather than -1, so success is exactly 0.
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    // The read ends report the end of file only when no write end is open. If these two stayed
    // open here, the loop below would wait forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Read both pipes together so that neither can fill up and stall the child.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds delay(c.interrupt_after_ms);
    // waiting means an interrupt is still due, counting that its deadline is running. With 500 ms
    // and no text, counting starts at once; with a text it starts when the text has been shown. A
    // text with 0 ms interrupts as soon as it is seen.
    bool waiting = c.interrupt_after_ms > 0 || !c.interrupt_once_shown.empty();
    bool counting = waiting && c.interrupt_once_shown.empty();
    Clock::time_point interrupt_at = Clock::now() + delay;
    const Clock::time_point spawned_at = Clock::now();
    while (open_fds > 0) {
        // The whole output so far is searched each time, so a text split over two reads is still
        // found.
        if (waiting && !counting &&
            occurrences(result.out, c.interrupt_once_shown) >= c.interrupt_once_shown_times) {
            counting = true;
            result.shown_after_s = std::chrono::duration<double>(Clock::now() - spawned_at).count();
            interrupt_at = Clock::now() + delay;
        }
        int timeout = -1;
        if (counting) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(interrupt_at - Clock::now());
            // poll() takes a negative timeout as no limit, so a deadline already past has to
            // become 0.
            timeout = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        // Checked whether or not poll() found data, so that steady output cannot put the interrupt
        // off. Clearing both flags makes it a single signal. The child is not reaped before
        // collect(), so its pid cannot have passed to another process.
        if (counting && Clock::now() >= interrupt_at) {
            kill(pid, SIGINT);
            waiting = counting = false;
        }
        if (ready <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                // poll() skips negative descriptors, so a finished pipe is ignored while the other
                // is still read. The loop ends when both are finished.
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    collect(pid, result);
}

} // namespace

std::vector<std::vector<uint8_t>> Run::host_packets() const {
    std::vector<std::vector<uint8_t>> packets;
    // Lines of a single byte are left to host_bytes(). Each packet returned therefore has at least
    // two bytes, which start_packets() and data_packets() rely on when they look at byte 1.
    for (const Line& l : wire)
        if (l.kind == 'H' && l.bytes.size() > 1) packets.push_back(l.bytes);
    return packets;
}

std::vector<uint8_t> Run::host_bytes() const {
    std::vector<uint8_t> found;
    for (const Line& l : wire)
        if (l.kind == 'H' && l.bytes.size() == 1) found.push_back(l.bytes[0]);
    return found;
}

std::vector<std::string> Run::calls() const {
    std::vector<std::string> found;
    for (const Line& l : wire)
        if (l.kind == 'C') found.push_back(l.call);
    return found;
}

std::string Run::file(const std::string& name) const { return read_file(dir + "/" + name); }

bool Run::exists(const std::string& name) const {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
}

std::vector<std::string> Run::files() const { return names_in(dir); }

Run kelv(std::vector<std::string> args, std::string scenario,
         std::vector<std::pair<std::string, std::string>> files) {
    Case c;
    c.args = std::move(args);
    c.scenario = std::move(scenario);
    c.files = std::move(files);
    return run(c);
}

std::vector<Packet> start_packets(const Run& r) {
    std::vector<Packet> found;
    for (const Packet& p : r.host_packets())
        if (p[1] == PKT_CONFIG) found.push_back(p);
    return found;
}

std::vector<Packet> data_packets(const Run& r) {
    std::vector<Packet> found;
    for (const Packet& p : r.host_packets())
        if (p[1] != PKT_CONFIG) found.push_back(p);
    return found;
}

size_t device_packets_of_type(const Run& r, uint8_t type) {
    size_t n = 0;
    // The size is tested before byte 1 is read, so short lines are neither counted nor read past
    // their end.
    for (const Line& l : r.wire)
        if (l.kind == 'D' && l.bytes.size() == PACKET_SIZE && l.bytes[1] == type) n++;
    return n;
}

size_t count(const std::vector<uint8_t>& bytes, uint8_t b) {
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), b));
}

std::vector<uint8_t> start_fields(const Packet& start) {
    // The end of the range is exclusive, so the packet must hold at least 8 bytes.
    return std::vector<uint8_t>(start.begin() + 2, start.begin() + 8);
}

// Builds the same six bytes from values, for comparing with those of a real packet. 512 banks are
// sent as 511 = 0x01FF, giving 0x01 and 0xFF; one bank gives two zeros.
std::vector<uint8_t> start_fields(uint8_t operation, uint8_t mbc, uint8_t algorithm, uint8_t dap,
                                  int banks) {
    return {operation,
            mbc,
            algorithm,
            dap,
            static_cast<uint8_t>((banks - 1) >> 8),
            static_cast<uint8_t>((banks - 1) & 0xFF)};
}

// After the head, "10%\r55%\rSuccess.\nTitle" gives the figures 10 and 55, the tail "Success.\n"
// and the report "Title". Output that does not begin with the head is returned whole as the tail,
// without figures. An empty head always matches.
Screen screen_of(const std::string& out, const std::string& head) {
    Screen s;
    s.announced = out.compare(0, head.size(), head) == 0;
    if (!s.announced) {
        s.tail = out;
        return s;
    }
    size_t pos = head.size();
    for (size_t cr; (cr = out.find('\r', pos)) != std::string::npos; pos = cr + 1) {
        std::string item = out.substr(pos, cr - pos);
        // An item counts when its first character that is no digit is also its last, a '%'.
        // Leaving the loop here does not advance pos, so an item that fails stays in the tail.
        if (item.size() < 2 || item.back() != '%' ||
            item.find_first_not_of("0123456789") != item.size() - 1)
            break;
        s.figures.push_back(std::stoi(item));
    }
    s.tail = out.substr(pos);
    const std::string success = "Success.\n";
    if (s.tail.compare(0, success.size(), success) == 0) {
        s.report = s.tail.substr(success.size());
        s.tail = success;
    }
    return s;
}

Screen screen_of(const Run& r, const std::string& announcement) {
    return screen_of(r.out, banner() + announcement);
}

} // namespace harness
