// The texts that tell a user how to drive the explorer: the help box and the command line.
#pragma once

// Every key and mouse action, one a line, for the help box (H) and --help.
extern const char kHelpKeys[];

// What the explorer does with its command line before any window exists: --help and --version
// print to standard output and give 0, anything else prints one line to standard error and
// gives 2; no argument gives -1 (go on and open the window).
int explorerCommandLine(int argc, const char* const* argv);
