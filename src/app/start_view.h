// The view the explorer starts at when given a file: a PNG written by Orbelin, a view text
// file, or FILE:N for line N of one with several views (saved-views.txt).
#pragma once
#include <string>

#include "view/view.h"

// The list of views F2 appends to, one full-precision view text a line.
extern const char kSavedViewsName[];

// Without N a text file's last line that holds anything is the view. Empty, or what is wrong ("FILE: ..."); out is set only on success.
std::string loadStartView(const std::string& arg, ViewRecord& out);

// The view becomes its mode's record and the active one, with its banding; the other modes keep
// theirs.
void startAtView(const ViewRecord& v);
