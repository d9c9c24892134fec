// The few file services the C++ library lacks; one implementation per OS, chosen by the build.
#pragma once
#include <string>

// Renames from to to unless to already exists, atomically: two processes can never both take a
// name. 0 on success, else the C runtime's error number (EEXIST when the name is taken).
int renameNoReplace(const std::string& from, const std::string& to);

// Gives file the owner and group of original, as far as the process may; where it may not,
// or the system has no such owners, nothing changes.
void copyOwner(const std::string& original, const std::string& file);
