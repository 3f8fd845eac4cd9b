#include "jobs/ReadFlashThread.h"

#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <climits>

namespace {

int clamp_int(long long v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

} // namespace

// The result is reported by the caller once the file is in place.
void ReadFlashThread::run() { result = transfer(); }

// Ends the exchange on every path with the port closed and, where it opened,
// the file closed; returns the result code.
int ReadFlashThread::transfer() {
    cancel_flag = false;
    // 64-bit, so that no size the command line can ask for overflows.
    const long long slices = static_cast<long long>(banks) * ROM_SLICES;
    config_t config{OP_READ_ROM, mbc, algorythm, static_cast<uint8_t>(Settings::dap), banks};
    auto accepted = [&](long long n) { set_progress(clamp_int(n), clamp_int(slices - 1)); };
    // Whole banks go to the file.
    return transfer::read_to_file(port, file, config, cancel_flag, ROM_SLICES, slices, ROM_SLICES,
                                  0, accepted, written);
}

void ReadFlashThread::set_progress(int done, int total) {
    output::progress(transfer::figure(done, total),
                     {done * static_cast<long long>(SLICE_SIZE),
                      banks * static_cast<long long>(ROM_BANK_SIZE), output::Unit::bytes, false});
}

void ReadFlashThread::error(int code) {
    result = code;
    transfer::report(code);
}
