// Zooming to a minibrot of the Mandelbrot set at any depth: its period by the ball method, its
// nucleus by Newton's method in MPFR, its size by the standard estimate 1 / (beta lambda^2).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "view/big_float.h"
#include "view/view.h"

// Where a search starts: a point of the plane (the pointer's, or a view's centre) and the view
// it is seen in, whose width sets the disc searched and whose precision the numbers start at.
struct MinibrotSearch {
    BigFloat x, y;
    BigFloat zoom;
    int32_t width = 0;
    int64_t maxPeriod = 0;  // 0: kMinibrotMaxPeriod
    // Newton's derivative at the centre's full precision, as the textbook method has it, in
    // place of a quarter of it: for benchmarks.
    bool textbookNewton = false;
};

// The search's disc around the point: this share of the view's width, as a radius.
constexpr double kMinibrotSearchRadius = 1.0 / 64;
// Periods past this are not looked for (the orbit is cancellable long before).
constexpr int64_t kMinibrotMaxPeriod = int64_t{1} << 24;
constexpr int64_t kMinibrotLimitPerPeriod = 16;

enum class MinibrotEnd { Found, NoPeriod, NoConvergence, TooDeep, Cancelled };

struct MinibrotResult {
    MinibrotEnd end = MinibrotEnd::NoPeriod;
    std::string why;  // one line, when not found
    int64_t period = 0;
    BigFloat nucleusX, nucleusY;  // at the precision the minibrot's view needs and some
    BigFloat size;                // |1 / (beta lambda^2)|: the minibrot is about 2.25 times this wide
    int newtonSteps = 0;
};

// The minibrot nearest the point: the lowest period whose ball around the point reaches 0, then
// its nucleus. Fails (leaving nothing to apply) when the orbit escapes first, when Newton's method
// does not settle or lands farther than the view's width, or when cancel is set.
MinibrotResult findMinibrot(const MinibrotSearch& s, const std::atomic<bool>* cancel = nullptr);

// The zoom at which the minibrot fills about half the width: 1 / (4.5 size).
BigFloat minibrotZoom(const MinibrotResult& m);

// The view `from` (its size, hue, colouring and limit kept) centred on the nucleus, in Mandelbrot
// mode, at the minibrot's zoom, or with halfway at the geometric middle between from's zoom and
// it (where the minibrot's embedded Julia sets show), the zoom to four significant digits. The
// iteration limit rises to at least kMinibrotLimitPerPeriod times the period, below which the
// minibrot shows as one dark blot. The deep part goes when doubles hold the view. Empty, or why
// the view cannot be had (past the deepest zoom).
std::string minibrotView(const ViewRecord& from, const MinibrotResult& m, bool halfway, ViewRecord& out);

// The search of a view's plane point, at the view's zoom and precision.
MinibrotSearch minibrotSearchAt(const ViewRecord& view, const BigFloat& x, const BigFloat& y);
