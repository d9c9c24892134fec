// One reference orbit's step z <- z^2 + c in MPFR. At high precision the three squarings of a
// step run on up to three threads: each is a few microseconds there, far above the cost of
// handing it over.
#pragma once
#include <gmp.h>
#include <mpfr.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace deep {

class OrbitStepper {
public:
    // threads: how many threads the step may use, the caller's included (1 to 3 are used).
    OrbitStepper(mpfr_srcptr z0re, mpfr_srcptr z0im, mpfr_srcptr cre, mpfr_srcptr cim, long bits, int threads);
    ~OrbitStepper();
    OrbitStepper(const OrbitStepper&) = delete;
    OrbitStepper& operator=(const OrbitStepper&) = delete;

    mpfr_srcptr re() const { return x_; }
    mpfr_srcptr im() const { return y_; }
    // x^2 and y^2 of the point the last step started from, at full precision.
    mpfr_srcptr lastReSquared() const { return x2_; }
    mpfr_srcptr lastImSquared() const { return y2_; }

    void step();

    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // The threads a step at this precision uses when `available` may be used.
    static int threadsFor(long bits, int available);
    // From this precision on, more threads pay (bench/RESULTS.md, "Reference orbit").
    static constexpr long kThreadedBits = 6000;

    // v^2 rounded to out's precision, the same number as mpfr_sqr gives; scratch takes 3n + 4
    // limbs for v's n. Where v is a short number plus one below half the precision (a long run of
    // equal bits under the leading ones, as near c = i), the square is formed exactly and
    // rounded once: MPFR's short product cannot round such squares (the bits below the rounding
    // point come out as a long run too) and computes the full product after it.
    static void square(mpfr_ptr out, mpfr_srcptr v, std::vector<mp_limb_t>& scratch);

private:
    void squares(int part, int parts);  // the squarings of one share of `parts`
    void helperLoop(int part);

    mpfr_t x_, y_, x2_, y2_, s_, s2_, cre_, cim_;
    std::vector<mp_limb_t> scratch_[3];  // for the squares of x, y and x + y
    std::vector<std::thread> helpers_;
    int parts_ = 1;
    // Each on its own cache line: the generation the caller started, and the one each helper finished.
    struct alignas(64) Flag {
        std::atomic<uint32_t> v{0};
    };
    Flag go_, done_[2];
    std::atomic<bool> quit_{false};
    uint32_t generation_ = 0;
    // After trialEvery_ steps a trial: kTrialSteps with the threads used the other way and as
    // many the usual way, timed; the other way is taken if its fastest step was a tenth faster.
    static constexpr int kTrialSteps = 8, kTrialEveryLeast = 256, kTrialEveryMost = 4096;
    bool shared_ = true;
    int untilTrial_ = kTrialEveryLeast, trialStep_ = 0, trialEvery_ = kTrialEveryLeast;
    double otherTime_ = 1e300, thisTime_ = 1e300;
};

}  // namespace deep
