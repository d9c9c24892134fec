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

AppendResult appendWhole(const std::string& path, const std::string& bytes) {
    // O_NONBLOCK: opening a FIFO without a reader fails at once with ENXIO instead of waiting.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {false, errno};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // One write takes the whole line. It falls short only when the disk fills or a limit is
    // hit; the rest is then written too, to learn why or to finish the line.
    int err = 0;
    size_t done = 0;
    off_t start = -1, end = -1;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        // With O_APPEND the offset is the end of what was just written.
        end = regular ? ::lseek(fd, 0, SEEK_CUR) : -1;
        if (done == 0 && end >= 0) start = end - n;
        done += static_cast<size_t>(n);
    }
    // A line finished by a second write that another one got between is broken all the same.
    if (err == 0 && start >= 0 && end != start + static_cast<off_t>(bytes.size())) err = EIO;
    // What was written lies in one piece at the end of the file, nobody wrote behind it: cut it
    // off, so the log keeps whole lines.
    const bool alone = start >= 0 && end - start == static_cast<off_t>(done);
    if (err != 0 && alone && ::fstat(fd, &st) == 0 && st.st_size == end && ::ftruncate(fd, start) != 0) {
        // The cut failed too: the error is reported either way.
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return {true, err};
}

std::string programPath() {
    char buf[4096];
    const ssize_t got = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (got <= 0 || static_cast<size_t>(got) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(got));
}
