// Reader discovery on Windows, from D2XX's device list: the driver knows every
// FTDI device it serves, in the order FT_Open counts them, and whether another
// program has it open. There are no nodes, groups or udev rules to look at.

#include "platform/api/readers.h"
#include "platform/windows/d2xx_calls.h"
#include "platform/windows/d2xx_library.h"

#include <cstdio>
#include <cstring>

namespace readers {

namespace {

// A string the driver filled in, cut at its buffer's end if it is not ended.
std::string text_of(const char* buffer, size_t size) {
    return std::string(buffer, strnlen(buffer, size));
}

} // namespace

Survey survey() {
    Survey s;
    auto create =
        reinterpret_cast<d2xx::CreateDeviceInfoList>(d2xx::symbol("FT_CreateDeviceInfoList"));
    auto detail =
        reinterpret_cast<d2xx::GetDeviceInfoDetail>(d2xx::symbol("FT_GetDeviceInfoDetail"));
    if (create == nullptr || detail == nullptr) {
        s.driver_missing = true;
        return s;
    }
    DWORD count = 0;
    if (create(&count) != FT_OK) return s;
    for (DWORD i = 0; i < count; i++) {
        DWORD flags = 0, type = 0, id = 0, location = 0;
        char serial[d2xx::kSerialBytes] = {};
        char description[d2xx::kDescriptionBytes] = {};
        FT_HANDLE handle = nullptr;
        Reader r;
        r.on_bus = false;
        if (detail(i, &flags, &type, &id, &location, serial, description, &handle) != FT_OK) {
            // Still counted: FT_Open numbers the devices by this list.
            s.readers.push_back(r);
            continue;
        }
        r.vendor = static_cast<uint16_t>(id >> 16);
        r.product = static_cast<uint16_t>(id & 0xFFFF);
        r.serial = text_of(serial, sizeof(serial));
        r.description = text_of(description, sizeof(description));
        // The driver's location ID is what FTDI's own tools show for a device.
        char where[32];
        std::snprintf(where, sizeof(where), "USB location 0x%X", static_cast<unsigned>(location));
        r.node = where;
        // The list cannot tell a refusal from a free device; only "open
        // elsewhere" is known, and then the driver withholds the strings.
        r.access = (flags & d2xx::kFlagOpened) ? Access::busy : Access::yes;
        r.strings_withheld = r.access == Access::busy;
        s.readers.push_back(r);
    }
    return s;
}

} // namespace readers
