// An independent, deliberately simple renderer of the three starting views, written from the
// formulas alone and sharing no code with the program: its PPM must equal orbelin-render's.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The 32 colours, as 0xRRGGBB, bound 31 segments. The last equals the first, so the ring closes
// without a jump.
const unsigned kRing[32] = {
    0xFF0000, 0x7F0000, 0xFF4500, 0xFF8C00, 0xFFA500, 0xFFD700, 0xFFFF00, 0xADFF2F,
    0x32CD32, 0x00FF7F, 0x00FFFF, 0x1E90FF, 0x0000FF, 0x8A2BE2, 0x9400D3, 0xFF00FF,
    0x7F0000, 0x7F2200, 0x7F4600, 0x7F5200, 0x7F6B00, 0x7F7F00, 0x567F17, 0x196619,
    0x007F3F, 0x007F7F, 0x0C487F, 0x00007F, 0x451571, 0x4A0069, 0x7F007F, 0xFF0000,
};

// Blends two neighbouring colours channel by channel. For t = 0.5, p is 15.5, so entries 15 and 16
// mix half and half: 0xFF00FF and 0x7F0000 give 0xC00080. A negative or NaN t fails the first test
// and yields entry 0.
unsigned ring(double t) {
    int i = 0;
    double f = 0;
    if (t >= 0) {
        double p = (t < 1 ? t : 1) * 31;
        i = (int)p;
        f = p - i;
        // Reached when t is 1 or more, where the blend below would read kRing[32], past the end.
        if (i == 31) return 0xFF0000;
    }
    unsigned r = 0;
    for (int sh = 16; sh >= 0; sh -= 8) {
        int a = (kRing[i] >> sh) & 255, b = (kRing[i + 1] >> sh) & 255;
        r |= (unsigned)(a + (int)std::fma(f, (double)(b - a), 0.5)) << sh;
    }
    return r;
}

unsigned shade(int n, double r2, int limit, double hue) {
    if (n == limit) return 0;
    // With r2 = 16 the logarithm term is 1, so n = 3 and limit = 256 make e = -3/256. An r2 below
    // 1, which the Newton loop can end on, makes the outer logarithm NaN, and ring() then returns
    // its first colour.
    double e = std::fma(std::log(std::log(r2) * 0.7213475204444817), 1.4426950408889634, -(double)(n + 1)) / limit;
    double u = std::fmod(std::fma(hue, 0.002777777777777778, 1.0 - std::exp(e)), 1.0);
    // fmod keeps the sign of its argument, so a negative remainder has to be moved up by one turn.
    return ring(u < 0 ? u + 1 : u);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: reference_render julia|mandelbrot|newton W H\n");
        return 2;
    }
    const char* mode = argv[1];
    int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    double zoom, cx, hue;
    int limit;
    if (!std::strcmp(mode, "julia")) zoom = 0.22, cx = 0, hue = 310, limit = 512;
    else if (!std::strcmp(mode, "mandelbrot")) zoom = 0.165, cx = -0.5, hue = 324, limit = 256;
    else zoom = 2e-08, cx = 0, hue = 246, limit = 54;
    // Both axes use this scale, taken from the width, so the view is 1 / zoom wide at any size and
    // pixels stay square.
    double scale = 1.0 / (w * zoom);
    std::vector<unsigned char> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double re = std::fma(scale, x - w * 0.5, cx);
            double im = std::fma(scale, y - h * 0.5, 0.0);
            int n = 0;
            double r2;
            if (mode[0] == 'n') {
                double a = re, b = im;
                for (; n < limit; ++n) {
                    double aa = a * a, bb = b * b;
                    double pr = a * aa - 3 * a * bb, pi = 3 * aa * b - b * bb;
                    double dr = 3 * (aa - bb), di = 6 * a * b;
                    double den = di * di + 9 * ((aa - bb) * (aa - bb));
                    // Catches a zero or NaN denominator before the division; at the origin the
                    // loop ends here with n = 0.
                    if (!(den < 0 || den > 0)) break;
                    double inv = 1 / den;
                    double na = a - inv * (dr * (pr - 1) + di * pi);
                    double nb = b - inv * (dr * pi - di * (pr - 1));
                    double step = std::sqrt((na - a) * (na - a) + (nb - b) * (nb - b));
                    a = na;
                    b = nb;
                    // a and b already hold the new point, so r2 is taken from it, while n does not
                    // count this last step. The negated test also stops on a NaN step.
                    if (!(step >= 0.01)) break;
                }
                r2 = a * a + b * b;
            } else {
                bool julia = mode[0] == 'j';
                double zr = julia ? re : 0, zi = julia ? im : 0;
                double kr = julia ? -0.8 : re, ki = julia ? 0.15912 : im;
                r2 = zr * zr + zi * zi;
                // A Julia point that starts with r2 >= 4 is shaded with n = 0, without a step.
                if (!(julia && r2 >= 4)) {
                    while (n < limit) {
                        double t = (zr * zr - zi * zi) + kr;
                        // zi needs the old zr, so the new one waits in t.
                        zi = (zr + zr) * zi + ki;
                        zr = t;
                        ++n;
                        r2 = zr * zr + zi * zi;
                        if (r2 >= 4) break;
                    }
                }
            }
            unsigned c = shade(n, r2, limit, hue);
            out.push_back((unsigned char)(c >> 16));
            out.push_back((unsigned char)(c >> 8));
            out.push_back((unsigned char)c);
        }
    std::printf("P6\n%d %d\n255\n", w, h);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
