// The renderer's minibrot search: the same search and view as the explorer's N.
#include "tools/locate_job.h"

#include <vector>

#include "output/image_file.h"
#include "render/deep/minibrot.h"
#include "view/deep_view.h"

std::string runLocate(const RenderOptions& o, std::string& line) {
    const ViewRecord& from = o.view;
    // A deep view brings its own zoom and centre; a plain one has its doubles widened to the
    // working precision, so the search runs on BigFloat either way.
    long bits = workingBits(from.width, from.deep ? from.deep->zoom : fromDouble(from.params.zoom, kMinWorkingBits),
                            from.params.centerX, from.params.centerY);
    BigFloat x = from.deep ? from.deep->centerX : fromDouble(from.params.centerX, bits);
    BigFloat y = from.deep ? from.deep->centerY : fromDouble(from.params.centerY, bits);
    MinibrotResult m = findMinibrot(minibrotSearchAt(from, x, y));
    // On failure the search's own reason is handed back and line is left untouched.
    if (m.end != MinibrotEnd::Found) return m.why;
    ViewRecord view;
    if (std::string why = minibrotView(from, m, false, view); !why.empty()) return why;
    std::string text = formatViewText(view);
    line = text + " period=" + std::to_string(m.period);
    // The file gets the view text and a newline without the period, which goes only into line.
    if (!o.saveView.empty()) {
        text += "\n";
        std::string error;
        if (!writeFileAtomically(o.saveView, std::vector<uint8_t>(text.begin(), text.end()), error)) return error;
    }
    return {};
}
