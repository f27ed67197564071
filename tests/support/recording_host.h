// An operation host for tests: records log lines, status panels and messages; answers
// confirmations from a preset value.
#pragma once

#include <string>
#include <vector>

#include "app/operation_host.h"

namespace torvan::test {

struct RecordedMessage {
    std::string Kind; // "inf", "err", "conf", "report"
    std::string Text;
};

class RecordingHost : public OperationHost {
public:
    RecordingHost();

    void Log(const std::string &str, bool timeStamp) override;
    void LogClear() override {
        LogLines.clear();
        LogStamped.clear();
    }
    void SetSBStart(TDateTime dt) override;
    void SetSBDuration(TDateTime dt, bool processMessages) override;
    void SetSBServerImplementationVersion(const ServerVersionInfo *sender, bool embeded) override;
    std::string StatusText(int panel) const override { return Panels[panel]; }
    void MsgInf(const std::string &str, bool silent) override;
    void MsgErr(const std::string &str) override;
    int MsgConfOkCancel(const std::string &str) override;
    void ReportError(const std::string &text) override;
    void EnableControls(bool enabled) override { Enabled = enabled; }

    // Log lines without their "hh:nn:ss " prefix.
    std::vector<std::string> LogTexts() const;
    // Whole log as one text, lines joined with "\n".
    std::string LogText() const;
    bool HasMessage(const std::string &kind) const;
    std::string LastMessage(const std::string &kind) const;

    std::vector<std::string> LogLines;
    std::vector<bool> LogStamped;
    std::string Panels[6];
    std::vector<RecordedMessage> Messages;
    int ConfirmAnswer = 1;
    bool Enabled = true;
};

} // namespace torvan::test
