// Builds without OpenEXR (the Windows program): keyframes stay in memory, never in files.
#include "tools/keyframe_file.h"

#include <cstdio>

// Stands in where OpenEXR is absent: files can still be named, but writing and reading return an
// error, so checkKeyframeOptions asks this first.
bool keyframeFilesSupported() { return false; }

std::string keyframeFileName(const std::string& dir, int32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "/keyframe_%05d.exr", static_cast<int>(index));
    return dir + name;
}

std::string writeKeyframeFile(const std::string&, const Keyframe&, const std::string&, int32_t) {
    return "keyframe files need OpenEXR, which this build does not have";
}

// The keyframe is left as it was; only the returned text tells.
std::string readKeyframeFile(const std::string&, const std::string&, int32_t, int32_t, int32_t, Keyframe&) {
    return "keyframe files need OpenEXR, which this build does not have";
}
