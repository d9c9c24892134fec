// What it costs to put one frame on an X11 window, through the program's own present code: the
// conversion of the 24-bit frame buffer to the server's pixels (beside a plain one-thread loop),
// and the whole present with MIT-SHM and with plain XPutImage, each waited for with XSync.
// Runs on $DISPLAY (bench/run.sh starts a private Xvfb).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <omp.h>

#include "view/view.h"
#include "platform/x11/x11_backend.h"
#include "render/frame_buffer.h"
#include "render/paint.h"

// The backend's one session; here only the connection, visual and window are set.
X11Session x11;

namespace {

// Seconds on a clock that is never set back, so a change of the system time cannot distort a
// measurement; only differences between two calls mean anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The straightforward conversion, for comparison: one thread, one pixel at a time.
void convertPlain(const FrameBuffer& fb, uint8_t* dst, int dstStride) {
    for (int32_t y = 0; y < fb.height; ++y) {
        const uint8_t* s = frameRow(fb, y);
        // dstStride counts bytes and may include padding, so the row offset is added before the
        // cast to 32-bit pixels.
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
        // The first byte lands in the lowest bits and the top byte stays 0: bytes 11 22 33 (hex)
        // become 0x00332211.
        for (int32_t x = 0; x < fb.width; ++x) d[x] = s[3 * x] | s[3 * x + 1] << 8 | s[3 * x + 2] << 16;
    }
}

// Frame times in milliseconds. median() and print() sort them in place, so the order of the frames
// is lost, and both need at least one sample.
struct Stats {
    std::vector<double> ms;
    void add(double seconds) { ms.push_back(seconds * 1e3); }
    double median() {
        std::sort(ms.begin(), ms.end());
        // With an even count this is the upper of the two middle values: of 60 samples, the 31st
        // smallest.
        return ms[ms.size() / 2];
    }
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double m : ms) sum += m;
        std::printf("%-40s mean %7.3f ms  median %7.3f ms  min %7.3f ms  (%zu frames)\n", what, sum / ms.size(),
                    ms[ms.size() / 2], ms.front(), ms.size());
    }
};

// The clock stops as soon as f returns, so f itself has to wait for any work it hands to the
// server.
template <class F>
Stats timeFrames(int frames, F f) {
    Stats s;
    for (int i = 0; i < frames; ++i) {
        double t0 = now();
        f();
        s.add(now() - t0);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = 1920, height = 1080;
    // At least one frame, since the statistics index into the samples and divide by their count.
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    x11.display = XOpenDisplay(nullptr);
    if (!x11.display) {
        std::fprintf(stderr, "present_bench: cannot open the display\n");
        return 2;
    }
    Display* dpy = x11.display;
    x11.screen = DefaultScreen(dpy);
    x11.visual = DefaultVisual(dpy, x11.screen);
    x11.depth = DefaultDepth(dpy, x11.screen);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, x11.screen), 0, 0, width, height, 0, 0, 0);
    x11.window = win;
    XMapWindow(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    // Waits until the server has handled the window's creation and mapping, which would otherwise
    // fall into the first present.
    XSync(dpy, False);

    FrameBuffer fb;
    double seconds = 0;
    const PaintRect whole{0, 0, width, height};
    // The picture is painted once and the same pixels are shown in every timed frame, so no figure
    // includes rendering.
    if (!paintFrameContent(fb, ViewRecord{Julia, kJuliaStart, 0, width, height}, whole, 0, wallSeconds(), seconds)) {
        std::fprintf(stderr, "present_bench: cannot allocate the frame\n");
        return 2;
    }
    // Read before the thread count is set to 1 below; after that the call would return 1.
    const int threads = omp_get_max_threads();
    std::printf("1920x1080 frame onto an X11 window (%s, depth %d), %d threads for \"all\"\n", DisplayString(dpy),
                x11.depth, threads);

    X11Image plainImage;  // shmAllowed false: client-side image through the socket
    X11Image shmImage;
    // The extension being there does not mean a segment can be attached, as on a remote display;
    // usesShm, looked at after the first present, decides whether the timing is done.
    shmImage.shmAllowed = XShmQueryExtension(dpy);
    // One untimed present through each image before any timing: the conversions below write into
    // plainImage.image, which must exist by then, and first-time setup stays out of the samples.
    putFrame(plainImage, win, gc, fb, whole, nullptr);
    putFrame(shmImage, win, gc, fb, whole, nullptr);
    XSync(dpy, False);
    if (!plainImage.image) {
        std::fprintf(stderr, "present_bench: cannot make an image\n");
        return 2;
    }

    Stats plainLoop{};
    // convertPlain writes 32-bit words, so it fits only this pixel size. For another one plainLoop
    // stays empty and the comparison line is left out.
    if (plainImage.image->bits_per_pixel == 32) {
        plainLoop = timeFrames(frames, [&] {
            convertPlain(fb, reinterpret_cast<uint8_t*>(plainImage.image->data), plainImage.image->bytes_per_line);
        });
        plainLoop.print("conversion, plain loop, 1 thread");
    }
    // The same conversion is timed twice, first held to one thread; the full count is put back
    // afterwards because the presents below convert too.
    omp_set_num_threads(1);
    Stats conv1 = timeFrames(frames, [&] { convertFrame(plainImage.image, fb, whole); });
    conv1.print("conversion, program, 1 thread");
    omp_set_num_threads(threads);
    Stats convN = timeFrames(frames, [&] { convertFrame(plainImage.image, fb, whole); });
    convN.print("conversion, program, all threads");
    if (!plainLoop.ms.empty())
        std::printf("%-40s %.1fx on 1 thread, %.1fx on all\n", "  program over plain loop",
                    plainLoop.median() / conv1.median(), plainLoop.median() / convN.median());

    // XPutImage only queues a request; without the XSync the time would leave out the server's
    // share of the work.
    Stats plainPut = timeFrames(frames, [&] {
        putFrame(plainImage, win, gc, fb, whole, nullptr);
        XSync(dpy, False);
    });
    plainPut.print("present with XPutImage (incl. conversion)");
    if (shmImage.usesShm) {
        Stats shmPut = timeFrames(frames, [&] { putFrame(shmImage, win, gc, fb, whole, nullptr); });
        shmPut.print("present with MIT-SHM (incl. conversion)");
    } else {
        std::printf("MIT-SHM: not offered by this server, or no segment could be attached\n");
    }

    // The images, the GC and the window go while the connection is still open; closing the display
    // comes last.
    freeImage(shmImage);
    freeImage(plainImage);
    freeFrameBuffer(fb);
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}
