// escapeColor as a table. For one count n the colour is a step function of |z|^2 with only a few
// steps where the limit is high, so a row of those steps per count colours a pixel by a few
// comparisons, with no logarithm or exponential. A pixel too close to a step to be sure of its
// side goes to escapeColor itself, so the colours are escapeColor's, byte for byte.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace fast {

class EscapeColourTable {
public:
    // One count's row: steps j = 0..3 of |z|^2, each with a guard [lo[j], hi[j + 1]] around it.
    // A pixel is in region j when lo[j - 1] <= r2 < lo[j] (lo past the last step: +inf) and
    // takes col[j] when r2 > hi[j]; hi[0] is the double below 4, where the table starts. In
    // region 4 of a row with more steps, the pixel goes on in list `more` - 1, whose region 0 it
    // is.
    struct alignas(32) Row {
        double lo[4];
        double hi[5];
        uint32_t col[5];
        int32_t more;  // 0: none
    };
    // The steps of a count past its row's four: lo, hi and col as in a row, from entry at of the
    // lists' arrays, size (a power of two) steps with +inf past the last, and size + 1 regions.
    struct Long {
        uint32_t at, size;
        // Steps at or below r2 (none for NaN), by halving.
        uint32_t stepsBelow(const double* lo, double r2) const {
            const double* l = lo + at;
            uint32_t k = 0;
            for (uint32_t step = size / 2; step; step /= 2) k += r2 >= l[k + step - 1] ? step : 0;
            return k + (r2 >= l[k]);
        }
    };

    // The table for these colouring parameters, for |z|^2 up to r2Rest after more than one step
    // (up to 2^16 after one or none), beyond which pixels go to escapeColor. Null where the table
    // does not pay: some count would need more than 260 steps (limits below about 60), a limit
    // above 2^16, or a hue outside [-720, 720].
    static std::shared_ptr<const EscapeColourTable> build(int32_t maxIter, double hue, int32_t banding, double r2Rest);

    // The last table asked of this function (or null: parameters it does not take), built again
    // when the parameters differ (frames of one view share them); thread-safe.
    static std::shared_ptr<const EscapeColourTable> shared(int32_t maxIter, double hue, int32_t banding, double r2Rest);

    // escapeColor's colours of count pixels, 3 bytes each to out (plain code; the lanes have
    // their own loop over rows(), written out there: the shared form of it cost them 3 %).
    void colour(const int32_t* n, const double* r2, int32_t count, uint8_t* out) const;

    const Row* rows() const { return rows_.data(); }
    const Long* longs() const { return longs_.data(); }
    const double* longLo() const { return longLo_.data(); }
    const double* longHi() const { return longHi_.data(); }
    const uint32_t* longCol() const { return longCol_.data(); }
    int32_t maxIter() const { return maxIter_; }
    double hue() const { return hue_; }
    int32_t banding() const { return banding_; }

private:
    int32_t maxIter_ = 0;
    double hue_ = 0;
    int32_t banding_ = 0;
    double r2Rest_ = 0;
    std::vector<Row> rows_;  // one a count below maxIter
    std::vector<Long> longs_;
    std::vector<double> longLo_, longHi_;
    std::vector<uint32_t> longCol_;
};

}  // namespace fast
