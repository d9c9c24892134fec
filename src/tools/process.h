// What the renderer asks of the operating system. One file a system implements it, picked by
// CMake (process_posix.cpp, process_win32.cpp), so the tools themselves hold no system call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Readies the process for its worker threads and returns the address space each one takes
// (its stack). Under an address-space limit the threads share one malloc heap, since each
// further heap reserves 64 MiB of address space; under it or a data limit (stacks count against
// both) they take smaller stacks. Call it before the first thread starts.
int64_t prepareWorkerThreads();

// The process's peak resident memory so far, in bytes.
int64_t peakResidentBytes();

// Whether standard error is a terminal (the progress bar is drawn only there).
bool standardErrorIsTerminal();

// Standard output carries bytes as they are (Windows would turn each 10 into 13 10).
void useBinaryStandardOutput();

// The number of this process, for names no other process picks at the same time.
int64_t processId();

// From now on, an interrupt, termination, hang-up or any other signal that would end the
// process first removes the file that pendingFile names (none when it gives null), then ends
// the process as that signal would have; a signal the parent ignored stays ignored. A file
// too large for the size limit and a closed pipe become write errors (EFBIG, EPIPE).
// pendingFile runs inside the stop: it may only read memory, never allocate or lock. A child
// process of startChild still running is ended first, so it cannot make the file again.
void removeOnStop(const char* (*pendingFile)());

// A program run beside the renderer that reads what the renderer writes to its standard input
// (an encoder). What it writes to its standard output and error is kept for the renderer's
// message.
struct ChildProcess {
    void* impl = nullptr;
};

// Whether this build starts child processes at all (the Windows build does not).
bool canStartChildren();

// Starts argv[0], found on PATH, with the arguments as they are: no shell reads them. Returns an
// empty string, or one line saying why it could not start. One child at a time.
std::string startChild(const std::vector<std::string>& argv, ChildProcess& child);

// Writes all the bytes to the child's standard input; false once it no longer reads.
bool writeToChild(ChildProcess& child, const void* bytes, size_t count);

// Closes the child's input and waits for it to end. Returns its exit code (-N when signal N
// ended it) and what it wrote to standard error (the first 64 KiB of it).
int finishChild(ChildProcess& child, std::string& errors);

// Ends the child at once and waits for it: the render gives up.
void stopChild(ChildProcess& child);
