// What an operation needs from its front end: log, status bar, messages and shared state.
#pragma once

#include <string>

#include "util.h"

namespace torvan {

// Server name, implementation and version as read by a version query of the server
// properties service; passed as the "sender" of SetSBServerImplementationVersion.
struct ServerVersionInfo {
    std::string ServerName;
    std::string ServerImplementation;
    std::string ServerVersion;
};

class OperationHost {
public:
    virtual ~OperationHost() = default;

    // Log pane and status bar.
    virtual void Log(const std::string &str, bool timeStamp) = 0;
    void LogDone(bool timeStamp) { Log("Done", timeStamp); }
    virtual void LogClear() = 0;
    virtual void SetSBStart(TDateTime dt) = 0;
    virtual void SetSBDuration(TDateTime dt, bool processMessages) = 0;
    virtual void SetSBServerImplementationVersion(const ServerVersionInfo *sender, bool embeded) = 0;
    // Current text of a status panel (0..5), as written by the three setters above.
    virtual std::string StatusText(int panel) const = 0;

    // Message boxes. MsgConfOkCancel returns 1 for OK and 2 for Cancel.
    virtual void MsgInf(const std::string &str, bool silent) = 0;
    virtual void MsgErr(const std::string &str) = 0;
    virtual int MsgConfOkCancel(const std::string &str) = 0;
    // The standard error report at the end of a failed operation.
    virtual void ReportError(const std::string &text) { MsgErr(text); }

    // Window state during an operation.
    virtual void EnableControls(bool enabled) = 0;
    virtual void ShowBusyCursor() {}
    virtual void ShowNormalCursor() {}

    // Relays one line of a tool's output: logged with a time stamp, then the duration
    // since *PStartDT is shown.
    void OutputLineCallback(const std::string &str) {
        Log(str, true);
        if (PStartDT) SetSBDuration(Now() - *PStartDT, true);
    }

    // Shared state.
    const TDateTime *PStartDT = nullptr;
    std::string Path;     // program directory, trailing separator
    std::string TempPath; // Path + "temp" + separator
    std::string PageSize;
    std::string ODS;
    std::string DefaultCharacterSet;
    std::string FixFSSCharacterSet = "WIN1250";
    // Firebird bin directory ("." = the program's own directory).
    std::string FirebirdBin;
    // Password used wherever a password field is empty.
    std::string DefaultPassword = "plumbfern";
    TFormatSettings FormatSettings = SqlFormatSettings();
    // The restore service of QuickPack keeps its "UseAllSpace" choice for a later migration by backup.
    bool RestoreService1UseAllSpace = false;
};

} // namespace torvan
