// orbelin-arrow-pixels: the drag arrow the handlers would invert, for the end-to-end tests.
// Usage: orbelin-arrow-pixels X0 Y0 X1 Y1 [--snap]; prints "tip X Y", then one "X Y" per pixel.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/drag_arrow.h"
#include "app/handlers.h"

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "--snap") == 0)) {
        std::fprintf(stderr, "usage: orbelin-arrow-pixels X0 Y0 X1 Y1 [--snap]\n");
        return 2;
    }
    DragState& d = appState.drag;
    d.startX = std::atoi(argv[1]);
    d.startY = std::atoi(argv[2]);
    d.currentX = std::atoi(argv[3]);
    d.currentY = std::atoi(argv[4]);
    // The 45-degree snap of a Shift drag, by the handlers' own function.
    if (argc == 6) snapDragAngle();
    std::printf("tip %d %d\n", d.currentX, d.currentY);
    for (const PixelPoint& p : dragArrowPixels(d.startX, d.startY, d.currentX, d.currentY)) {
        std::printf("%d %d\n", p.x, p.y);
    }
    return 0;
}
