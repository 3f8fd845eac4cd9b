// The D2XX-style calls over FTDI's own ftd2xx.dll, for Windows. The library is
// loaded at run time, so kelv starts without FTDI's driver and can say that it
// is missing. Every call is passed on as it is; on top comes the wire trace,
// written as the libftdi layer writes it. Nothing here prints.

#include "platform/api/ftd2xx.h"
#include "platform/api/trace.h"
#include "platform/api/transcript_line.h"
#include "platform/api/wire_trace.h"
#include "platform/windows/d2xx_calls.h"
#include "platform/windows/d2xx_library.h"

#include <cstdio>
#include <initializer_list>
#include <string>

// The event character. Declared here as well as with the other calls, so the
// layer has it whichever header names it first.
FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled, UCHAR error_char,
                      UCHAR error_enabled);

namespace {

// The library's `name` as a function of type F; null without the library.
// Looked up once per call: the library stays loaded for the process.
template <class F> F call(const char* name) { return reinterpret_cast<F>(d2xx::symbol(name)); }

bool away(FT_STATUS status) { return status == FT_IO_ERROR || status == FT_DEVICE_NOT_FOUND; }

// The driver answers a transfer on a device that was pulled out with
// FT_IO_ERROR or FT_DEVICE_NOT_FOUND; a chip that still answers a question
// of its own is there, and the status stays as it was.
FT_STATUS transfer_status(FT_HANDLE handle, FT_STATUS status) {
    if (!away(status)) return status;
    static const auto modem = call<d2xx::GetModemStatus>("FT_GetModemStatus");
    ULONG ignored = 0;
    if (modem != nullptr && !away(modem(handle, &ignored))) return status;
    return FT_DEVICE_NOT_FOUND;
}

} // namespace

FT_STATUS FT_Open(int device, FT_HANDLE* handle) {
    if (wire_trace::tracing())
        wire_trace::line('C', "FT_Open " + std::to_string(device), nullptr, 0);
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    static const auto open = call<d2xx::Open>("FT_Open");
    return open ? open(device, handle) : FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (flags != FT_OPEN_BY_SERIAL_NUMBER || arg == nullptr) return FT_INVALID_PARAMETER;
    if (wire_trace::tracing())
        wire_trace::line('C', std::string("FT_OpenEx ") + static_cast<const char*>(arg), nullptr,
                         0);
    static const auto open = call<d2xx::OpenEx>("FT_OpenEx");
    return open ? open(arg, flags, handle) : FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    wire_trace::call("FT_Close", {});
    static const auto close = call<d2xx::Close>("FT_Close");
    return close ? close(handle) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
    wire_trace::call("FT_SetBaudRate", {baud});
    static const auto set = call<d2xx::SetBaudRate>("FT_SetBaudRate");
    return set ? set(handle, baud) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR milliseconds) {
    wire_trace::call("FT_SetLatencyTimer", {milliseconds});
    static const auto set = call<d2xx::SetLatencyTimer>("FT_SetLatencyTimer");
    return set ? set(handle, milliseconds) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR word_length, UCHAR stop_bits,
                                    UCHAR parity) {
    wire_trace::call("FT_SetDataCharacteristics", {word_length, stop_bits, parity});
    static const auto set = call<d2xx::SetDataCharacteristics>("FT_SetDataCharacteristics");
    return set ? set(handle, word_length, stop_bits, parity) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG read_timeout, ULONG write_timeout) {
    wire_trace::call("FT_SetTimeouts", {read_timeout, write_timeout});
    static const auto set = call<d2xx::SetTimeouts>("FT_SetTimeouts");
    return set ? set(handle, read_timeout, write_timeout) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled, UCHAR error_char,
                      UCHAR error_enabled) {
    wire_trace::call("FT_SetChars", {event_char, event_enabled, error_char, error_enabled});
    static const auto set = call<d2xx::SetChars>("FT_SetChars");
    return set ? set(handle, event_char, event_enabled, error_char, error_enabled)
               : FT_INVALID_HANDLE;
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* written) {
    if (written == nullptr) return FT_INVALID_PARAMETER;
    *written = 0;
    static const auto write = call<d2xx::Write>("FT_Write");
    if (write == nullptr) return FT_INVALID_HANDLE;
    FT_STATUS status = write(handle, buffer, bytes, written);
    if (*written > bytes) *written = bytes; // never trust a count past the buffer
    if (wire_trace::tracing() && *written > 0) wire_trace::line('H', "", buffer, *written);
    return transfer_status(handle, status);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* queued) {
    if (queued == nullptr) return FT_INVALID_PARAMETER;
    *queued = 0;
    static const auto status = call<d2xx::GetQueueStatus>("FT_GetQueueStatus");
    return status ? transfer_status(handle, status(handle, queued)) : FT_INVALID_HANDLE;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* read) {
    if (read == nullptr) return FT_INVALID_PARAMETER;
    *read = 0;
    static const auto get = call<d2xx::Read>("FT_Read");
    if (get == nullptr) return FT_INVALID_HANDLE;
    FT_STATUS status = get(handle, buffer, bytes, read);
    if (*read > bytes) *read = bytes;
    if (wire_trace::tracing() && *read > 0) wire_trace::line('D', "", buffer, *read);
    return transfer_status(handle, status);
}

FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG* status) {
    if (status == nullptr) return FT_INVALID_PARAMETER;
    *status = 0;
    static const auto modem = call<d2xx::GetModemStatus>("FT_GetModemStatus");
    if (modem == nullptr) return FT_INVALID_HANDLE;
    FT_STATUS result = modem(handle, status);
    return away(result) ? FT_DEVICE_NOT_FOUND : result;
}

void start_wire_trace(std::FILE* file) {
    // Line by line, so a run that hangs or crashes still leaves its trace.
    // The C runtime on Windows takes _IOLBF as full buffering, so no buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    wire_trace::begin(file);
    if (auto version = call<d2xx::GetLibraryVersion>("FT_GetLibraryVersion")) {
        DWORD v = 0;
        if (version(&v) == FT_OK) {
            char text[48];
            std::snprintf(text, sizeof(text), "ftd2xx.dll %X.%02X.%02X",
                          static_cast<unsigned>(v >> 16), static_cast<unsigned>((v >> 8) & 0xFF),
                          static_cast<unsigned>(v & 0xFF));
            write_transcript_line(file, 0, 'C', text, nullptr, 0);
        }
    }
}
