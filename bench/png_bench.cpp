// PNG encoders on the standard views: stb_image_write at its defaults, libpng with zlib at
// several levels and filters, and libdeflate over rows filtered here. Rounds alternate the
// encoders; each line gives the min and median time and the size against stb's.
// Usage: png-bench [rounds] [view-filter] [all]   (default 7 rounds, every view of views.txt;
// "all" adds every level and filter tried)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <omp.h>

#include "output/image_file.h"
#include "output/png_encode.h"
#include "render/frame_buffer.h"
#include "render/paint.h"
#include "views.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Seconds from an arbitrary start on a clock that never runs backwards, so only differences
// between two calls mean anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The calling thread's own processor time: on a shared, loaded machine the fair measure of a
// one-thread encoder (the wall clock also counts the time others held the core).
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Write callback for libpng, which calls it repeatedly with pieces of the file. The io pointer is
// the Bytes object that libpngEncode registers, so that object must outlive the write struct.
void sink(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// libpng from the BGR frame, as the banded writer drives it.
Bytes libpngEncode(const FrameBuffer& fb, int level, int strategy, int filters) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero;
    // the structs are released and the caller gets an empty result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, sink, nullptr);
    png_set_IHDR(png, info, fb.width, fb.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level, strategy and filters have to be set before the first row, when libpng sets up its
    // compressor from them. filters is a bit mask: with several bits set, libpng chooses among
    // them row by row.
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    // The header announces RGB while the frame holds blue first, so libpng is told to swap the
    // channels as it writes.
    png_set_bgr(png);
    for (int32_t y = 0; y < fb.height; ++y) png_write_row(png, frameRow(fb, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One filtered row: type byte, then the filtered RGB bytes (from BGR).
enum class Filter { None, Sub, Up, Paeth, Adaptive };

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c. For 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties go to a, then b;
// decoders use the same order, so it must not change.
uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void filterRow(uint8_t type, const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
    out[0] = type;
    for (size_t i = 0; i < n; ++i) {
        // a is the same channel of the pixel to the left, three bytes back, b the byte above and c
        // the one above a. Neighbours outside the image count as 0, as PNG decoders assume.
        int a = i >= 3 ? cur[i - 3] : 0, b = prev ? prev[i] : 0, c = prev && i >= 3 ? prev[i - 3] : 0;
        int pred = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : paeth(a, b, c);
        // The difference wraps modulo 256, which the decoder undoes: 5 with a prediction of 250 is
        // stored as 11, and 11 + 250 wraps back to 5.
        out[1 + i] = static_cast<uint8_t>(cur[i] - pred);
    }
}

// Builds the whole uncompressed PNG stream, one type byte plus 3 * width bytes a row, since
// libdeflate compresses a single complete buffer.
Bytes filtered(const FrameBuffer& fb, Filter f) {
    size_t n = 3 * static_cast<size_t>(fb.width);
    Bytes out((n + 1) * fb.height);
    // Two RGB rows used in turn: row y overwrites row y - 2 and leaves row y - 1 intact.
    // Predictions need the unfiltered previous row, which out no longer holds.
    std::vector<uint8_t> rgb[2] = {std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    std::vector<uint8_t> trial(n + 1);
    for (int32_t y = 0; y < fb.height; ++y) {
        const uint8_t* row = frameRow(fb, y);
        uint8_t* cur = rgb[y & 1].data();
        for (int32_t x = 0; x < fb.width; ++x) {
            cur[3 * x] = row[3 * x + 2];
            cur[3 * x + 1] = row[3 * x + 1];
            cur[3 * x + 2] = row[3 * x];
        }
        const uint8_t* prev = y ? rgb[(y - 1) & 1].data() : nullptr;
        uint8_t* dst = out.data() + y * (n + 1);
        if (f != Filter::Adaptive) {
            filterRow(static_cast<uint8_t>(f), cur, prev, n, dst);
            continue;
        }
        // libpng's heuristic: the filter whose bytes, read as signed, sum smallest.
        uint64_t best = UINT64_MAX;
        for (uint8_t t = 0; t < 5; ++t) {
            // Type 3, PNG's Average, is not tried, as filterRow has no prediction for it.
            if (t == 3) continue;
            filterRow(t == 4 ? 4 : t, cur, prev, n, trial.data());
            uint64_t sum = 0;
            // Read as signed, 255 counts as 1 and 128 as 128, so small differences in either
            // direction are cheap. The sum starts at index 1 to leave out the type byte.
            for (size_t i = 1; i <= n; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(trial[i])));
            // The strict comparison keeps the lowest type number on a tie; UINT64_MAX makes the
            // first trial always win, so dst is always filled.
            if (sum < best) {
                best = sum;
                std::memcpy(dst, trial.data(), n + 1);
            }
        }
    }
    return out;
}

void putChunk(Bytes& out, const char* type, const uint8_t* data, size_t size) {
    // PNG stores integers with the high byte first and counts only the data here, not the type or
    // the checksum: 13 bytes of data give 0, 0, 0, 13.
    uint8_t head[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data, data + size);
    uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, type, 4), data, size);
    uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    out.insert(out.end(), tail, tail + 4);
}

Bytes libdeflateEncode(const FrameBuffer& fb, int level, Filter f) {
    Bytes raw = filtered(fb, f);
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The bound is the worst-case size, so the compressor cannot run out of room; the outer resize
    // then cuts z to the bytes written.
    Bytes z(libdeflate_zlib_compress_bound(c, raw.size()));
    z.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width and height with the high byte first, then 8 bits a channel, colour type 2 (RGB), and
    // zeros for the standard compression, the standard filtering and no interlacing.
    uint8_t ihdr[13] = {uint8_t(fb.width >> 24), uint8_t(fb.width >> 16), uint8_t(fb.width >> 8), uint8_t(fb.width),
                        uint8_t(fb.height >> 24), uint8_t(fb.height >> 16), uint8_t(fb.height >> 8), uint8_t(fb.height),
                        8, 2, 0, 0, 0};
    putChunk(out, "IHDR", ihdr, 13);
    putChunk(out, "IDAT", z.data(), z.size());
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

// A table label and a function from a frame to the bytes of a complete PNG. Converting from BGR
// happens inside run, so it is part of the measured time.
struct Encoder {
    std::string name;
    std::function<Bytes(const FrameBuffer&)> run;
};

}  // namespace

int main(int argc, char** argv) {
    // At least one round is enforced, also when the argument is not a number, because the minimum
    // and median below need a sample.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string only = argc > 2 ? argv[2] : "";
    bool all = argc > 3 && std::string(argv[3]) == "all";
    std::string error;
    std::vector<BenchView> views = loadBenchViews(ORBELIN_VIEWS_FILE, error);
    if (views.empty()) {
        std::fprintf(stderr, "png-bench: %s\n", error.c_str());
        return 2;
    }
    // The stb entry must stay first: the speed-ups and relative sizes below are taken against
    // index 0.
    std::vector<Encoder> encoders = {
        {"stb default", [](const FrameBuffer& fb) {
             std::vector<uint8_t> rgb = frameToRgb(fb, fb.width, fb.height);
             return encodePng(rgb.data(), fb.width, fb.height, fb.stride);
         }},
        {"libpng 6 up", [](const FrameBuffer& fb) { return libpngEncode(fb, 6, Z_DEFAULT_STRATEGY, PNG_FILTER_UP); }},
    };
    // encodePngFast also wants a ViewRecord, so each frame is passed with the same Julia start
    // view at its own size, whichever view is being timed.
    auto view = [](const FrameBuffer& fb) { return ViewRecord{Julia, kJuliaStart, 0, fb.width, fb.height}; };
    const int32_t threads = omp_get_max_threads();
    encoders.push_back({"renderer, 1 thread", [view](const FrameBuffer& fb) { return encodePngFast(fb, view(fb), 1); }});
    encoders.push_back({"renderer, " + std::to_string(threads) + " threads",
                        [view, threads](const FrameBuffer& fb) { return encodePngFast(fb, view(fb), threads); }});
    std::vector<int> levels = {1};
    std::vector<std::pair<const char*, int>> pngFilters = {{"none", PNG_FILTER_NONE}, {"up", PNG_FILTER_UP}};
    std::vector<std::pair<const char*, Filter>> filters = {{"none", Filter::None}, {"up", Filter::Up}};
    if (all) {
        levels = {1, 2, 3, 4, 6};
        pngFilters = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                      {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
        filters = {{"none", Filter::None}, {"sub", Filter::Sub}, {"up", Filter::Up},
                   {"paeth", Filter::Paeth}, {"adaptive", Filter::Adaptive}};
        // The init capture filt = filt is used because C++17 does not let a lambda capture a
        // structured binding by name.
        for (auto [fname, filt] : {std::pair{"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP}, {"paeth", PNG_FILTER_PAETH}})
            encoders.push_back({std::string("libpng rle ") + fname,
                                [filt = filt](const FrameBuffer& fb) { return libpngEncode(fb, 1, Z_RLE, filt); }});
    }
    // Levels are crossed with filters. The default makes 4 fixed entries plus 2 for each library,
    // 8 in all; "all" makes 4 + 3 + 25 + 25 = 57.
    for (int level : levels)
        for (auto [fname, filt] : pngFilters)
            encoders.push_back({"libpng " + std::to_string(level) + " " + fname, [level, filt = filt](const FrameBuffer& fb) {
                                    return libpngEncode(fb, level, Z_DEFAULT_STRATEGY, filt);
                                }});
    for (int level : levels)
        for (auto [fname, filt] : filters)
            encoders.push_back({"libdeflate " + std::to_string(level) + " " + fname,
                                [level, filt = filt](const FrameBuffer& fb) { return libdeflateEncode(fb, level, filt); }});

    for (const BenchView& v : views) {
        if (!only.empty() && v.name.find(only) == std::string::npos) continue;
        FrameBuffer fb;
        if (!sizeFrameBuffer(fb, v.width, v.height)) return 2;
        const ViewRecord view{v.mode, v.params, v.banding, v.width, v.height};
        // Rendered once, outside the timed part, so the encoders all work on the same pixels.
        renderRect(RenderKernel::Fast, view, computePixelMapping(v.width, v.height, v.params.zoom),
                   PaintRect{0, 0, v.width, v.height}, fb);
        std::vector<std::vector<double>> times(encoders.size()), cpu(encoders.size());
        std::vector<size_t> sizes(encoders.size());
        for (int r = 0; r < rounds; ++r)
            for (size_t e = 0; e < encoders.size(); ++e) {
                // Alternate the order so drift in the machine's speed spreads over all.
                size_t k = r & 1 ? encoders.size() - 1 - e : e;
                // Both clocks are read again before b goes out of scope, so freeing the encoded
                // bytes is not timed. Samples are stored by encoder k rather than by position e,
                // which changes with the round's direction.
                double t0 = now(), c0 = threadSeconds();
                Bytes b = encoders[k].run(fb);
                cpu[k].push_back(threadSeconds() - c0);
                times[k].push_back(now() - t0);
                sizes[k] = b.size();
            }
        std::printf("== %s %dx%d\n%-22s %9s %9s %9s %8s %8s %9s %8s\n", v.name.c_str(), v.width, v.height, "encoder",
                    "min ms", "median ms", "cpu ms", "wall", "cpu", "bytes", "size");
        auto median = [](std::vector<double> t) {
            std::sort(t.begin(), t.end());
            // With an even number of rounds this is the upper of the two middle times, for example
            // t[2] of four.
            return t[t.size() / 2];
        };
        auto least = [](const std::vector<double>& t) { return *std::min_element(t.begin(), t.end()); };
        // Speed-ups divide these by the encoder's own least time: 120 ms for stb against 30 ms
        // prints 4.00x, and stb's own row prints 1.00x.
        double base = least(times[0]), baseCpu = least(cpu[0]);
        // Speeds against stb: by the least wall time, and by the main thread's processor time
        // (only meaningful for the one-thread encoders).
        for (size_t e = 0; e < encoders.size(); ++e)
            std::printf("%-22s %9.1f %9.1f %9.1f %7.2fx %7.2fx %9zu %7.1f%%\n", encoders[e].name.c_str(),
                        least(times[e]) * 1e3, median(times[e]) * 1e3, least(cpu[e]) * 1e3, base / least(times[e]),
                        baseCpu / least(cpu[e]), sizes[e], 100.0 * sizes[e] / sizes[0]);
        freeFrameBuffer(fb);
    }
    return 0;
}
