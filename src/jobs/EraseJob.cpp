#include "jobs/EraseJob.h"

#include "platform/api/clock.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"
#include "results/Result.h"

#include <ctime>

namespace {

const int ERASE_LIMIT = 60; // seconds

} // namespace

int EraseJob::run() {
    unsigned char packet[PACKET_SIZE] = {};
    packet[0] = DATA;
    packet[1] = PKT_ERASE;
    packet[2] = target;
    packet[3] = mbc;
    packet[4] = param;
    packet[5] = dap;
    Logic::seal(packet);

    if (port->send_packet(packet) < PACKET_SIZE) {
        port->close_port();
        return port->gone() ? RES_DISCONNECTED : RES_SEND;
    }
    const time_t start = clock_seconds();
    auto waited = [&](int seconds) {
        if (progress)
            progress({seconds, ERASE_LIMIT, jobs::Unit::seconds, false, seconds, ERASE_LIMIT});
    };
    // The closing step gives the whole wait.
    auto closing = [&] {
        if (progress)
            progress({static_cast<long long>(clock_seconds() - start), ERASE_LIMIT,
                      jobs::Unit::seconds, true, 1, 1});
    };
    for (;;) {
        // Anything but ACK, silence included, only means the wait goes on.
        if (port->receive_char() == ACK) {
            port->close_port();
            closing();
            return RES_SUCCESS;
        }
        if (port->gone()) break;
        time_t now = clock_seconds();
        if (now != start) waited(static_cast<int>(now - start));
        if (now - start >= ERASE_LIMIT) break;
    }
    // No figure after a pull: the erase did not run its course.
    if (port->gone()) {
        port->close_port();
        return RES_DISCONNECTED;
    }
    closing();
    port->close_port();
    return RES_TIMEOUT;
}
