// kelv-device: the device model behind a unix socket, in real time.
//
// QEMU's emulated FTDI chip (-device usb-serial with a socket chardev) hands
// the chip's serial byte stream to whoever listens on the socket. This program
// listens, feeds each received byte to emu::Device on the monotonic clock and
// writes the device's answers back when they are due. The connection is the
// USB cable: QEMU plugs the chip in when it connects, and a closed connection
// is an unplugged device.
//
// QEMU does not pass the chip's baud rate, latency timer or event character
// through a socket, so wire timing uses the ones named here (the program's
// defaults: 185000 baud, 1 ms, 0xAA).

#include "Scenario.h"
#include "Wire.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const USAGE =
    "usage: kelv-device --socket PATH [--scenario FILE] [--transcript FILE]\n"
    "                   [--baud N] [--latency MS] [--event-char HH|none]\n"
    "Listens on PATH for QEMU's usb-serial chardev and plays the device until\n"
    "the connection closes. Prints \"listening PATH\" once a client can connect,\n"
    "or \"absent\" (and ends) when the scenario has no device plugged in.\n"
    "Wire timing, where the scenario turns it on, runs at N baud (185000) and\n"
    "holds a short answer for the chip's latency period of MS (1) unless it\n"
    "holds the event character HH (AA). SIGUSR1 says the chip was pulled off the\n"
    "guest's bus: what it held and what the device had yet to send is dropped.\n";

struct Options {
    std::string socket_path;
    std::string scenario_path;
    std::string transcript_path;
    long baud = 185000;
    long latency_ms = 1;    // what the program sets the chip's latency timer to
    long event_char = 0xAA; // and its event character (-1: none)
};

int64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int signal_pipe[2] = {-1, -1};

// SIGUSR1 is the rig pulling the chip off the guest's bus; the other
// signals end the program.
const char PULLED = 2;

void on_signal(int sig) {
    int saved = errno;
    char c = sig == SIGUSR1 ? PULLED : 1;
    ssize_t ignored = write(signal_pipe[1], &c, 1);
    (void)ignored;
    errno = saved;
}

bool parse_long(const char* text, long lo, long hi, long& value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    value = v;
    return true;
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--socket" && has_value) {
            o.socket_path = argv[++i];
        } else if (a == "--scenario" && has_value) {
            o.scenario_path = argv[++i];
        } else if (a == "--transcript" && has_value) {
            o.transcript_path = argv[++i];
        } else if (a == "--baud" && has_value) {
            if (!parse_long(argv[++i], 300, 12000000, o.baud)) return false;
        } else if (a == "--latency" && has_value) {
            if (!parse_long(argv[++i], 0, 255, o.latency_ms)) return false;
        } else if (a == "--event-char" && has_value) {
            std::string v = argv[++i];
            if (v == "none") {
                o.event_char = -1;
            } else {
                char* end = nullptr;
                long c = std::strtol(v.c_str(), &end, 16);
                if (v.empty() || *end != '\0' || c < 0 || c > 0xFF) return false;
                o.event_char = c;
            }
        } else {
            return false;
        }
    }
    return !o.socket_path.empty();
}

class Session {
public:
    Session(emu::Scenario& s, const Options& o, std::FILE* transcript)
        : scenario(s), out(transcript) {
        base_us = now_us();
        wire.timing = s.wire_timing;
        wire.baud = static_cast<uint32_t>(o.baud);
        wire.latency_ms = static_cast<int>(o.latency_ms);
        wire.event_char = static_cast<int>(o.event_char);
    }

    // Serves the connection until the peer closes it or a signal arrives.
    void serve(int fd) {
        conn = fd;
        note("plugged in");
        install_sender();
        std::vector<uint8_t> buf(4096);
        for (;;) {
            int64_t now = now_us();
            while (!queue.empty() && queue.front().second <= now) {
                unsent.push_back(queue.front().first);
                queue.pop_front();
            }
            if (!unsent.empty() && !flush_unsent()) break;

            pollfd fds[2] = {{conn, static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0},
                             {signal_pipe[0], POLLIN, 0}};
            timespec wait{};
            timespec* timeout = nullptr;
            if (!queue.empty()) {
                int64_t us = std::max<int64_t>(0, queue.front().second - now_us());
                wait.tv_sec = us / 1000000;
                wait.tv_nsec = (us % 1000000) * 1000;
                timeout = &wait;
            }
            if (ppoll(fds, 2, timeout, nullptr) < 0) {
                if (errno == EINTR) continue;
                std::perror("kelv-device: poll");
                break;
            }
            if ((fds[1].revents & POLLIN) && !pulled_only()) break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = read(conn, buf.data(), buf.size());
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) break; // unplugged
                from_host(buf.data(), static_cast<size_t>(n));
            }
        }
        close(conn);
        conn = -1;
        // Whatever was still on its way is lost with the cable.
        queue.clear();
        unsent.clear();
        note("unplugged");
    }

    // Drains the signal pipe: false when a signal that ends the program came.
    // A pull loses what the chip held and what was still due from the device.
    bool pulled_only() {
        char c = 0;
        bool only = true;
        while (read(signal_pipe[0], &c, 1) == 1) {
            if (c != PULLED) {
                only = false;
                continue;
            }
            queue.clear();
            unsent.clear();
            note("pulled out");
        }
        return only;
    }

    void save() {
        if (!emu::save_memories(scenario))
            std::fprintf(stderr, "kelv-device: cannot save the memories\n");
        if (out) std::fflush(out);
    }

    void summary() const {
        const emu::Device& d = scenario.device;
        std::fprintf(stderr,
                     "kelv-device: %lld bytes from the host, %lld to the host; %d start, %d erase "
                     "and %d damaged packets\n",
                     host_bytes, device_bytes, d.start_packets, d.erase_packets, d.bad_packets);
    }

private:
    emu::Scenario& scenario;
    emu::Wire wire;
    std::FILE* out;
    int conn = -1;
    int64_t base_us = 0;
    emu::Arrivals queue;         // bytes and when the host may see them
    std::vector<uint8_t> unsent; // due, waiting for room in the socket
    long long host_bytes = 0, device_bytes = 0;

    void install_sender() {
        scenario.device.set_sender(
            [this](const std::vector<uint8_t>& bytes, int64_t ready) { to_host(bytes, ready); });
    }

    void line(int64_t at, char kind, const uint8_t* bytes, size_t n, const char* text = "") {
        if (out) emu::write_event(out, at - base_us, kind, text, bytes, n);
    }

    void note(const char* text) { line(now_us(), 'C', nullptr, 0, text); }

    void from_host(const uint8_t* data, size_t n) {
        int64_t arrived = now_us();
        line(arrived, 'H', data, n);
        host_bytes += static_cast<long long>(n);
        // The chip takes the USB transfer at once and puts it on the line
        // byte by byte; the device has a byte when its stop bit is through.
        wire.to_device(n, arrived,
                       [&](size_t i, int64_t at) { scenario.device.receive(data[i], at); });
    }

    void to_host(const std::vector<uint8_t>& bytes, int64_t ready) {
        if (bytes.empty()) return;
        device_bytes += static_cast<long long>(bytes.size());
        line(wire.to_host(bytes, ready, queue), 'D', bytes.data(), bytes.size());
    }

    // False when the connection is gone.
    bool flush_unsent() {
        ssize_t n = send(conn, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        unsent.erase(unsent.begin(), unsent.begin() + n);
        return true;
    }
};

// Binds under a temporary name and renames into place, so that a client never
// finds the path before it accepts connections.
int listen_on(const std::string& path) {
    sockaddr_un addr{};
    std::string temp = path + ".new";
    if (temp.size() >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "kelv-device: socket path too long: %s\n", path.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("kelv-device: socket");
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
    unlink(temp.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0 ||
        rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "kelv-device: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        unlink(temp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Waits for the cable; -1 on a signal or an error.
int accept_cable(int listener) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents & POLLIN) return -1;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
            if (errno != EINTR && errno != ECONNABORTED) return -1;
        }
    }
}

// Faults that act on the program under test or on its own calls cannot cross
// a USB cable; refusing them beats a run that silently tests less.
bool check_scenario(const emu::Scenario& s, std::string& error) {
    for (const emu::Fault& f : s.device.faults)
        if (f.action == emu::Action::signal) {
            error = "signal faults act on the program itself and cannot be played over USB";
            return false;
        }
    if (!s.short_writes.empty()) {
        error = "short-write is a fault of the host's own calls and cannot be played over USB";
        return false;
    }
    if (!s.sections.empty()) {
        error = "for sections set up other readers; this program plays one";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options opts;
    if (!parse_options(argc, argv, opts)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    emu::Scenario scenario = emu::default_scenario();
    std::string error;
    if (!opts.scenario_path.empty() && !emu::load_scenario(opts.scenario_path, scenario, error)) {
        std::fprintf(stderr, "kelv-device: %s\n", error.c_str());
        return 2;
    }
    if (!check_scenario(scenario, error)) {
        std::fprintf(stderr, "kelv-device: %s\n", error.c_str());
        return 2;
    }
    if (scenario.absent) {
        std::puts("absent");
        return 0;
    }

    std::FILE* transcript = nullptr;
    if (!opts.transcript_path.empty()) {
        transcript = std::fopen(opts.transcript_path.c_str(), "w");
        if (!transcript) {
            std::fprintf(stderr, "kelv-device: cannot write %s\n", opts.transcript_path.c_str());
            return 1;
        }
        // Line by line: the rig watches it to pull the chip at a given packet.
        std::setvbuf(transcript, nullptr, _IOLBF, 0);
    }

    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    // Answers are due within tens of microseconds at the fastest rates.
    prctl(PR_SET_TIMERSLACK, 1UL);

    int listener = listen_on(opts.socket_path);
    if (listener < 0) return 1;
    std::printf("listening %s\n", opts.socket_path.c_str());
    std::fflush(stdout);

    Session session(scenario, opts, transcript);
    int conn = accept_cable(listener);
    if (conn >= 0) session.serve(conn);
    close(listener);
    unlink(opts.socket_path.c_str());
    session.save();
    session.summary();
    if (transcript) std::fclose(transcript);
    return 0;
}
