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

namespace {

// The C runtime's error number for a system error, as msvcrt's own calls report it (a full
// disk as ENOSPC in both of its spellings).
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_DRIVE_LOCKED:
    case ERROR_LOCK_FAILED: return EACCES;
    case ERROR_BROKEN_PIPE: return EPIPE;
    default:
        // msvcrt's range of protection, sharing and lock errors.
        if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
        return EINVAL;
    }
}

}  // namespace

int renameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists.
    if (MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
    return errnoOf(GetLastError());
}

// Files belong to whoever writes them; an ACL copy is beyond what a picture needs.
void copyOwner(const std::string&, const std::string&) {}

AppendResult appendWhole(const std::string& path, const std::string& bytes) {
    // Append access without write access: the system puts every write at the end of the file
    // as one piece, as O_APPEND does. Shared as the C runtime's fopen shares; read access only
    // for the lock below.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {false, errnoOf(GetLastError())};
    // Wine finds the end and writes there in two steps, so two of its processes can write at
    // the same place. A lock on one byte far past any end keeps writers of this program apart
    // there too; reads and other programs' writes never touch that byte. Without locks (some
    // network shares) the append alone holds as on any Windows.
    OVERLAPPED beyond{};
    beyond.Offset = 0xFFFFFFFF;
    beyond.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond) != 0;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    LARGE_INTEGER before{};
    const bool sized = disk && GetFileSizeEx(h, &before);
    int err = 0;
    DWORD written = 0;
    if (bytes.size() > MAXDWORD) {
        err = EFBIG;
    } else if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        err = errnoOf(GetLastError());
    } else if (written < bytes.size()) {
        err = ENOSPC;  // a disk file takes all it has room for
    }
    LARGE_INTEGER after{};
    if (err != 0 && written > 0 && sized && GetFileSizeEx(h, &after) &&
        after.QuadPart == before.QuadPart + static_cast<LONGLONG>(written)) {
        // Nobody wrote behind the part that went in: cut it off through a handle that may set
        // the end, so the log keeps whole lines. A failing cut leaves it; the error is reported
        // either way.
        HANDLE cut = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (cut != INVALID_HANDLE_VALUE) {
            if (SetFilePointerEx(cut, before, nullptr, FILE_BEGIN)) SetEndOfFile(cut);
            CloseHandle(cut);
        }
    }
    if (locked) UnlockFileEx(h, 0, 1, 0, &beyond);
    CloseHandle(h);
    return {true, err};
}

std::string programPath() {
    char buf[MAX_PATH * 4];
    const DWORD got = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (got == 0 || got >= sizeof buf) return {};
    return std::string(buf, got);
}
