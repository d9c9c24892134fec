// The minibrot search against literal nuclei and against a plain Newton loop written here.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "overlay/hud.h"
#include "render/deep/minibrot.h"
#include "view/big_float_mpfr.h"
#include "view/deep_view.h"

namespace {

BigFloat num(const char* text, long bits) {
    BigFloat v(0.0, bits);
    EXPECT_TRUE(BigFloat::parse(text, bits, v)) << text;
    return v;
}

MinibrotSearch searchAt(const BigFloat& x, const BigFloat& y, const BigFloat& zoom, int32_t width = 960) {
    MinibrotSearch s;
    s.x = x;
    s.y = y;
    s.zoom = zoom;
    s.width = width;
    return s;
}

// |a - b| as a double (0 when equal).
double distance(const BigFloat& ax, const BigFloat& ay, const BigFloat& bx, const BigFloat& by) {
    long bits = std::max(ax.bits(), bx.bits());
    BigFloat dx(0.0, bits), dy(0.0, bits);
    mpfr_sub(dx.get(), ax.get(), bx.get(), MPFR_RNDN);
    mpfr_sub(dy.get(), ay.get(), by.get(), MPFR_RNDN);
    mpfr_hypot(dx.get(), dx.get(), dy.get(), MPFR_RNDN);
    return dx.toDouble();
}

// Newton's method as a textbook writes it: z and dz/dc in MPFR at one precision, c -= z_p / dz_p,
// `steps` times. Returns the size of the last step relative to `scale` (log2).
double plainNewton(BigFloat& cx, BigFloat& cy, int64_t period, int steps, double scale) {
    long bits = cx.bits();
    mpfr_t x, y, dx, dy, t, u, n;
    mpfr_inits2(bits, x, y, dx, dy, t, u, n, static_cast<mpfr_ptr>(nullptr));
    double last = 0;
    for (int k = 0; k < steps; ++k) {
        mpfr_set_zero(x, 1);
        mpfr_set_zero(y, 1);
        mpfr_set_zero(dx, 1);
        mpfr_set_zero(dy, 1);
        for (int64_t i = 0; i < period; ++i) {
            // dz = 2 z dz + 1
            mpfr_mul(t, x, dx, MPFR_RNDN);
            mpfr_mul(u, y, dy, MPFR_RNDN);
            mpfr_sub(t, t, u, MPFR_RNDN);
            mpfr_mul(u, x, dy, MPFR_RNDN);
            mpfr_mul(n, y, dx, MPFR_RNDN);
            mpfr_add(u, u, n, MPFR_RNDN);
            mpfr_mul_2ui(dx, t, 1, MPFR_RNDN);
            mpfr_add_ui(dx, dx, 1, MPFR_RNDN);
            mpfr_mul_2ui(dy, u, 1, MPFR_RNDN);
            // z = z^2 + c
            mpfr_sqr(t, x, MPFR_RNDN);
            mpfr_sqr(u, y, MPFR_RNDN);
            mpfr_sub(t, t, u, MPFR_RNDN);
            mpfr_mul(y, x, y, MPFR_RNDN);
            mpfr_mul_2ui(y, y, 1, MPFR_RNDN);
            mpfr_add(y, y, cy.get(), MPFR_RNDN);
            mpfr_add(x, t, cx.get(), MPFR_RNDN);
        }
        // (x + iy) / (dx + i dy)
        mpfr_sqr(n, dx, MPFR_RNDN);
        mpfr_sqr(t, dy, MPFR_RNDN);
        mpfr_add(n, n, t, MPFR_RNDN);
        mpfr_mul(t, x, dx, MPFR_RNDN);
        mpfr_mul(u, y, dy, MPFR_RNDN);
        mpfr_add(t, t, u, MPFR_RNDN);
        mpfr_div(t, t, n, MPFR_RNDN);
        mpfr_mul(u, y, dx, MPFR_RNDN);
        mpfr_mul(x, x, dy, MPFR_RNDN);
        mpfr_sub(u, u, x, MPFR_RNDN);
        mpfr_div(u, u, n, MPFR_RNDN);
        mpfr_sub(cx.get(), cx.get(), t, MPFR_RNDN);
        mpfr_sub(cy.get(), cy.get(), u, MPFR_RNDN);
        mpfr_hypot(t, t, u, MPFR_RNDN);
        long e = 0;
        double m = mpfr_get_d_2exp(&e, t, MPFR_RNDN);
        last = mpfr_zero_p(t) ? -1e9 : std::log2(std::fabs(m)) + static_cast<double>(e) - std::log2(scale);
    }
    mpfr_clears(x, y, dx, dy, t, u, n, static_cast<mpfr_ptr>(nullptr));
    return last;
}

// log2 of one pixel of the minibrot's own view.
double log2Pixel(const MinibrotResult& m, int32_t width) {
    long e = 0;
    double s = mpfr_get_d_2exp(&e, m.size.get(), MPFR_RNDN);
    return std::log2(s * 4.5 / width) + static_cast<double>(e);
}

}  // namespace

TEST(Minibrot, FindsTheLiteralNucleiOfLowPeriods) {
    struct Case {
        const char *x, *y, *zoom;
        int64_t period;
        const char *nx, *ny;
        double tolerance;  // the literal's own digits
    } cases[] = {
        {"0.01", "0.01", "0.165", 1, "0", "0", 1e-30},
        {"-1.75", "0", "0.165", 3, "-1.7548776662466927600495", "0", 1e-21},
        {"-1.76", "0.01", "1", 3, "-1.7548776662466927600495", "0", 1e-21},
        {"-0.156", "1.032", "1", 4, "-0.1565201668", "1.0322471089", 1e-10},
        {"-0.156", "-1.032", "1", 4, "-0.1565201668", "-1.0322471089", 1e-10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "," + c.y);
        MinibrotResult m = findMinibrot(searchAt(num(c.x, 64), num(c.y, 64), num(c.zoom, 64)));
        ASSERT_EQ(m.end, MinibrotEnd::Found) << m.why;
        EXPECT_EQ(m.period, c.period);
        EXPECT_LT(distance(m.nucleusX, m.nucleusY, num(c.nx, 128), num(c.ny, 128)), c.tolerance);
    }
    // The size estimate: the main set itself is 1, the period-3 island about 0.019 (2.25 times
    // that across: from -1.786 to -1.744).
    MinibrotResult one = findMinibrot(searchAt(num("0.01", 64), num("0", 64), num("0.165", 64)));
    EXPECT_DOUBLE_EQ(one.size.toDouble(), 1.0);
    MinibrotResult three = findMinibrot(searchAt(num("-1.75", 64), num("0", 64), num("0.165", 64)));
    EXPECT_NEAR(three.size.toDouble(), 0.01904, 0.0002);
}

TEST(Minibrot, DeepNucleusAgreesWithAPlainNewtonLoop) {
    // Two presses of Shift+N-then-N: from the period-68 island at 4.88e13, a point beside its
    // nucleus in the view halfway out, then again from the island found there.
    BigFloat x = num("-1.7193242645618187340115268559318360614", 200), y(0.0, 200);
    BigFloat zoomPrev = num("5.6764709193e5", 64), zoom = num("4.8833765720302463135e13", 64);
    MinibrotResult m;
    for (int press = 0; press < 2; ++press) {
        BigFloat half(0.0, 64), offset(0.0, x.bits());
        mpfr_mul(half.get(), zoomPrev.get(), zoom.get(), MPFR_RNDN);
        mpfr_sqrt(half.get(), half.get(), MPFR_RNDN);
        mpfr_d_div(offset.get(), 0.05, half.get(), MPFR_RNDN);
        mpfr_add(offset.get(), offset.get(), x.get(), MPFR_RNDN);
        m = findMinibrot(searchAt(offset, y, half));
        ASSERT_EQ(m.end, MinibrotEnd::Found) << m.why;
        zoomPrev = half;
        zoom = minibrotZoom(m);
        x = m.nucleusX;
        y = m.nucleusY;
        if (press == 1) {
            // The textbook loop from the same start at more precision lands on the same nucleus.
            BigFloat px = offset.withBits(m.nucleusX.bits() + 64), py = BigFloat(0.0, px.bits());
            double last = plainNewton(px, py, m.period, 60, 1.0);
            EXPECT_LT(last, -static_cast<double>(m.nucleusX.bits()) + 16);
            double pixel = std::exp2(log2Pixel(m, 960));
            EXPECT_LT(distance(px, py, m.nucleusX, m.nucleusY), pixel / 1000);
        }
    }
    EXPECT_EQ(m.period, 277);
    EXPECT_GT(zoom.toDouble(), 1e35);
    EXPECT_LT(zoom.toDouble(), 1e36);
}

TEST(Minibrot, AViewAt1e1000FindsANucleusThatPlainNewtonKeeps) {
    std::ifstream in(ORBELIN_DEEP_VIEW_FILE);
    std::stringstream text;
    text << in.rdbuf();
    std::string line = text.str();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ViewRecord v;
    ASSERT_EQ(parseViewText(line, v), "");
    ASSERT_TRUE(v.deep);
    v.width = 960;
    MinibrotResult m = findMinibrot(minibrotSearchAt(v, v.deep->centerX, v.deep->centerY));
    ASSERT_EQ(m.end, MinibrotEnd::Found) << m.why;
    EXPECT_GT(m.period, 1000);
    // Two more textbook steps move the nucleus by far less than a pixel of the minibrot's view.
    BigFloat px = m.nucleusX, py = m.nucleusY;
    double pixel = log2Pixel(m, 960);
    EXPECT_LT(pixel, -3000);  // deeper than the view itself
    double last = plainNewton(px, py, m.period, 2, 1.0);
    EXPECT_LT(last, pixel - 16);
    ViewRecord found;
    ASSERT_EQ(minibrotView(v, m, false, found), "");
    ASSERT_TRUE(found.deep);
    EXPECT_EQ(found.deep->centerX, m.nucleusX.withBits(found.deep->centerX.bits()));
    EXPECT_GE(found.deep->centerX.bits(), workingBits(960, found.deep->zoom, found.params.centerX, 0));
}

TEST(Minibrot, OutsideNothingInsideItsComponentAndACancelStops) {
    MinibrotResult out = findMinibrot(searchAt(num("1.3", 64), num("1.3", 64), num("0.165", 64)));
    EXPECT_EQ(out.end, MinibrotEnd::NoPeriod);
    EXPECT_EQ(out.why, "no minibrot found near the point");
    // Inside a component, off its nucleus, the ball never reaches 0: the orbit's settled cycle
    // gives the period instead.
    struct Case {
        const char *x, *y;
        int64_t period;
    } inside[] = {{"-0.2", "0", 1}, {"-1.1", "0.1", 2}, {"-0.12", "0.75", 3}};
    for (const Case& c : inside) {
        MinibrotResult m = findMinibrot(searchAt(num(c.x, 64), num(c.y, 64), num("0.165", 64)));
        ASSERT_EQ(m.end, MinibrotEnd::Found) << c.x;
        EXPECT_EQ(m.period, c.period) << c.x;
    }
    std::atomic<bool> cancel{true};
    MinibrotResult stopped = findMinibrot(searchAt(num("-0.2", 64), num("0", 64), num("0.165", 64)), &cancel);
    EXPECT_EQ(stopped.end, MinibrotEnd::Cancelled);
    EXPECT_EQ(stopped.why, "minibrot search stopped");
    MinibrotSearch capped = searchAt(num("-0.2", 64), num("0", 64), num("0.165", 64));
    capped.maxPeriod = 1000;
    EXPECT_EQ(findMinibrot(capped).end, MinibrotEnd::NoPeriod);
}

TEST(Minibrot, TheStatusLineEndsWithTheNote) {
    ViewRecord v{Mandelbrot, kMandelbrotStart, 0, 960, 540};
    char line[256];
    size_t n = formatStatusLine(line, v, 0.0, 0, "minibrot period 3");
    EXPECT_TRUE(std::string(line, n).ends_with("960 x 540   minibrot period 3")) << line;
    v.deep = deepFromParams(v.params, 200);
    n = formatStatusLine(line, v, 0.0, 0, "minibrot period 3");
    EXPECT_TRUE(std::string(line, n).ends_with("deep   minibrot period 3")) << line;
}

TEST(Minibrot, TheViewCentresTheNucleusAtHalfTheWidthOrHalfway) {
    ViewRecord from{Mandelbrot, kMandelbrotStart, 1, 960, 540};
    from.params.hue = 17;
    MinibrotResult m = findMinibrot(searchAt(num("-1.75", 64), num("0", 64), num("0.165", 64)));
    ASSERT_EQ(m.end, MinibrotEnd::Found);
    ViewRecord whole, half;
    ASSERT_EQ(minibrotView(from, m, false, whole), "");
    ASSERT_EQ(minibrotView(from, m, true, half), "");
    // Four digits of the estimate: 11.67.
    EXPECT_EQ(whole.params.zoom, 11.67);
    EXPECT_NEAR(whole.params.zoom, 1 / (4.5 * m.size.toDouble()), 0.005);
    EXPECT_EQ(half.params.zoom, 1.388);
    for (const ViewRecord* v : {&whole, &half}) {
        EXPECT_EQ(v->mode, Mandelbrot);
        EXPECT_FALSE(v->deep) << "the doubles hold a shallow view";
        EXPECT_EQ(v->params.centerX, m.nucleusX.toDouble());
        EXPECT_EQ(v->params.centerY, 0.0);
        EXPECT_EQ(v->params.hue, 17);
        EXPECT_EQ(v->banding, 1);
        EXPECT_EQ(v->params.maxIter, 256) << "already above 16 times the period";
        EXPECT_EQ(v->width, 960);
    }
    // A higher period raises the limit; a Julia view turns into the Mandelbrot set.
    MinibrotResult deep = m;
    deep.period = 1000;
    from.mode = Julia;
    ASSERT_EQ(minibrotView(from, deep, false, whole), "");
    EXPECT_EQ(whole.params.maxIter, 16000);
    EXPECT_EQ(whole.mode, Mandelbrot);
    EXPECT_EQ(whole.params.cRe, kMandelbrotStart.cRe);
}
