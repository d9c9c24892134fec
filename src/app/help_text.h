// The texts that tell a user how to drive the explorer: the help box and the command line.
#pragma once
#include <string>

// Every key and mouse action, one a line, for the help box (H) and --help: made from the table
// the keys are dispatched by, kept within 56 columns so the box fits a 640-pixel screen.
const std::string& helpKeys();

// What the explorer does with its command line before any window exists: --help and --version
// print to standard output and give 0; a FILE (or FILE:N) that holds a view makes it the start
// and gives -1, as no argument does (go on and open the window); anything else prints one line
// to standard error, also into *failure when given, and gives 2.
int explorerCommandLine(int argc, const char* const* argv, std::string* failure = nullptr);
