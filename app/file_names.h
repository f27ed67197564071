// Default file names proposed from another field: the extension of a path replaced.
#pragma once

#include <string>

namespace torvan {

// True when the text holds a character no path may hold: codes 0 to 31, '"', '<', '>' or '|'
// ('*' and '?' are let through).
bool HasInvalidPathChars(const std::string &path);

// Replaces what follows the last dot of the file name (the dot after the last path delimiter) by
// newExt, keeping the dot; a name without a dot gets a dot and newExt. An empty path gives "".
// Throws OperationError "Invalid characters in path" for a path with a character no path may hold.
std::string ReplaceFileExtension(const std::string &path, const std::string &newExt);

} // namespace torvan
