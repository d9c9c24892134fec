// Frame buffer to window and back: pixel conversion for any TrueColor visual, MIT-SHM or plain transfer.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/x11/x11_backend.h"
#include "render/worker_pool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Where an 8-bit channel goes in a pixel value of the visual.
struct ChannelMap {
    // For a 5-6-5 visual's red mask 0xF800 the shift is 11 and the width 5 bits.
    int shift = 0;
    int bits = 0;
    unsigned long mask = 0;
};

// A zero mask leaves shift and bits at 0, since counting its trailing zeros would give the full
// word width, an invalid shift. The set bits are taken to be contiguous.
ChannelMap channelOf(unsigned long mask) {
    ChannelMap c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    return c;
}

// Takes v in 0..255. Narrow channels drop low bits: 200 in 5 bits becomes 200 >> 3 = 25, and with
// shift 11 that is 0xC800. Wider ones gain zero bits, so 255 in 10 bits becomes 1020.
inline unsigned long packChannel(const ChannelMap& c, unsigned v) {
    unsigned long scaled = c.bits >= 8 ? static_cast<unsigned long>(v) << (c.bits - 8) : v >> (8 - c.bits);
    return (scaled << c.shift) & c.mask;
}

inline uint8_t unpackChannel(const ChannelMap& c, unsigned long pixel) {
    // Without this an empty channel would reach the division below with a divisor of 0.
    if (c.bits == 0) return 0;
    unsigned long v = (pixel & c.mask) >> c.shift;
    if (c.bits >= 8) return static_cast<uint8_t>(v >> (c.bits - 8));
    // Spread the few bits over 0..255 the way servers expand them.
    return static_cast<uint8_t>((v * 255 + ((1ul << c.bits) - 1) / 2) / ((1ul << c.bits) - 1));
}

bool hostIsLsbFirst() { return std::endian::native == std::endian::little; }

// Shared by countError and withErrorsTrapped, which resets it at the start, so trapped calls must
// not be nested.
int trappedErrors = 0;
// Replaces Xlib's default handler, which would end the process; returning lets the program go on.
int countError(Display*, XErrorEvent*) {
    ++trappedErrors;
    return 0;
}

struct ShmAttach {
    X11Image* img;
};

// A refusal by the server comes back later as an X error and not through the return value, so this
// is run by withErrorsTrapped.
void attachShm(void* arg) {
    X11Image* img = static_cast<ShmAttach*>(arg)->img;
    XShmAttach(x11.display, &img->shm);
}

// Fills img.image and usesShm only on success. Each failing path undoes what was done before it,
// so the caller can fall back to a plain image.
bool makeShmImage(X11Image& img, int w, int h) {
    XImage* im = XShmCreateImage(x11.display, x11.visual, x11.depth, ZPixmap, nullptr, &img.shm, w, h);
    if (!im) return false;
    // The size can be known only after the image exists, because Xlib chooses the padded row
    // length.
    img.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(im->bytes_per_line) * h, IPC_CREAT | 0600);
    if (img.shm.shmid < 0) {
        XDestroyImage(im);
        return false;
    }
    img.shm.shmaddr = im->data = static_cast<char*>(shmat(img.shm.shmid, nullptr, 0));
    // shmat signals failure with -1, not null. The segment is not yet marked for removal here, so
    // it has to be removed by hand.
    if (img.shm.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(img.shm.shmid, IPC_RMID, nullptr);
        im->data = nullptr;
        XDestroyImage(im);
        return false;
    }
    img.shm.readOnly = False;
    ShmAttach a{&img};
    // The trap waits for the server's answer, so the server has attached or refused before the
    // segment is marked for removal.
    bool attached = withErrorsTrapped(attachShm, &a);
    // Marked for removal at once: the segment goes away with the last detach, even after a crash.
    shmctl(img.shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(img.shm.shmaddr);
        // The pixels belonged to the segment and not to the heap, so the pointer is cleared before
        // the image is destroyed.
        im->data = nullptr;
        XDestroyImage(im);
        return false;
    }
    img.image = im;
    img.usesShm = true;
    return true;
}

bool makePlainImage(X11Image& img, int w, int h) {
    XImage* im = XCreateImage(x11.display, x11.visual, x11.depth, ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!im) return false;
    // Must come from malloc, because XDestroyImage releases the data with free. Rows are padded to
    // 32 bits: 5 pixels of 24 bits take 16 bytes, not 15.
    im->data = static_cast<char*>(std::malloc(static_cast<size_t>(im->bytes_per_line) * h));
    if (!im->data) {
        XDestroyImage(im);
        return false;
    }
    img.image = im;
    img.usesShm = false;
    return true;
}

// An image of the right size is reused with its old pixels. When both kinds fail, img.image stays
// null and a later call tries the plain one again.
bool ensureImage(X11Image& img, int w, int h) {
    if (img.image && img.image->width == w && img.image->height == h) return true;
    freeImage(img);
    if (img.shmAllowed && makeShmImage(img, w, h)) return true;
    // Once the server refused a segment, do not try again at every size change.
    img.shmAllowed = false;
    return makePlainImage(img, w, h);
}

// Blue, green, red bytes to 0x00RRGGBB, four bytes read per pixel; the last pixel of a row is
// read by bytes, as its fourth byte may lie past the end of the buffer.
void convertRowBgrx(uint32_t* dst, const uint8_t* src, int32_t left, int32_t right) {
    // For columns 0 to 3 exclusive, pixels 0 and 1 are read as words and pixel 2 by bytes. Bytes
    // 10 20 30 40 (hex) load as 0x40302010, and the mask removes the next pixel's blue to leave
    // 0x302010. An empty range writes nothing.
    int32_t x = left;
    for (; x + 1 < right; ++x) {
        uint32_t v;
        std::memcpy(&v, src + 3 * x, 4);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
        dst[x] = v & 0x00FFFFFFu;
    }
    if (x < right) {
        const uint8_t* p = src + 3 * x;
        dst[x] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    }
}

}  // namespace

void convertFrame(XImage* im, const FrameBuffer& fb, const PaintRect& r) {
    // Some images carry no masks of their own; the visual's then apply.
    const ChannelMap red = channelOf(im->red_mask ? im->red_mask : x11.visual->red_mask);
    const ChannelMap green = channelOf(im->green_mask ? im->green_mask : x11.visual->green_mask);
    const ChannelMap blue = channelOf(im->blue_mask ? im->blue_mask : x11.visual->blue_mask);
    const bool direct32 = im->bits_per_pixel == 32;
    // Direct 32-bit writes use the host's byte order, so they need a swap when the image's order
    // differs.
    const bool swap = (im->byte_order == LSBFirst) != hostIsLsbFirst();
    // The usual visual: the frame's bytes already sit where the pixel wants them.
    const bool bgrx = direct32 && !swap && red.mask == 0xFF0000 && green.mask == 0xFF00 && blue.mask == 0xFF;
    // Rows can be converted in parallel because each writes only its own line of the image.
    parallelRows(r.top, r.bottom, [&](int32_t y, int32_t) -> uint64_t {
        const uint8_t* src = frameRow(fb, y);
        if (bgrx) {
            convertRowBgrx(reinterpret_cast<uint32_t*>(im->data + static_cast<size_t>(y) * im->bytes_per_line), src,
                           r.left, r.right);
        } else if (direct32) {
            uint32_t* dst = reinterpret_cast<uint32_t*>(im->data + static_cast<size_t>(y) * im->bytes_per_line);
            for (int32_t x = r.left; x < r.right; ++x) {
                const uint8_t* p = src + 3 * x;
                uint32_t v = static_cast<uint32_t>(packChannel(red, p[2]) | packChannel(green, p[1]) |
                                                   packChannel(blue, p[0]));
                dst[x] = swap ? __builtin_bswap32(v) : v;
            }
        } else {
            // Other pixel sizes, such as 16 bits, go through XPutPixel, which handles size and
            // byte order itself but costs a call per pixel.
            for (int32_t x = r.left; x < r.right; ++x) {
                const uint8_t* p = src + 3 * x;
                XPutPixel(im, x, y, packChannel(red, p[2]) | packChannel(green, p[1]) | packChannel(blue, p[0]));
            }
        }
        return 0;
    });
}

bool withErrorsTrapped(void (*f)(void*), void* arg) {
    // Delivers errors of earlier requests to the old handler first, so they are not blamed on f.
    XSync(x11.display, False);
    trappedErrors = 0;
    XErrorHandler old = XSetErrorHandler(countError);
    f(arg);
    // Errors arrive asynchronously; this waits for those of f while countError is still installed.
    XSync(x11.display, False);
    XSetErrorHandler(old);
    return trappedErrors == 0;
}

// Does nothing when there is no image, so it may be called repeatedly. shmAllowed is kept for the
// next image.
void freeImage(X11Image& img) {
    if (!img.image) return;
    if (img.usesShm) {
        XShmDetach(x11.display, &img.shm);
        // The server must have processed the detach before the memory is unmapped on this side.
        XSync(x11.display, False);
        shmdt(img.shm.shmaddr);
        img.image->data = nullptr;
    }
    XDestroyImage(img.image);
    img.image = nullptr;
    img.usesShm = false;
}

void putFrame(X11Image& img, Drawable target, GC gc, const FrameBuffer& fb, const PaintRect& rect, Region clip) {
    if (!fb.pixels || fb.width <= 0 || fb.height <= 0) return;
    if (!ensureImage(img, fb.width, fb.height)) return;
    // Clipped to the buffer, as convertFrame does no checking: columns -10 to 50 in a buffer 40
    // wide become 0 to 40.
    PaintRect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, fb.width),
                std::min(rect.bottom, fb.height)};
    if (r.left >= r.right || r.top >= r.bottom) return;
    convertFrame(img.image, fb, r);
    if (clip) XSetRegion(x11.display, gc, clip);
    unsigned w = static_cast<unsigned>(r.right - r.left), h = static_cast<unsigned>(r.bottom - r.top);
    if (img.usesShm) {
        // The image has the buffer's full size, so source and target offsets are the same. The
        // final False asks for no completion event.
        XShmPutImage(x11.display, target, gc, img.image, r.left, r.top, r.left, r.top, w, h, False);
        // The segment is rewritten by the next paint: wait until the server has read it.
        XSync(x11.display, False);
    } else {
        // XPutImage has taken its copy of the pixels on return, so a flush is enough and the image
        // may be rewritten at once.
        XPutImage(x11.display, target, gc, img.image, r.left, r.top, r.left, r.top, w, h);
        XFlush(x11.display);
    }
    // The GC outlives this call, so the clip is removed again for its next user.
    if (clip) XSetClipMask(x11.display, gc, 0);
}

namespace {

struct ReadBack {
    int32_t w, h;
    XImage* image;
};

// XGetImage raises BadMatch when the window is not viewable or the area reaches off the screen, so
// it runs with errors trapped.
void getWindowImage(void* arg) {
    ReadBack* rb = static_cast<ReadBack*>(arg);
    rb->image = XGetImage(x11.display, x11.window, 0, 0, static_cast<unsigned>(rb->w), static_cast<unsigned>(rb->h),
                          AllPlanes, ZPixmap);
}

}  // namespace

// Copies the window's top left part into the buffer as blue, green, red bytes. On false the buffer
// is unchanged; on true only the clamped area has been written.
bool platformReadWindow(FrameBuffer& fb, int32_t w, int32_t h) {
    if (!fb.pixels || w <= 0 || h <= 0) return false;
    // Never past the buffer's end, whatever the caller asks for.
    w = std::min(w, fb.width);
    h = std::min(h, fb.height);
    ReadBack rb{w, h, nullptr};
    bool ok = withErrorsTrapped(getWindowImage, &rb);
    if (!ok || !rb.image) {
        if (rb.image) XDestroyImage(rb.image);
        return false;
    }
    XImage* im = rb.image;
    const ChannelMap red = channelOf(im->red_mask ? im->red_mask : x11.visual->red_mask);
    const ChannelMap green = channelOf(im->green_mask ? im->green_mask : x11.visual->green_mask);
    const ChannelMap blue = channelOf(im->blue_mask ? im->blue_mask : x11.visual->blue_mask);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = frameRow(fb, y);
        for (int32_t x = 0; x < w; ++x) {
            // XGetPixel already allows for pixel size and byte order, so no swap is needed as in
            // convertFrame.
            unsigned long v = XGetPixel(im, x, y);
            dst[3 * x] = unpackChannel(blue, v);
            dst[3 * x + 1] = unpackChannel(green, v);
            dst[3 * x + 2] = unpackChannel(red, v);
        }
    }
    XDestroyImage(im);
    return true;
}
