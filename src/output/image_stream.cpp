// The streaming PNG and PPM writers behind the banded renders.
#include "output/image_stream.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "output/image_file.h"

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    char message[256] = {0};
};

namespace {

// libpng reports errors by longjmp; the message is kept for the caller's one-line error.
void onPngError(png_structp png, png_const_charp message) {
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(w->message, sizeof w->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Our own writer, so that a full disk is reported as such and not as libpng's "Write Error".
void onPngWrite(png_structp png, png_bytep data, size_t size) {
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, size, w->file) != size) png_error(png, std::strerror(errno ? errno : EIO));
}

void onPngFlush(png_structp png) { std::fflush(static_cast<PngWriter*>(png_get_io_ptr(png))->file); }

void destroyPng(ImageStream& s) {
    if (!s.png) return;
    png_destroy_write_struct(&s.png->png, &s.png->info);
    delete s.png;
    s.png = nullptr;
}

// Only plain values live in the frames between setjmp and libpng, so the longjmp skips no destructor.
bool pngStart(PngWriter* w, std::FILE* f, int32_t width, int32_t height, const char* keyword, const char* text) {
    if (setjmp(png_jmpbuf(w->png))) return false;
    w->file = f;
    png_set_write_fn(w->png, w, onPngWrite, onPngFlush);
    png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The encoder runs on one thread and is the slow end of a poster. On fractal frames the Up
    // filter alone gives files as small as the adaptive choice among all five, at half its time.
    png_set_compression_level(w->png, 6);
    png_set_filter(w->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_text t;
    std::memset(&t, 0, sizeof t);
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(keyword);
    t.text = const_cast<char*>(text);
    t.text_length = std::strlen(text);
    png_set_text(w->png, w->info, &t, 1);
    png_write_info(w->png, w->info);
    // The frame holds blue, green, red; libpng swaps on its own copy of each row.
    png_set_bgr(w->png);
    return true;
}

bool pngRows(PngWriter* w, const uint8_t* first, size_t stride, int32_t rows) {
    if (setjmp(png_jmpbuf(w->png))) return false;
    for (int32_t y = 0; y < rows; ++y) png_write_row(w->png, const_cast<png_bytep>(first + stride * y));
    return true;
}

bool pngEnd(PngWriter* w) {
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_write_end(w->png, nullptr);
    return true;
}

bool fail(ImageStream& s, const std::string& what) {
    s.error = "cannot write " + (s.toStdout ? std::string("standard output") : s.path) + ": " + what;
    return false;
}

}  // namespace

bool openImageStream(ImageStream& s, const std::string& path, ImageFormat format, const ViewRecord& view) {
    s.format = format;
    s.path = path;
    s.width = view.width;
    s.height = view.height;
    s.rowsWritten = 0;
    s.toStdout = path == "-";
    if (s.toStdout) {
        s.file = stdout;
    } else {
        if (!openOutput(s.out, path, s.error)) return false;
        s.file = s.out.file;
    }
    if (format == ImageFormat::Ppm) {
        std::string header = "P6\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n255\n";
        if (std::fwrite(header.data(), 1, header.size(), s.file) != header.size()) {
            int err = errno;
            abandonImageStream(s);
            return fail(s, std::strerror(err));
        }
        return true;
    }
    s.png = new PngWriter;
    s.png->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.png, onPngError, onPngWarning);
    if (s.png->png) s.png->info = png_create_info_struct(s.png->png);
    if (!s.png->png || !s.png->info) {
        abandonImageStream(s);
        return fail(s, "libpng could not start");
    }
    std::string text = formatViewText(view);
    if (!pngStart(s.png, s.file, s.width, s.height, kViewChunkKeyword, text.c_str())) {
        std::string message = s.png->message;
        abandonImageStream(s);
        return fail(s, message);
    }
    return true;
}

bool writeImageRows(ImageStream& s, const FrameBuffer& band, int32_t rows) {
    if (s.format == ImageFormat::Png) {
        if (!pngRows(s.png, band.pixels, static_cast<size_t>(band.stride), rows)) return fail(s, s.png->message);
    } else {
        std::vector<uint8_t> line(3 * static_cast<size_t>(s.width));
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* row = frameRow(band, y);
            for (int32_t x = 0; x < s.width; ++x) {
                line[3 * x] = row[3 * x + 2];
                line[3 * x + 1] = row[3 * x + 1];
                line[3 * x + 2] = row[3 * x];
            }
            if (std::fwrite(line.data(), 1, line.size(), s.file) != line.size()) return fail(s, std::strerror(errno));
        }
    }
    s.rowsWritten += rows;
    return true;
}

bool finishImageStream(ImageStream& s) {
    if (s.rowsWritten != s.height) return fail(s, "image incomplete");
    if (s.png && !pngEnd(s.png)) return fail(s, s.png->message);
    destroyPng(s);
    s.file = nullptr;
    if (s.toStdout) {
        if (std::fflush(stdout) != 0) return fail(s, std::strerror(errno));
        return true;
    }
    return commitOutput(s.out, s.error);
}

void abandonImageStream(ImageStream& s) {
    destroyPng(s);
    if (s.file && !s.toStdout) abandonOutput(s.out);
    s.file = nullptr;
}
