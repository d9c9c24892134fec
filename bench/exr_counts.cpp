// The escape counts of a raw EXR written by the peer renderer (its "N" channel, biased by its
// "IterationsBias" header): pixels, how many reached the limit, and the mean count with those
// at the limit, so that the peer's frame can be held against Orbelin's summary line.
//   g++ -O2 -std=c++17 exr_counts.cpp $(pkg-config --cflags --libs OpenEXR) -o exr_counts
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: exr_counts FILE.exr LIMIT\n");
        return 2;
    }
    try {
        Imf::InputFile in(argv[1]);
        const Imf::Header& h = in.header();
        Imath::Box2i dw = h.dataWindow();
        long w = dw.max.x - dw.min.x + 1, ht = dw.max.y - dw.min.y + 1;
        if (!h.channels().findChannel("N")) {
            std::fprintf(stderr, "%s: no N channel\n", argv[1]);
            return 2;
        }
        long bias = 0;
        if (auto* b = h.findTypedAttribute<Imf::IntAttribute>("IterationsBias")) bias = b->value();
        long limit = std::atol(argv[2]);
        std::vector<uint32_t> n(static_cast<size_t>(w * ht));
        Imf::FrameBuffer fb;
        fb.insert("N", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(n.data() - dw.min.x - dw.min.y * w),
                                  sizeof(uint32_t), sizeof(uint32_t) * w));
        in.setFrameBuffer(fb);
        in.readPixels(dw.min.y, dw.max.y);
        long inside = 0;
        double sum = 0;
        for (uint32_t v : n) {
            long c = static_cast<long>(v) - bias;
            if (v == 0xFFFFFFFFu || c >= limit || c < 0) {
                ++inside;
                c = limit;
            }
            sum += static_cast<double>(c);
        }
        std::printf("pixels %ld at-limit %ld mean %.1f\n", w * ht, inside, sum / static_cast<double>(w * ht));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 2;
    }
    return 0;
}
