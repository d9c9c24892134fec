// Drawing the progress bar with carriage returns on one terminal line.
#include "tools/progress.h"

#include <cstdio>

#include "render/paint.h"
#include "tools/process.h"

namespace {
constexpr int kBarWidth = 30;
}

void startProgress(Progress& p, const char* unit, int64_t total) {
    p.enabled = standardErrorIsTerminal();
    // Only the pointer is kept, so the text must outlive the bar.
    p.unit = unit;
    p.total = total;
    p.startSeconds = wallSeconds();
    // Negative means nothing drawn yet, which lets the first update past the time check.
    p.drawnSeconds = -1;
    updateProgress(p, 0);
}

void updateProgress(Progress& p, int64_t done) {
    if (!p.enabled) return;
    double now = wallSeconds();
    if (done < p.total && p.drawnSeconds >= 0 && now - p.drawnSeconds < 0.1) return;
    p.drawnSeconds = now;
    double elapsed = now - p.startSeconds;
    double fraction = p.total > 0 ? static_cast<double>(done) / p.total : 1.0;
    // Cut down, not rounded: 50 of 200 rows gives 0.25 * 30 = 7.5, so 7 marks.
    int filled = static_cast<int>(fraction * kBarWidth);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    double rate = elapsed > 0 ? done / elapsed : 0;
    char left[32] = "?";
    // Assumes the average rate since the start holds: 50 of 200 rows in 10 s is 5 a second, so 150
    // / 5 = 30 s.
    if (done > 0 && rate > 0) std::snprintf(left, sizeof left, "%.0f s", (p.total - done) / rate);
    // The closing escape erases what a longer previous line left behind.
    std::fprintf(stderr, "\r[%s] %3d%% %lld/%lld %s, %.1f %s/s, %s left\x1b[K", bar, static_cast<int>(fraction * 100),
                 static_cast<long long>(done), static_cast<long long>(p.total), p.unit, rate, p.unit, left);
    std::fflush(stderr);
}

void endProgress(Progress& p) {
    if (!p.enabled) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    // A later update then cannot redraw over the cleared line.
    p.enabled = false;
}
