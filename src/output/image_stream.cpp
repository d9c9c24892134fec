// The streaming PNG and PPM writers behind the banded renders.
#include "output/image_stream.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool fail(ImageStream& s, const std::string& what) {
    s.error = "cannot write " + (s.toStdout ? std::string("standard output") : s.path) + ": " + what;
    return false;
}

// An empty vector counts as written. errno is cleared first because fwrite need not set it on a
// short write; EIO then stands in, so the message never reports a stale error.
bool put(ImageStream& s, const std::vector<uint8_t>& bytes) {
    errno = 0;
    if (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), s.file) == bytes.size()) return true;
    return fail(s, std::strerror(errno ? errno : EIO));
}

const char kNoMemory[] = "out of memory while encoding the PNG";

}  // namespace

bool openImageStream(ImageStream& s, const std::string& path, ImageFormat format, const ViewRecord& view,
                     int32_t threads) {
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
    std::vector<uint8_t> head;
    if (format == ImageFormat::Ppm) {
        std::string header = "P6\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n255\n";
        head.assign(header.begin(), header.end());
    } else {
        beginPng(s.png, view, threads, head);
    }
    if (!put(s, head)) {
        std::string error = s.error;
        abandonImageStream(s);
        s.error = error;
        return false;
    }
    return true;
}

bool writeImageRows(ImageStream& s, const FrameBuffer& band, int32_t rows) {
    std::vector<uint8_t> bytes;
    if (s.format == ImageFormat::Png) {
        if (!addPngRows(s.png, band, rows, bytes)) return fail(s, kNoMemory);
    } else {
        // Widening before the multiplication keeps large bands from overflowing 32 bits: 40000 x
        // 20000 pixels take 2,400,000,000 bytes.
        bytes.resize(3 * static_cast<size_t>(s.width) * rows);
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* row = frameRow(band, y);
            uint8_t* line = bytes.data() + 3 * static_cast<size_t>(s.width) * y;
            for (int32_t x = 0; x < s.width; ++x) {
                // The band holds blue, green, red and PPM wants red first, so bytes 10 20 30 go
                // out as 30 20 10.
                line[3 * x] = row[3 * x + 2];
                line[3 * x + 1] = row[3 * x + 1];
                line[3 * x + 2] = row[3 * x];
            }
        }
    }
    if (!put(s, bytes)) return false;
    // Counted only after the write succeeded, so finishImageStream refuses an image with a failed
    // band.
    s.rowsWritten += rows;
    return true;
}

bool finishImageStream(ImageStream& s) {
    // The failures up to the tail's write leave s.file set, so the caller must still call
    // abandonImageStream to remove the temporary.
    if (s.rowsWritten != s.height) return fail(s, "image incomplete");
    if (s.format == ImageFormat::Png) {
        std::vector<uint8_t> tail;
        if (!finishPng(s.png, tail)) return fail(s, kNoMemory);
        if (!put(s, tail)) return false;
    }
    if (s.toStdout) {
        s.file = nullptr;
        errno = 0;
        // Buffered bytes may meet a full disk or closed pipe only here; stdout itself stays open.
        if (std::fflush(stdout) != 0) return fail(s, std::strerror(errno ? errno : EIO));
        return true;
    }
    // Cleared before the commit, which closes the file and removes the temporary itself on
    // failure; a later abandonImageStream then does nothing.
    s.file = nullptr;
    return commitOutput(s.out, s.error);
}

void abandonImageStream(ImageStream& s) {
    if (s.file && !s.toStdout) abandonOutput(s.out);
    s.file = nullptr;
}
