// The reference step gives the same numbers on one thread as on several.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <vector>

#include "render/deep/orbit_step.h"
#include "view/big_float.h"
#include "view/big_float_mpfr.h"

namespace {

TEST(OrbitStep, SameOrbitOnOneTwoAndThreeThreads) {
    const long bits = deep::OrbitStepper::kThreadedBits + 1000;
    BigFloat zr, zi, cr, ci;
    ASSERT_TRUE(BigFloat::parse("0.1", bits, zr));
    ASSERT_TRUE(BigFloat::parse("-0.2", bits, zi));
    ASSERT_TRUE(BigFloat::parse("-0.10000000000000000000000000000000123", bits, cr));
    ASSERT_TRUE(BigFloat::parse("0.10000000000000000000000000000000456", bits, ci));
    deep::OrbitStepper one(zr.get(), zi.get(), cr.get(), ci.get(), bits, 1);
    deep::OrbitStepper two(zr.get(), zi.get(), cr.get(), ci.get(), bits, 2);
    deep::OrbitStepper three(zr.get(), zi.get(), cr.get(), ci.get(), bits, 3);
    EXPECT_EQ(one.threads(), 1);
    for (int n = 0; n < 2000; ++n) {
        one.step();
        two.step();
        three.step();
        ASSERT_TRUE(mpfr_equal_p(one.re(), two.re()) && mpfr_equal_p(one.im(), two.im())) << "step " << n;
        ASSERT_TRUE(mpfr_equal_p(one.re(), three.re()) && mpfr_equal_p(one.im(), three.im())) << "step " << n;
        ASSERT_TRUE(mpfr_equal_p(one.lastReSquared(), three.lastReSquared()));
    }
    // The point stays bounded, so the numbers keep their full mantissas throughout.
    EXPECT_LT(mpfr_get_d(one.re(), MPFR_RNDN) * mpfr_get_d(one.re(), MPFR_RNDN), 4.0);
}

// The exact squares of numbers that are a short one plus one far below it round as mpfr_sqr
// rounds: 1 + d, 1 - d, 0.75 + d, -(1 - d) and 0.75 - d, d random bits from 2^-k down, k about half
// the precision either way (where the exact path starts), at whole and part limbs.
TEST(OrbitStep, ExactSquaresRoundAsMpfrDoes) {
    gmp_randstate_t rs;
    gmp_randinit_default(rs);
    std::vector<mp_limb_t> scratch;
    for (long bits : {300L, 64L * 40, 64L * 41 + 17, 6000L, 33295L}) {
        mpfr_t v, d, a, b;
        mpfr_inits2(bits, v, d, a, b, static_cast<mpfr_ptr>(nullptr));
        for (long k : {bits / 4, bits / 2 - 70, bits / 2 - 10, bits / 2 + 10, bits / 2 + 70, bits - 80, bits - 2}) {
            for (int shape = 0; shape < 5; ++shape) {
                mpfr_urandomb(d, rs);
                mpfr_mul_2si(d, d, -k, MPFR_RNDN);
                const double head = shape == 2 || shape == 4 ? 0.75 : 1.0;
                if (shape == 1 || shape >= 3) mpfr_d_sub(v, head, d, MPFR_RNDN);
                else mpfr_add_d(v, d, head, MPFR_RNDN);
                if (shape == 3) mpfr_neg(v, v, MPFR_RNDN);
                mpfr_sqr(a, v, MPFR_RNDN);
                deep::OrbitStepper::square(b, v, scratch);
                EXPECT_TRUE(mpfr_equal_p(a, b)) << bits << " bits, d below 2^-" << k << ", shape " << shape;
            }
        }
        // Exactly representable squares, and a number of its own precision's ulp.
        mpfr_set_ui(v, 1, MPFR_RNDN);
        mpfr_nextabove(v);
        mpfr_sqr(a, v, MPFR_RNDN);
        deep::OrbitStepper::square(b, v, scratch);
        EXPECT_TRUE(mpfr_equal_p(a, b)) << bits << " bits, 1 + ulp";
        mpfr_clears(v, d, a, b, static_cast<mpfr_ptr>(nullptr));
    }
    gmp_randclear(rs);
}

TEST(OrbitStep, ThreadsOnlyWherePaid) {
    EXPECT_EQ(deep::OrbitStepper::threadsFor(3400, 15), 1);
    EXPECT_EQ(deep::OrbitStepper::threadsFor(33000, 1), 1);
    int many = deep::OrbitStepper::threadsFor(33000, 15);
    EXPECT_EQ(many, mpfr_buildopt_tls_p() ? 3 : 1);
    EXPECT_LE(deep::OrbitStepper::threadsFor(33000, 2), 2);
}

}  // namespace
