// Puts a finished file under its name only while that name is free, so that a
// name never holds half a file and nothing that appeared meanwhile is replaced.
#pragma once

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// 0, or -1 with errno (EEXIST: the name is taken, and `from` is left as it was).
inline int rename_noreplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without it: a second name, then the first goes.
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}
