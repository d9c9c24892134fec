// The renderer's system services on Linux and other POSIX systems.
#include "tools/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int64_t prepareWorkerThreads() {
    rlimit as{}, data{};
    const bool asLimited = ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
    const bool dataLimited = ::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY;
    if (asLimited) mallopt(M_ARENA_MAX, 1);
    if (asLimited || dataLimited) {
        // The rows' kernels use little stack; 2 MiB leaves plenty of room.
        constexpr size_t kLimitedStack = size_t{2} << 20;
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) == 0) {
            bool set = ::pthread_attr_setstacksize(&attr, kLimitedStack) == 0 && ::pthread_setattr_default_np(&attr) == 0;
            ::pthread_attr_destroy(&attr);
            if (set) return static_cast<int64_t>(kLimitedStack);
        }
    }
    // Otherwise glibc gives each thread the stack limit, 8 MiB when there is none.
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        return static_cast<int64_t>(stack.rlim_cur);
    return int64_t{8} << 20;
}

int64_t peakResidentBytes() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<int64_t>(u.ru_maxrss) * 1024;  // kilobytes on Linux
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void useBinaryStandardOutput() {}

int64_t processId() { return static_cast<int64_t>(::getpid()); }

namespace {

const char* (*gPendingFile)() = nullptr;
// The encoder child while it runs: the stop ends it before the file goes, since it could still
// create the file it was told to write.
volatile std::sig_atomic_t gChildPid = -1;

void onStopSignal(int sig) {
    if (pid_t child = gChildPid; child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    if (const char* path = gPendingFile ? gPendingFile() : nullptr) ::unlink(path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void removeOnStop(const char* (*pendingFile)()) {
    gPendingFile = pendingFile;
    // Every signal whose default ends the process, except those a fault raises (the process
    // state is then not to be trusted). One the parent ignores stays ignored: nohup's SIGHUP.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        std::signal(sig, onStopSignal);
    }
    // A file too big for ulimit -f, or a reader that went away: the write fails with EFBIG or
    // EPIPE and is reported, and the temporary goes, instead of a silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

namespace {

struct Child {
    pid_t pid = -1;
    int input = -1;
    int errors = -1;
    std::thread reader;
    std::string text;  // the first kKeptErrorBytes of its output
};

constexpr size_t kKeptErrorBytes = size_t{64} << 10;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void readErrors(Child* c) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(c->errors, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The cause comes first; the rest is read only so that the child never waits on a full pipe.
        c->text.append(buf, std::min(static_cast<size_t>(n), kKeptErrorBytes - c->text.size()));
    }
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -SIGKILL;
    gChildPid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -SIGKILL;
}

void release(ChildProcess& child) {
    auto* c = static_cast<Child*>(child.impl);
    closeFd(c->input);
    if (c->reader.joinable()) c->reader.join();
    closeFd(c->errors);
    delete c;
    child.impl = nullptr;
}

}  // namespace

bool canStartChildren() { return true; }

std::string startChild(const std::vector<std::string>& argv, ChildProcess& child) {
    child.impl = nullptr;
    const std::string& program = argv.at(0);
    // Both pipes close on exec, so only the child's copies at 0, 1 and 2 stay open in it.
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "cannot start " + program + ": " + std::strerror(errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(in[0]), ::close(in[1]);
        return "cannot start " + program + ": " + std::strerror(e);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The renderer ignores SIGPIPE for its own writes; the child starts with the usual one.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(err[0]);
        return "cannot start " + program + ": " + std::strerror(rc);
    }
    gChildPid = pid;
    auto* c = new Child;
    c->pid = pid;
    c->input = in[1];
    c->errors = err[0];
    c->reader = std::thread(readErrors, c);
    child.impl = c;
    return {};
}

bool writeToChild(ChildProcess& child, const void* bytes, size_t count) {
    auto* c = static_cast<Child*>(child.impl);
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t n = ::write(c->input, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

int finishChild(ChildProcess& child, std::string& errors) {
    auto* c = static_cast<Child*>(child.impl);
    closeFd(c->input);
    if (c->reader.joinable()) c->reader.join();
    int code = waitFor(c->pid);
    errors = c->text;
    release(child);
    return code;
}

void stopChild(ChildProcess& child) {
    auto* c = static_cast<Child*>(child.impl);
    if (!c) return;
    ::kill(c->pid, SIGKILL);
    waitFor(c->pid);
    release(child);
}
