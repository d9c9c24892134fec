// The explorer's start at a view read from a file.
#include "app/start_view.h"

#include "app/app_state.h"
#include "view/deep_view.h"
#include "view/formula.h"

// Turns a command-line argument into a view record and makes that record the explorer's starting
// state. An optional line number is split off first, then the file's first eight bytes decide
// between the PNG text chunk and plain text lines. Both ways end in one string that goes through
// the same parser, and failures travel back as a message, with empty meaning success. Loading
// leaves the explorer's state alone; startAtView writes it, so it must be called only after a load
// that succeeded.
const char kSavedViewsName[] = "saved-views.txt";

void startAtView(const ViewRecord& v) {
    appState.mode = v.mode;
    appState.activeParams = &paramsOf(v.mode);
    *appState.activeParams = v.params;
    appState.banding = v.banding;
    appState.colouring = v.colouring;
    appState.colourPeriod = v.colourPeriod;
    appState.palette = v.palette;
    appState.slopes = v.slopes;
    appState.slopeAngle = v.slopeAngle;
    std::optional<DeepCoords>& d = activeDeep();
    d.reset();
    if (v.deep) {
        d = v.deep;
    } else if (!doublesResolve(v.width, v.params)) {
        // Moves from here on need the digits the doubles cannot add.
        d = deepFromParams(v.params, workingBits(v.width, BigFloat(v.params.zoom), v.params.centerX,
                                                 v.params.centerY));
    }
}
