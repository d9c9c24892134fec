// The view the explorer starts at when given a file (read by loadViewArgument of
// output/view_list.h: a PNG, a view text file, or FILE:N for view N of a list).
#pragma once
#include <string>

#include "view/view.h"

// The list of views F2 appends to, one full-precision view text a line.
extern const char kSavedViewsName[];

// The view becomes its mode's record and the active one, with its banding; the other modes keep
// theirs.
void startAtView(const ViewRecord& v);
