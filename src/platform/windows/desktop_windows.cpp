#include "platform/api/desktop.h"
#include "platform/windows/win_paths.h"

#include <windows.h>

#include <bcrypt.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace platform {

bool random_bytes(unsigned char* out, size_t count) {
    while (count > 0) {
        ULONG piece = count > 0x10000 ? 0x10000 : static_cast<ULONG>(count);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        out += piece;
        count -= piece;
    }
    return true;
}

std::string documents_directory() {
    PWSTR path = nullptr;
    std::string found;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path)))
        found = win::narrow(path);
    CoTaskMemFree(path);
    return found;
}

bool open_browser(const std::string& url) {
    std::wstring wide;
    if (!win::widen(url, wide)) return false;
    // widen() writes paths; a URL keeps its slashes.
    for (wchar_t& c : wide)
        if (c == L'\\') c = L'/';
    HINSTANCE done = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(done) > 32;
}

bool alone_on_console() {
    DWORD ids[2];
    return GetConsoleProcessList(ids, 2) == 1;
}

} // namespace platform
