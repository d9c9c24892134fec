// --path FILE: one video through the views of a file (one a line, as --save-view writes them),
// in order. Between two waypoints the frames follow the smooth path of tools/zoom_path.h at a
// constant perceived speed: a geometric zoom where the centres coincide, zoom out, move and
// zoom in where they lie far apart at the depth. The colour period moves geometrically between
// waypoints that give one.
#pragma once
#include <string>
#include <vector>

// Whether the arguments ask for a path (then runPathCommand takes them instead of the usual job).
bool asksForPath(const std::vector<std::string>& args);

// The whole command: every frame an exact render of its own view (a deep one with its own
// reference orbit), joined into --video. Returns orbelin-render's exit code; errors are one line.
int runPathCommand(const std::vector<std::string>& args);
