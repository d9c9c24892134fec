// The escape colour table. escapeColor maps (n, r2) to t = 1 - e^(-mu / M), with the smooth
// count mu = n + 1 - x and x = log2 log2 |z| = log2(log2(r2) / 2), and t to a colour that
// changes only at known values of t: the palette's segment ends, each channel's rounding steps,
// the turn of the hue ring and, with banding, the sixteenths. In exact arithmetic t rises with mu
// and mu falls as r2 rises, so for one n each such t is one r2, and between two of them the
// colour is fixed.
//
// escapeColor's own roundings (two logarithms, an fma, a division, an exponential, then the hue's
// fma, the segment's product and the channel's fma) move its t by less than 100 units of 2^-53
// from the exact one, at most 76 where maxIter is 1 and about 15 otherwise. Every step gets a
// guard of kGuardT = 2^-40 (over 100 times that) on each side; the conversions from t to mu, x
// and r2 below err by under 100 units too (r2 carries 1e-13 relative slack for its two powers),
// so a pixel outside every guard is on the same side of every step in escapeColor as in exact
// arithmetic, and takes the colour of its region, which is computed once at the region's
// middle. Pixels inside a guard, outside the table's range of r2, NaN or infinite go to
// escapeColor.
#include "render/colour_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "render/colour.h"
#include "render/frame_buffer.h"

namespace fast {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kGuardT = 0x1p-40;
constexpr double kR2Slack = 1e-13;
// Counts of one step or none may have any |z|^2; the table covers them up to x = 3.
constexpr double kXFirst = 3.0;
// Steps a count may have: four in its row, the rest in a list (a limit of 256 needs about 45).
constexpr size_t kMaxSteps = 4 + 256;

// Where the colour may change as the ring position u in [0, 1] rises, ascending: the segment
// ends k/31 and the points where a channel's l + trunc(f (h - l) + 0.5) steps (every half-integer
// of f (h - l); a few of them, near zero, are no step, which costs nothing).
const std::vector<double>& ringSteps() {
    static const std::vector<double> steps = [] {
        std::vector<double> u;
        for (int k = 0; k <= 31; ++k) u.push_back(k / 31.0);
        for (int i = 0; i < 31; ++i)
            for (int shift = 16; shift >= 0; shift -= 8) {
                const int d = std::abs(static_cast<int>((kPalette[i + 1] >> shift) & 0xFF) -
                                       static_cast<int>((kPalette[i] >> shift) & 0xFF));
                for (int m = 1; m <= d; ++m) u.push_back((i + (m - 0.5) / d) / 31.0);
            }
        std::sort(u.begin(), u.end());
        return u;
    }();
    return steps;
}

uint32_t colourOfT(double t, double hue, int32_t banding) { return ringColour(t, ColourParams{hue, banding}); }

// r2 where x = log2(log2(r2) / 2) takes the value x.
double r2OfX(double x) { return std::exp2(std::exp2(x + 1)); }
double xOfR2(double r2) { return std::log2(std::log2(r2) * 0.5); }

}  // namespace

std::shared_ptr<const EscapeColourTable> EscapeColourTable::build(int32_t maxIter, double hue, int32_t banding,
                                                                  double r2Rest) {
    if (maxIter < 1 || maxIter > (1 << 16) || !(std::fabs(hue) <= 720) || !(r2Rest >= 4 && r2Rest <= 0x1p16))
        return nullptr;
    const double M = maxIter;

    // The steps in t over [0, 1]: where counts fall (t < 0 below mu = 0 is left to escapeColor,
    // and t never reaches 1), sorted.
    std::vector<double> ts;
    if (banding) {
        for (int j = 0; j <= 16; ++j) ts.push_back(j / 16.0);
    } else {
        // u = frac(h0 + t) with h0 the hue's share of a turn: t = u - frac(h0) over two turns.
        const double h0 = hue * kHueTurn;
        const double shift = h0 - std::floor(h0);
        const std::vector<double>& us = ringSteps();
        ts.reserve(us.size() + 2);
        ts.push_back(0.0);
        for (double u : us)
            if (u - shift > 0) ts.push_back(u - shift);
        for (double u : us)
            if (u + 1 - shift < 1) ts.push_back(u + 1 - shift);
        ts.push_back(1.0);
    }

    // Guards [tLo, tHi] about the steps, merged where they meet; the first one takes all t below.
    std::vector<double> gLo{-kInf}, gHi{kGuardT};
    for (double t : ts) {
        if (t - kGuardT <= gHi.back()) {
            gHi.back() = std::max(gHi.back(), t + kGuardT);
        } else {
            gLo.push_back(t - kGuardT);
            gHi.push_back(t + kGuardT);
        }
    }
    const size_t guards = gLo.size();
    // Each guard in mu = -M ln(1 - t), the colour of the region above it, and its ends' r2 for
    // count n as 2^(2^(n + 2 - mu)), with 2^-mu split into 2^-floor(mu), folded into an exact power
    // of two for each n, and 2^(floor(mu) - mu).
    std::vector<double> muLo(guards), muHi(guards), fLo(guards), fHi(guards);
    std::vector<int> iLo(guards), iHi(guards);
    std::vector<uint32_t> above(guards);
    for (size_t g = 0; g < guards; ++g) {
        muLo[g] = g == 0 ? -kInf : -M * std::log1p(-gLo[g]);
        muHi[g] = gHi[g] >= 1 ? kInf : -M * std::log1p(-gHi[g]);
        above[g] = g + 1 < guards ? colourOfT(0.5 * (gHi[g] + gLo[g + 1]), hue, banding) : 0;
        auto split = [](double mu, double& f, int& i) {
            if (!std::isfinite(mu) || mu > 1e9) {
                f = kInf;
                i = 0;
                return;
            }
            const double whole = std::floor(mu);
            i = static_cast<int>(whole);
            f = std::exp2(whole - mu);
        };
        split(muLo[g], fLo[g], iLo[g]);
        split(muHi[g], fHi[g], iHi[g]);
    }
    auto r2Of = [](double f, int n, int i) { return std::exp2(std::ldexp(f, n + 2 - i)); };

    auto table = std::make_shared<EscapeColourTable>();
    table->maxIter_ = maxIter;
    table->hue_ = hue;
    table->banding_ = banding;
    table->r2Rest_ = r2Rest;
    table->rows_.resize(static_cast<size_t>(maxIter));
    const double xRest = xOfR2(r2Rest);
    const double endRest = r2OfX(xRest), endFirst = r2OfX(kXFirst);
    size_t top = 0;  // the last guard with muLo <= n + 1
    std::vector<double> lo, hi;  // each step's guard, in r2
    std::vector<uint32_t> col;   // the colour below the first step, then above each
    for (int32_t n = 0; n < maxIter; ++n) {
        // The row covers x in [0, xMax]: mu from n + 1 down to n + 1 - xMax, r2 rising.
        const double xMax = n <= 1 ? kXFirst : xRest;
        const double muTop = n + 1.0, muBottom = muTop - xMax;
        while (top + 1 < guards && muLo[top + 1] <= muTop) ++top;
        size_t g = top;
        lo.clear();
        hi.assign(1, std::nextafter(4.0, 0.0));
        col.clear();
        if (muHi[g] >= muTop) {
            // r2 = 4 lies in guard g: region 0 is empty and the guard runs from the start.
            col.push_back(0);
            lo.push_back(-kInf);
            hi.push_back(muLo[g] <= muBottom ? kInf : r2Of(fLo[g], n, iLo[g]) * (1 + kR2Slack));
            col.push_back(g > 0 ? above[g - 1] : 0);
            if (g > 0) --g;
        } else {
            col.push_back(above[g]);
        }
        while (hi.back() != kInf) {
            if (lo.size() == kMaxSteps) return nullptr;  // this limit is too low for the table
            if (muHi[g] <= muBottom) {
                // No more steps in range: past the range's end is the last guard.
                lo.push_back(n <= 1 ? endFirst : endRest);
                hi.push_back(kInf);
                col.push_back(0);
                break;
            }
            lo.push_back(r2Of(fHi[g], n, iHi[g]) * (1 - kR2Slack));
            hi.push_back(muLo[g] <= muBottom ? kInf : r2Of(fLo[g], n, iLo[g]) * (1 + kR2Slack));
            col.push_back(g > 0 ? above[g - 1] : 0);
            if (g > 0) --g;
        }
        // The first four steps in the row; more go to a list of their own, searched by halving,
        // whose region 0 is the row's region 4.
        Row& row = table->rows_[static_cast<size_t>(n)];
        for (size_t k = 0; k < 5; ++k) {
            if (k < 4) row.lo[k] = k < lo.size() ? lo[k] : kInf;
            row.hi[k] = k < hi.size() ? hi[k] : kInf;
            row.col[k] = k < col.size() ? col[k] : 0;
        }
        row.more = 0;
        if (lo.size() > 4) {
            const uint32_t size = std::bit_ceil(static_cast<uint32_t>(lo.size() - 4));
            const uint32_t at = static_cast<uint32_t>(table->longLo_.size());
            table->longs_.push_back({at, size});
            row.more = static_cast<int32_t>(table->longs_.size());
            for (uint32_t k = 0; k <= size; ++k) {
                const size_t from = 4 + k;
                table->longLo_.push_back(from < lo.size() ? lo[from] : kInf);
                table->longHi_.push_back(from < hi.size() ? hi[from] : kInf);
                table->longCol_.push_back(from < col.size() ? col[from] : 0);
            }
        }
    }
    return table;
}

std::shared_ptr<const EscapeColourTable> EscapeColourTable::shared(int32_t maxIter, double hue, int32_t banding,
                                                                   double r2Rest) {
    struct Key {
        int32_t maxIter, banding;
        double hue, r2Rest;
        bool operator==(const Key&) const = default;
    };
    static std::mutex mutex;
    static std::optional<Key> lastKey;
    static std::shared_ptr<const EscapeColourTable> last;
    const Key key{maxIter, banding, hue, r2Rest};
    std::lock_guard<std::mutex> lock(mutex);
    // A null answer is kept too, so that a limit the table does not take is not tried every frame.
    if (lastKey != key) {
        last = build(maxIter, hue, banding, r2Rest);
        lastKey = key;
    }
    return last;
}

void EscapeColourTable::colour(const int32_t* nIn, const double* r2In, int32_t count, uint8_t* out) const {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t n = nIn[i];
        const double r2 = r2In[i];
        uint32_t c = 0;
        if (static_cast<uint32_t>(n) < static_cast<uint32_t>(maxIter_)) {
            const Row& row = rows_[static_cast<size_t>(n)];
            uint32_t j = (r2 >= row.lo[0]) + (r2 >= row.lo[1]) + (r2 >= row.lo[2]) + (r2 >= row.lo[3]);
            const double* hi = row.hi;
            const uint32_t* col = row.col;
            if (j == 4 && row.more) {
                const Long& list = longs_[static_cast<size_t>(row.more - 1)];
                j = list.stepsBelow(longLo_.data(), r2);
                hi = longHi_.data() + list.at;
                col = longCol_.data() + list.at;
            }
            c = r2 > hi[j] ? col[j] : escapeColor(n, r2, maxIter_, hue_, banding_);
        } else if (n != maxIter_) {
            c = escapeColor(n, r2, maxIter_, hue_, banding_);
        }
        putPixel(out + 3 * static_cast<size_t>(i), c);
    }
}

}  // namespace fast
