// The reference orbits in a file: a text header that names what they were built for, the orbits
// as the doubles the engine holds (little-endian, as both systems store them), and a checksum.
// The tables are built again on loading, for the frame that loads them.
#include <mpfr.h>

#include <cinttypes>
#include <cstring>
#include <new>

#include "render/deep/deep_internal.h"

#include "view/big_float_mpfr.h"

namespace deep {

namespace {

constexpr const char* kMagic = "orbelin-reference 1";
// The longest header line: a centre at the deepest zoom takes some 90,000 hex digits.
constexpr size_t kMaxLine = size_t{1} << 20;

// FNV-1a over the orbit bytes: a damaged or cut file is told from a good one.
struct Checksum {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    }
};

// What the request's reference is built from, as buildDeepReference takes it.
struct Identity {
    FractalMode mode;
    long bits;
    int32_t maxIter;
    BigFloat cx, cy, kr, ki;
};

Identity identityOf(const DeepRequest& r) {
    long bits = requestBits(r);
    return {r.mode,
            bits,
            std::max(r.maxIter, 0),
            r.coords.centerX.withBits(bits),
            r.coords.centerY.withBits(bits),
            r.coords.cRe.withBits(bits),
            r.coords.cIm.withBits(bits)};
}

const char* modeWord(FractalMode m) { return m == Julia ? "julia" : "mandelbrot"; }

// Exact: every bit of the number in hexadecimal.
std::string hexText(const BigFloat& v) {
    char* s = nullptr;
    if (mpfr_asprintf(&s, "%Ra", v.get()) < 0 || !s) throw std::bad_alloc();
    std::string out = s;
    mpfr_free_str(s);
    return out;
}

bool writeOrbit(const Orbit& o, std::FILE* f, Checksum& sum) {
    auto put = [&](const void* p, size_t n) {
        sum.add(p, n);
        return n == 0 || std::fwrite(p, 1, n, f) == n;
    };
    if (!put(o.z.data(), o.z.size() * sizeof(Cplx))) return false;
    for (const auto& [n, v] : o.small) {
        int64_t at = n;
        if (!put(&at, sizeof at) || !put(&v.re, sizeof v.re) || !put(&v.im, sizeof v.im) || !put(&v.e, sizeof v.e))
            return false;
    }
    return true;
}

// One header line without its end; false at the end of the file or past kMaxLine.
bool readLine(std::FILE* f, std::string& line) {
    line.clear();
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') return true;
        if (line.size() == kMaxLine) return false;
        line += static_cast<char>(c);
    }
    return false;
}

// "key=value": the value, when the line starts with the key.
bool valueOf(const std::string& line, const char* key, std::string& value) {
    size_t n = std::strlen(key);
    if (line.compare(0, n, key) != 0 || line.size() <= n || line[n] != '=') return false;
    value = line.substr(n + 1);
    return true;
}

bool readOrbit(Orbit& o, int64_t points, int64_t small, std::FILE* f, Checksum& sum) {
    auto get = [&](void* p, size_t n) {
        if (n != 0 && std::fread(p, 1, n, f) != n) return false;
        sum.add(p, n);
        return true;
    };
    o.z.resize(static_cast<size_t>(points));
    if (!get(o.z.data(), o.z.size() * sizeof(Cplx))) return false;
    o.small.reserve(static_cast<size_t>(small));
    for (int64_t i = 0; i < small; ++i) {
        int64_t at = 0;
        ExtComplex v{};
        if (!get(&at, sizeof at) || !get(&v.re, sizeof v.re) || !get(&v.im, sizeof v.im) || !get(&v.e, sizeof v.e))
            return false;
        // The engine looks the points up by index: in order, inside the orbit.
        if (at < 0 || at >= points || (!o.small.empty() && at <= o.small.back().first)) return false;
        o.small.emplace_back(at, v);
    }
    return true;
}

}  // namespace

}  // namespace deep

using namespace deep;

bool saveDeepReference(const DeepReference& ref, const DeepRequest& r, std::FILE* f) {
    const Identity id = identityOf(r);
    std::string head = std::string(kMagic) + "\nmode=" + modeWord(ref.mode) + " precision=" + std::to_string(ref.bits) +
                       " maxIter=" + std::to_string(ref.maxIter) + "\ncenterX=" + hexText(id.cx) +
                       "\ncenterY=" + hexText(id.cy) + "\ncRe=" + hexText(id.kr) + "\ncIm=" + hexText(id.ki) +
                       "\norbits=" + std::to_string(ref.centre.z.size()) + " " + std::to_string(ref.centre.small.size()) +
                       " " + std::to_string(ref.zero.z.size()) + " " + std::to_string(ref.zero.small.size()) + "\n";
    if (std::fwrite(head.data(), 1, head.size(), f) != head.size()) return false;
    Checksum sum;
    if (!writeOrbit(ref.centre, f, sum) || !writeOrbit(ref.zero, f, sum)) return false;
    return std::fprintf(f, "checksum=%016" PRIx64 "\n", sum.h) > 0;
}

std::shared_ptr<const DeepReference> loadDeepReference(const DeepRequest& r, std::FILE* f, std::string& error) {
    const Identity want = identityOf(r);
    std::string line, value;
    auto damaged = [&](const char* what) {
        error = std::string("not a reference orbit of this program, or damaged (") + what + ")";
        return nullptr;
    };
    if (!readLine(f, line) || line != kMagic) return damaged("no reference header");
    if (!readLine(f, line)) return damaged("no parameter line");
    char mode[16] = "";
    long bits = 0;
    int maxIter = 0;
    if (std::sscanf(line.c_str(), "mode=%15s precision=%ld maxIter=%d", mode, &bits, &maxIter) != 3 || bits < 2 ||
        bits > MPFR_PREC_MAX || maxIter < 0)
        return damaged("parameter line");
    if (std::string(mode) != "julia" && std::string(mode) != "mandelbrot") return damaged("fractal");
    if (std::string(mode) != modeWord(want.mode)) {
        error = std::string("built for the ") + mode + " set, this view is of the " + modeWord(want.mode) + " set";
        return nullptr;
    }
    if (bits != want.bits) {
        error = "built at " + std::to_string(bits) + " bits of precision, this view needs " + std::to_string(want.bits);
        return nullptr;
    }
    if (maxIter != want.maxIter) {
        error = "built for an iteration limit of " + std::to_string(maxIter) + ", this view's is " +
                std::to_string(want.maxIter);
        return nullptr;
    }
    const char* keys[] = {"centerX", "centerY", "cRe", "cIm"};
    const BigFloat* wanted[] = {&want.cx, &want.cy, &want.kr, &want.ki};
    for (int i = 0; i < 4; ++i) {
        BigFloat v(0.0, bits);
        if (!readLine(f, line) || !valueOf(line, keys[i], value) || mpfr_set_str(v.get(), value.c_str(), 0, MPFR_RNDN) != 0)
            return damaged(keys[i]);
        // The Mandelbrot orbit starts at 0 whatever the constant.
        bool used = i < 2 || want.mode == Julia;
        if (used && !mpfr_equal_p(v.get(), wanted[i]->get())) {
            error = i < 2 ? "built at another centre than this view's" : "built for another Julia constant than this view's";
            return nullptr;
        }
    }
    long long counts[4] = {};
    if (!readLine(f, line) || std::sscanf(line.c_str(), "orbits=%lld %lld %lld %lld", &counts[0], &counts[1], &counts[2],
                                          &counts[3]) != 4)
        return damaged("orbit sizes");
    // An orbit holds Z_0 up to the limit at most; a Julia view has the critical point's too.
    const long long most = static_cast<long long>(want.maxIter) + 1;
    for (int i = 0; i < 4; ++i)
        if (counts[i] < 0 || counts[i] > most) return damaged("orbit sizes");
    if (counts[0] == 0 || (want.mode == Julia) != (counts[2] > 0)) return damaged("orbit sizes");
    try {
        auto ref = std::make_shared<DeepReference>();
        ref->mode = want.mode;
        ref->bits = bits;
        ref->maxIter = want.maxIter;
        Checksum sum;
        if (!readOrbit(ref->centre, counts[0], counts[1], f, sum) || !readOrbit(ref->zero, counts[2], counts[3], f, sum))
            return damaged("orbits");
        char text[40];
        std::snprintf(text, sizeof text, "%016" PRIx64, sum.h);
        if (!readLine(f, line) || !valueOf(line, "checksum", value) || value != text) return damaged("checksum");
        if (std::fgetc(f) != EOF) return damaged("bytes after the checksum");
        buildTables(*ref, frameScale(r), ref->tables);
        return ref;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the reference orbit";
        return nullptr;
    }
}
