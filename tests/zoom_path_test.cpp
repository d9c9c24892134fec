// The smooth path between two views: its ends are the views, the width changes monotonically
// where the centres coincide, the path is the metric's geodesic (a half circle in (rho^2 u, w))
// and the perceived speed along it is constant, near and far, shallow and at 1e1000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/zoom_path.h"

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();
const double kLn10 = std::log(10.0);

struct Case {
    std::string name;
    double lnW0, lnW1, lnD;
};

const std::vector<Case> kCases = {
    {"near: zoom in a little and move a little", 0, std::log(0.5), std::log(0.2)},
    {"pan only, three widths away", 0, 0, std::log(3.0)},
    {"same centre, zoom in by 1e30", 0, -30 * kLn10, kNone},
    {"same centre, zoom out by 1e5", -5 * kLn10, 0, kNone},
    {"far apart at 1e1000", -1000 * kLn10, -1000 * kLn10, -10 * kLn10},
    {"from 1e1000 out to a view at 1", -1000 * kLn10, 0, std::log(0.5)},
    {"near at 1e1000", -1000 * kLn10, -1001 * kLn10, -1000 * kLn10 + std::log(0.3)},
    {"a hair apart, zoom in by 1e50", 0, -50 * kLn10, -60 * kLn10},
};

double frac(double ln) { return std::exp(ln); }

TEST(ZoomPath, EndsAreTheViews) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ZoomPath p = planZoomPath(c.lnW0, c.lnW1, c.lnD);
        ASSERT_TRUE(std::isfinite(p.length));
        ASSERT_GT(p.length, 0);
        const ZoomPathPoint a = zoomPathAt(p, 0), b = zoomPathAt(p, p.length);
        EXPECT_EQ(a.lnW, c.lnW0);
        EXPECT_EQ(b.lnW, c.lnW1);
        EXPECT_EQ(frac(a.lnFromFirst), 0);
        if (!p.pans) continue;
        EXPECT_EQ(frac(b.lnFromSecond), 0);
        // Each end reached from the other, by the closed form itself.
        EXPECT_NEAR(frac(a.lnFromSecond), 1, 1e-12);
        EXPECT_NEAR(frac(b.lnFromFirst), 1, 1e-12);
        for (int k = 1; k < 64; ++k) {
            const ZoomPathPoint q = zoomPathAt(p, p.length * k / 64);
            EXPECT_NEAR(frac(q.lnFromFirst) + frac(q.lnFromSecond), 1, 1e-12) << k;
        }
    }
}

TEST(ZoomPath, SameCentreZoomsMonotonically) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ZoomPath p = planZoomPath(c.lnW0, c.lnW1, c.lnD);
        if (p.pans) continue;
        const double dir = c.lnW1 > c.lnW0 ? 1 : -1;
        double last = c.lnW0;
        for (int k = 1; k <= 100; ++k) {
            const ZoomPathPoint q = zoomPathAt(p, p.length * k / 100);
            EXPECT_GT(dir * (q.lnW - last), 0) << k;
            EXPECT_EQ(frac(q.lnFromFirst), 0) << k;
            last = q.lnW;
        }
    }
    // A centre a hair away gives almost the same path as none.
    const ZoomPath none = planZoomPath(0, -50 * kLn10, kNone), hair = planZoomPath(0, -50 * kLn10, -60 * kLn10);
    EXPECT_NEAR(hair.length, none.length, 1e-9 * none.length);
}

// In units of d the path is a half circle (rho^2 u - m)^2 + w^2 = R^2 about the axis: the
// geodesic of the metric, checked where the widths are plain doubles.
TEST(ZoomPath, IsTheGeodesic) {
    for (const Case& c : kCases) {
        if (!std::isfinite(c.lnD) || std::fabs(c.lnW0 - c.lnD) > 50 || std::fabs(c.lnW1 - c.lnD) > 50) continue;
        SCOPED_TRACE(c.name);
        const ZoomPath p = planZoomPath(c.lnW0, c.lnW1, c.lnD);
        const double r2 = p.rho * p.rho;
        const double w0 = std::exp(c.lnW0 - c.lnD), w1 = std::exp(c.lnW1 - c.lnD);
        // The circle through (0, w0) and (rho^2, w1) centred on the axis.
        const double m = (r2 * r2 + w1 * w1 - w0 * w0) / (2 * r2), radius = std::hypot(m, w0);
        for (int k = 0; k <= 32; ++k) {
            const ZoomPathPoint q = zoomPathAt(p, p.length * k / 32);
            const double u = frac(q.lnFromFirst), w = std::exp(q.lnW - c.lnD);
            EXPECT_NEAR(std::hypot(r2 * u - m, w), radius, 1e-9 * radius) << k;
        }
    }
}

// Equal steps of s are equal steps of the perceived motion sqrt(rho^2 du^2 + dw^2 / rho^2) / w,
// the on-screen speed of a video whose frames are equally spaced in s.
TEST(ZoomPath, PerceivedSpeedIsConstant) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ZoomPath p = planZoomPath(c.lnW0, c.lnW1, c.lnD);
        // Steps small against the turns of the path (the half circle's top at depth is short).
        const int steps = static_cast<int>(std::max(400.0, std::ceil(p.length / 0.01)));
        const double ds = p.length / steps;
        double lo = INFINITY, hi = 0;
        ZoomPathPoint a = zoomPathAt(p, 0);
        for (int k = 1; k <= steps; ++k) {
            const ZoomPathPoint b = zoomPathAt(p, ds * k);
            const double lnMid = (a.lnW + b.lnW) / 2;
            double du = 0;  // the centre's move in widths, from the nearer end
            if (p.pans) {
                du = a.lnFromFirst < a.lnFromSecond ? frac(b.lnFromFirst + c.lnD - lnMid) - frac(a.lnFromFirst + c.lnD - lnMid)
                                                    : frac(a.lnFromSecond + c.lnD - lnMid) - frac(b.lnFromSecond + c.lnD - lnMid);
            }
            const double dw = b.lnW - a.lnW;
            const double speed = std::sqrt(p.rho * p.rho * du * du + dw * dw / (p.rho * p.rho)) / ds;
            lo = std::min(lo, speed);
            hi = std::max(hi, speed);
            a = b;
        }
        EXPECT_GT(lo, 0.98);
        EXPECT_LT(hi, 1.02);
    }
}

// Far apart it zooms out past both views, near it does not.
TEST(ZoomPath, ZoomsOutOnlyWhenFarApart) {
    auto widest = [](const ZoomPath& p) {
        double w = -INFINITY;
        for (int k = 0; k <= 200; ++k) w = std::max(w, zoomPathAt(p, p.length * k / 200).lnW);
        return w;
    };
    const ZoomPath far = planZoomPath(-1000 * kLn10, -1000 * kLn10, -10 * kLn10);
    EXPECT_GT(widest(far), -11 * kLn10);  // out to about the distance itself
    const ZoomPath near = planZoomPath(0, std::log(0.5), std::log(0.05));
    EXPECT_LT(widest(near), 0.02);
}

}  // namespace
