// WinMain, the window class and window, the message loop and the window procedure.
#include "app/frame_scheduler.h"
#include "app/handlers.h"
#include "app/help_text.h"
#include "app/keys.h"
#include "platform/platform.h"
#include "render/paint.h"
#include "version.h"

#include "win32_window.h"

#include <windowsx.h>

#include <cstdlib>
#include <string>

namespace {

constexpr char kClassName[] = "OrbelinFullScreenClass";
constexpr int kIconId = 101;

// The render thread's knock, and the tick of a running frame's progress figure.
constexpr UINT kRenderNews = WM_APP + 1;
constexpr UINT_PTR kProgressTimer = 1;
// The held middle button's zoom steps.
constexpr UINT_PTR kAnimationTimer = 2;
// Posted to from the render thread; set once before that thread starts.
HWND mainWindow = nullptr;
bool progressTicking = false;
bool animationTicking = false;

// A tenth-of-a-second tick while a frame renders, none otherwise.
void syncProgressTimer(HWND hwnd) {
    bool running = frameRunning();
    if (running && !progressTicking) SetTimer(hwnd, kProgressTimer, 100, nullptr);
    if (!running && progressTicking) KillTimer(hwnd, kProgressTimer);
    progressTicking = running;
    bool animate = animating();
    if (animate && !animationTicking) SetTimer(hwnd, kAnimationTimer, kAnimationTickMs, nullptr);
    if (!animate && animationTicking) KillTimer(hwnd, kAnimationTimer);
    animationTicking = animate;
}

// WM_CHAR's [ and ], wherever the layout puts them, and * and / from the main keyboard. The keypad's (scan code 0x37, and 0x35 extended)
// came as VK_MULTIPLY and VK_DIVIDE already.
int32_t mainKeyboardCharKey(WPARAM ch, LPARAM lParam) {
    unsigned scan = static_cast<unsigned>(lParam >> 16) & 0xFF;
    bool extended = ((lParam >> 24) & 1) != 0;
    if (ch == '*' && !(scan == 0x37 && !extended)) return kVkMultiply;
    if (ch == '/' && !(scan == 0x35 && extended)) return kVkDivide;
    if (ch == '[') return kVkOem4;
    if (ch == ']') return kVkOem6;
    return 0;
}

}  // namespace

Win32Window win32Window;

void platformWakeLoop() {
    if (mainWindow) PostMessageA(mainWindow, kRenderNews, 0, 0);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The seam's services draw on the window whose message is being handled.
    win32Window.hwnd = hwnd;
    switch (msg) {
    case WM_DESTROY:
        onDestroy();
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        renderFrame();
        syncProgressTimer(hwnd);
        return 0;
    case kRenderNews:
        onRenderNews();
        syncProgressTimer(hwnd);
        return 0;
    case WM_TIMER:
        if (wParam == kAnimationTimer) {
            onAnimationTick(wallSeconds());
        } else if (wParam == kProgressTimer) {
            onRenderNews();
        } else {
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        syncProgressTimer(hwnd);
        return 0;
    case WM_KEYDOWN:
        // [ and ] come as the characters typed (WM_CHAR), not as the US keys.
        if (wParam != kVkOem4 && wParam != kVkOem6) onKeyDown(static_cast<int32_t>(wParam));
        return 0;
    case WM_CHAR:
        // The main keyboard's * and / act as the keypad's, whatever key the layout puts them
        // on; the keypad's own come as their virtual keys above.
        if (int32_t key = mainKeyboardCharKey(wParam, lParam)) onKeyDown(key);
        return 0;
    case WM_MOUSEMOVE:
        onMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), static_cast<int32_t>(wParam));
        return 0;
    case WM_LBUTTONDOWN:
        onLeftButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_LBUTTONUP:
        onLeftButtonUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_MOUSEWHEEL:
        onMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_RBUTTONDOWN:
        onRightButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_MBUTTONDOWN:
        onMiddleButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        syncProgressTimer(hwnd);
        return 0;
    case WM_MBUTTONUP:
    case WM_KILLFOCUS:
        // A release the window does not see (focus gone) must not leave the zoom running.
        onMiddleButtonUp();
        syncProgressTimer(hwnd);
        return msg == WM_KILLFOCUS ? DefWindowProcA(hwnd, msg, wParam, lParam) : 0;
    case WM_DISPLAYCHANGE:
        // The primary screen has a new size: the window covers it again and the frame is drawn
        // whole at that size (a shrunk window gets no paint of its own).
        SetWindowPos(hwnd, nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        platformRequestRepaint();
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // Physical pixels everywhere, so the frame buffer maps one to one onto the screen; an
    // awareness set already by the system is kept. Looked up at run time: Windows before 10
    // (1703) lacks the call, and a static import would keep the program from loading there.
    using SetAwareness = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (HMODULE user32 = GetModuleHandleA("user32.dll")) {
        auto setAwareness = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        if (setAwareness) setAwareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }

    // orbelin FILE starts at a saved view; a file that holds none ends here, with a box.
    std::string failure;
    if (int code = explorerCommandLine(__argc, __argv, &failure); code >= 0) {
        if (!failure.empty()) platformMessageBox(("orbelin: " + failure).c_str(), "Error", MessageIcon::Error);
        return code;
    }

    WNDCLASSA wc{};
    wc.style = 0;
    wc.lpfnWndProc = windowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconId));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);

    int height = GetSystemMetrics(SM_CYSCREEN);
    int width = GetSystemMetrics(SM_CXSCREEN);
    HWND hwnd = CreateWindowExA(WS_EX_APPWINDOW, kClassName, kProgramTitle, WS_POPUP, 0, 0, width, height, nullptr,
                                nullptr, instance, nullptr);
    if (!hwnd) return 0;
    win32Window.hwnd = hwnd;

    ShowWindow(hwnd, showCommand);
    UpdateWindow(hwnd);
    // The first frame is up; later ones render on their own thread while messages flow.
    mainWindow = hwnd;
    enableFrameThread();

    MSG msg{};
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        // A fetch error would repeat forever; end as after a normal close.
        if (got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // A row still running must not meet the static destructors.
    if (!finishRendering()) ExitProcess(0);
    return got == -1 ? 0 : static_cast<int>(msg.wParam);
}
