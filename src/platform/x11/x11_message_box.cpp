// The modal message box: a small transient window drawn with the explorer's own font.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/handlers.h"
#include "overlay/draw.h"
#include "overlay/font8x8.h"
#include "platform/x11/x11_backend.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace {

constexpr uint32_t kFaceColour = 0xE0E0E0;
constexpr uint32_t kTitleColour = 0x2A4F8F;
constexpr uint32_t kTitleTextColour = 0xFFFFFF;
constexpr uint32_t kTextColour = 0x000000;
constexpr uint32_t kButtonColour = 0xC8C8C8;
constexpr uint32_t kEdgeColour = 0x404040;
constexpr uint32_t kErrorColour = 0xC82828;
constexpr int32_t kTitleHeight = 20;
constexpr int32_t kMargin = 16;
constexpr int32_t kIconSide = 24;
constexpr int32_t kButtonWidth = 64;
constexpr int32_t kButtonHeight = 22;

// Pixels measured from the box's top left corner. drawBox paints from these numbers and onButton
// tests clicks against them, so the button seen is the button hit.
struct BoxLayout {
    int32_t width, height;
    int32_t textX, textY;
    int32_t buttonX, buttonY;
};

// Lines of 8 pixels and a gap of 4, as a message box breaks its text at each newline.
constexpr int32_t kLineStep = 12;

// The text's lines, each longer one broken at its last space within maxChars (a longer word is
// cut there), so the box fits the screen.
std::vector<std::string> textLines(const char* text, size_t maxChars) {
    // Starting with one empty line keeps lines.back() valid from the first character; an empty
    // text gives one empty line, so the result is never empty.
    std::vector<std::string> lines(1);
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            lines.emplace_back();
            continue;
        }
        std::string& line = lines.back();
        if (line.size() < maxChars) {
            line += *c;
            continue;
        }
        // A space that meets a full line becomes the break itself and is dropped, so the next line
        // does not start with it.
        if (*c == ' ') {
            lines.emplace_back();
            continue;
        }
        // With maxChars 8, "ab cdefghi" fills a line with "ab cdefg"; at the h that line is cut
        // back to "ab" and the next starts as "cdefgh". The tail is copied and the line trimmed
        // before push_back, which may move the strings and leave the reference dangling.
        size_t space = line.rfind(' ');
        std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (space != std::string::npos) line.erase(space);
        lines.push_back(rest + *c);
    }
    return lines;
}

// 16 for a plain box, 16 + 24 + 12 = 52 beside the error icon. lineLimit and layoutFor both take
// it from here, so the wrapping agrees with the placing.
int32_t textLeft(MessageIcon icon) { return kMargin + (icon == MessageIcon::Error ? kIconSide + 12 : 0); }

// The most characters a line may have: the box stays within the main window (or the screen)
// less a margin on each side.
size_t lineLimit(MessageIcon icon) {
    int32_t room = DisplayWidth(x11.display, x11.screen);
    if (x11.window && x11.windowWidth > 0) room = std::min(room, static_cast<int32_t>(x11.windowWidth));
    // A plain box over an 800 pixel window has 800 - 32 - 16 - 16 = 736 pixels for text, 92
    // characters. The floor of 8 is applied before the cast, as a negative room would turn into a
    // huge size_t.
    int32_t textRoom = room - 2 * kMargin - textLeft(icon) - kMargin;
    return static_cast<size_t>(std::max(textRoom / 8, 8));
}

BoxLayout layoutFor(const std::vector<std::string>& lines, const char* caption, MessageIcon icon) {
    BoxLayout l{};
    size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    int32_t textWidth = 8 * static_cast<int32_t>(longest);
    // The gap after the last line is not counted: three lines take 36 - 4 = 32 pixels.
    int32_t textHeight = kLineStep * static_cast<int32_t>(lines.size()) - (kLineStep - 8);
    int32_t captionWidth = 8 * static_cast<int32_t>(std::strlen(caption));
    l.textX = textLeft(icon);
    // One line sits level with the middle of the icon's place, as before; more grow downwards.
    l.textY = kTitleHeight + kMargin + (kIconSide - 8) / 2;
    // Text starts 8 pixels below the icon's top, so those count too. One line needs 16 and the
    // icon's 24 wins, for a box 110 high; two lines need 8 + 20 = 28.
    int32_t body = std::max(kIconSide, (kIconSide - 8) / 2 + textHeight);
    l.width = std::max({l.textX + textWidth + kMargin, captionWidth + 2 * kMargin, 160});
    l.height = kTitleHeight + kMargin + body + kMargin + kButtonHeight + 12;
    l.buttonX = (l.width - kButtonWidth) / 2;
    l.buttonY = l.height - 12 - kButtonHeight;
    return l;
}

// x1 and y1 are exclusive, and the area is clipped to the buffer, so a rectangle partly or wholly
// outside is harmless.
void fillRect(FrameBuffer& fb, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    for (int32_t y = std::max(y0, 0); y < std::min(y1, fb.height); ++y)
        for (int32_t x = std::max(x0, 0); x < std::min(x1, fb.width); ++x) putPixel(frameRow(fb, y) + 3 * x, colour);
}

// Takes the same exclusive corners as fillRect, so the far sides run at x1 - 1 and y1 - 1, on the
// filled area's own edge.
void outline(FrameBuffer& fb, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    drawLine(fb.pixels, x0, y0, x1 - 1, y0, colour, fb.width, fb.height, fb.stride);
    drawLine(fb.pixels, x0, y1 - 1, x1 - 1, y1 - 1, colour, fb.width, fb.height, fb.stride);
    drawLine(fb.pixels, x0, y0, x0, y1 - 1, colour, fb.width, fb.height, fb.stride);
    drawLine(fb.pixels, x1 - 1, y0, x1 - 1, y1 - 1, colour, fb.width, fb.height, fb.stride);
}

// A red disc with a white cross, the usual sign of an error.
void drawErrorIcon(FrameBuffer& fb, int32_t left, int32_t top) {
    // Nothing is clipped here: the icon must lie inside the buffer, which layoutFor's least width
    // and body height ensure.
    const int32_t r = kIconSide / 2;
    for (int32_t y = 0; y < kIconSide; ++y)
        for (int32_t x = 0; x < kIconSide; ++x) {
            // Offsets are doubled because the centre falls between pixels 11 and 12. They run over
            // odd numbers from -23 to 23 and are held against 4 * 12 * 12 = 576: the corner gives
            // 1058 and stays out, the middle of the left edge gives 530 and is in.
            int32_t dx = 2 * x + 1 - kIconSide, dy = 2 * y + 1 - kIconSide;
            if (dx * dx + dy * dy <= 4 * r * r) putPixel(frameRow(fb, top + y) + 3 * (left + x), kErrorColour);
        }
    for (int32_t d = 0; d < 2; ++d) {
        drawLine(fb.pixels, left + 7 + d, top + 7, left + 16 + d, top + 16, 0xFFFFFF, fb.width, fb.height, fb.stride);
        drawLine(fb.pixels, left + 16 + d, top + 7, left + 7 + d, top + 16, 0xFFFFFF, fb.width, fb.height, fb.stride);
    }
}

// Later parts cover earlier ones, so the face goes first and the outer edge last, over the title
// bar.
void drawBox(FrameBuffer& fb, const BoxLayout& l, const std::vector<std::string>& lines, const char* caption,
             MessageIcon icon) {
    fillRect(fb, 0, 0, l.width, l.height, kFaceColour);
    fillRect(fb, 0, 0, l.width, kTitleHeight, kTitleColour);
    drawText(fb.pixels, kFont8x8, caption, 8, (kTitleHeight - 8) / 2, kTitleTextColour, fb.width, fb.height,
             fb.stride);
    if (icon == MessageIcon::Error) drawErrorIcon(fb, kMargin, kTitleHeight + kMargin);
    for (size_t i = 0; i < lines.size(); ++i)
        drawText(fb.pixels, kFont8x8, lines[i].c_str(), l.textX, l.textY + kLineStep * static_cast<int32_t>(i),
                 kTextColour, fb.width, fb.height, fb.stride);
    fillRect(fb, l.buttonX, l.buttonY, l.buttonX + kButtonWidth, l.buttonY + kButtonHeight, kButtonColour);
    outline(fb, l.buttonX, l.buttonY, l.buttonX + kButtonWidth, l.buttonY + kButtonHeight, kEdgeColour);
    drawText(fb.pixels, kFont8x8, "OK", l.buttonX + (kButtonWidth - 16) / 2, l.buttonY + (kButtonHeight - 8) / 2,
             kTextColour, fb.width, fb.height, fb.stride);
    outline(fb, 0, 0, l.width, l.height, kEdgeColour);
}

bool onButton(const BoxLayout& l, int x, int y) {
    return x >= l.buttonX && x < l.buttonX + kButtonWidth && y >= l.buttonY && y < l.buttonY + kButtonHeight;
}

// Returns the box unmapped, with its hints already set, since window managers read them when a
// window is mapped.
Window createBoxWindow(const BoxLayout& l, const char* caption) {
    Display* d = x11.display;
    Window root = RootWindow(d, x11.screen);
    int x = 0, y = 0;
    if (x11.window) {
        XWindowAttributes a;
        XGetWindowAttributes(d, x11.window, &a);
        x = a.x + (a.width - l.width) / 2;
        y = a.y + (a.height - l.height) / 2;
    } else {
        x = (DisplayWidth(d, x11.screen) - l.width) / 2;
        y = (DisplayHeight(d, x11.screen) - l.height) / 2;
    }
    XSetWindowAttributes attrs{};
    // No background, so the server does not clear the box before an exposure is painted. The
    // border pixel and colormap must be given because the chosen visual may differ from the
    // root's, and inheriting them would then fail with BadMatch.
    attrs.background_pixmap = 0;
    attrs.border_pixel = 0;
    attrs.colormap = x11.colormap;
    attrs.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    Window box = XCreateWindow(d, root, x, y, static_cast<unsigned>(l.width), static_cast<unsigned>(l.height), 0,
                               x11.depth, InputOutput, x11.visual, CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask,
                               &attrs);
    XStoreName(d, box, caption);
    XClassHint classHint;
    classHint.res_name = const_cast<char*>("orbelin");
    classHint.res_class = const_cast<char*>("OrbelinMessageBox");
    XSetClassHint(d, box, &classHint);
    if (x11.window) XSetTransientForHint(d, box, x11.window);
    // Xlib takes format 32 data as an array of longs, which is what an Atom is, even where a long
    // has 64 bits.
    Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(d, box, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dialog), 1);
    Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
    XChangeProperty(d, box, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&modal), 1);
    XSizeHints size{};
    size.flags = PPosition | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    // Equal limits fix the size, as the picture is drawn once for this layout.
    size.min_width = size.max_width = l.width;
    size.min_height = size.max_height = l.height;
    XSetWMNormalHints(d, box, &size);
    XSetWMProtocols(d, box, &x11.wmDeleteWindow, 1);
    return box;
}

// Shaped for withErrorsTrapped: the server refuses focus to a window that is gone or not viewable,
// and that error must not end the program.
void setFocus(void* arg) { XSetInputFocus(x11.display, *static_cast<Window*>(arg), RevertToParent, CurrentTime); }

}  // namespace

// Blocks in its own event loop until the box is dismissed. The picture is drawn once into a
// private buffer, and exposures only copy it out again.
void runMessageBox(const char* text, const char* caption, MessageIcon icon) {
    Display* d = x11.display;
    const std::vector<std::string> lines = textLines(text, lineLimit(icon));
    BoxLayout l = layoutFor(lines, caption, icon);
    FrameBuffer fb;
    // Done before any X resource exists, so giving up here leaves nothing to release.
    if (!sizeFrameBuffer(fb, l.width, l.height)) return;
    drawBox(fb, l, lines, caption, icon);

    Window previousFocus = 0;
    int previousRevert = 0;
    XGetInputFocus(d, &previousFocus, &previousRevert);
    Window box = createBoxWindow(l, caption);
    GC gc = XCreateGC(d, box, 0, nullptr);
    X11Image image;
    XMapRaised(d, box);

    bool open = true;
    bool pressedOnButton = false;
    PaintRect all{0, 0, l.width, l.height};
    // After a failed allocation there is no frame to repaint, and another try would only
    // open a second box over this one.
    const bool repaintMain = icon != MessageIcon::Error;
    while (open) {
        // The main window keeps repainting under and around the box.
        if (repaintMain && paintPending() && XPending(d) == 0) {
            // Reached only with an empty event queue, so input goes first and a burst of exposures
            // ends in one frame.
            renderFrame();
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        // What makes the box modal: of the other windows' events only exposures, size or screen
        // changes and close requests have an effect; keys and clicks are dropped.
        if (ev.xany.window != box) {
            if (ev.type == Expose && ev.xexpose.window == x11.window) addExposure(ev.xexpose);
            handleResizeEvent(ev);
            if (ev.type == ClientMessage && ev.xclient.window == x11.window &&
                static_cast<Atom>(ev.xclient.data.l[0]) == x11.wmDeleteWindow)
                x11.closeDeferred = true;
            continue;
        }
        switch (ev.type) {
        case MapNotify: withErrorsTrapped(setFocus, &box); break;
        case Expose:
            // A count above zero announces more exposures, so the box is copied once, at the last.
            if (ev.xexpose.count == 0) putFrame(image, box, gc, fb, all, nullptr);
            break;
        case KeyPress: {
            // Index 0 is the unshifted keysym, so held modifiers make no difference.
            KeySym sym = XLookupKeysym(&ev.xkey, 0);
            if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space || sym == XK_Escape) open = false;
            break;
        }
        case ButtonPress:
            if (ev.xbutton.button == Button1) pressedOnButton = onButton(l, ev.xbutton.x, ev.xbutton.y);
            break;
        case ButtonRelease:
            // Press and release must both fall on the button; sliding off before letting go
            // cancels. The flag is cleared only after this test.
            if (ev.xbutton.button == Button1 && pressedOnButton && onButton(l, ev.xbutton.x, ev.xbutton.y)) open = false;
            if (ev.xbutton.button == Button1) pressedOnButton = false;
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == x11.wmDeleteWindow) open = false;
            break;
        default: break;
        }
    }
    freeImage(image);
    XFreeGC(d, gc);
    XDestroyWindow(d, box);
    // The earlier window may have vanished meanwhile, hence the trap.
    if (previousFocus != 0 && previousFocus != box) withErrorsTrapped(setFocus, &previousFocus);
    // Sends the requests now, so the box disappears even if the caller is slow to return to its
    // event loop.
    XFlush(d);
    freeFrameBuffer(fb);
}
