// The file services of os_files.h on Linux and other POSIX systems.
#include "output/os_files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int renameNoReplace(const std::string& from, const std::string& to) {
    // A hard link fails on an existing name and is atomic everywhere links exist.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    int err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) return err;
#ifdef RENAME_NOREPLACE
    // File systems without hard links (FAT, some network ones) may still know this rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
#endif
    // Last resort: take the name with an exclusive create, then rename onto our own empty file.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

void copyOwner(const std::string& original, const std::string& file) {
    struct stat st {};
    if (::stat(original.c_str(), &st) != 0) return;
    // Only root may give a file away; anyone may pass it to a group of their own.
    if (::chown(file.c_str(), st.st_uid, st.st_gid) != 0 && ::chown(file.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Left as the process's own: the mode is still copied.
    }
}
