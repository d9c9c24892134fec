// What the renderer asks of the operating system. One file a system implements it, picked by
// CMake (process_posix.cpp, process_win32.cpp), so the tools themselves hold no system call.
#pragma once
#include <cstdint>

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
// pendingFile runs inside the stop: it may only read memory, never allocate or lock.
void removeOnStop(const char* (*pendingFile)());
