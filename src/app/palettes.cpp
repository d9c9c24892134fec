// The explorer's palettes from the folder shipped with the program.
#include "app/palettes.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "app/app_state.h"
#include "output/os_files.h"
#include "output/palette_file.h"

namespace {

namespace fs = std::filesystem;

// The extension is compared case by case: x.map passes, x.MAP does not. The licence text is kept
// out because its extension alone would pass.
bool isPaletteFile(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".map" || (ext == ".txt" && p.filename() != "LICENSE.txt");
}

// A folder that cannot be opened gives an empty list, not an exception; an error midway ends the
// scan and keeps the files found so far.
std::vector<std::string> paletteFilesIn(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so one entry that cannot be examined is skipped without ending
        // the loop.
        std::error_code kind;
        if (it->is_regular_file(kind) && isPaletteFile(it->path())) files.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting keeps the palette cycle the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::string shippedPaletteFolder() {
    std::vector<fs::path> folders;
    const std::string program = programPath();
    if (!program.empty()) {
        const fs::path bin = fs::path(program).parent_path();
        // For /usr/bin/orbelin this is /usr/share/orbelin/palettes, and the next one
        // /usr/bin/palettes.
        folders.push_back(bin.parent_path() / "share" / "orbelin" / "palettes");
        folders.push_back(bin / "palettes");
    }
    folders.push_back(ORBELIN_SOURCE_PALETTES);
    for (const fs::path& f : folders)
        if (!paletteFilesIn(f).empty()) return f.string();
    return {};
}

std::vector<std::string> shippedPaletteFiles() {
    const std::string folder = shippedPaletteFolder();
    return folder.empty() ? std::vector<std::string>{} : paletteFilesIn(folder);
}

bool nextPalette() {
    // The rings in order: built-in (empty), then each shipped one that reads.
    std::vector<std::vector<uint32_t>> rings{{}};
    // The folder is read again at each call, so files added or removed while running count.
    for (const std::string& file : shippedPaletteFiles()) {
        std::vector<uint32_t> ring;
        if (readPaletteFile(file, ring).empty()) rings.push_back(ring);
    }
    const auto at = std::find(rings.begin(), rings.end(), appState.palette);
    // With three rings, index 2 gives 3 % 3 = 0, the built-in one.
    const size_t next = at == rings.end() ? 0 : (static_cast<size_t>(at - rings.begin()) + 1) % rings.size();
    if (rings[next] == appState.palette) return false;
    appState.palette = rings[next];
    return true;
}
