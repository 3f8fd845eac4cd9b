#include "frontend/LocaleDir.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KELV_LOCALEDIR
#define KELV_LOCALEDIR "/usr/local/share/locale"
#endif
// The catalogue directory relative to the directory the executable is installed in.
#ifndef KELV_LOCALEDIR_FROM_BINDIR
#define KELV_LOCALEDIR_FROM_BINDIR "../share/locale"
#endif

std::string locale_directory() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return KELV_LOCALEDIR;
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/'));
#ifdef KELV_BUILD_DIR
    if (dir == KELV_BUILD_DIR) return dir + "/locale";
#endif
    std::string installed = dir + "/" + KELV_LOCALEDIR_FROM_BINDIR;
    struct stat st;
    if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    return KELV_LOCALEDIR;
}
