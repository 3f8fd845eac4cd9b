// The device emulator as FTDI's ftd2xx.dll, for testing the Windows platform
// layer under Wine: it exports the D2XX calls kelv uses, under their own names
// and calling convention (ftd2xx_dll.def maps them to the functions here), and
// serves them from SimLink in virtual time, which answers at once: every
// reader in the driver's list is a link of its own, as in kelv-emu.
//
// The scenario and the transcript come from KELV_EMU_SCENARIO and
// KELV_EMU_TRANSCRIPT as in kelv-emu; a test can start another scenario with
// the extra export kelv_emu_play.

#include "SimLink.h"
#include "platform/api/ftd2xx.h"

#include <cstring>
#include <mutex>
#include <string>

#define DLL_CALL __stdcall

namespace {

constexpr DWORD kFlagOpened = 1;
constexpr DWORD kTypeFt232r = 5;
constexpr size_t kSerialBytes = 16;
constexpr size_t kDescriptionBytes = 64;

// What the driver's list said at the last FT_CreateDeviceInfoList, which
// any thread may ask for.
std::mutex info_mutex;
std::vector<readers::Reader>& info_list() {
    static std::vector<readers::Reader> list;
    return list;
}

// FTDI's driver answers a transfer on a device that was pulled out with
// FT_IO_ERROR; the platform layer it feeds maps that back.
FT_STATUS as_driver(FT_STATUS status) {
    return status == FT_DEVICE_NOT_FOUND ? FT_IO_ERROR : status;
}

void copy_text(const std::string& text, void* into, size_t size) {
    if (into == nullptr) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(into, text.data(), n);
    static_cast<char*>(into)[n] = '\0';
}

} // namespace

extern "C" {

FT_STATUS DLL_CALL dll_FT_Open(int device, FT_HANDLE* handle) { return FT_Open(device, handle); }

FT_STATUS DLL_CALL dll_FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    return FT_OpenEx(arg, flags, handle);
}

FT_STATUS DLL_CALL dll_FT_Close(FT_HANDLE handle) { return FT_Close(handle); }

FT_STATUS DLL_CALL dll_FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
    return FT_SetBaudRate(handle, baud);
}

FT_STATUS DLL_CALL dll_FT_SetLatencyTimer(FT_HANDLE handle, UCHAR ms) {
    return FT_SetLatencyTimer(handle, ms);
}

FT_STATUS DLL_CALL dll_FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR bits, UCHAR stop,
                                                 UCHAR parity) {
    return FT_SetDataCharacteristics(handle, bits, stop, parity);
}

FT_STATUS DLL_CALL dll_FT_SetTimeouts(FT_HANDLE handle, ULONG read_ms, ULONG write_ms) {
    return FT_SetTimeouts(handle, read_ms, write_ms);
}

// Recorded like the other configuration calls; the model has no use for the
// event character, since it answers in virtual time.
FT_STATUS DLL_CALL dll_FT_SetChars(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled,
                                   UCHAR error_char, UCHAR error_enabled) {
    emu::Using l(handle);
    if (!l) return FT_INVALID_HANDLE;
    l->record('C', {},
              "FT_SetChars " + std::to_string(event_char) + " " + std::to_string(event_enabled) +
                  " " + std::to_string(error_char) + " " + std::to_string(error_enabled));
    return FT_OK;
}

FT_STATUS DLL_CALL dll_FT_Write(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* written) {
    return as_driver(FT_Write(handle, buffer, bytes, written));
}

FT_STATUS DLL_CALL dll_FT_GetQueueStatus(FT_HANDLE handle, DWORD* queued) {
    return as_driver(FT_GetQueueStatus(handle, queued));
}

FT_STATUS DLL_CALL dll_FT_Read(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* read) {
    return as_driver(FT_Read(handle, buffer, bytes, read));
}

FT_STATUS DLL_CALL dll_FT_GetModemStatus(FT_HANDLE handle, ULONG* status) {
    return as_driver(FT_GetModemStatus(handle, status));
}

FT_STATUS DLL_CALL dll_FT_CreateDeviceInfoList(DWORD* devices) {
    if (devices == nullptr) return FT_INVALID_PARAMETER;
    std::vector<readers::Reader> seen = readers::survey().readers;
    std::lock_guard<std::mutex> lock(info_mutex);
    info_list() = std::move(seen);
    *devices = static_cast<DWORD>(info_list().size());
    return FT_OK;
}

// As FTDI's driver does, a device open in another program shows no strings.
FT_STATUS DLL_CALL dll_FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                              DWORD* location, void* serial, void* description,
                                              FT_HANDLE* handle) {
    std::lock_guard<std::mutex> lock(info_mutex);
    const std::vector<readers::Reader>& list = info_list();
    if (index >= list.size()) return FT_DEVICE_NOT_FOUND;
    const readers::Reader& r = list[index];
    bool opened = r.access == readers::Access::busy;
    if (flags) *flags = opened ? kFlagOpened : 0;
    if (type) *type = kTypeFt232r;
    if (id) *id = static_cast<DWORD>(r.vendor) << 16 | r.product;
    if (location) *location = 0x1001 + index;
    copy_text(opened ? "" : r.serial, serial, kSerialBytes);
    copy_text(opened ? "" : r.description, description, kDescriptionBytes);
    if (handle) *handle = nullptr;
    return FT_OK;
}

FT_STATUS DLL_CALL dll_FT_GetLibraryVersion(DWORD* version) {
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = 0x00030215; // binary-coded decimal, as FTDI's: 3.02.15
    return FT_OK;
}

// Not a D2XX call: starts scenario `text` afresh, with its transcript going to
// `transcript` (none when null). False when the scenario has a mistake.
bool dll_kelv_emu_play(const char* text, const char* transcript) {
    emu::Scenario s = emu::default_scenario();
    std::string error;
    if (!emu::parse_scenario(text ? text : "", s, error)) return false;
    emu::Bus& bus = emu::bus();
    bus.play(std::move(s));
    bus.set_transcript(transcript ? transcript : "");
    for (size_t i = 0; i < bus.size(); i++)
        bus.at(i).keep_events = false;
    std::lock_guard<std::mutex> lock(info_mutex);
    info_list().clear();
    return true;
}

} // extern "C"
