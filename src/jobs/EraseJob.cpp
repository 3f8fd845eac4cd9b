#include "jobs/EraseJob.h"

#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "platform/api/clock.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <cstdio>

namespace {

const int ERASE_LIMIT = 60; // seconds

} // namespace

void EraseJob::run() { error(erase()); }

int EraseJob::erase() {
    unsigned char packet[PACKET_SIZE] = {};
    packet[0] = DATA;
    packet[1] = PKT_ERASE;
    packet[2] = target;
    packet[3] = mbc;
    packet[4] = param;
    packet[5] = static_cast<unsigned char>(Settings::dap);
    Logic::seal(packet);

    if (port->send_packet(packet) < PACKET_SIZE) {
        port->close_port();
        return port->gone() ? RES_DISCONNECTED : RES_SEND;
    }
    time_t start = clock_seconds();
    started = start;
    for (;;) {
        // Anything but ACK, silence included, only means the wait goes on.
        if (port->receive_char() == ACK) {
            port->close_port();
            set_progress(1, 1);
            return RES_SUCCESS;
        }
        if (port->gone()) break;
        time_t now = clock_seconds();
        if (now != start) set_progress(static_cast<int>(now - start), ERASE_LIMIT);
        if (now - start >= ERASE_LIMIT) break;
    }
    // No figure after a pull: the erase did not run its course.
    if (port->gone()) {
        port->close_port();
        return RES_DISCONNECTED;
    }
    set_progress(1, 1);
    port->close_port();
    return RES_TIMEOUT;
}

// Four times the whole percentage, and not capped at 100: the erase scale
// users of this tool know.
void EraseJob::set_progress(int done, int total) {
    bool last = total < 2;
    long long waited = last ? static_cast<long long>(clock_seconds() - started) : done;
    output::progress(transfer::figure(done, total, 4),
                     {waited, ERASE_LIMIT, output::Unit::seconds, last});
}

void EraseJob::error(int code) {
    result = code;
    transfer::report(code);
}
