// The video codecs' table and the checks of the video options against it.
#include "tools/video_codecs.h"

#include <cctype>

#include "tools/process.h"
#include "tools/render_options.h"

namespace {

// The encoder's settings after -c:v; the quality (-crf N) and the colour tags are added for the
// codecs that have them.
const char* const kH264Settings[] = {"-preset", "medium", nullptr};
// With libvpx-vp9, a bit rate of 0 makes -crf a constant quality instead of a limit under a target
// rate.
const char* const kVp9Settings[] = {"-b:v", "0", "-row-mt", "1", "-deadline", "good", "-cpu-used", "2", nullptr};
// Every frame a key frame, each slice checked on decoding, RGB kept as RGB.
const char* const kFfv1Settings[] = {"-level", "3", "-g", "1", "-slicecrc", "1", "-pix_fmt", "bgr0", nullptr};

struct CodecRow {
    VideoCodec codec;
    const char* const* settings;
};

// Rows are filled by position, so they must follow the field order of VideoCodec. Lookups hand out
// pointers into this table, valid for the whole run.
const CodecRow kCodecs[] = {
    {{"h264", ".mp4", "mp4", "libx264", 51, 18, true, true}, kH264Settings},
    {{"vp9", ".webm", "webm", "libvpx-vp9", 63, 24, true, false}, kVp9Settings},
    {{"ffv1", ".mkv", "matroska", "ffv1", 0, 0, false, false}, kFfv1Settings},
};

// Matches by address, not by name: a copied VideoCodec, like null, finds no row.
const CodecRow* rowOf(const VideoCodec* c) {
    for (const CodecRow& r : kCodecs)
        if (&r.codec == c) return &r;
    return nullptr;
}

// The cast to unsigned char matters because tolower is undefined for negative values, which bytes
// past 127 can be in a plain char.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const VideoCodec* codecOfName(const std::string& path) {
    std::string name = lower(path);
    for (const CodecRow& r : kCodecs) {
        // The name must be longer than the ending: "a.MP4" is compared from index 1 and gives
        // h264, while a bare ".mp4" gives null.
        std::string ext = r.codec.extension;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) return &r.codec;
    }
    return nullptr;
}

const char* const* videoCodecSettings(const VideoCodec* c) {
    const CodecRow* r = rowOf(c);
    return r ? r->settings : nullptr;
}

// Exact match, unlike the endings: "H264" finds nothing.
const VideoCodec* findVideoCodec(const std::string& name) {
    for (const CodecRow& r : kCodecs)
        if (name == r.codec.name) return &r.codec;
    return nullptr;
}

std::string checkVideoOptions(RenderOptions& o) {
    if (o.video.empty()) {
        // Unset is 0 for fps but -1 for crf, so --crf 0 counts as given.
        if (!o.codec.empty() || o.fps > 0 || o.crf >= 0) return "--codec, --fps and --crf go with --video";
        return {};
    }
    if (!canStartChildren())
        return "--video: this build starts no ffmpeg; write numbered frames with -o and join them with ffmpeg";
    if (o.frames == 0) return "--video needs --frames and --zoom-to";
    if (o.video == "-") return "--video cannot write to standard output: ffmpeg seeks in the file it writes";
    const VideoCodec* byName = codecOfName(o.video);
    // A given --codec wins over the ending, so "clip.avi" passes with --codec h264, byName being
    // null.
    const VideoCodec* codec = o.codec.empty() ? byName : findVideoCodec(o.codec);
    if (!codec)
        return "--video '" + o.video + "': the name ends in neither .mp4, .webm nor .mkv; give --codec h264, vp9 or ffv1";
    // Matroska holds every codec; MP4 and WebM only their own.
    if (byName && byName != codec && std::string(byName->format) != "matroska")
        return std::string("--codec ") + codec->name + " cannot go in a " + byName->extension + " file (.mkv holds any codec)";
    // From here o is changed, even if a later check returns an error.
    o.codec = codec->name;
    if (o.fps == 0) o.fps = 60;
    // Must precede the range check, which would let --crf 0 through for ffv1.
    if (o.crf >= 0 && codec->crfMax == 0) return std::string("--crf: ") + codec->name + " is lossless and has no quality setting";
    if (o.crf > codec->crfMax)
        return "--crf " + std::to_string(o.crf) + ": " + codec->name + " takes 0 (best) to " + std::to_string(codec->crfMax);
    // At 1921x1080 h264 is refused, while vp9 and ffv1 pass.
    if (codec->evenSize && (o.view.width % 2 != 0 || o.view.height % 2 != 0))
        return std::string("--codec ") + codec->name + " needs an even width and height, not " + std::to_string(o.view.width) + "x" +
               std::to_string(o.view.height);
    return {};
}

