// What it costs to put one frame on an X11 window: converting the 24-bit frame buffer to the
// server's 32-bit pixels, and the transfer with XPutImage and with XShmPutImage (MIT-SHM), each
// waited for with XSync. Runs on $DISPLAY (bench/run.sh starts a private Xvfb).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "app/fractal_params.h"
#include "render/frame_buffer.h"
#include "render/paint.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Blue, green, red bytes to 32-bit pixels 0x00RRGGBB, row by row.
void convertFrame(const FrameBuffer& fb, uint8_t* dst, int dstStride) {
    for (int32_t y = 0; y < fb.height; ++y) {
        const uint8_t* s = frameRow(fb, y);
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
        for (int32_t x = 0; x < fb.width; ++x) d[x] = s[3 * x] | s[3 * x + 1] << 8 | s[3 * x + 2] << 16;
    }
}

struct Stats {
    std::vector<double> ms;
    void add(double seconds) { ms.push_back(seconds * 1e3); }
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double m : ms) sum += m;
        std::printf("%-34s mean %7.3f ms  median %7.3f ms  min %7.3f ms  (%zu frames)\n", what, sum / ms.size(),
                    ms[ms.size() / 2], ms.front(), ms.size());
    }
};

bool gShmFailed = false;
int onShmError(Display*, XErrorEvent*) {
    gShmFailed = true;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = 1920, height = 1080;
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "present_bench: cannot open the display\n");
        return 2;
    }
    int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    if (depth != 24 && depth != 32) {
        std::fprintf(stderr, "present_bench: needs a 24-bit TrueColor screen, found depth %d\n", depth);
        return 2;
    }
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0, 0, 0);
    XMapWindow(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XSync(dpy, False);

    FrameBuffer fb;
    double seconds = 0;
    if (!paintFrameContent(fb, width, height, PaintRect{0, 0, width, height}, kJuliaStart, Julia, 0, 0, wallSeconds(),
                           seconds)) {
        std::fprintf(stderr, "present_bench: cannot allocate the frame\n");
        return 2;
    }
    std::printf("1920x1080 frame onto an X11 window (%s)\n", DisplayString(dpy));

    // Plain transfer: convert into a client-side image, send it through the socket.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    XImage* img = XCreateImage(dpy, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height,
                               32, width * 4);
    Stats convert, put, convertPut;
    for (int i = 0; i < frames; ++i) {
        double t0 = now();
        convertFrame(fb, pixels.data(), img->bytes_per_line);
        double t1 = now();
        XPutImage(dpy, win, gc, img, 0, 0, 0, 0, width, height);
        XSync(dpy, False);
        double t2 = now();
        convert.add(t1 - t0);
        put.add(t2 - t1);
        convertPut.add(t2 - t0);
    }
    img->data = nullptr;  // the vector owns the pixels
    XDestroyImage(img);
    convert.print("conversion 24 -> 32 bit");
    put.print("XPutImage + XSync");
    convertPut.print("conversion + XPutImage");

    // MIT-SHM: convert straight into a shared segment the server reads.
    if (!XShmQueryExtension(dpy)) {
        std::printf("MIT-SHM: not offered by this server\n");
    } else {
        XShmSegmentInfo shm{};
        XImage* simg = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &shm, width, height);
        shm.shmid = simg ? shmget(IPC_PRIVATE, static_cast<size_t>(simg->bytes_per_line) * height, IPC_CREAT | 0600) : -1;
        bool ok = shm.shmid >= 0;
        if (ok) {
            void* addr = shmat(shm.shmid, nullptr, 0);
            ok = addr != reinterpret_cast<void*>(-1);
            shm.shmaddr = simg->data = ok ? static_cast<char*>(addr) : nullptr;
            shm.readOnly = False;
        }
        if (!ok && shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
        if (ok) {
            XErrorHandler old = XSetErrorHandler(onShmError);
            XShmAttach(dpy, &shm);
            XSync(dpy, False);
            XSetErrorHandler(old);
            shmctl(shm.shmid, IPC_RMID, nullptr);
            ok = !gShmFailed;
        }
        if (!ok) {
            std::printf("MIT-SHM: could not attach a segment\n");
        } else {
            Stats shmPut, convertShm;
            for (int i = 0; i < frames; ++i) {
                double t0 = now();
                convertFrame(fb, reinterpret_cast<uint8_t*>(simg->data), simg->bytes_per_line);
                double t1 = now();
                XShmPutImage(dpy, win, gc, simg, 0, 0, 0, 0, width, height, False);
                XSync(dpy, False);
                double t2 = now();
                shmPut.add(t2 - t1);
                convertShm.add(t2 - t0);
            }
            shmPut.print("XShmPutImage + XSync");
            convertShm.print("conversion + XShmPutImage");
            XShmDetach(dpy, &shm);
            XSync(dpy, False);
        }
        if (shm.shmaddr) shmdt(shm.shmaddr);
        if (simg) {
            simg->data = nullptr;
            XDestroyImage(simg);
        }
    }
    freeFrameBuffer(fb);
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}
