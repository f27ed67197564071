// torvan-cli: the console host, parsed login options and the command registry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/operation_frame.h"
#include "app/operation_host.h"
#include "firebird/login.h"

namespace torvan::cli {

// Prints log lines on stdout (as the window's log shows them), messages on stderr; answers
// confirmations from --yes.
class ConsoleHost : public OperationHost {
public:
    void Log(const std::string &str, bool timeStamp) override;
    void LogClear() override {}
    void SetSBStart(TDateTime dt) override;
    void SetSBDuration(TDateTime dt, bool processMessages) override;
    void SetSBServerImplementationVersion(const ServerVersionInfo *sender, bool embeded) override;
    std::string StatusText(int panel) const override { return panels_[panel]; }
    void MsgInf(const std::string &str, bool silent) override;
    void MsgErr(const std::string &str) override;
    int MsgConfOkCancel(const std::string &str) override;
    void EnableControls(bool) override {}

    bool AssumeYes = false;

private:
    std::string panels_[6] = {"Start:", "Duration:", "Setrver:", "Implementation:", "Version:", ""};
};

// Exit codes.
enum ExitCode { ExitOk = 0, ExitError = 1, ExitUsage = 2, ExitRefused = 3 };

int ExitCodeOf(OperationOutcome outcome);

// Thrown for a usage error; main prints the text and the usage and exits 2.
struct UsageError {
    std::string Text;
};

// Arguments of one command after the common options.
class CommandArgs {
public:
    CommandArgs(std::vector<std::string> positional, std::multimap<std::string, std::string> options,
                std::vector<std::string> flags)
        : positional_(std::move(positional)), options_(std::move(options)), flags_(std::move(flags)) {}

    // The i-th positional argument; a usage error names `what` when missing.
    const std::string &Positional(size_t i, const std::string &what) const;
    size_t PositionalCount() const { return positional_.size(); }
    // Value of --name VALUE (last one wins), or fallback.
    std::string Option(const std::string &name, const std::string &fallback = "") const;
    std::vector<std::string> Options(const std::string &name) const;
    bool Flag(const std::string &name) const;
    // Usage error for anything given that the command does not know.
    void Expect(const std::vector<std::string> &optionNames, const std::vector<std::string> &flagNames,
                size_t positionalCount) const;

private:
    std::vector<std::string> positional_;
    std::multimap<std::string, std::string> options_;
    std::vector<std::string> flags_;
};

struct CliContext {
    ConsoleHost &Host;
    LoginRow Login; // --server/--user/--password-file (password empty: the default password)
    const CommandArgs &Args;
};

// Options that take a value (all others starting with "--" are flags).
const std::vector<std::string> &ValueOptions();
// Reads a password file (first line, without the line end).
std::string ReadPasswordFile(const std::string &file);

using CommandFn = int (*)(CliContext &);
struct CommandRegistrar {
    CommandRegistrar(const char *name, CommandFn fn);
};
std::map<std::string, CommandFn> &Commands();

} // namespace torvan::cli
