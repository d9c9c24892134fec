// The renderer's system services on Windows.
#include "tools/process.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>

// Windows has no address-space limit to plan for; each thread reserves the stack the program's
// header names (2 MiB for mingw-w64's linker).
int64_t prepareWorkerThreads() { return int64_t{2} << 20; }

int64_t peakResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<int64_t>(counters.PeakWorkingSetSize);
}

bool standardErrorIsTerminal() {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
    // The bar redraws its line with an escape sequence, which the console takes only when asked.
    SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

int64_t processId() { return static_cast<int64_t>(GetCurrentProcessId()); }

void useBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

const char* (*gPendingFile)() = nullptr;

// Runs on a thread of its own that the system starts, while the render goes on.
BOOL WINAPI onConsoleStop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (const char* path = gPendingFile ? gPendingFile() : nullptr) {
        // Windows deletes no file that is still open, and the writer holds the temporary open:
        // close every descriptor past the standard three (the process ends next anyway).
        for (int fd = 3; fd < 2048; ++fd)
            if (_get_osfhandle(fd) != -1) _close(fd);
        DeleteFileA(path);
    }
    // At once and without the library's exit work, which could wait for a lock that a stopped
    // thread holds; the status is the one the default Ctrl+C handling gives.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

}  // namespace

void removeOnStop(const char* (*pendingFile)()) {
    gPendingFile = pendingFile;
    SetConsoleCtrlHandler(onConsoleStop, TRUE);
}

// The Windows build starts no child process, so it imports no more than it does: a video is
// made from numbered frames there.
bool canStartChildren() { return false; }

std::string startChild(const std::vector<std::string>& argv, ChildProcess& child) {
    child.impl = nullptr;
    return "cannot start " + argv.at(0) + " on this system";
}

bool writeToChild(ChildProcess&, const void*, size_t) { return false; }

int finishChild(ChildProcess&, std::string& errors) {
    errors.clear();
    return 1;
}

void stopChild(ChildProcess&) {}
