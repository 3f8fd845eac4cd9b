// What the Windows files, names and output-file sources share: handles as the
// platform's Handle, opening by UTF-8 name, a file's facts, streams over
// handles and new files under unique names.
#pragma once

#include "platform/api/files.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace platform {
namespace win {

HANDLE handle_of(const Handle& h);
Handle adopt(HANDLE h);

// CreateFileW over a UTF-8 name, sharing read, write and delete; errno set
// when it fails (EISDIR for a directory opened as a file).
HANDLE open_path(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0);
// The facts of an open file; `links` its number of names, and with
// `link_itself` a symbolic link or junction is Kind::other. False with errno.
bool facts_of(HANDLE h, FileFacts& facts, unsigned long long* links = nullptr,
              bool link_itself = false);
// The facts of `path` and, when there are none, why (a Windows error).
FileFacts lookup(const std::string& path, bool follow_links, DWORD& error);
DWORD attributes_of(const std::string& path, DWORD& error);
bool not_found(DWORD error);
bool delete_path(const std::string& path);

// A C stream over a duplicate of `h`, which stays open.
std::FILE* stream_of_copy(HANDLE h, int flags, const char* mode);
// A stream that owns `h`: closed with the stream, or now when none is made.
std::FILE* stream_owning(HANDLE h, int flags, const char* mode);

// A new file from `pattern` (last six characters XXXXXX), tried under fresh
// names while they are taken; `pattern` keeps its XXXXXX when none is made.
HANDLE create_new(std::string& pattern, DWORD access);

} // namespace win
} // namespace platform
