// Rules of the main window that need no widgets: the caption suffix and the default placement.
#pragma once

#include <string>

namespace torvan {

// The caption suffix of an executable that sits in a directory below one named like "Embeded...":
// " - " + that directory's name, or "" when the rule does not apply. The path is split at every
// separator, empty pieces kept; with more than two pieces the third from the end is tested.
std::string EmbededCaptionSuffix(const std::string &exePath, char separator);

struct PlacementRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// At most the work area's size, centred in it (halves rounded towards zero).
PlacementRect DefaultPlacementRect(const PlacementRect &workArea, int designedWidth, int designedHeight);

} // namespace torvan
