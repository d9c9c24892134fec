// Reading one view: a PNG's view chunk, or one line of a list of view texts.
#include "output/view_list.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "output/view_chunk.h"
#include "view/deep_view.h"

// Five numbers of the most digits the most bits give, each with its sign, point and exponent,
// and the keys and the small values besides.
static_assert(5 * (int64_t{kMaxWorkingBits} * 30103 / 100000 + 2 + 32) + 4096 < int64_t{kMaxViewLine},
              "a view line at the deepest precision must fit the line limit");

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string openRegular(const std::string& path, File& f) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "cannot read " + path + ": no such file";
    // A device or a FIFO could feed the reader without end, or hold it for ever.
    if (!std::filesystem::is_regular_file(status)) return "cannot read " + path + ": not a regular file";
    errno = 0;
    f.reset(std::fopen(path.c_str(), "rb"));
    if (!f) return "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
    return {};
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The line a list gives for view `wanted` (0: the last view), without its line end and the
// blanks around it. The file is read once, in pieces, holding at most two lines of at most
// kMaxViewLine bytes: any number of views of any length may come before and after it.
struct Picked {
    uint64_t view = 0;  // its number among the views, 0 when there is none
    uint64_t line = 0;  // its line in the file
    bool tooLong = false;
    std::string text;
    uint64_t views = 0;  // the views read (all of them when wanted is 0 or beyond the last)
};

bool pickLine(std::FILE* f, uint64_t wanted, Picked& out) {
    std::vector<char> buf(size_t{1} << 16);
    std::string line;
    bool lineTooLong = false, lineHasView = false, ended = false;
    uint64_t lineNo = 1;
    auto endLine = [&]() {
        if (lineHasView) {
            ++out.views;
            if (wanted == 0 || out.views == wanted) {
                out.view = out.views;
                out.line = lineNo;
                out.tooLong = lineTooLong;
                out.text.swap(line);
                if (out.views == wanted) ended = true;
            }
        }
        line.clear();
        lineTooLong = lineHasView = false;
        ++lineNo;
    };
    size_t n;
    while (!ended && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end && !ended) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop = nl ? nl : end;
            for (const char* q = p; q < stop && !lineHasView; ++q) lineHasView = !blank(*q);
            if (!lineTooLong) {
                size_t room = kMaxViewLine - line.size();
                size_t take = static_cast<size_t>(stop - p);
                if (take > room) {
                    lineTooLong = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(p, take);
                }
            }
            p = stop;
            if (nl) {
                endLine();
                ++p;
            }
        }
    }
    if (std::ferror(f)) return false;
    if (!ended && lineHasView) endLine();
    size_t first = 0, last = out.text.size();
    while (first < last && blank(out.text[first])) ++first;
    while (last > first && blank(out.text[last - 1])) --last;
    out.text = out.text.substr(first, last - first);
    return true;
}

}  // namespace

std::string loadViewArgument(const std::string& arg, ViewRecord& out) {
    std::string path = arg, number;
    uint64_t wanted = 0;
    size_t colon = arg.rfind(':');
    if (colon != std::string::npos && colon + 1 < arg.size() &&
        arg.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        path = arg.substr(0, colon);
        number = arg.substr(colon + 1);
        if (number.size() > 9 || (wanted = std::stoull(number)) < 1)
            return path + ": views are numbered from 1 and stay below 1e9, not '" + number + "'";
    }
    File f(nullptr, std::fclose);
    if (std::string e = openRegular(path, f); !e.empty()) return e;
    unsigned char signature[8] = {};
    size_t got = std::fread(signature, 1, sizeof signature, f.get());
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::string text, where = path;
    std::rewind(f.get());
    if (got == sizeof signature && std::memcmp(signature, kPng, sizeof kPng) == 0) {
        if (wanted) return path + ": a PNG holds one view, there is no view " + number;
        if (std::string why = readPngText(f.get(), kViewChunkKeyword, text); !why.empty()) return path + ": " + why;
    } else {
        Picked picked;
        if (!pickLine(f.get(), wanted, picked)) return "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
        if (picked.view == 0 && wanted)
            return path + ": no view " + number + " (it holds " + std::to_string(picked.views) + ")";
        if (picked.view == 0) return path + ": empty, not a view";
        // A list names the view it took; a file of one view needs no number.
        if (wanted || picked.views > 1) where.append(1, ':').append(std::to_string(picked.view));
        if (picked.line != picked.view) where.append(" (line ").append(std::to_string(picked.line)).append(1, ')');
        if (picked.tooLong)
            return where + ": longer than " + std::to_string(kMaxViewLine >> 20) +
                   " MiB, more than the deepest view takes: not a view";
        text = std::move(picked.text);
    }
    ViewRecord v;
    if (std::string why = parseViewText(text, v); !why.empty()) return where + ": not a view: " + why;
    out = std::move(v);
    return {};
}
