#include "render/deep/orbit_step.h"

#include <algorithm>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deep {

namespace {

inline void pause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// Spin briefly, then give the processor away: on a busy machine a waiting thread must not hold
// a core the one it waits for needs. The brief spin, in pauses: tens of microseconds on current
// cores, many squarings' time even at the precisions that share a step.
constexpr int kSpinsBeforeYield = 4096;

template <class Ready>
void waitFor(Ready ready) {
    for (int i = 0; !ready(); ++i) {
        if (i < kSpinsBeforeYield)
            pause();
        else
            std::this_thread::yield();
    }
}

}  // namespace

int OrbitStepper::threadsFor(long bits, int available) {
    if (bits < kThreadedBits || available < 2) return 1;
    // MPFR keeps its flags per thread only when built so.
    if (!mpfr_buildopt_tls_p()) return 1;
    return std::min(available, 3);
}

OrbitStepper::OrbitStepper(mpfr_srcptr z0re, mpfr_srcptr z0im, mpfr_srcptr cre, mpfr_srcptr cim, long bits,
                           int threads) {
    mpfr_inits2(bits, x_, y_, x2_, y2_, s_, s2_, cre_, cim_, static_cast<mpfr_ptr>(nullptr));
    mpfr_set(x_, z0re, MPFR_RNDN);
    mpfr_set(y_, z0im, MPFR_RNDN);
    mpfr_set(cre_, cre, MPFR_RNDN);
    mpfr_set(cim_, cim, MPFR_RNDN);
    parts_ = std::clamp(threads, 1, 3);
    try {
        for (int part = 1; part < parts_; ++part) helpers_.emplace_back(&OrbitStepper::helperLoop, this, part);
    } catch (...) {
        // No thread to be had: the step runs on fewer.
        parts_ = static_cast<int>(helpers_.size()) + 1;
    }
}

OrbitStepper::~OrbitStepper() {
    quit_.store(true, std::memory_order_release);
    for (std::thread& t : helpers_) t.join();
    mpfr_clears(x_, y_, x2_, y2_, s_, s2_, cre_, cim_, static_cast<mpfr_ptr>(nullptr));
}

void OrbitStepper::square(mpfr_ptr out, mpfr_srcptr v, std::vector<mp_limb_t>& scratch) {
    if (!mpfr_regular_p(v)) {
        mpfr_sqr(out, v, MPFR_RNDN);
        return;
    }
    const mp_size_t n = static_cast<mp_size_t>((mpfr_get_prec(v) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS);
    const mp_limb_t* m = static_cast<const mp_limb_t*>(mpfr_custom_get_significand(v));
    // Equal limbs below the top one, over half of the mantissa: v = a + d with a short and d
    // below half the precision, so that d^2 falls wholly below the rounding point.
    mp_size_t run = 0;
    if (n >= 4 && (m[n - 2] == 0 || m[n - 2] == ~mp_limb_t(0)))
        while (run < n - 1 && m[n - 2 - run] == m[n - 2]) ++run;
    if (2 * run < n - 1) {
        mpfr_sqr(out, v, MPFR_RNDN);
        return;
    }
    // m = T B^(n-1) + (run of R) + D, the run's limbs equal to R and D the low L limbs: the square
    // from D's (or B^L - D's) square, half the length or less, and products by one limb.
    const mp_size_t low = n - 1 - run;
    const mp_limb_t top = m[n - 1];
    scratch.assign(static_cast<size_t>(3 * n + 4), 0);
    mp_limb_t* r = scratch.data();
    mp_limb_t* t = r + 2 * n;  // L + 2 limbs
    auto topSquare = [&](mp_limb_t g) {
        mp_limb_t s[2];
        mpn_sqr(s, &g, 1);
        mpn_add(r + 2 * n - 2, r + 2 * n - 2, 2, s, 2);
    };
    if (low == 0 || (m[n - 2] != 0 && mpn_zero_p(m, low))) {
        mpn_sqr(r, m, n);
    } else if (m[n - 2] == 0) {
        // m = T B^(n-1) + D: m^2 = T^2 B^(2n-2) + 2 T D B^(n-1) + D^2.
        mpn_sqr(r, m, low);
        t[low] = mpn_mul_1(t, m, low, top);
        t[low + 1] = mpn_lshift(t, t, low + 1, 1);
        mpn_add(r + n - 1, r + n - 1, n + 1, t, low + 2);
        topSquare(top);
    } else {
        // A run of ones: m = (T + 1) B^(n-1) - E with E = B^L - D, and m^2 = (T + 1)^2 B^(2n-2)
        // - 2 (T + 1) E B^(n-1) + E^2, taken modulo B^2n (where T + 1 = B, the first term).
        mpn_neg(t, m, low);
        mpn_sqr(r, t, low);
        if (top == ~mp_limb_t(0)) {
            t[low] = mpn_lshift(t, t, low, 1);
            mpn_sub(r + n, r + n, n, t, low + 1);
        } else {
            t[low] = mpn_mul_1(t, t, low, top + 1);
            t[low + 1] = mpn_lshift(t, t, low + 1, 1);
            topSquare(top + 1);
            mpn_sub(r + n - 1, r + n - 1, n + 1, t, low + 2);
        }
    }
    // The mantissa's leading bit is set, so the square's is one of the top two.
    mpfr_exp_t e = 2 * mpfr_get_exp(v);
    if (!(r[2 * n - 1] >> (GMP_NUMB_BITS - 1))) {
        mpn_lshift(r, r, 2 * n, 1);
        --e;
    }
    mpfr_t exact;
    mpfr_custom_init_set(exact, MPFR_REGULAR_KIND, e, static_cast<mpfr_prec_t>(2 * n * GMP_NUMB_BITS), r);
    mpfr_set(out, exact, MPFR_RNDN);
}

// The shares: one thread squares x, y and x + y; two split them as {x, y} and {x + y}; three
// take one each.
void OrbitStepper::squares(int part, int parts) {
    bool sx = part == 0, sy = parts < 3 ? part == 0 : part == 1, ss = part == parts - 1;
    if (ss) mpfr_add(s_, x_, y_, MPFR_RNDN);
    if (sx) square(x2_, x_, scratch_[0]);
    if (sy) square(y2_, y_, scratch_[1]);
    if (ss) square(s2_, s_, scratch_[2]);
}

void OrbitStepper::helperLoop(int part) {
    uint32_t seen = 0;
    for (;;) {
        uint32_t g = 0;
        waitFor([&] {
            g = go_.v.load(std::memory_order_acquire);
            return g != seen || quit_.load(std::memory_order_acquire);
        });
        if (g == seen) return;
        seen = g;
        squares(part, parts_);
        done_[part - 1].v.store(g, std::memory_order_release);
    }
}

// x' = x^2 - y^2 + cre, y' = (x + y)^2 - x^2 - y^2 + cim: three squarings are cheaper than two
// and a product, and the cancellation costs only absolute error at the level of |z|^2 2^-bits.
void OrbitStepper::step() {
    ++generation_;
    // Handing the squarings over pays only when they are long: near c = i the first thousands
    // of steps square numbers with few bits, and a busy machine makes the handover slow. So
    // the threads are used or not as the last trial found faster; the numbers are the same.
    const bool trial = parts_ > 1 && untilTrial_ == 0;
    const bool share = parts_ > 1 && (trial && trialStep_ < kTrialSteps ? !shared_ : shared_);
    const auto start = trial ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (share) {
        go_.v.store(generation_, std::memory_order_release);
        squares(0, parts_);
        for (int h = 0; h + 1 < parts_; ++h)
            waitFor([&] { return done_[h].v.load(std::memory_order_acquire) == generation_; });
    } else {
        squares(0, 1);
    }
    if (trial) {
        // The fastest step of each way: a step the machine took away from us says nothing.
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double& best = trialStep_ < kTrialSteps ? otherTime_ : thisTime_;
        best = std::min(best, t);
        if (++trialStep_ == 2 * kTrialSteps) {
            // After a change the next trial comes soon; while the way holds, ever later.
            const bool change = otherTime_ < 0.9 * thisTime_;
            shared_ = shared_ != change;
            trialEvery_ = change ? kTrialEveryLeast : std::min(2 * trialEvery_, kTrialEveryMost);
            untilTrial_ = trialEvery_;
            trialStep_ = 0;
            otherTime_ = thisTime_ = 1e300;
        }
    } else if (parts_ > 1) {
        --untilTrial_;
    }
    mpfr_sub(x_, x2_, y2_, MPFR_RNDN);
    mpfr_add(x_, x_, cre_, MPFR_RNDN);
    mpfr_sub(y_, s2_, x2_, MPFR_RNDN);
    mpfr_sub(y_, y_, y2_, MPFR_RNDN);
    mpfr_add(y_, y_, cim_, MPFR_RNDN);
}

}  // namespace deep
