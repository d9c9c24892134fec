// Stroke and arrow pixel sets.
#include "app/drag_arrow.h"

#include "overlay/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Builds the drag arrow as a list of distinct pixels: strokes are walked into point lists, joined,
// sorted, and reduced by parity to what repeated inversion would leave changed.
std::vector<PixelPoint> strokePixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::vector<PixelPoint> out;
    walkLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) {
        out.push_back(PixelPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
    });
    out.pop_back();  // the end point is not part of a stroke
    return out;
}

std::vector<PixelPoint> dragArrowPixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // atan2(0, 0) is 0, so a drag of no length still gets a head, pointing right.
    double a = std::atan2(static_cast<double>(y1 - y0), static_cast<double>(x1 - x0));
    auto headEnd = [&](double angle) {
        // For a level drag to the right, h1 is 10 left of the tip and 6 above it (12 cos 30° =
        // 10.39, truncated).
        return PixelPoint{x1 - static_cast<int32_t>(std::trunc(kArrowHeadLength * std::cos(angle))),
                          y1 - static_cast<int32_t>(std::trunc(kArrowHeadLength * std::sin(angle)))};
    };
    PixelPoint h1 = headEnd(a + kArrowHeadAngle);
    PixelPoint h2 = headEnd(a - kArrowHeadAngle);
    // Both head strokes start on the tip and the shaft leaves it out, so the tip counts twice and
    // drops out.
    std::vector<PixelPoint> all = strokePixels(x1, y1, h1.x, h1.y);
    std::vector<PixelPoint> more = strokePixels(x1, y1, h2.x, h2.y);
    all.insert(all.end(), more.begin(), more.end());
    more = strokePixels(x0, y0, x1, y1);
    all.insert(all.end(), more.begin(), more.end());

    auto before = [](const PixelPoint& p, const PixelPoint& q) { return p.y != q.y ? p.y < q.y : p.x < q.x; };
    // The run count below needs equal points side by side.
    std::sort(all.begin(), all.end(), before);
    std::vector<PixelPoint> odd;
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        while (j < all.size() && all[j].x == all[i].x && all[j].y == all[i].y) ++j;
        if ((j - i) % 2 == 1) odd.push_back(all[i]);
        i = j;
    }
    return odd;
}
