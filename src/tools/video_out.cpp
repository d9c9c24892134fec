// The video writer: options checked against the codec table, the ffmpeg command line built as
// an argument list (no shell), the frames' rows written to its standard input.
#include "tools/video_out.h"

#include <algorithm>
#include <cctype>

#include "tools/render_options.h"

namespace {

// The encoder's settings after -c:v; the quality (-crf N) and the colour tags are added for the
// codecs that have them.
const char* const kH264Settings[] = {"-preset", "medium", nullptr};
const char* const kVp9Settings[] = {"-b:v", "0", "-row-mt", "1", "-deadline", "good", "-cpu-used", "2", nullptr};
// Every frame a key frame, each slice checked on decoding, RGB kept as RGB; bit-exact, so the
// same frames give the same file (no random track ids, no version string).
const char* const kFfv1Settings[] = {"-level", "3", "-g", "1", "-slicecrc", "1", "-pix_fmt", "bgr0",
                                     "-fflags", "+bitexact", "-flags:v", "+bitexact", nullptr};

struct CodecRow {
    VideoCodec codec;
    const char* const* settings;
};

const CodecRow kCodecs[] = {
    {{"h264", ".mp4", "mp4", "libx264", 51, 18, true, true}, kH264Settings},
    {{"vp9", ".webm", "webm", "libvpx-vp9", 63, 24, true, false}, kVp9Settings},
    {{"ffv1", ".mkv", "matroska", "ffv1", 0, 0, false, false}, kFfv1Settings},
};

// RGB to YUV with the HD matrix in video range, and the file says so, so players show the
// colours the frames have.
const char* const kSubsampledSettings[] = {"-pix_fmt", "yuv420p", "-vf", "scale=out_color_matrix=bt709:out_range=tv",
                                           "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                           nullptr};

constexpr const char* kProgram = "ffmpeg";
constexpr int32_t kMaxFps = 1000;

const CodecRow* rowOf(const VideoCodec* c) {
    for (const CodecRow& r : kCodecs)
        if (&r.codec == c) return &r;
    return nullptr;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The codec whose ending the name has, else null.
const VideoCodec* codecOfName(const std::string& path) {
    std::string name = lower(path);
    for (const CodecRow& r : kCodecs) {
        std::string ext = r.codec.extension;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) return &r.codec;
    }
    return nullptr;
}

// The first line ffmpeg wrote that says anything, without the "[encoder @ 0x...]" of its log,
// and the temporary's name put back as the name the user gave.
std::string firstErrorLine(const std::string& errors, const std::string& written, const std::string& path) {
    size_t at = 0;
    std::string line;
    while (at < errors.size()) {
        size_t end = errors.find_first_of("\r\n", at);
        if (end == std::string::npos) end = errors.size();
        line = errors.substr(at, end - at);
        at = end + 1;
        if (line.find_first_not_of(" \t") != std::string::npos) break;
        line.clear();
    }
    if (line.size() > 2 && line[0] == '[') {
        size_t close = line.find("] ");
        size_t tag = line.find(" @ 0x");
        if (close != std::string::npos && tag != std::string::npos && tag < close)
            line = line.substr(1, tag - 1) + ": " + line.substr(close + 2);
    }
    for (const std::string& name : {"file:" + written, written}) {
        for (size_t p; !name.empty() && (p = line.find(name)) != std::string::npos;) line.replace(p, name.size(), path);
    }
    return line;
}

const std::string& writtenName(const OutputFile& f) { return f.tmp.empty() ? f.path : f.tmp; }

}  // namespace

const VideoCodec* findVideoCodec(const std::string& name) {
    for (const CodecRow& r : kCodecs)
        if (name == r.codec.name) return &r.codec;
    return nullptr;
}

std::string checkVideoOptions(RenderOptions& o) {
    if (o.video.empty()) {
        if (!o.codec.empty() || o.fps > 0 || o.crf >= 0) return "--codec, --fps and --crf go with --video";
        return {};
    }
    if (!canStartChildren())
        return "--video: this build starts no ffmpeg; write numbered frames with -o and join them with ffmpeg";
    if (o.frames == 0) return "--video needs --frames and --zoom-to";
    if (o.video == "-") return "--video cannot write to standard output: ffmpeg seeks in the file it writes";
    const VideoCodec* byName = codecOfName(o.video);
    const VideoCodec* codec = o.codec.empty() ? byName : findVideoCodec(o.codec);
    if (!codec)
        return "--video '" + o.video + "': the name ends in neither .mp4, .webm nor .mkv; give --codec h264, vp9 or ffv1";
    // Matroska holds every codec; MP4 and WebM only their own.
    if (byName && byName != codec && std::string(byName->format) != "matroska")
        return std::string("--codec ") + codec->name + " cannot go in a " + byName->extension + " file (.mkv holds any codec)";
    o.codec = codec->name;
    if (o.fps == 0) o.fps = 60;
    if (o.crf >= 0 && codec->crfMax == 0) return std::string("--crf: ") + codec->name + " is lossless and has no quality setting";
    if (o.crf > codec->crfMax)
        return "--crf " + std::to_string(o.crf) + ": " + codec->name + " takes 0 (best) to " + std::to_string(codec->crfMax);
    if (codec->evenSize && (o.view.width % 2 != 0 || o.view.height % 2 != 0))
        return std::string("--codec ") + codec->name + " needs an even width and height, not " + std::to_string(o.view.width) + "x" +
               std::to_string(o.view.height);
    return {};
}

std::string openVideo(VideoOut& v, const RenderOptions& o) {
    const VideoCodec* codec = findVideoCodec(o.codec);
    const CodecRow* row = rowOf(codec);
    std::string error;
    if (!reserveOutput(v.file, o.video, error)) return error;
    // The container of the name's ending; another ending gets the codec's own.
    const VideoCodec* byName = codecOfName(o.video);
    const char* format = byName ? byName->format : codec->format;
    std::vector<std::string> argv = {kProgram, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                     // Stop at the first error, with an exit code that says so: a
                                     // failed write of the file's end alone would end well.
                                     "-xerror", "-f", "rawvideo", "-pix_fmt", "bgr24", "-video_size",
                                     std::to_string(o.view.width) + "x" + std::to_string(o.view.height), "-framerate",
                                     std::to_string(o.fps), "-i", "pipe:0", "-an", "-c:v", codec->encoder};
    if (codec->subsampled)
        for (const char* const* s = kSubsampledSettings; *s; ++s) argv.push_back(*s);
    for (const char* const* s = row->settings; *s; ++s) argv.push_back(*s);
    if (codec->crfMax > 0) {
        argv.push_back("-crf");
        argv.push_back(std::to_string(o.crf >= 0 ? o.crf : codec->crfDefault));
    }
    // The index at the front, so a player can start before the whole file is there.
    if (std::string(format) == "mp4") argv.insert(argv.end(), {"-movflags", "+faststart"});
    // "file:" so that no name is taken for another of ffmpeg's protocols or for an option.
    argv.insert(argv.end(), {"-f", format, "-y", "file:" + writtenName(v.file)});
    v.program = kProgram;
    if (std::string e = startChild(argv, v.child); !e.empty()) {
        abandonOutput(v.file);
        return e + " (--video needs ffmpeg on the PATH)";
    }
    v.open = true;
    return {};
}

std::string writeVideoRows(VideoOut& v, const FrameBuffer& fb, int32_t rows) {
    const size_t bytes = size_t{3} * static_cast<size_t>(fb.width);
    bool ok = true;
    if (static_cast<size_t>(fb.stride) == bytes) {
        ok = writeToChild(v.child, fb.pixels, bytes * static_cast<size_t>(rows));
    } else {
        for (int32_t y = 0; y < rows && ok; ++y) ok = writeToChild(v.child, frameRow(fb, y), bytes);
    }
    if (ok) return {};
    // It stopped reading: its own words say why.
    std::string error = finishVideo(v);
    return error.empty() ? "cannot write " + v.file.path + ": " + v.program + " stopped reading the frames" : error;
}

std::string finishVideo(VideoOut& v) {
    if (!v.open) return {};
    v.open = false;
    std::string errors;
    int code = finishChild(v.child, errors);
    std::string line = firstErrorLine(errors, writtenName(v.file), v.file.path);
    // At -loglevel error ffmpeg writes only errors: any line is a failure, whatever its exit code.
    if (code != 0 || !line.empty()) {
        abandonOutput(v.file);
        std::string why = !line.empty() ? line
                          : code < 0 ? "ended by signal " + std::to_string(-code)
                                       : "exit code " + std::to_string(code);
        return "cannot write " + v.file.path + ": " + v.program + ": " + why;
    }
    std::string error;
    if (!commitOutput(v.file, error)) return error;
    return {};
}

void abandonVideo(VideoOut& v) {
    if (!v.open) return;
    v.open = false;
    stopChild(v.child);
    abandonOutput(v.file);
}

VideoOut::~VideoOut() { abandonVideo(*this); }
