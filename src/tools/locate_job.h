// --locate minibrot: the explorer's N from the view's centre, the found view printed.
#pragma once
#include <string>

#include "tools/render_options.h"

// Searches from the centre of o's view. Empty with `line` set to the found view's text plus
// " period=P" (written to o.saveView too when given), or one line saying why none was found.
std::string runLocate(const RenderOptions& o, std::string& line);
