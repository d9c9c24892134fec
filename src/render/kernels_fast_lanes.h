// The lane kernels of the fast path, written once over a small vector layer (V, kW, v* functions).
// kernels_fast.cpp includes this file once per instruction set, inside that set's namespace and
// with LANE_TARGET naming the set, so each copy is compiled for its own processor features.

// The lanes a mask selects, counted below each lane: where each refilled lane's next pixel lies.
struct PrefixTable {
    alignas(32) double off[1 << kW][kW];
};
constexpr PrefixTable kPrefix = [] {
    PrefixTable t{};
    for (int m = 0; m < (1 << kW); ++m)
        for (int l = 0; l < kW; ++l) t.off[m][l] = std::popcount(static_cast<unsigned>(m) & ((1u << l) - 1));
    return t;
}();

// Mandelbrot and Julia, one row: every pixel's step count and final |z|^2 into n and r2.
// kBlock steps run between escape tests; kBlock > 1 only where an escaped orbit provably stays
// escaped for the rest of the block (see kSafeC2). Each step's |z|^2 is kept, so the exact escape
// step and value of a stopped lane are read back without a replay. A lane that stops is given the
// next pixel at once, in the vectors, so the block loop never waits. Lane state lives in flat
// arrays (lane = vector x kW + position); the block loop holds only z and its squares in
// registers, the constant parts of c are broadcast.
template <int kBlock, bool kJulia>
LANE_TARGET uint64_t escapeRow(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out) {
    constexpr int kK = kEscapeVectors;
    constexpr int kL = kK * kW;
    static_assert(kL <= 32, "a row's lanes fit one mask");
    static_assert((kBlock & (kBlock - 1)) == 0, "the escape step is found by halving the block");
    constexpr uint32_t kVectorBits = (1u << kW) - 1;
    const int32_t left = job.r.left;
    const int32_t right = job.r.right;
    const int32_t maxIter = job.p.maxIter;
    const double rowIm = mapIm(job, y);
    uint64_t steps = 0;

    // Pixels that take no lane: a Julia start already out (or NaN, under deferred tests: it never
    // escapes and breaks the ordering of out steps), a Mandelbrot c outside the deferral disc. The
    // mapping is monotone along the row, so |start|^2 falls and then rises, and the pixels that do
    // take a lane form one run [first, end): the others are at its two sides.
    auto takesLane = [&](int32_t x) {
        double re = mapRe(job, x);
        double r2 = re * re + rowIm * rowIm;
        if (kJulia) return kBlock > 1 ? r2 < 4 : !(r2 >= 4);
        return r2 < kSafeC2;
    };
    auto alone = [&](int32_t x) {
        double re = mapRe(job, x);
        double r2;
        int32_t n;
        if (kJulia) {
            r2 = re * re + rowIm * rowIm;
            n = r2 >= 4 ? 0 : escapeSteps(re, rowIm, job.p.cRe, job.p.cIm, 0, maxIter, r2);
        } else {
            n = escapeSteps(0, 0, re, rowIm, 0, maxIter, r2);
        }
        nOut[x - left] = n;
        r2Out[x - left] = r2;
        steps += static_cast<uint64_t>(n);
    };
    int32_t first = left;
    while (first < right && !takesLane(first)) alone(first++);
    int32_t end = right;
    while (end > first && !takesLane(end - 1)) alone(--end);
    if (first == end) return steps;

    alignas(32) double px[kL] = {}, cr[kL] = {}, cnt[kL] = {}, sr[kL] = {}, si[kL] = {};
    alignas(32) double hist[kBlock][kL];
    const V four = vset1(4.0);
    const V limit = vset1(static_cast<double>(maxIter));
    const V block = vset1(static_cast<double>(kBlock));
    const V vcr = vset1(job.p.cRe);
    const V vci = vset1(kJulia ? job.p.cIm : rowIm);
    const V vIm = vset1(rowIm);
    const V sixteen = vset1(16.0);
    const V one = vset1(1.0);
    const V vEnd = vset1(static_cast<double>(end));
    // An idle lane sits at z = 0 with a count that never reaches the limit, so it raises no event
    // (Julia: it iterates c harmlessly). A new pixel has no saved value yet: a NaN real part never
    // equals anything bit for bit (the imaginary part is then irrelevant).
    const V never = vset1(-1e300);
    const V noValue = vset1(__builtin_nan(""));
    // 2 zr on the multiplier: exact as zr + zr, and the adders are the busier units. Hidden from
    // the compiler, which would turn the product back into a sum.
    V two = vset1(2.0);
    asm("" : "+x"(two));

    V vzr[kK], vzi[kK];
    int32_t next = first;
    uint32_t live = 0;  // lanes that hold a pixel
    // The lanes of vector j in mask m take the next pixels in order, or go idle past the run.
    auto refill = [&](int j, uint32_t m) LANE_TARGET {
        V mv = vlaneMask(m);
        V x = vadd(vset1(static_cast<double>(next)), vload(kPrefix.off[m]));
        next += std::popcount(m);
        V idle = vand(mv, vcmpNlt(x, vEnd));
        V take = vandnot(idle, mv);
        live = (live & ~(m << (j * kW))) | static_cast<uint32_t>(vmask(take)) << (j * kW);
        V re = vand(vmapRe(job, x, m, static_cast<double>(end)), take);
        vstore(px + j * kW, vblend(vload(px + j * kW), x, mv));
        if (kJulia) {
            vzr[j] = vblend(vzr[j], re, mv);
            vzi[j] = vblend(vzi[j], vand(vIm, take), mv);
        } else {
            vzr[j] = vandnot(mv, vzr[j]);
            vzi[j] = vandnot(mv, vzi[j]);
            vstore(cr + j * kW, vblend(vload(cr + j * kW), re, mv));
        }
        vstore(cnt + j * kW, vblend(vload(cnt + j * kW), vand(idle, never), mv));
        vstore(sr + j * kW, vblend(vload(sr + j * kW), noValue, mv));
    };
    for (int j = 0; j < kK; ++j) {
        vzr[j] = vzi[j] = vset1(0.0);
        refill(j, kVectorBits);
    }

    while (live) {
        // Each step squares z where it starts, so only z is live between steps and all
        // vectors fit in registers; the squares of a block's end are taken once more at the
        // next block's start.
#pragma GCC unroll 16
        for (int s = 0; s < kBlock; ++s) {
#pragma GCC unroll 8
            for (int j = 0; j < kK; ++j) {
                V zr2 = vmul(vzr[j], vzr[j]);
                V zi2 = vmul(vzi[j], vzi[j]);
                if (s > 0) vstore(hist[s - 1] + j * kW, vadd(zr2, zi2));
                V nzr = vadd(vsub(zr2, zi2), kJulia ? vcr : vload(cr + j * kW));
                vzi[j] = vadd(vmul(vmul(vzr[j], two), vzi[j]), vci);
                vzr[j] = nzr;
            }
        }
        for (int j = 0; j < kK; ++j)
            vstore(hist[kBlock - 1] + j * kW, vadd(vmul(vzr[j], vzr[j]), vmul(vzi[j], vzi[j])));
        uint32_t stopped = 0;
        V anyAtLimit = vset1(0.0);
        for (int j = 0; j < kK; ++j) {
            V n = vadd(vload(cnt + j * kW), block);
            vstore(cnt + j * kW, n);
            // Escaped (or NaN) at the block end, or at the limit, or back at a saved value.
            V atLimit = vcmpGe(n, limit);
            anyAtLimit = vor(anyAtLimit, atLimit);
            V flag = vor(vcmpNlt(vload(hist[kBlock - 1] + j * kW), four), atLimit);
            V back = vand(vbitsEq(vzr[j], vload(sr + j * kW)), vbitsEq(vzi[j], vload(si + j * kW)));
            stopped |= static_cast<uint32_t>(vmask(vor(flag, back))) << (j * kW);
        }
        stopped &= live;
        if (stopped) {
            // The first step of the block that escaped or reached the limit, as the plain loop
            // tests it, for all lanes of a vector at once (all vectors: which ones have a stopped
            // lane is hard to predict). Once out (|z|^2 not below 4), a lane of a deferred block
            // stays out or overflows, so its out steps are the last ones of the block. A single
            // step tests as the plain loop does (a NaN is not out). No such step: the lane came
            // back to a saved value, an exact cycle that never escapes (or, in single steps, a
            // NaN orbit that never escapes either); both end with the count maxIter.
            alignas(32) double doneN[kL], doneR2[kL];
            // Where no lane reached the limit in this block, the limit cannot come before the
            // first out step, and that part of the test is left out.
            auto results = [&](auto nearLimit) LANE_TARGET {
                for (int j = 0; j < kK; ++j) {
                    V n0 = vsub(vload(cnt + j * kW), block);
                    // The first out step by halving: where the last step of the lower half is
                    // out, the first out step lies in that half. The search ends at the first out
                    // step, or at the last step when none is out. Its |z|^2 is the lane's; a lane
                    // stopped at the limit or by a cycle is black whatever its |z|^2, and keeps 0.
                    V h[kBlock];
#pragma GCC unroll 16
                    for (int s = 0; s < kBlock; ++s) h[s] = vload(hist[s] + j * kW);
                    V at = vset1(0.0);
#pragma GCC unroll 16
                    for (int half = kBlock / 2; half >= 1; half /= 2) {
                        V lower = vcmpNlt(h[half - 1], four);
#pragma GCC unroll 16
                        for (int k = 0; k < half; ++k) h[k] = vblend(h[half + k], h[k], lower);
                        at = vadd(at, vandnot(lower, vset1(static_cast<double>(half))));
                    }
                    V out = kBlock > 1 ? vcmpNlt(h[0], four) : vcmpGe(h[0], four);
                    if constexpr (nearLimit) {
                        V outStep = vblend(block, at, out);
                        V limitStep = vsub(vsub(limit, n0), one);
                        V step = vmin(outStep, limitStep);
                        V found = vcmpLt(step, block);
                        vstore(doneN + j * kW, vblend(limit, vadd(vadd(n0, step), one), found));
                        vstore(doneR2 + j * kW, vand(vand(h[0], out), vcmpLe(outStep, limitStep)));
                    } else {
                        vstore(doneN + j * kW, vblend(limit, vadd(vadd(n0, at), one), out));
                        vstore(doneR2 + j * kW, vand(h[0], out));
                    }
                }
            };
            if (vmask(anyAtLimit)) results(std::true_type{});
            else results(std::false_type{});
            for (uint32_t f = stopped; f; f &= f - 1) {
                const int q = std::countr_zero(f);
                const int32_t x = static_cast<int32_t>(px[q]);
                const int32_t n = static_cast<int32_t>(doneN[q]);
                nOut[x - left] = n;
                r2Out[x - left] = doneR2[q];
                steps += static_cast<uint64_t>(n);
            }
            for (int j = 0; j < kK; ++j) refill(j, stopped >> (j * kW) & kVectorBits);
        }
        // Save the orbit when the count is a power of two from 16 on: a later exact repeat
        // proves a cycle. (Counts are whole multiples of the block; idle lanes are negative.)
        // Without a branch: short orbits pass a power of two in most blocks.
        for (int j = 0; j < kK; ++j) {
            V c = vload(cnt + j * kW);
            V due = vand(vcmpGe(c, sixteen), vmantissaZero(c));
            vstore(sr + j * kW, vblend(vload(sr + j * kW), vzr[j], due));
            vstore(si + j * kW, vblend(vload(si + j * kW), vzi[j], due));
        }
    }
    return steps;
}

// Newton, one row: the step test every step (the stop rules are not monotone), lanes refilled
// as soon as one stops.
LANE_TARGET uint64_t newtonRow(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out) {
    constexpr int kK = kNewtonVectors;
    const int32_t left = job.r.left;
    const int32_t right = job.r.right;
    const int32_t maxIter = job.p.maxIter;
    const double rowIm = mapIm(job, y);

    alignas(32) double zx[kK][kW], zy[kK][kW], cnt[kK][kW], live[kK][kW];
    int32_t pix[kK][kW];
    int32_t next = left;
    int32_t active = 0;
    uint64_t steps = 0;

    auto refill = [&](int j, int l) {
        if (next < right) {
            int32_t x = next++;
            zx[j][l] = mapRe(job, x);
            zy[j][l] = rowIm;
            cnt[j][l] = 0;
            live[j][l] = kAllOnes;
            pix[j][l] = x;
            return true;
        }
        zx[j][l] = zy[j][l] = 1;
        cnt[j][l] = 0;
        live[j][l] = 0;
        pix[j][l] = -1;
        return false;
    };
    for (int j = 0; j < kK; ++j)
        for (int l = 0; l < kW; ++l) active += refill(j, l);

    const V zero = vset1(0.0);
    const V one = vset1(1.0);
    const V three = vset1(3.0);
    const V six = vset1(6.0);
    const V nine = vset1(9.0);
    const V settle = vset1(newtonSettleSquare());
    const V limit = vset1(static_cast<double>(maxIter));
    while (active > 0) {
        V vx[kK], vy[kK], vn[kK], vlive[kK];
        for (int j = 0; j < kK; ++j) {
            vx[j] = vload(zx[j]);
            vy[j] = vload(zy[j]);
            vn[j] = vload(cnt[j]);
            vlive[j] = vload(live[j]);
        }
        int events[kK];
        for (;;) {
            int any = 0;
#pragma GCC unroll 4
            for (int j = 0; j < kK; ++j) {
                V x = vx[j], yv = vy[j];
                V x2 = vmul(x, x);
                V y2 = vmul(yv, yv);
                V re3 = vsub(vmul(x, x2), vmul(vmul(three, x), y2));
                V im3 = vsub(vmul(vmul(three, x2), yv), vmul(yv, y2));
                V d = vsub(x2, y2);
                V a = vmul(three, d);
                V b = vmul(vmul(six, x), yv);
                V dd = vadd(vmul(b, b), vmul(nine, vmul(d, d)));
                V noStep = vcmpEqU(dd, zero);
                V rd = vdiv(one, dd);
                V rm1 = vsub(re3, one);
                V nx = vsub(x, vmul(rd, vadd(vmul(a, rm1), vmul(b, im3))));
                V ny = vsub(yv, vmul(rd, vsub(vmul(a, im3), vmul(b, rm1))));
                V dx = vsub(nx, x);
                V dy = vsub(ny, yv);
                // sqrt(s2) >= 0.01 exactly when s2 >= the settle square; NaN fails both.
                V settled = vcmpNge(vadd(vmul(dx, dx), vmul(dy, dy)), settle);
                vx[j] = vblend(nx, x, noStep);
                vy[j] = vblend(ny, yv, noStep);
                V stop = vor(noStep, settled);
                vn[j] = vadd(vn[j], vandnot(stop, one));
                V done = vand(vor(stop, vcmpGe(vn[j], limit)), vlive[j]);
                events[j] = vmask(done);
                any |= events[j];
            }
            if (any) break;
        }
        for (int j = 0; j < kK; ++j) {
            vstore(zx[j], vx[j]);
            vstore(zy[j], vy[j]);
            vstore(cnt[j], vn[j]);
        }
        for (int j = 0; j < kK; ++j) {
            if (!events[j]) continue;
            for (int l = 0; l < kW; ++l) {
                if (!(events[j] >> l & 1)) continue;
                int32_t x = pix[j][l];
                int32_t n = static_cast<int32_t>(cnt[j][l]);
                nOut[x - left] = n;
                r2Out[x - left] = zx[j][l] * zx[j][l] + zy[j][l] * zy[j][l];
                steps += static_cast<uint64_t>(n);
                active -= !refill(j, l);
            }
        }
    }
    return steps;
}

// ln x for positive normal x, relative error below kApproxRel (kernels_fast.cpp argues it).
LANE_TARGET inline V vlogApprox(V x) {
    V k, m;
    vsplitHalfOctaves(x, k, m);
    V f = vsub(m, vset1(1.0));
    V s = vdiv(f, vadd(vset1(2.0), f));
    V w = vmul(s, s);
    V p = vset1(1.0 / 13);
    p = vmadd(p, w, vset1(1.0 / 11));
    p = vmadd(p, w, vset1(1.0 / 9));
    p = vmadd(p, w, vset1(1.0 / 7));
    p = vmadd(p, w, vset1(1.0 / 5));
    p = vmadd(p, w, vset1(1.0 / 3));
    p = vmadd(p, w, vset1(1.0));
    return vmadd(k, vset1(0.6931471805599453), vmul(vadd(s, s), p));
}

// e^x for |x| <= 700, relative error below kApproxRel.
LANE_TARGET inline V vexpApprox(V x) {
    V k = vroundInt(vmul(x, vset1(1.4426950408889634)));
    V r = vsub(vsub(x, vmul(k, vset1(kLn2Hi))), vmul(k, vset1(kLn2Lo)));
    V p = vset1(1.0 / 3628800);
    p = vmadd(p, r, vset1(1.0 / 362880));
    p = vmadd(p, r, vset1(1.0 / 40320));
    p = vmadd(p, r, vset1(1.0 / 5040));
    p = vmadd(p, r, vset1(1.0 / 720));
    p = vmadd(p, r, vset1(1.0 / 120));
    p = vmadd(p, r, vset1(1.0 / 24));
    p = vmadd(p, r, vset1(1.0 / 6));
    p = vmadd(p, r, vset1(0.5));
    p = vmadd(p, r, vset1(1.0));
    p = vmadd(p, r, vset1(1.0));
    return vscale2(p, k);
}

// escapeColor from step 6 on, for a given t; also the pieces on which its monotony rests.
LANE_TARGET inline uint32_t colourTail(double t, double hue, int32_t banding, double& whole, bool& wrapped,
                                       int& seg) {
    if (banding) t = std::floor(t * 16) * 0.0625;
    double s = std::fma(hue, 0.002777777777777778, t);
    // s - trunc(s) equals fmod(s, 1) exactly up to the sign of a zero result, which the
    // palette maps alike (and both give NaN for an infinite s).
    whole = std::trunc(s);
    double u = s - whole;
    wrapped = u < 0;
    if (wrapped) u = u + 1;
    return paletteColorInSegment(u, seg);
}

// True with the colour when every t in [lo, hi] gets the same colour. Between two points with the
// same trunc(s), the same wrap and the same palette segment, each channel is a monotone function of
// t (every step is a rounded monotone operation), so equal end colours mean equal colours between.
LANE_TARGET inline bool colourFromInterval(double lo, double hi, double hue, int32_t banding, uint32_t& colour) {
    if (!(lo <= hi)) return false;
    double wholeLo, wholeHi;
    bool wrapLo, wrapHi;
    int segLo, segHi;
    uint32_t a = colourTail(lo, hue, banding, wholeLo, wrapLo, segLo);
    uint32_t b = colourTail(hi, hue, banding, wholeHi, wrapHi, segHi);
    if (a != b || !(wholeLo == wholeHi) || wrapLo != wrapHi || segLo != segHi) return false;
    colour = a;
    return true;
}

// The lanes of [lo, hi] that map to one colour, one lane at a time (for sets without a vector tail).
LANE_TARGET inline int tailsAgreeByLane(V vlo, V vhi, double hue, int32_t banding, uint32_t* out) {
    alignas(32) double lo[kW], hi[kW];
    vstore(lo, vlo);
    vstore(hi, vhi);
    int agree = 0;
    for (int l = 0; l < kW; ++l)
        if (colourFromInterval(lo[l], hi[l], hue, banding, out[l])) agree |= 1 << l;
    return agree;
}

// The colours of one row from its counts and |z|^2, the same bytes as escapeColor.
// In lanes: the approximate t of each pixel and the bound delta of its error (see kApproxRel); a
// pixel takes the fast colour only when the whole interval t +/- delta maps to one colour (see
// colourFromInterval). All other pixels, and every pixel when maxIter < 1, go to escapeColor itself.
// kG vectors go through each stage together, so their long dependent chains overlap.
// Entries past count that colourRow may read (it ignores them): a whole group less one.
constexpr int kColourVectors = 8;
constexpr int kColourPad = kColourVectors * kW;

LANE_TARGET void colourRow(const FastJob& job, const int32_t* nIn, const double* r2In, int32_t count,
                           uint8_t* out) {
    constexpr int kG = kColourVectors;
    constexpr int kStep = kG * kW;
    static_assert(kStep <= 32 && kStep % kStoreColours == 0, "a group's lanes fit one mask");
    const int32_t maxIter = job.p.maxIter;
    const double hue = job.p.hue;
    const int32_t banding = job.banding;
    if (maxIter < 1) {
        for (int32_t i = 0; i < count; ++i)
            putPixel(out + 3 * static_cast<size_t>(i), escapeColor(nIn[i], r2In[i], maxIter, hue, banding));
        return;
    }
    const V invM = vset1(1.0 / maxIter);
    const V one = vset1(1.0);
    const V k1 = vset1(0.7213475204444817);
    const V k2 = vset1(1.4426950408889634);
    // The error bound of t, delta = e^e (P + Q X) + R with X = (|b| K2 + n + 1) / M; kernels_fast.cpp
    // derives it. P, Q and R carry 1% for the roundings of their own evaluation.
    const double boundA = (1.01 * 1.01 * (kApproxRel + kUnit) + kApproxRel) * 1.4426950408889634 / maxIter;
    const V boundP = vset1(1.01 * (2.55 * (1.01 * boundA + kApproxRel) + 9.001 * kUnit));
    const V boundQ = vset1(1.01 * 2.5755 * (kApproxRel + 4.001 * kUnit));
    const V boundR = vset1(1.01 * 18.002 * kUnit);
    const V vMax = vset1(static_cast<double>(maxIter));
    for (int32_t i = 0; i < count; i += kStep) {
        const int32_t len = count - i < kStep ? count - i : kStep;
        // nIn and r2In hold kStep - 1 readable entries past count (see kColourPad).
        V nd[kG], r2[kG];
        uint32_t coloured = 0;  // n < maxIter (n never exceeds it)
        for (int g = 0; g < kG; ++g) {
            nd[g] = vloadInt32(nIn + i + g * kW);
            r2[g] = vloadu(r2In + i + g * kW);
            coloured |= static_cast<uint32_t>(vmask(vcmpLt(nd[g], vMax))) << (g * kW);
        }
        const uint32_t inRow = len < 32 ? (1u << len) - 1 : ~0u;
        coloured &= inRow;
        uint8_t* o = out + 3 * static_cast<size_t>(i);
        if (!coloured) {
            std::memset(o, 0, 3 * static_cast<size_t>(len));
            continue;
        }
        alignas(32) uint32_t colours[kStep];
        V n1[kG], b[kG], e[kG], ex[kG];
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) n1[g] = vadd(nd[g], one);
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) b[g] = vlogApprox(r2[g]);
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) b[g] = vlogApprox(vmul(b[g], k1));
        // Times 1/maxIter in place of the division: the bound below covers both roundings.
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) e[g] = vmul(vsub(vmul(b[g], k2), n1[g]), invM);
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) ex[g] = vexpApprox(e[g]);
        V tLo[kG], tHi[kG];
        uint32_t dom = 0;
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) {
            V t = vsub(one, ex[g]);
            V x = vmul(vmadd(vabs(b[g]), k2, n1[g]), invM);
            V delta = vmadd(ex[g], vmadd(boundQ, x, boundP), boundR);
            V inDomain = vand(vand(vcmpGe(r2[g], vset1(kFastMinR2)), vcmpLe(r2[g], vset1(1.7976931348623157e308))),
                              vand(vcmpGe(e[g], vset1(-700.0)), vcmpLe(e[g], vset1(700.0))));
            dom |= static_cast<uint32_t>(vmask(inDomain)) << (g * kW);
            tLo[g] = vsub(t, delta);
            tHi[g] = vadd(t, delta);
        }
        uint32_t fast = 0;
        if (dom) {
            if constexpr (kVectorTail) {
                fast = tailsAgree<kG>(tLo, tHi, hue, banding, colours) & dom;
            } else {
                for (int g = 0; g < kG; ++g)
                    fast |= static_cast<uint32_t>(tailsAgreeByLane(tLo[g], tHi[g], hue, banding, colours + g * kW)) << (g * kW);
                fast &= dom;
            }
        }
        // |z|^2 below 1 (or NaN): ln r2 is negative (or NaN), so is the second logarithm's argument,
        // and the NaN it gives runs through every later step to the palette's first entry.
        uint32_t low = 0;
        for (int g = 0; g < kG; ++g) low |= static_cast<uint32_t>(vmask(vcmpNge(r2[g], one))) << (g * kW);
        low &= coloured;
        for (uint32_t m = low; m; m &= m - 1) colours[__builtin_ctz(m)] = kPalette[0];
        fast |= low;
        // Black pixels and those the bound cannot decide.
        for (uint32_t rest = ~(coloured & fast) & inRow; rest; rest &= rest - 1) {
            int l = __builtin_ctz(rest);
            colours[l] = coloured >> l & 1 ? escapeColor(nIn[i + l], r2In[i + l], maxIter, hue, banding) : 0;
        }
        // Each store may run a few bytes into pixels that the next group writes afterwards;
        // so only where at least two more pixels follow, never past the row.
        if (i + kStep + 2 <= count) {
            for (int k = 0; k < kStep; k += kStoreColours) storePixels(o + 3 * k, colours + k);
            continue;
        }
        for (int l = 0; l < len; ++l) {
            if (i + l + 1 < count) std::memcpy(o + 3 * static_cast<size_t>(l), &colours[l], 4);
            else putPixel(o + 3 * static_cast<size_t>(l), colours[l]);
        }
    }
}
