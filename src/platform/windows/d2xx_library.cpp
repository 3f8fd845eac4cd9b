#include "platform/windows/d2xx_library.h"

#include <windows.h>

namespace d2xx {

namespace {

// Everything USBPort and the survey call; a library without one of them is
// not one kelv can work with.
const char* const kRequired[] = {
    "FT_Open",
    "FT_OpenEx",
    "FT_Close",
    "FT_SetBaudRate",
    "FT_SetLatencyTimer",
    "FT_SetDataCharacteristics",
    "FT_SetTimeouts",
    "FT_SetChars",
    "FT_Write",
    "FT_GetQueueStatus",
    "FT_Read",
    "FT_GetModemStatus",
    "FT_CreateDeviceInfoList",
    "FT_GetDeviceInfoDetail",
};

struct Library {
    HMODULE module = nullptr;
    bool complete = false;
};

const Library& library() {
    static const Library loaded = [] {
        Library l;
        // kelv.exe's own folder and the system folder only, never the working
        // directory: a DLL planted where the user keeps dumps must not load.
        l.module =
            LoadLibraryExW(L"ftd2xx.dll", nullptr,
                           LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (l.module == nullptr) return l;
        l.complete = true;
        for (const char* name : kRequired)
            l.complete = l.complete && GetProcAddress(l.module, name) != nullptr;
        return l;
    }();
    return loaded;
}

} // namespace

void* symbol(const char* name) {
    const Library& l = library();
    if (!l.complete) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(l.module, name));
}

bool available() { return library().complete; }

} // namespace d2xx
