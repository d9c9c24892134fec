// The smooth zoom-and-pan path between two views of van Wijk and Nuij ("Smooth and efficient
// zooming and panning", 2003): in the space of (centre u along the line between the centres,
// visible width w) the path that is shortest in the metric ds^2 = (rho^2 du^2 + dw^2 / rho^2) / w^2,
// walked at a constant s is the motion of constant perceived speed. Far apart at depth it zooms
// out, moves and zooms in again; with the centres together it is a geometric zoom.
//
// Everything is held as logarithms and as fractions of the centres' distance d, so that the
// path is as good at a zoom of 1e1000 as at 1: widths and d never appear as plain doubles.
#pragma once

// The trade-off between zooming and panning; 1.42 is the paper's users' favourite.
constexpr double kPathRho = 1.42;

struct ZoomPath {
    double rho = kPathRho;
    bool pans = false;          // false: the centres coincide, a pure zoom
    double lnW0 = 0, lnW1 = 0;  // ln of the end views' widths
    double lnD = 0;             // ln of the centres' distance (pans only)
    double r0 = 0, r1 = 0;      // the paper's r_0, r_1 (pans only)
    double length = 0;          // S, in units of s
};

// The path from a view of width e^lnW0 to one of width e^lnW1 whose centre lies e^lnD away
// (lnD = -infinity: the same centre).
ZoomPath planZoomPath(double lnW0, double lnW1, double lnD, double rho = kPathRho);

// The point at s (0 <= s <= length): ln of the width (exactly lnW0 at 0 and lnW1 at the
// length), and ln of the centre's place as fractions of the way from the first centre
// (fromFirst) and back from the second (fromSecond = 1 - fromFirst). Both are logarithms so
// that a move of a pixel at 1e1000 from a centre a frame away at 1 is no zero: near an end the
// centre is taken from that end, e^lnFrom times the centres' difference.
struct ZoomPathPoint {
    double lnW = 0;
    double lnFromFirst = 0, lnFromSecond = 0;  // -infinity: at that centre
};
ZoomPathPoint zoomPathAt(const ZoomPath& p, double s);
