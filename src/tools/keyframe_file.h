// Keyframes kept as files: one OpenEXR image each, its pixels' smooth escape counts in the two
// channels the deep-zoom tools use for theirs, N (the escape count, uint) and NF (the rest of
// the smooth count, float), so that N + NF = n + 1 - log2 log2 |z| at the escape.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// N of a pixel that never escaped (inside the set, or still going at the limit).
constexpr uint32_t kKeyframeInside = 0xFFFFFFFFu;

struct Keyframe {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> n;  // row by row, width x height
    std::vector<float> nf;
};

// Whether this build reads and writes keyframe files (the Windows one has no OpenEXR).
bool keyframeFilesSupported();

// The file of keyframe `index` in the folder: DIR/keyframe_NNNNN.exr.
std::string keyframeFileName(const std::string& dir, int32_t index);

// Writes the keyframe under a temporary name and renames it into place. `plan` names the
// sequence it belongs to and is kept in the header (string attribute "orbelinPlan", the index
// in int attribute "orbelinKeyframe"). Empty, or one line saying what failed.
std::string writeKeyframeFile(const std::string& path, const Keyframe& k, const std::string& plan, int32_t index);

// Reads a keyframe back; refused (one line) unless it is keyframe `index` of this plan, of
// width x height, with both channels.
std::string readKeyframeFile(const std::string& path, const std::string& plan, int32_t index, int32_t width,
                             int32_t height, Keyframe& out);
