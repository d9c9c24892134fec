// Reading a start view: the PNG's view chunk or the text of a view, strictly.
#include "app/start_view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/app_state.h"
#include "output/view_chunk.h"
#include "view/deep_view.h"

const char kSavedViewsName[] = "saved-views.txt";

namespace {

// The deepest view's five numbers take some 500 KB; anything far longer is no view file.
constexpr size_t kMaxViewFile = size_t{4} << 20;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string openRegular(const std::string& path, File& f) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "cannot read " + path + ": no such file";
    if (!std::filesystem::is_regular_file(status)) return "cannot read " + path + ": not a regular file";
    f.reset(std::fopen(path.c_str(), "rb"));
    if (!f) return "cannot read " + path + ": " + std::strerror(errno);
    return {};
}

std::string readAll(std::FILE* f, const std::string& path, std::string& text) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (text.size() + n > kMaxViewFile) return path + ": longer than 4 MiB, not a view";
        text.append(buf, n);
    }
    if (std::ferror(f)) return "cannot read " + path;
    return {};
}

}  // namespace

std::string loadStartView(const std::string& arg, ViewRecord& out) {
    // FILE:N when the part after the last colon is a number (a drive letter's colon is not).
    std::string path = arg;
    long wanted = 0;
    size_t colon = arg.rfind(':');
    if (colon != std::string::npos && colon + 1 < arg.size() &&
        arg.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        path = arg.substr(0, colon);
        std::string number = arg.substr(colon + 1);
        if (number.size() > 9 || (wanted = std::stol(number)) < 1)
            return path + ": line numbers start at 1 and stay below 1e9, not '" + number + "'";
    }
    File f(nullptr, std::fclose);
    if (std::string e = openRegular(path, f); !e.empty()) return e;
    unsigned char signature[8] = {};
    size_t got = std::fread(signature, 1, sizeof signature, f.get());
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::string text;
    if (got == sizeof signature && std::memcmp(signature, kPng, sizeof kPng) == 0) {
        if (wanted) return path + ": a PNG holds one view, there is no line " + std::to_string(wanted);
        std::rewind(f.get());
        if (std::string why = readPngText(f.get(), kViewChunkKeyword, text); !why.empty())
            return path + ": " + why;
    } else {
        std::rewind(f.get());
        std::string all;
        if (std::string e = readAll(f.get(), path, all); !e.empty()) return e;
        // Line N, or without a number the last line that holds anything, without its line end.
        std::string line;
        long count = 0, found = 0;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            line = all.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++count;
            if (wanted ? count == wanted : !line.empty()) {
                text = line;
                found = count;
            }
        }
        if (wanted && !found)
            return path + ": no line " + std::to_string(wanted) + " (it has " + std::to_string(count) + ")";
        if (!found) return path + ": empty, not a view";
        if (wanted) path.append(1, ':').append(std::to_string(wanted));
    }
    ViewRecord v;
    if (std::string why = parseViewText(text, v); !why.empty()) return path + ": not a view: " + why;
    out = std::move(v);
    return {};
}

void startAtView(const ViewRecord& v) {
    appState.mode = v.mode;
    appState.activeParams = &paramsOf(v.mode);
    *appState.activeParams = v.params;
    appState.banding = v.banding;
    appState.colouring = v.colouring;
    appState.colourPeriod = v.colourPeriod;
    std::optional<DeepCoords>& d = activeDeep();
    d.reset();
    if (v.deep) {
        d = v.deep;
    } else if (!doublesResolve(v.width, v.params) && v.mode != Newton) {
        // Moves from here on need the digits the doubles cannot add.
        d = deepFromParams(v.params, workingBits(v.width, BigFloat(v.params.zoom), v.params.centerX,
                                                 v.params.centerY));
    }
}
