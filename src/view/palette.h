// Palettes loaded from text: one colour a line, as "#rrggbb" or as a Fractint map's "r g b".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most colours a palette takes (a view's text holds them all).
constexpr size_t kMaxPaletteColours = 4096;
// The largest palette file read: far more than kMaxPaletteColours lines of either kind.
constexpr size_t kMaxPaletteFileBytes = size_t{1} << 20;

// A ring from a palette's colours: the first colour appended at the end unless the last is it
// already, so that the ring closes as the built-in one does (whose 32nd entry is its first).
void closePaletteRing(std::vector<uint32_t>& colours);

// The closed ring of a palette file's text. Each line is "#rrggbb" (hex digits either case) or
// "r g b" (whole numbers 0 to 255, Fractint's .map, where text after the three is a comment);
// blank lines are skipped. Returns an empty string, or what is wrong (with the line's number).
std::string parsePaletteText(const std::string& text, std::vector<uint32_t>& ring);

// A view text's palette value: the ring's colours as "rrggbb" joined by commas, and back
// (strict: 2 to kMaxPaletteColours + 1 colours, closed).
std::string formatPaletteValue(const std::vector<uint32_t>& ring);
std::string parsePaletteValue(const std::string& value, std::vector<uint32_t>& ring);
