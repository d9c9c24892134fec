// e2e-drag-arrow: prints the pixels the handlers invert for one drag move, for the end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/handlers.h"
#include "app/keys.h"
#include "fake_platform.h"

// usage: e2e-drag-arrow W H X0 Y0 X1 Y1 [--shift] [--hud]
// Prints "end X Y" (the arrow's tip after the snaps), then one "X Y" line per inverted pixel.
int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: e2e-drag-arrow W H X0 Y0 X1 Y1 [--shift] [--hud]\n");
        return 2;
    }
    int32_t v[6];
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        v[i] = static_cast<int32_t>(std::strtol(argv[1 + i], &end, 10));
        if (*end != '\0') {
            std::fprintf(stderr, "e2e-drag-arrow: not a number: %s\n", argv[1 + i]);
            return 2;
        }
    }
    int32_t flags = kMkLButton;
    resetAppState();
    for (int i = 7; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shift") == 0) flags |= kMkShift;
        else if (std::strcmp(argv[i], "--hud") == 0) appState.hudVisible = 1;
        else {
            std::fprintf(stderr, "e2e-drag-arrow: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    fake.client = ClientSize{v[0], v[1]};
    onLeftButtonDown(v[2], v[3]);
    fake.clear();
    onMouseMove(v[4], v[5], flags);
    if (fake.inversions.size() != 1) {
        std::fprintf(stderr, "e2e-drag-arrow: expected one arrow drawing, got %zu\n", fake.inversions.size());
        return 1;
    }
    std::printf("end %d %d\n", appState.drag.currentX, appState.drag.currentY);
    for (const PixelPoint& p : fake.inversions.front()) std::printf("%d %d\n", p.x, p.y);
    return 0;
}
