#include "render/deep/orbit_step.h"

#include <algorithm>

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
// a core the one it waits for needs.
template <class Ready>
void waitFor(Ready ready) {
    for (int i = 0; !ready(); ++i) {
        if (i < 4096)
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

// The shares: one thread squares x, y and x + y; two split them as {x, y} and {x + y}; three
// take one each.
void OrbitStepper::squares(int part) {
    bool sx = part == 0, sy = parts_ < 3 ? part == 0 : part == 1, ss = part == parts_ - 1;
    if (ss) mpfr_add(s_, x_, y_, MPFR_RNDN);
    if (sx) mpfr_sqr(x2_, x_, MPFR_RNDN);
    if (sy) mpfr_sqr(y2_, y_, MPFR_RNDN);
    if (ss) mpfr_sqr(s2_, s_, MPFR_RNDN);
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
        squares(part);
        done_[part - 1].v.store(g, std::memory_order_release);
    }
}

// x' = x^2 - y^2 + cre, y' = (x + y)^2 - x^2 - y^2 + cim: three squarings are cheaper than two
// and a product, and the cancellation costs only absolute error at the level of |z|^2 2^-bits.
void OrbitStepper::step() {
    ++generation_;
    if (parts_ > 1) go_.v.store(generation_, std::memory_order_release);
    squares(0);
    for (int h = 0; h + 1 < parts_; ++h)
        waitFor([&] { return done_[h].v.load(std::memory_order_acquire) == generation_; });
    mpfr_sub(x_, x2_, y2_, MPFR_RNDN);
    mpfr_add(x_, x_, cre_, MPFR_RNDN);
    mpfr_sub(y_, s2_, x2_, MPFR_RNDN);
    mpfr_sub(y_, y_, y2_, MPFR_RNDN);
    mpfr_add(y_, y_, cim_, MPFR_RNDN);
}

}  // namespace deep
