// The renderer's system services on Linux and other POSIX systems.
#include "tools/process.h"

#include <csignal>
#include <initializer_list>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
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

void onStopSignal(int sig) {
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
