// The progress bar on standard error, drawn only when standard error is a terminal.
#pragma once
#include <cstdint>

struct Progress {
    bool enabled = false;
    const char* unit = "rows";
    int64_t total = 0;
    double startSeconds = 0;
    double drawnSeconds = -1;
};

// Enabled when standard error is a terminal; otherwise every call does nothing.
void startProgress(Progress& p, const char* unit, int64_t total);

// Redraws the bar (at most ten times a second, and always at the end): done, rate, time left.
void updateProgress(Progress& p, int64_t done);

// Clears the bar's line so that the summary starts on a clean line.
void endProgress(Progress& p);
