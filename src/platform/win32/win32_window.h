// The Win32 backend's private record: the main window and the paint in progress.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ on mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>

struct Win32Window {
    HWND hwnd = nullptr;
    PAINTSTRUCT paint{};
};

extern Win32Window win32Window;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
