/*
 * Picks the message catalogue directory by where the executable lies: its build tree, then the
 * installed place relative to it, else the compiled-in path.
 */
#include "frontend/LocaleDir.h"

#include "platform/api/files.h"
#include "platform/api/process.h"

#ifndef KELV_LOCALEDIR
#define KELV_LOCALEDIR "/usr/local/share/locale"
#endif
// The catalogue directory relative to the directory the executable is installed in.
#ifndef KELV_LOCALEDIR_FROM_BINDIR
#define KELV_LOCALEDIR_FROM_BINDIR "../share/locale"
#endif

std::string locale_directory() {
    std::string dir;
    if (!platform::executable_directory(dir)) return KELV_LOCALEDIR;
#ifdef KELV_BUILD_DIR
    if (dir == KELV_BUILD_DIR) return dir + "/locale";
#endif
    std::string installed = dir + "/" + KELV_LOCALEDIR_FROM_BINDIR;
    // Tested for existence, so an executable copied elsewhere on its own still gets the
    // compiled-in path.
    if (platform::is_directory(installed)) return installed;
    return KELV_LOCALEDIR;
}
