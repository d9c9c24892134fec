// The file services of os_files.h on Windows.
#include "output/os_files.h"

#include <cerrno>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ on mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>

int renameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists.
    if (MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    default: return EIO;
    }
}

// Files belong to whoever writes them; an ACL copy is beyond what a picture needs.
void copyOwner(const std::string&, const std::string&) {}
