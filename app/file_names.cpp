// Default file names proposed from another field.
#include "file_names.h"

#include "errors.h"

namespace torvan {

namespace {
// On Windows a backslash, a slash or a drive colon ends the directory part, so in "C:a.b" the file
// name starts after the colon; elsewhere only '/' does.
bool IsPathDelimiter(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}
} // namespace

bool HasInvalidPathChars(const std::string &path) {
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == '"' || c == '<' || c == '>' || c == '|')
            return true;
    }
    return false;
}

std::string ReplaceFileExtension(const std::string &path, const std::string &newExt) {
    if (HasInvalidPathChars(path))
        throw OperationError("Invalid characters in path");
    if (path.empty())
        return "";
    size_t nameStart = 0;
    // Scans back from the end for the last delimiter; nameStart stays 0 when there is none, and
    // the whole path is then the name.
    for (size_t i = path.size(); i > 0; --i)
        if (IsPathDelimiter(path[i - 1])) {
            nameStart = i;
            break;
        }
    const size_t dot = path.rfind('.');
    // A dot before nameStart belongs to a directory, not the name. For "/d.x/f" the last dot is at
    // index 2 and nameStart is 5, so the result is "/d.x/f." followed by newExt.
    if (dot == std::string::npos || dot < nameStart)
        return path + "." + newExt;
    // Keeps everything up to and including the dot, so "a.txt" with "bak" gives "a.bak".
    return path.substr(0, dot + 1) + newExt;
}

} // namespace torvan
