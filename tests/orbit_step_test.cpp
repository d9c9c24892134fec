// The reference step gives the same numbers on one thread as on several.
#include <gtest/gtest.h>
#include <mpfr.h>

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

TEST(OrbitStep, ThreadsOnlyWherePaid) {
    EXPECT_EQ(deep::OrbitStepper::threadsFor(3400, 15), 1);
    EXPECT_EQ(deep::OrbitStepper::threadsFor(33000, 1), 1);
    int many = deep::OrbitStepper::threadsFor(33000, 15);
    EXPECT_EQ(many, mpfr_buildopt_tls_p() ? 3 : 1);
    EXPECT_LE(deep::OrbitStepper::threadsFor(33000, 2), 2);
}

}  // namespace
