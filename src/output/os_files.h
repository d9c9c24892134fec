// The few file services the C++ library lacks; one implementation per OS, chosen by the build.
#pragma once
#include <string>

// Renames from to to unless to already exists, atomically: two processes can never both take a
// name. 0 on success, else the C runtime's error number (EEXIST when the name is taken).
int renameNoReplace(const std::string& from, const std::string& to);

// Gives file the owner and group of original, as far as the process may; where it may not,
// or the system has no such owners, nothing changes.
void copyOwner(const std::string& original, const std::string& file);

// Appends the bytes to path (created when missing) with one write on a handle opened for
// appending, so that a line another process appends at the same moment lands before or
// after it, never inside, whatever the length. The open never blocks: a FIFO that no process
// reads is refused (ENXIO), and one that is read takes what it has room for now.
// error is 0 when every byte was written, else the C runtime's error number: of the open when
// opened is false, of the write when it is true. A regular file keeps none of a write that fell
// short, unless another process appended behind it meanwhile.
struct AppendResult {
    bool opened;
    int error;
};
AppendResult appendWhole(const std::string& path, const std::string& bytes);

// The running program's own file, as the system names it; empty when it cannot tell.
std::string programPath();
