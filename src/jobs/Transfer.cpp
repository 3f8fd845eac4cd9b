#include "jobs/Transfer.h"

#include "platform/api/files.h"

#include <cstdio>

namespace transfer {

int ending(int got) { return got == END ? RES_CANCELED : RES_TIMEOUT; }

int start_read(AbstractPort* port, const config_t& config, unsigned char* packet) {
    for (int attempt = 1;; attempt++) {
        if (!Logic::send_start_packet(port, config)) return RES_SEND;
        int got = port->receive_packet(packet);
        if (got == END || got == -1) return ending(got);
        if (got == DATA && Logic::check_packet(packet) == PKT_DATA) return RES_SUCCESS;
        // Any other answer, such as a damaged first packet, has the start packet sent again, up to
        // the tenth.
        if (attempt == MAX_TRIES) return RES_TIMEOUT;
    }
}

int start_write(AbstractPort* port, const config_t& config) {
    for (int attempt = 1;; attempt++) {
        if (!Logic::send_start_packet(port, config)) return RES_SEND;
        int got = port->receive_char();
        if (got == END || got == -1) return ending(got);
        if (got == ACK) return RES_SUCCESS;
        if (attempt == MAX_TRIES) return RES_TIMEOUT;
    }
}

int end(AbstractPort* port, FILE* file, int code) { return close_file(file, end(port, code)); }

int end(AbstractPort* port, int code) {
    // Whatever the exchange made of it, a reader that went away in the
    // middle leaves nothing that may count as done.
    if (port->gone()) code = RES_DISCONNECTED;
    port->close_port();
    return code;
}

int close_file(FILE* file, int code) {
    bool kept = true;
    // A written file must be on the disk before it takes an old one's place,
    // synced through its own descriptor: reopened, it may no longer be readable.
    if (platform::writable(file)) kept = platform::flush_and_sync(file);
    // Closed even when the sync failed, since nobody else closes it.
    if (std::fclose(file) != 0) kept = false;
    if (!kept && code == RES_SUCCESS) return RES_FILE_WRITE;
    return code;
}

const std::atomic<bool>& flag(const std::atomic<bool>* cancel) {
    static const std::atomic<bool> never{false};
    return cancel != nullptr ? *cancel : never;
}

} // namespace transfer
