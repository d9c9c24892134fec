// The explorer's palettes: the built-in ring, then each palette shipped with the program.
#pragma once
#include <string>
#include <vector>

// The folder of the shipped palettes: share/orbelin/palettes beside the installed program's bin
// folder, else a palettes folder beside the program (a Windows folder), else the source tree's
// (a program run from its build folder); empty when none holds any.
std::string shippedPaletteFolder();

// The shipped palette files (.txt and .map) of that folder, by name.
std::vector<std::string> shippedPaletteFiles();

// P: the palette after the current one, in the order built-in, then each shipped palette that
// reads, then built-in again (a palette that is none of them goes back to the built-in one).
// False when that is the current one already (nothing shipped).
bool nextPalette();
