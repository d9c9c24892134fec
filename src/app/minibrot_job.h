// N and Shift+N: the minibrot search on a thread of its own, so the window keeps answering; the
// loop takes the outcome in onRenderNews.
#pragma once
#include <cstdint>
#include <string>

#include "view/big_float.h"
#include "view/view.h"

// Starts a search from plane point (x, y) of view `from` (stopping one still running); the result
// is from's view moved onto the minibrot (halfway: the geometric middle of the zooms).
void startMinibrotSearch(const ViewRecord& from, const BigFloat& x, const BigFloat& y, bool halfway);

bool minibrotSearchRunning();

// Escape during a search: it stops, and its outcome says so.
void stopMinibrotSearch();

struct MinibrotNews {
    bool any = false;
    bool found = false;
    ViewRecord view;     // found: the view to show
    int64_t period = 0;  // found: the minibrot's period
    std::string why;     // not found: one line
};

// The outcome of the last search, once (any is false before it ends).
MinibrotNews takeMinibrotNews();

// Stops and waits for the search at the window's end; false when it did not end within half a
// second (the process must then end without running static destructors).
bool finishMinibrotSearch();
