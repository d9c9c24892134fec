// Reading a palette file (view/palette.h gives its text's form).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The closed ring of the palette file at path: empty, or what is wrong in one line (it cannot be
// read, it is past kMaxPaletteFileBytes, or a line of it is bad, named by its number).
std::string readPaletteFile(const std::string& path, std::vector<uint32_t>& ring);
