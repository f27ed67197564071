// Finding and running the Firebird command-line tools (isql, gbak).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/operation_host.h"

namespace torvan {

// Joins the bin directory ("." = the program's directory) and a tool's file name.
// Throws OperationError("Invalid characters in path") for a directory no path may hold.
std::string ToolPath(const std::string &binDir, const std::string &programPath, const std::string &fileName);
// isql-fb where the directory has it, else isql.
std::string GetISqlExe(const OperationHost &host);
std::string GetGBakExe(const OperationHost &host);
// Shows "LocalDirecoryFirebirdBin is not set correctly." and throws SilentAbort when unusable.
void TestLocalDirecoryFirebirdBin(OperationHost &host);

// A tool invocation: argument list (no shell, no quoting) and the password, which travels in
// the child's environment (ISC_PASSWORD) and never on its command line.
struct ToolCommand {
    std::string Program;
    std::vector<std::string> Args;
    std::string Password;
    // The command line as a user would read it, password left out (for messages).
    std::string Display() const;
};

// Hidden run and wait. A tool that cannot be started ends the operation with SilentAbort.
// Returns the exit code (callers that follow the tool's effects may ignore it).
int RunHiddenAndWait(const ToolCommand &cmd);

// Captured run: stdout and stderr merged, cut into lines by the tool-output rules, each line
// handed to onLine. Returns the exit code, or the system error code when the tool cannot start
// (then no line is handled); startFailed tells which.
uint32_t RunCaptured(const ToolCommand &cmd, const std::function<void(const std::string &)> &onLine,
                     bool *startFailed = nullptr);

// isql of the bin directory run with the login's password and its merged output kept, so that a
// failure can be shown in isql's own words. A tool that cannot be started is an error.
struct IsqlRun {
    uint32_t ExitCode = 0;
    std::string Output;
};
IsqlRun RunIsqlCaptured(const OperationHost &host, const std::string &password,
                        std::vector<std::string> args);

// The line cutter of the captured run, exposed for tests: feed pieces, then finish.
class OutputLineSplitter {
public:
    explicit OutputLineSplitter(std::function<void(const std::string &)> onLine)
        : onLine_(std::move(onLine)) {}
    void Feed(const std::string &piece);
    void Finish();

private:
    void Cut(bool final);
    std::function<void(const std::string &)> onLine_;
    std::string pending_;
};

} // namespace torvan
