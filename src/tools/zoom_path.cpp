#include "tools/zoom_path.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kLn2 = 0.6931471805599453;

// ln cosh x, for any x (cosh itself overflows past 710).
double lnCosh(double x) {
    x = std::fabs(x);
    return x + std::log1p(std::exp(-2 * x)) - kLn2;
}

// ln sinh x for x >= 0 (-infinity at 0).
double lnSinh(double x) {
    if (x < 1) return std::log(std::sinh(x));
    return x + std::log1p(-std::exp(-2 * x)) - kLn2;
}

// sign e^ln: the paper's b_i, whose squares would leave the doubles at depth.
struct Signed {
    int sign = 0;  // 0: zero
    double ln = -std::numeric_limits<double>::infinity();
};

Signed add(const Signed& x, const Signed& y) {
    if (x.sign == 0) return y;
    if (y.sign == 0) return x;
    const Signed& hi = x.ln >= y.ln ? x : y;
    const Signed& lo = x.ln >= y.ln ? y : x;
    if (hi.sign == lo.sign) return {hi.sign, hi.ln + std::log1p(std::exp(lo.ln - hi.ln))};
    if (hi.ln == lo.ln) return {};
    return {hi.sign, hi.ln + std::log(-std::expm1(lo.ln - hi.ln))};
}

double asinhOf(const Signed& b) {
    if (b.sign == 0) return 0;
    // asinh x = ln 2x + 1 / (4 x^2) - ...: past e^20 the rest is below a double's last bit.
    if (b.ln > 20) return b.sign * (b.ln + kLn2);
    return b.sign * std::asinh(std::exp(b.ln));
}

}  // namespace

ZoomPath planZoomPath(double lnW0, double lnW1, double lnD, double rho) {
    ZoomPath p;
    p.rho = rho;
    p.lnW0 = lnW0;
    p.lnW1 = lnW1;
    p.lnD = lnD;
    p.pans = std::isfinite(lnD);
    if (!p.pans) {
        p.length = std::fabs(lnW1 - lnW0) / rho;
        return p;
    }
    // In units of d: w_i = e^(a_i), u_1 = 1.
    const double a0 = lnW0 - lnD, a1 = lnW1 - lnD, lnRho = std::log(rho);
    // b_i = (w1^2 - w0^2 -+ rho^4) / (2 w_i rho^2), r_i = ln(-b_i + sqrt(b_i^2 + 1)) = -asinh b_i.
    const Signed squares = add({1, 2 * a1}, {-1, 2 * a0});
    Signed b0 = add(squares, {1, 4 * lnRho}), b1 = add(squares, {-1, 4 * lnRho});
    b0.ln -= kLn2 + 2 * lnRho + a0;
    b1.ln -= kLn2 + 2 * lnRho + a1;
    p.r0 = -asinhOf(b0);
    p.r1 = -asinhOf(b1);
    p.length = (p.r1 - p.r0) / rho;
    return p;
}

ZoomPathPoint zoomPathAt(const ZoomPath& p, double s) {
    const double rho = p.rho, toEnd = p.length - s;
    ZoomPathPoint q;
    if (!p.pans) {
        // Each half from its own end, so that both ends come out exactly.
        const double dir = p.lnW1 >= p.lnW0 ? 1 : -1;
        q.lnW = s <= p.length / 2 ? p.lnW0 + dir * rho * s : p.lnW1 - dir * rho * toEnd;
        q.lnFromFirst = -std::numeric_limits<double>::infinity();
        return q;
    }
    // w(s) = w0 cosh r0 / cosh(rho s + r0), and the same from the other end (the path walked back
    // is the path from the second view, whose r_0 is -r_1).
    q.lnW = s <= p.length / 2 ? p.lnW0 + (lnCosh(p.r0) - lnCosh(rho * s + p.r0))
                              : p.lnW1 + (lnCosh(p.r1) - lnCosh(rho * toEnd - p.r1));
    // u(s) = w0 / rho^2 (cosh r0 tanh(rho s + r0) - sinh r0) = w(s) sinh(rho s) / (rho^2 cosh r0):
    // a product, without the difference that would cancel where the width dwarfs d.
    const double lnRel = q.lnW - p.lnD - 2 * std::log(rho);
    q.lnFromFirst = lnRel + lnSinh(rho * std::fmax(s, 0.0)) - lnCosh(p.r0);
    q.lnFromSecond = lnRel + lnSinh(rho * std::fmax(toEnd, 0.0)) - lnCosh(p.r1);
    return q;
}
