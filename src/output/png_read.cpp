// The PNG reader: stb_image, PNG alone, any bit depth and colour type brought to 8-bit RGB.
#include "output/png_read.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#define STB_IMAGE_IMPLEMENTATION
// Private to this file: the tests link their own copy.
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

// Checks the path's kind, then the picture's size from its header, and only then decodes and
// copies the pixels into fb, swapping red and blue. Each step returns with its own error text, and
// fb is not touched until decoding has succeeded. The file handle and the decoded pixels free
// themselves on every return.
bool readPngFrame(const std::string& path, int32_t width, int32_t height, FrameBuffer& fb, std::string& error) {
    // A FIFO or a device could block or never end.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "cannot read " + path + ": " +
                (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = "cannot read " + path + ": " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    int w = 0, h = 0, comp = 0;
    // This puts the file position back where it was, so the load below starts at the signature
    // again.
    if (!stbi_info_from_file(f.get(), &w, &h, &comp)) {
        error = path + ": not a PNG picture (" + stbi_failure_reason() + ")";
        return false;
    }
    if (w != width || h != height) {
        error = path + " is " + std::to_string(w) + "x" + std::to_string(h) + ", not the sequence's " +
                std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    // The final 3 asks for RGB whatever the file holds; comp still receives the file's own channel
    // count.
    std::unique_ptr<stbi_uc, void (*)(void*)> rgb(stbi_load_from_file(f.get(), &w, &h, &comp, 3), stbi_image_free);
    if (!rgb) {
        error = path + ": cannot decode the picture (" + stbi_failure_reason() + ")";
        return false;
    }
    if (!sizeFrameBuffer(fb, width, height)) {
        error = "cannot allocate a " + std::to_string(width) + "x" + std::to_string(height) + " frame buffer";
        return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        // The decoded rows lie packed, 3 * width bytes each, while frameRow finds the buffer's own
        // rows. size_t keeps the offset from overflowing 32 bits: 30000 x 30000 pixels take 2.7
        // billion bytes.
        const stbi_uc* in = rgb.get() + size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(y);
        uint8_t* out = frameRow(fb, y);
        for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return true;
}
