// The D2XX-style calls over libftdi1, for real devices.
//
// D2XX reads in the background; libftdi reads only when asked. So every
// FT_GetQueueStatus does one USB read into a buffer of our own, and FT_Read
// hands bytes out of it. Nothing here prints: failures are status codes.
//
// A handle is meant to be used by one thread at a time.

#include "platform/api/ftd2xx.h"
#include "platform/api/trace.h"
#include "platform/api/wire_trace.h"
#include "platform/linux/libftdi_port.h"
#include "platform/linux/usb_strings.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using libftdi_port::compact;
using libftdi_port::guarded_top_up;
using libftdi_port::kQueueLimit;
using libftdi_port::Port;

// libftdi uses usb_write_timeout for control requests as well; D2XX's "no
// limit" write time-out must not let a stuck chip hang those forever.
constexpr int kControlTimeoutMs = 5000;

// Open handles. A pointer not in here (null, closed, or never ours) is
// rejected without being dereferenced.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_set<Port*>& registry() {
    static std::unordered_set<Port*> ports;
    return ports;
}

Port* find_port(FT_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto it = registry().find(static_cast<Port*>(handle));
    return it == registry().end() ? nullptr : *it;
}

// A configuration call the chip or driver refused shows in the trace, since
// the port may go on without it.
FT_STATUS traced_status(const char* call, FT_STATUS status) {
    if (status != FT_OK && wire_trace::tracing())
        wire_trace::line('C', std::string(call) + " failed " + std::to_string(status), nullptr, 0);
    return status;
}

int clamp_ms(ULONG ms) { return ms > static_cast<ULONG>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

void free_context(ftdi_context* ctx) {
    ftdi_deinit(ctx);
    std::free(ctx);
}

} // namespace

namespace {

// Opens the FTDI device that `pick` chooses from libftdi's list of them.
FT_STATUS open_device(const std::function<bool(int, libusb_device*)>& pick, FT_HANDLE* handle) {
    // ftdi_new hides why it failed; ftdi_init tells "no USB at all" apart.
    auto* ctx = static_cast<ftdi_context*>(std::calloc(1, sizeof(ftdi_context)));
    if (ctx == nullptr) return FT_INSUFFICIENT_RESOURCES;
    int r = ftdi_init(ctx);
    if (r != 0) {
        free_context(ctx);
        return r == -3 ? FT_DEVICE_NOT_FOUND : FT_INSUFFICIENT_RESOURCES;
    }

    // Vendor and product 0 select libftdi's table of FTDI's usual IDs;
    // ftdi_usb_open(ctx, 0, 0) would look for 0000:0000 instead.
    ftdi_device_list* list = nullptr;
    int found = ftdi_usb_find_all(ctx, &list, 0, 0);
    ftdi_device_list* entry = list;
    for (int i = 0; entry != nullptr && !pick(i, entry->dev); ++i)
        entry = entry->next;
    if (found <= 0 || entry == nullptr) {
        ftdi_list_free(&list);
        free_context(ctx);
        if (found == -3) return FT_INSUFFICIENT_RESOURCES;
        return found < 0 ? FT_IO_ERROR : FT_DEVICE_NOT_FOUND;
    }

    // Give ftdi_sio back on close; libftdi 1.5 has no setter for this.
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    r = ftdi_usb_open_dev(ctx, entry->dev);
    ftdi_list_free(&list);
    if (r != 0) {
        free_context(ctx);
        return FT_DEVICE_NOT_OPENED;
    }
    ctx->usb_write_timeout = kControlTimeoutMs;

    Port* p = new (std::nothrow) Port;
    bool ok = p != nullptr;
    if (ok) {
        p->ctx = ctx;
        try {
            p->transfer.resize(ctx->readbuffer_chunksize);
            p->queue.reserve(kQueueLimit + ctx->readbuffer_chunksize);
            std::lock_guard<std::mutex> lock(registry_mutex());
            registry().insert(p);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        delete p;
        ftdi_usb_close(ctx);
        free_context(ctx);
        return FT_INSUFFICIENT_RESOURCES;
    }
    *handle = p;
    return FT_OK;
}

} // namespace

FT_STATUS FT_Open(int device, FT_HANDLE* handle) {
    if (wire_trace::tracing())
        wire_trace::line('C', "FT_Open " + std::to_string(device), nullptr, 0);
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (device < 0) return FT_DEVICE_NOT_FOUND;
    return open_device([device](int i, libusb_device*) { return i == device; }, handle);
}

FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (flags != FT_OPEN_BY_SERIAL_NUMBER || arg == nullptr) return FT_INVALID_PARAMETER;
    const std::string serial = static_cast<const char*>(arg);
    if (wire_trace::tracing()) wire_trace::line('C', "FT_OpenEx " + serial, nullptr, 0);
    // From sysfs: reading the string from the device would need it opened.
    return open_device(
        [&serial](int, libusb_device* dev) { return usb_sysfs_string(dev, "serial") == serial; },
        handle);
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    Port* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        auto it = handle ? registry().find(static_cast<Port*>(handle)) : registry().end();
        if (it == registry().end()) return FT_INVALID_HANDLE;
        p = *it;
        registry().erase(it);
    }
    wire_trace::call("FT_Close", {});
    int r = ftdi_usb_close(p->ctx);
    free_context(p->ctx);
    delete p;
    if (r == 0) return FT_OK;
    return r == -3 ? FT_INVALID_HANDLE : FT_IO_ERROR;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    wire_trace::call("FT_SetBaudRate", {baud});
    if (baud > static_cast<ULONG>(INT_MAX))
        return traced_status("FT_SetBaudRate", FT_INVALID_BAUD_RATE);
    FT_STATUS status = FT_IO_ERROR;
    switch (ftdi_set_baudrate(p->ctx, static_cast<int>(baud))) {
    case 0: status = FT_OK; break;
    case -1: status = FT_INVALID_BAUD_RATE; break;
    case -3: status = FT_INVALID_HANDLE; break;
    default: break;
    }
    return traced_status("FT_SetBaudRate", status);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR milliseconds) {
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    wire_trace::call("FT_SetLatencyTimer", {milliseconds});
    FT_STATUS status = FT_IO_ERROR;
    switch (ftdi_set_latency_timer(p->ctx, milliseconds)) {
    case 0:
        p->latency_ms = milliseconds;
        status = FT_OK;
        break;
    case -1: status = FT_INVALID_PARAMETER; break;
    case -3: status = FT_INVALID_HANDLE; break;
    default: break;
    }
    return traced_status("FT_SetLatencyTimer", status);
}

FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled, UCHAR error_char,
                      UCHAR error_enabled) {
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    wire_trace::call("FT_SetChars", {event_char, event_enabled, error_char, error_enabled});
    FT_STATUS status = FT_OK;
    auto check = [&](int r) {
        if (status == FT_OK && r != 0) status = r == -2 ? FT_INVALID_HANDLE : FT_IO_ERROR;
    };
    check(ftdi_set_event_char(p->ctx, event_char, event_enabled));
    // A disabled error character is the chip's own state; asked for only when wanted.
    if (error_enabled != 0) check(ftdi_set_error_char(p->ctx, error_char, error_enabled));
    return traced_status("FT_SetChars", status);
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR word_length, UCHAR stop_bits,
                                    UCHAR parity) {
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    wire_trace::call("FT_SetDataCharacteristics", {word_length, stop_bits, parity});
    // D2XX and libftdi number these alike; libftdi passes unknown values on
    // to the chip unchecked, so check them here.
    if ((word_length != 7 && word_length != 8) || stop_bits > 2 || parity > 4)
        return traced_status("FT_SetDataCharacteristics", FT_INVALID_PARAMETER);
    FT_STATUS status = FT_IO_ERROR;
    switch (ftdi_set_line_property(p->ctx, static_cast<ftdi_bits_type>(word_length),
                                   static_cast<ftdi_stopbits_type>(stop_bits),
                                   static_cast<ftdi_parity_type>(parity))) {
    case 0: status = FT_OK; break;
    case -2: status = FT_INVALID_HANDLE; break;
    default: break;
    }
    return traced_status("FT_SetDataCharacteristics", status);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG read_timeout, ULONG write_timeout) {
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    wire_trace::call("FT_SetTimeouts", {read_timeout, write_timeout});
    // Only kept: the write time-out goes onto the context around a write
    // alone (see kControlTimeoutMs), the read time-out bounds FT_Read.
    p->read_timeout_ms = read_timeout;
    p->write_timeout_ms = write_timeout;
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* written) {
    if (written != nullptr) *written = 0;
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    if (written == nullptr || (buffer == nullptr && bytes != 0) ||
        bytes > static_cast<DWORD>(INT_MAX))
        return FT_INVALID_PARAMETER;
    if (bytes == 0) return FT_OK;

    ftdi_context* ctx = p->ctx;
    int control_timeout = ctx->usb_write_timeout;
    ctx->usb_write_timeout = clamp_ms(p->write_timeout_ms);
    int r =
        ftdi_write_data(ctx, static_cast<const unsigned char*>(buffer), static_cast<int>(bytes));
    ctx->usb_write_timeout = control_timeout;
    if (wire_trace::tracing() && r > 0)
        wire_trace::line('H', "", static_cast<const unsigned char*>(buffer),
                         static_cast<size_t>(r));

    // On failure libftdi does not say how much went out; report none.
    if (r == static_cast<int>(bytes)) {
        *written = bytes;
        return FT_OK;
    }
    return r == -666 ? FT_INVALID_HANDLE : libftdi_port::failure(*p);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* queued) {
    if (queued != nullptr) *queued = 0;
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    if (queued == nullptr) return FT_INVALID_PARAMETER;
    // Read even when bytes are queued already: a caller waiting for a whole
    // reply must see the count grow.
    FT_STATUS status = guarded_top_up(*p, kQueueLimit);
    *queued = static_cast<DWORD>(p->queued());
    return status;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* read) {
    if (read != nullptr) *read = 0;
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    if (read == nullptr || (buffer == nullptr && bytes != 0)) return FT_INVALID_PARAMETER;

    if (p->queued() < bytes) {
        // Room for the whole request up front, so that no transfer's bytes
        // are lost to a failed allocation half way.
        size_t limit = std::max(kQueueLimit, static_cast<size_t>(bytes) + p->transfer.size());
        try {
            compact(*p);
            p->queue.reserve(limit);
        } catch (const std::bad_alloc&) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        using clock = std::chrono::steady_clock;
        const bool bounded = p->read_timeout_ms != 0;
        const clock::time_point deadline =
            clock::now() + std::chrono::milliseconds(p->read_timeout_ms);
        while (p->queued() < bytes) {
            // Each top-up blocks in USB I/O, so this loop does not spin. On a
            // failure the bytes stay queued for a later call.
            FT_STATUS status = guarded_top_up(*p, limit);
            if (status != FT_OK) return status;
            if (bounded && clock::now() >= deadline) break;
        }
    }

    size_t n = std::min(p->queued(), static_cast<size_t>(bytes));
    if (n > 0) std::memcpy(buffer, p->queue.data() + p->queue_head, n);
    p->queue_head += n;
    if (p->queue_head == p->queue.size()) {
        p->queue.clear();
        p->queue_head = 0;
    }
    *read = static_cast<DWORD>(n);
    return FT_OK;
}

FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG* status) {
    if (status != nullptr) *status = 0;
    Port* p = find_port(handle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    if (status == nullptr) return FT_INVALID_PARAMETER;
    return libftdi_port::modem_status(*p, status);
}

void start_wire_trace(std::FILE* file) {
    // Line by line, so a run that hangs or crashes still leaves its trace.
    std::setvbuf(file, nullptr, _IOLBF, 0);
    wire_trace::begin(file);
}
