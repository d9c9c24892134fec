// Reading a palette file, for --palette and the explorer's shipped palettes.
#include "output/palette_file.h"

#include <cstdio>
#include <memory>

#include "view/palette.h"

// Reads the file into memory in 64 KiB pieces and hands the text to parsePaletteText, putting the
// path before its complaint.
std::string readPaletteFile(const std::string& path, std::vector<uint32_t>& ring) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "cannot read " + path;
    std::string text;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        text.append(buf, got);
        // Tested after each piece, so an endless input stops at most one buffer past the limit.
        if (text.size() > kMaxPaletteFileBytes) return path + ": a palette file is at most 1 MiB";
    }
    if (std::ferror(f.get())) return "cannot read " + path;
    if (std::string why = parsePaletteText(text, ring); !why.empty()) return path + ": " + why;
    return {};
}
