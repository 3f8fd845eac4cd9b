// FTDI's D2XX library, ftd2xx.dll, loaded on first use. Kept apart from the
// calls that use it: <windows.h> and the project's own D2XX types do not mix
// in one file.
#pragma once

namespace d2xx {

// The library's export `name`, or null when the library or the export is
// missing.
void* symbol(const char* name);

// Whether the library loaded and has every call the port needs.
bool available();

} // namespace d2xx
