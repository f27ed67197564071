// Recording operation host for tests.
#include "recording_host.h"

namespace torvan::test {

RecordingHost::RecordingHost() {
    Panels[0] = "Start:";
    Panels[1] = "Duration:";
    Panels[2] = "Setrver:";
    Panels[3] = "Implementation:";
    Panels[4] = "Version:";
}

void RecordingHost::Log(const std::string &str, bool timeStamp) {
    // A stamped line is stored with the host's time-stamp text in front, and LogStamped records
    // for each line whether that prefix is there. The two vectors therefore stay the same length,
    // and LogTexts can strip the prefix from exactly the lines that have it.
    LogLines.push_back(timeStamp ? LogTimeStamp(Now()) + str : str);
    LogStamped.push_back(timeStamp);
}

// NoTime clears the value and leaves just "Start: "; SetSBDuration follows the same rule.
void RecordingHost::SetSBStart(TDateTime dt) { Panels[0] = "Start: " + (dt == NoTime ? "" : DateTimeToStr(dt)); }

void RecordingHost::SetSBDuration(TDateTime dt, bool) {
    Panels[1] = "Duration: " + (dt == NoTime ? "" : FormatDuration(dt));
}

// A null sender blanks all three server panels while keeping their labels.
void RecordingHost::SetSBServerImplementationVersion(const ServerVersionInfo *sender, bool embeded) {
    Panels[2] = "Server: " + (sender ? sender->ServerName : "");
    Panels[3] = "Implementation: " + (sender ? sender->ServerImplementation : "");
    Panels[4] = "Version: " + (sender ? sender->ServerVersion : "") + (embeded ? " (embeded)" : "");
}

void RecordingHost::MsgInf(const std::string &str, bool) { Messages.push_back({"inf", str}); }
void RecordingHost::MsgErr(const std::string &str) { Messages.push_back({"err", str}); }
int RecordingHost::MsgConfOkCancel(const std::string &str) {
    Messages.push_back({"conf", str});
    // Confirmations are recorded and answered with ConfirmAnswer, which a test sets before the
    // call (1 unless changed).
    return ConfirmAnswer;
}
void RecordingHost::ReportError(const std::string &text) { Messages.push_back({"report", text}); }

std::vector<std::string> RecordingHost::LogTexts() const {
    std::vector<std::string> out;
    // Removes the first 9 characters, the length of an "hh:nn:ss " prefix, only from lines logged
    // with a stamp; unstamped lines pass through as logged.
    for (size_t i = 0; i < LogLines.size(); ++i)
        out.push_back(LogStamped[i] ? LogLines[i].substr(9) : LogLines[i]);
    return out;
}

std::string RecordingHost::LogText() const {
    std::string s;
    for (const auto &l : LogTexts()) s += l + "\n";
    return s;
}

bool RecordingHost::HasMessage(const std::string &kind) const {
    for (const auto &m : Messages)
        if (m.Kind == kind) return true;
    return false;
}

std::string RecordingHost::LastMessage(const std::string &kind) const {
    // Searches from the end so the most recent message of the kind wins; returns "" when there is
    // none.
    for (auto it = Messages.rbegin(); it != Messages.rend(); ++it)
        if (it->Kind == kind) return it->Text;
    return "";
}

} // namespace torvan::test
