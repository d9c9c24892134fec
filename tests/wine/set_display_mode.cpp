// Changes the primary display's resolution as the display settings do: set-display-mode W H.
#include <cstdio>
#include <cstdlib>

#include <windows.h>

// Asks Windows to switch the primary display to the given size, and exits with 0 on success, 1
// when refused and 2 on wrong usage.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: set-display-mode WIDTH HEIGHT\n");
        return 2;
    }
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    mode.dmPelsHeight = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    // Only the members flagged here are applied, so colour depth and refresh rate are not
    // requested.
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    LONG result = ChangeDisplaySettingsExA(nullptr, &mode, nullptr, 0, nullptr);
    if (result != DISP_CHANGE_SUCCESSFUL) {
        std::fprintf(stderr, "set-display-mode: %lux%lu refused (%ld)\n", mode.dmPelsWidth, mode.dmPelsHeight, result);
        return 1;
    }
    return 0;
}
