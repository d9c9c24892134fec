// The deep-zoom engine: views deeper than a double resolves. One MPFR
// reference orbit at the view centre, pixels iterated as double deltas from it with rebasing,
// runs of iterations skipped by bilinear approximation, and an extended exponent past 1e300.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "render/colour.h"
#include "render/frame_buffer.h"
#include "view/deep_coords.h"
#include "view/view.h"

// One frame of a deep view. The pixel mapping is the double path's: pixel scale 1 / (width x
// zoom), the halves exact halves, the imaginary part growing downwards.
struct DeepRequest {
    FractalMode mode = Mandelbrot;
    DeepCoords coords;
    int32_t maxIter = 0;
    double hue = 0;
    int32_t banding = 0;
    Colouring colouring = Colouring::Seed;
    double colourPeriod = kAutoColourPeriod;
    std::vector<uint32_t> palette;  // a loaded palette's closed ring; empty: the built-in one
    double slopes = 0;              // slope shading's strength (0: off) and its light's angle
    double slopeAngle = kDefaultSlopeAngle;
    int32_t width = 0;
    int32_t height = 0;
    // The reference's precision at least: a view's recorded one. 0: what the zoom needs.
    long bits = 0;
};

// Everything optional. A cancelled call returns early with the frame unfinished: the caller
// knows it by its own flag.
// The request's colouring parameters; the ring points into its palette.
inline ColourParams colourParamsOf(const DeepRequest& r) {
    ColourParams c{r.hue, r.banding};
    if (!r.palette.empty()) {
        c.ring = r.palette.data();
        c.segments = static_cast<int32_t>(r.palette.size() - 1);
    }
    return c;
}

// What the pixels of a pass did, summed over them (for benchmarks): iterations skipped by the
// tables and in how many skips, single steps in the scalar code and in the SIMD lanes, rebases,
// lane exits to the scalar steps, and steps and skips in extended numbers.
struct DeepCounts {
    std::atomic<uint64_t> pixels{0}, skips{0}, skipped{0}, singles{0}, laneSteps{0}, rebases{0}, laneExits{0},
        extendedSteps{0}, extendedSkips{0};
};
// The roots colouring is Newton's (another mode's view takes the seed colouring, as on the
// double path).
inline bool deepRootsColouring(const DeepRequest& r) { return r.colouring == Colouring::Roots && r.mode == Newton; }
// A pixel's colour in any colouring but the cycling one, from its count, |z|^2 at the stop and
// (the roots colouring) the root it settled on.
inline uint32_t deepPixelColour(const DeepRequest& r, const ColourParams& c, int32_t n, double r2, int root) {
    return deepRootsColouring(r) ? rootColor(root, n, r.maxIter) : escapeColor(n, r2, r.maxIter, c);
}

struct DeepControl {
    const std::atomic<bool>* cancel = nullptr;         // checked every few thousand iterations and between rows
    std::atomic<uint64_t>* referenceDone = nullptr;    // reference iterations done, rises to maxIter
    std::atomic<int32_t>* rowsDone = nullptr;          // rows of the rectangle finished
    bool oracle = false;  // brute-force MPFR per pixel: the truth for tests, small frames only
    bool useBla = true;   // false: plain perturbation with rebasing, for benchmarks
    double* periodUsed = nullptr;  // receives the cycling colouring's period (0 for the seed one)
    size_t besideBytes = 0;  // what the caller's frames take beside the reference, counted in its memory check
    DeepCounts* counts = nullptr;  // receives what the pixels did
};

// Reference orbit(s) and their approximation tables, shared read-only by all threads. A reference
// built at a deeper zoom with the same centre, constant and limit serves shallower frames too.
struct DeepReference;

// The precision a view's zoom needs: ceil(log2(width x zoom)) + 64 bits, at least 64. The
// reference runs at this or at the request's bits, whichever is more.
long deepPrecisionBits(const BigFloat& zoom, int32_t width);
// The frame of a view as the engine draws it: its coordinates (the doubles' at the precision the
// view needs when it has no deep part), limit, colouring and size, and the view's precision.
DeepRequest deepRequestFor(const ViewRecord& v);

// The precision the request's reference is built at: that one, or the request's own when larger.
long requestBits(const DeepRequest& r);

// The most memory building the reference of this request takes at once, in bytes: orbits and
// tables at the full limit, which is also what they hold once built.
size_t deepReferenceEstimate(const DeepRequest& r);

// The tables a frame drawn from that reference builds beside the reference's own (a shallower
// frame of a sequence, a preview past 1e270), in bytes; 0 when the reference's serve it. One such
// set is held at a time.
size_t deepFrameTablesEstimate(const DeepRequest& reference, const DeepRequest& frame);

// Builds the reference at the request's centre (Julia: also the orbit of the critical point 0;
// Newton: its method's orbit, see newton_deep.h). Null with `error` set when cancelled,
// or when the memory it needs does not fit (a clear one-line message); never aborts. The
// estimate is checked against the free memory and the process's limits before any work.
std::shared_ptr<const DeepReference> buildDeepReference(const DeepRequest& r, const DeepControl& c,
                                                        std::string& error);

size_t deepReferenceBytes(const DeepReference& ref);       // memory held, for the render's figures
int64_t deepReferenceLength(const DeepReference& ref);      // iterations of the centre's orbit
long deepReferenceBits(const DeepReference& ref);           // the precision its orbits ran at

// Renders the rows of the rectangle (clipped to the buffer) into fb, each pixel coloured by
// escapeColor from its count and |z|^2 at the escape (the cycling colouring: all counts of the
// rectangle first, then its colours, as on the double path); zeroes the rows' tail bytes. Returns the
// iteration steps taken (skipped ones included). With c.oracle the reference is not used.
uint64_t renderDeep(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, FrameBuffer& fb,
                    const DeepControl& c = {});

// The auto colour period of the rectangle, the one renderDeep finds over it all, from only the
// pixels that period samples: the rectangle's counts are never held (a frame in bands asks this
// once for the whole frame). From a sampling step of sparseFrom on, those pixels alone are
// iterated, each by itself: at step 2 that already costs half of whole rows (period-bench).
constexpr size_t kDeepPeriodSparseStep = 2;
double deepAutoColourPeriod(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect,
                            const DeepControl& c = {}, size_t sparseFrom = kDeepPeriodSparseStep);

// Whether the request's colours need the derivative: the distance colouring or slope shading.
inline bool deepNeedsDerivative(const DeepRequest& r) { return r.colouring == Colouring::Distance || r.slopes != 0; }

// The shading of the request's derivative values (their derivative is in pixels: scale 1).
inline DerivativeShading deepShadingOf(const DeepRequest& r) {
    return derivativeShadingOf(r.colouring == Colouring::Distance, r.slopes, r.slopeAngle, 1.0);
}

// The same pixels with the derivative carried (deep_derivative.cpp): counts, |z|^2 and
// derivative values (kDerivativeValues a pixel, row by row over the rectangle: the last z, and
// dz/dc or dz/dz0 in units of the pixel spacing, so that the shading's pixel scale is 1). The
// derivative rides through every step, rebase and skip: a skip's dz -> A dz + B dc (+ its second
// order terms) takes d -> (A + ...) d + (B + ...) s, s the spacing. Returns the steps.
uint64_t deepDerivativeCounts(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, int32_t* n,
                              double* r2, double* zd, const DeepControl& c = {});

// renderDeep for a request that needs the derivative: the counts and derivative values of the
// rectangle first, then the colouring's colours shaded (colourShadedCounts).
uint64_t renderDeepShaded(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, FrameBuffer& fb,
                          const DeepControl& c);

// The same pixels as counts: escape count (maxIter inside) and |z|^2 at the stop, row by row over
// the rectangle, for tests and comparisons; with roots, Newton's root of each (newtonRoot of z at
// the stop). r2 and roots may be null.
uint64_t deepEscapeCounts(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect,
                          std::vector<int32_t>& counts, std::vector<double>* r2, const DeepControl& c = {},
                          std::vector<uint8_t>* roots = nullptr);

// Rows of a lattice of a frame's pixels: the points (a + kX, b + kY), k a power of two up to 64,
// for Y = first, first + step, ... Its offsets from the centre scale exactly only when width - 2a
// and height - 2b are multiples of k (and a, b lie within the frame).
struct DeepLattice {
    int32_t k = 1, a = 0, b = 0;
    int32_t first = 0, step = 1;
};

// The counts of those points of the frame only, all parts in one loop over the pool: the very
// counts and |z|^2 deepEscapeCounts gives their pixels, written at their places in counts and r2
// (sized for the whole frame, row-major; r2 may be null), every other entry left as it was.
// False, with nothing done, when a part's offsets would not scale exactly.
// Whether the request's pixels can be had by lattices (Newton's cannot).
inline bool deepLatticesServe(const DeepRequest& r) { return r.mode != Newton; }
bool deepLatticeCounts(const DeepRequest& r, const DeepReference& ref, const std::vector<DeepLattice>& parts,
                       int32_t* counts, double* r2, const DeepControl& c = {});

// The reference kept in a file, so that the hosts of a spread render load one reference instead
// of each building it. The file names what the reference was built for: the fractal, its
// precision and limit, and the centre and constant exactly as its orbits used them.
// Writes it; false when a write fails (errno tells why).
bool saveDeepReference(const DeepReference& ref, const DeepRequest& r, std::FILE* f);

// Reads a reference back for request r, its tables built for r's frame. Null with `error` set
// (one line) when the file is not a reference, is damaged, or was built for another view:
// anything but the very reference buildDeepReference would give r is refused.
std::shared_ptr<const DeepReference> loadDeepReference(const DeepRequest& r, std::FILE* f, std::string& error);
