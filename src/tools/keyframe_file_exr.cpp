// Keyframe files through OpenEXR: scanlines, ZIP-compressed (lossless), channels N and NF.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStdIO.h>
#include <ImfStringAttribute.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "output/image_file.h"
#include "tools/keyframe_file.h"

namespace {

// Packs a keyframe's two planes of counts into one OpenEXR image and takes them back out. Writing
// encodes in memory first and hands the bytes to writeFileAtomically once encoding has succeeded.
// Reading checks the file's kind and size, then the plan, index, data window and channels in its
// header, and only then sizes the keyframe and reads pixels. Both directions share one slice
// layout and these two attribute names, so changing either makes existing files unreadable or
// misread.
constexpr const char* kPlanAttribute = "orbelinPlan";
constexpr const char* kIndexAttribute = "orbelinKeyframe";
// Far above the largest keyframe (16384 x 16384 x 8 bytes before compression).
constexpr std::uintmax_t kMaxKeyframeFileBytes = std::uintmax_t{4} << 30;

// Describes k's planes to OpenEXR without copying them: pixel (x, y) lies at base + 4 x + 4 width
// y, which is right only for a data window starting at (0, 0). The vectors must already hold width
// x height values and must not be resized or freed while the result is in use.
Imf::FrameBuffer slices(Keyframe& k) {
    Imf::FrameBuffer fb;
    const size_t row = static_cast<size_t>(k.width);
    fb.insert("N", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(k.n.data()), sizeof(uint32_t), row * sizeof(uint32_t)));
    fb.insert("NF", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(k.nf.data()), sizeof(float), row * sizeof(float)));
    return fb;
}

}  // namespace

bool keyframeFilesSupported() { return true; }

std::string keyframeFileName(const std::string& dir, int32_t index) {
    // The longest int32_t takes 11 characters, so the name needs at most 26 bytes with its
    // terminator; index 7 gives /keyframe_00007.exr.
    char name[32];
    std::snprintf(name, sizeof name, "/keyframe_%05d.exr", static_cast<int>(index));
    return dir + name;
}

std::string writeKeyframeFile(const std::string& path, const Keyframe& k, const std::string& plan, int32_t index) {
    std::vector<uint8_t> bytes;
    try {
        Imf::Header header(k.width, k.height);
        header.compression() = Imf::ZIP_COMPRESSION;
        header.channels().insert("N", Imf::Channel(Imf::UINT));
        header.channels().insert("NF", Imf::Channel(Imf::FLOAT));
        header.insert(kPlanAttribute, Imf::StringAttribute(plan));
        header.insert(kIndexAttribute, Imf::IntAttribute(index));
        Imf::StdOSStream stream;
        {
            // The file's line offsets are written as it closes.
            Imf::OutputFile file(stream, header);
            Keyframe& pixels = const_cast<Keyframe&>(k);  // OpenEXR's slices take non-const pointers; only read here
            file.setFrameBuffer(slices(pixels));
            file.writePixels(k.height);
        }
        const std::string s = stream.str();
        bytes.assign(s.begin(), s.end());
    } catch (const std::exception& e) {
        return "cannot encode " + path + ": " + e.what();
    }
    std::string error;
    if (!writeFileAtomically(path, bytes, error)) return error;
    return {};
}

std::string readKeyframeFile(const std::string& path, const std::string& plan, int32_t index, int32_t width,
                             int32_t height, Keyframe& out) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return path + " is missing";
    if (!std::filesystem::is_regular_file(status)) return path + " is not a regular file";
    // file_size returns the largest uintmax_t on an error, so a failed query ends here too, before
    // anything is read into memory.
    if (std::filesystem::file_size(path, ec) > kMaxKeyframeFileBytes || ec) return path + " is too large for a keyframe";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    if (!in && !in.eof()) return "cannot read " + path;
    try {
        Imf::StdISStream stream;
        stream.str(all.str());
        Imf::InputFile file(stream);
        const Imf::Header& h = file.header();
        const auto* p = h.findTypedAttribute<Imf::StringAttribute>(kPlanAttribute);
        const auto* i = h.findTypedAttribute<Imf::IntAttribute>(kIndexAttribute);
        if (!p || !i) return path + ": not an Orbelin keyframe (no " + kPlanAttribute + " attribute)";
        // The tag leaves the colours out, so an assembly in other colours still matches; another
        // step, count or end view does not.
        if (p->value() != plan) return path + ": made for another sequence, size or keyframe step";
        if (i->value() != index) return path + ": holds keyframe " + std::to_string(i->value()) + ", not " + std::to_string(index);
        const Imath::Box2i dw = h.dataWindow();
        // The data window's bounds are inclusive: a width of 2880 runs from 0 to 2879.
        if (dw.min.x != 0 || dw.min.y != 0 || dw.max.x != width - 1 || dw.max.y != height - 1)
            return path + ": not " + std::to_string(width) + "x" + std::to_string(height);
        const Imf::Channel* n = h.channels().findChannel("N");
        const Imf::Channel* nf = h.channels().findChannel("NF");
        if (!n || !nf || n->type != Imf::UINT || nf->type != Imf::FLOAT)
            return path + ": needs channels N (uint) and NF (float)";
        // out is untouched until here. If readPixels throws, it stays sized but perhaps partly
        // filled, so callers must go by the returned text.
        out.width = width;
        out.height = height;
        out.n.assign(static_cast<size_t>(width) * height, 0);
        out.nf.assign(static_cast<size_t>(width) * height, 0.0f);
        file.setFrameBuffer(slices(out));
        file.readPixels(0, height - 1);
    } catch (const std::exception& e) {
        // Cut at the first newline to keep the promise of one line.
        std::string why = e.what();
        if (size_t nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        return path + ": not a readable OpenEXR keyframe (" + why + ")";
    }
    return {};
}
