// Help menu texts and the desktop shell: About text from the build date, web addresses, opening
// documents and web addresses with their associated program.
#pragma once

#include <string>
#include <vector>

namespace torvan {

inline constexpr const char *kReadMeFileName = "TorvanReadMe.txt";
inline constexpr const char *kWebFirebird = "https://firebirdsql.org/";
inline constexpr const char *kWebVeltrasol = "https://www.veltrasol.cz/";
// The log saved for a double-click on the log pane, in TempPath.
inline constexpr const char *kLogFileName = "temp.txt";

struct BuildDate {
    int Year = 0, Month = 0, Day = 0;
};

// The date this program was built (embedded by the build).
BuildDate ProgramBuildDate();
// "Version 1.<year mod 100>.<month>.<day>" followed by an empty line; line breaks as backslash-n.
std::string AboutVersionLine(const BuildDate &date);
// The whole About box text, line breaks as backslash-n pairs.
std::string AboutText(const BuildDate &date);

// The program that opens a document or web address with the desktop's associated program.
// Replaceable so that tests never start a real application.
void SetShellOpener(const std::string &program);
const std::string &ShellOpener();

struct ShellOpenResult {
    bool Ok = true;
    std::string ErrorText; // the system's text for the failure
};
// Hands Command (and Parameters, when not empty) to the shell opener. Returns as soon as the opener
// has handed it on; an opener still running after a short while is taken as successful and left alone.
ShellOpenResult ShellOpen(const std::string &command, const std::string &parameters);
// The message shown when the shell reports a failure.
std::string ShellFailureMessage(const std::string &command, const std::string &errorText);

// Saves log lines to a file (UTF-8, one line each), replacing an earlier one. Throws
// std::runtime_error with the system's reason when the file cannot be written.
void SaveLinesToFile(const std::vector<std::string> &lines, const std::string &fileName);

} // namespace torvan
