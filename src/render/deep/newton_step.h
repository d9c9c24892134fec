// Newton's method for z^3 - 1, written once for every number type: doubles (the plain kernel and
// the deep pixels' own values), extended-exponent reals (values past the double range) and MPFR
// (the reference orbit and the oracle). The steps are in three-address form, so that the double
// instantiation performs the plain kernel's operations in its order, bit for bit.
#pragma once
#include <cmath>
#include <cstdint>

namespace newton {

// The arithmetic a number type offers the steps, for doubles; the other types overload these
// in this namespace (found by argument-dependent lookup).
inline void add(double& o, double a, double b) { o = a + b; }
inline void sub(double& o, double a, double b) { o = a - b; }
inline void mul(double& o, double a, double b) { o = a * b; }
inline void mulK(double& o, double k, double a) { o = k * a; }  // k a small whole number
inline void subOne(double& o, double a) { o = a - 1; }
inline void recip(double& o, double a) { o = 1 / a; }
inline void div(double& o, double a, double b) { o = a / b; }
inline void subFrom(double& o, double k, double a) { o = k - a; }
inline void neg(double& o, double a) { o = -a; }
// o = from; from is a spent working number (MPFR swaps them).
inline void take(double& o, double& from) { o = from; }
// Zero or NaN: the method takes no step from there.
inline bool noStep(double a) { return !(a < 0 || a > 0); }

// Working numbers of a step, made once per thread for the types that allocate.
template <class R>
struct Temps {
    R x2, y2, re3, im3, d, a, b, D, r, t, u;
};

// One step z' = z - (z^3 - 1) / (3 z^2) from z = (zx, zy), the division as the product with the
// conjugate of 3z^2 over D = |3z^2|^2, taken in place; the move z' - z into (dx, dy). False, with
// z unchanged, when D is zero or not a number.
template <class R>
inline bool step(R& zx, R& zy, R& dx, R& dy, Temps<R>& w) {
    mul(w.x2, zx, zx);
    mul(w.y2, zy, zy);
    // re3 = zx x2 - 3 zx y2, im3 = 3 x2 zy - zy y2
    mul(w.t, zx, w.x2);
    mulK(w.u, 3, zx);
    mul(w.u, w.u, w.y2);
    sub(w.re3, w.t, w.u);
    mulK(w.t, 3, w.x2);
    mul(w.t, w.t, zy);
    mul(w.u, zy, w.y2);
    sub(w.im3, w.t, w.u);
    // a = 3 (x2 - y2), b = 6 zx zy, D = b^2 + 9 (x2 - y2)^2
    sub(w.d, w.x2, w.y2);
    mulK(w.a, 3, w.d);
    mulK(w.b, 6, zx);
    mul(w.b, w.b, zy);
    mul(w.t, w.b, w.b);
    mul(w.u, w.d, w.d);
    mulK(w.u, 9, w.u);
    add(w.D, w.t, w.u);
    if (noStep(w.D)) return false;
    recip(w.r, w.D);
    // dx = -r (a (re3 - 1) + b im3), dy = -r (a im3 - b (re3 - 1)); z' = z + (dx, dy) as the
    // plain kernel forms it, zx - r (...), and the move from z' - z.
    subOne(w.re3, w.re3);
    mul(w.t, w.a, w.re3);
    mul(w.u, w.b, w.im3);
    add(w.t, w.t, w.u);
    mul(w.t, w.r, w.t);
    mul(w.u, w.a, w.im3);
    mul(w.d, w.b, w.re3);
    sub(w.u, w.u, w.d);
    mul(w.u, w.r, w.u);
    sub(w.t, zx, w.t);
    sub(w.u, zy, w.u);
    sub(dx, w.t, zx);
    sub(dy, w.u, zy);
    take(zx, w.t);
    take(zy, w.u);
    return true;
}

// Working numbers of a perturbed step.
template <class R>
struct DeltaTemps {
    R zr, zi, qr, qi, pr, pi, nr, ni, m, t, u, gr, gi;
};

constexpr double kTwoThirds = 2.0 / 3;

// The pixel's delta d from the reference point Z across one step, without cancellation:
// N(Z + d) - N(Z) = d (2/3 - (2Z + d) / (3 Z^2 (Z + d)^2)), from N(z) = 2z/3 + 1/(3z^2).
// In place on (dr, di). Z and Z + d must not be 0.
template <class R>
inline void delta(const R& Zr, const R& Zi, R& dr, R& di, DeltaTemps<R>& w) {
    add(w.zr, Zr, dr);
    add(w.zi, Zi, di);
    // q = Z z, p = q^2
    mul(w.t, Zr, w.zr);
    mul(w.u, Zi, w.zi);
    sub(w.qr, w.t, w.u);
    mul(w.t, Zr, w.zi);
    mul(w.u, Zi, w.zr);
    add(w.qi, w.t, w.u);
    mul(w.t, w.qr, w.qr);
    mul(w.u, w.qi, w.qi);
    sub(w.pr, w.t, w.u);
    mul(w.t, w.qr, w.qi);
    mulK(w.pi, 2, w.t);
    // n = 2Z + d; (n conj p) / (3 |p|^2)
    mulK(w.nr, 2, Zr);
    add(w.nr, w.nr, dr);
    mulK(w.ni, 2, Zi);
    add(w.ni, w.ni, di);
    mul(w.t, w.pr, w.pr);
    mul(w.u, w.pi, w.pi);
    add(w.m, w.t, w.u);
    mulK(w.m, 3, w.m);
    mul(w.t, w.nr, w.pr);
    mul(w.u, w.ni, w.pi);
    add(w.t, w.t, w.u);
    div(w.gr, w.t, w.m);
    mul(w.t, w.ni, w.pr);
    mul(w.u, w.nr, w.pi);
    sub(w.t, w.t, w.u);
    div(w.gi, w.t, w.m);
    // g = 2/3 - that; d' = d g
    subFrom(w.gr, kTwoThirds, w.gr);
    neg(w.gi, w.gi);
    mul(w.t, dr, w.gr);
    mul(w.u, di, w.gi);
    mul(w.zr, dr, w.gi);
    sub(dr, w.t, w.u);
    mul(w.t, di, w.gr);
    add(di, w.zr, w.t);
}

}  // namespace newton
