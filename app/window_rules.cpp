// Rules of the main window that need no widgets.
#include "window_rules.h"

#include <algorithm>
#include <vector>

#include "util.h"

namespace torvan {

// For "/opt/EmbededFB/bin/app" the pieces are "", "opt", "EmbededFB", "bin", "app"; the third from
// the end, "EmbededFB", matches case-insensitively and gives " - EmbededFB".
std::string EmbededCaptionSuffix(const std::string &exePath, char separator) {
    std::vector<std::string> pieces(1);
    for (const char c : exePath) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    if (pieces.size() <= 2)
        return "";
    const std::string &parent = pieces[pieces.size() - 3];
    return ContainsText(parent, "Embeded") ? " - " + parent : "";
}

// A 1000x700 work area at 0,0 and a designed 800x900 window give 800x700 at left 100, top 0.
PlacementRect DefaultPlacementRect(const PlacementRect &workArea, int designedWidth, int designedHeight) {
    PlacementRect r;
    r.Width = std::min(workArea.Width, designedWidth);
    r.Height = std::min(workArea.Height, designedHeight);
    r.Left = workArea.Left + (workArea.Width - r.Width) / 2;
    r.Top = workArea.Top + (workArea.Height - r.Height) / 2;
    return r;
}

} // namespace torvan
