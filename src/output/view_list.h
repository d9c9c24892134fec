// Views kept as text, one a line: a --save-view file, or the list F2 appends to. The explorer's
// start (orbelin FILE[:N]) and the renderer's --from-view read them here, the same way.
#pragma once
#include <cstddef>
#include <string>

#include "view/view.h"

// The longest line a view may take: the deepest view writes five numbers of about 102,400
// digits each (kMaxWorkingBits), some 512 KB. A list as a whole has no limit.
constexpr size_t kMaxViewLine = size_t{1} << 20;

// arg is FILE, or FILE:N when the part after the last colon is all digits (any other colon
// belongs to the name: C:\views.txt, a:b.txt). A PNG written by Orbelin holds one view. A
// text file holds one a line; blank lines are no views, N counts the views from 1, and
// without N the last one is taken. Returns an empty string, or what is wrong on one line that
// names the file (and the view); out is set only on success.
std::string loadViewArgument(const std::string& arg, ViewRecord& out);
