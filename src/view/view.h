// The view: the per-mode record, the fractal kinds, their starting values and the whole view a
// picture is made from. Depends on nothing else in the program.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view/deep_coords.h"

enum FractalMode : int32_t {
    Julia = 0,
    Mandelbrot = 1,
    Newton = 2,
};

constexpr int32_t kModeCount = 3;

struct FractalParams {
    double zoom;
    double centerX;
    double centerY;
    double cRe;
    double cIm;
    double hue;
    int32_t maxIter;

    bool operator==(const FractalParams&) const = default;
};

constexpr FractalParams kJuliaStart{0.22, 0.0, 0.0, -0.8, 0.15912, 310.0, 512};
constexpr FractalParams kMandelbrotStart{0.165, -0.5, 0.0, 0.0, 0.0, 324.0, 256};
constexpr FractalParams kNewtonStart{2e-08, 0.0, 0.0, 0.0, 0.0, 246.0, 54};

// The starting record of a mode; Julia for anything out of range.
const FractalParams& startParams(FractalMode mode);

// "julia", "mandelbrot", "newton" (view/formula.h holds the rest of what a mode is).
const char* modeName(FractalMode mode);

// The side of one pixel in the plane: the frame's width spans 1/zoom units. The explorer's
// moves and the kernels' mapping both use it, so a pan lands on the pixels it shows.
inline double pixelScale(int32_t width, double zoom) { return 1.0 / (width * zoom); }

// How escape counts become colours: the 1 - exp(-count / limit) ramp, or a ring that turns
// once every colourPeriod iterations (deep views keep their contrast); Newton's roots each in a
// colour family of its own; the seed ramp darkened by the distance estimate near the set.
enum class Colouring : int32_t { Seed = 0, Cycle = 1, Roots = 2, Distance = 3 };

// "seed", "cycle", "roots", "distance"; false for any other name.
const char* colouringName(Colouring c);
bool colouringOfName(const std::string& name, Colouring& c);
// Whether a colouring applies to the mode (roots: Newton only; distance: Julia and Mandelbrot).
bool colouringFitsMode(Colouring c, FractalMode mode);

// A colourPeriod of 0 means auto: chosen from each frame's counts.
constexpr double kAutoColourPeriod = 0;
// The largest period a view takes; far past any iteration limit.
constexpr double kMaxColourPeriod = 1e15;

// Light from the upper right.
constexpr double kDefaultSlopeAngle = 45;
// Whether a slope strength and a light angle are ones a view may hold: 0 to 1, and -360 to 360.
bool slopesValid(double strength);
bool slopeAngleValid(double degrees);

// Whether a period is auto or a positive finite number a view may hold.
bool colourPeriodValid(double period);

// Everything needed to render a picture again exactly.
struct ViewRecord {
    FractalMode mode = Julia;
    FractalParams params = kJuliaStart;
    int32_t banding = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Set when the doubles of params do not hold the view: a zoom past the doubles, or a
    // centre or constant with more digits than a double keeps. params then holds these
    // values rounded (the zoom at most the largest double).
    std::optional<DeepCoords> deep = std::nullopt;
    Colouring colouring = Colouring::Seed;
    double colourPeriod = kAutoColourPeriod;
    // A loaded palette's closed ring (view/palette.h); empty: the built-in one.
    std::vector<uint32_t> palette = {};
    // Slope shading (Julia and Mandelbrot): its strength, 0 for none, up to 1; and the light's
    // direction on the screen in degrees, 0 from the right, 90 from the top.
    double slopes = 0;
    double slopeAngle = kDefaultSlopeAngle;

    // Every member changes pixels: equal records render the same frame.
    bool operator==(const ViewRecord&) const = default;
};

// "mode=julia zoom=... centerX=... centerY=... cRe=... cIm=... hue=... maxIter=... banding=0
// width=... height=...", doubles with 17 significant digits in the "C" conventions. A view
// with a deep part writes its zoom, centre and constant with every digit they hold and adds
// "precision=BITS" at the end. "colouring=cycle" and "colourPeriod=N" follow only when they
// are not the defaults (seed, auto), so a seed view's text stays as it always was; so does
// "palette=rrggbb,..." (a loaded palette's every colour, so that its pictures need no file),
// and "slopes=S slopeAngle=A" with slope shading on.
std::string formatViewText(const ViewRecord& v);

// Strict: every key exactly once (precision at most once), nothing else, finite values,
// zoom > 0, the hue in range, sizes 1 and up; numbers as on the command line ("+1.5" too).
// With precision, or a zoom, centre or constant that no double holds (past or below the
// doubles, or more than 17 significant digits), the view gets its deep part: every number read
// exactly at the larger of that precision and the one its depth needs. Without, numbers are
// the doubles they name, as the doubles' own text writes them. Returns an empty string, or
// what is wrong.
std::string parseViewText(const std::string& text, ViewRecord& out);

// Whether a hue fits the 32-bit integer that the display and the log print it as (whatever
// reads a view from outside refuses the others).
bool hueInRange(double hue);

// The text on one printable line: control and non-ASCII bytes become \xNN.
std::string printable(const std::string& text);

// A field of outside text as an error message shows it: in quotes, cut after 40 characters,
// printable (a NUL byte would end the message wherever it is shown as a C string).
std::string quotedField(const std::string& text);
