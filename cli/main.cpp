// torvan-cli: the same operations as the window, from a terminal.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "cli.h"
#include "settings_file.h"

namespace torvan::cli {

void ConsoleHost::Log(const std::string &str, bool timeStamp) {
    // A time stamp is prefixed only when the caller asks for one, and each line is flushed so the
    // output keeps pace with a long operation.
    std::cout << (timeStamp ? LogTimeStamp(Now()) : std::string()) << str << '\n' << std::flush;
}

// NoTime clears the panel text, leaving just the label.
void ConsoleHost::SetSBStart(TDateTime dt) { panels_[0] = "Start: " + (dt == NoTime ? "" : DateTimeToStr(dt)); }

void ConsoleHost::SetSBDuration(TDateTime dt, bool) {
    panels_[1] = "Duration: " + (dt == NoTime ? "" : FormatDuration(dt));
}

// A null sender blanks the server, implementation and version panels; the embedded marker is
// appended even then.
void ConsoleHost::SetSBServerImplementationVersion(const ServerVersionInfo *sender, bool embeded) {
    panels_[2] = "Server: " + (sender ? sender->ServerName : "");
    panels_[3] = "Implementation: " + (sender ? sender->ServerImplementation : "");
    panels_[4] = "Version: " + (sender ? sender->ServerVersion : "") + (embeded ? " (embeded)" : "");
}

namespace {
// Expands the message's new-line markers and strips carriage returns, so terminal output has bare
// line feeds.
std::string Plain(const std::string &s) {
    std::string t = ExpandNewLines(s);
    t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
    return t;
}
} // namespace

void ConsoleHost::MsgInf(const std::string &str, bool) { std::cerr << Plain(str) << '\n'; }
void ConsoleHost::MsgErr(const std::string &str) { std::cerr << Plain(str) << '\n'; }

int ConsoleHost::MsgConfOkCancel(const std::string &str) {
    // The answer depends only on AssumeYes, so every confirmation in a run gets the same reply,
    // and the note tells the user which reply it was.
    std::cerr << Plain(str) << (AssumeYes ? " [--yes: OK]" : " [not confirmed; pass --yes]") << '\n';
    return AssumeYes ? 1 : 2;
}

int ExitCodeOf(OperationOutcome outcome) {
    switch (outcome) {
    case OperationOutcome::Done: return ExitOk;
    case OperationOutcome::Refused: return ExitRefused;
    // Every outcome other than Done and Refused, whatever it is, gives exit code 1.
    default: return ExitError;
    }
}

const std::string &CommandArgs::Positional(size_t i, const std::string &what) const {
    // Only the upper bound of positionals is checked by Expect; a missing one is caught here,
    // naming what was expected, such as "missing DATABASE".
    if (i >= positional_.size()) throw UsageError{"missing " + what};
    return positional_[i];
}

std::string CommandArgs::Option(const std::string &name, const std::string &fallback) const {
    std::string v = fallback;
    auto range = options_.equal_range(name);
    // Equal keys of a multimap keep insertion order, so for --page-size 4096 --page-size 8192 the
    // loop ends with "8192".
    for (auto it = range.first; it != range.second; ++it) v = it->second;
    return v;
}

std::vector<std::string> CommandArgs::Options(const std::string &name) const {
    std::vector<std::string> out;
    auto range = options_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

bool CommandArgs::Flag(const std::string &name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

// Rejects unknown option names, unknown flags and surplus positionals; an unknown flag is also
// reported as "unknown option --name".
void CommandArgs::Expect(const std::vector<std::string> &optionNames, const std::vector<std::string> &flagNames,
                         size_t positionalCount) const {
    for (const auto &o : options_)
        if (std::find(optionNames.begin(), optionNames.end(), o.first) == optionNames.end())
            throw UsageError{"unknown option --" + o.first};
    for (const auto &f : flags_)
        if (std::find(flagNames.begin(), flagNames.end(), f) == flagNames.end())
            throw UsageError{"unknown option --" + f};
    if (positional_.size() > positionalCount) throw UsageError{"too many arguments"};
}

// This is the union of the value options of all commands. Any name listed here takes the next
// argument as its value, even for a command that does not use it, and Expect then rejects it.
const std::vector<std::string> &ValueOptions() {
    static const std::vector<std::string> names = {
        "server", "user", "password-file", "bin", "original", "option", "page-size", "by",
        "source-user", "source-password-file", "target-user", "target-password-file", "ods"};
    return names;
}

// Only the first line is used. An empty file gives an empty password, which the login treats as
// the default password. An unreadable file is a usage error, so main exits 2.
std::string ReadPasswordFile(const std::string &file) {
    std::ifstream f(file);
    if (!f) throw UsageError{"cannot read password file " + file};
    std::string line;
    std::getline(f, line);
    // Strips the carriage return left by a file with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::map<std::string, CommandFn> &Commands() {
    // A function-local static is built on first use, so CommandRegistrar objects in other source
    // files can register during static initialization whatever the order of those files.
    static std::map<std::string, CommandFn> commands;
    return commands;
}

// Registering a name twice keeps the last function.
CommandRegistrar::CommandRegistrar(const char *name, CommandFn fn) { Commands()[name] = fn; }

} // namespace torvan::cli

namespace {

using namespace torvan;
using namespace torvan::cli;

const char *kUsage =
    "usage: torvan-cli [--server HOST] [--user NAME] [--password-file FILE] [--bin DIR] [--yes] COMMAND ARGS\n"
    "  test\n"
    "  ods DATABASE\n"
    "  quickpack DATABASE [--original delete|rewrite|rename] [--use-all-space] [--fix-fss-metadata]\n"
    "  backup DATABASE BACKUPFILE [--option NAME]... [--sql]\n"
    "  restore BACKUPFILE DATABASE [--option NAME]... [--page-size N] [--sql]\n"
    "  migrate SOURCE TARGET [--by backup|sql] [--source-localhost] [--target-localhost]\n"
    "          [--source-user NAME] [--source-password-file FILE] [--target-user NAME] [--target-password-file FILE]\n"
    "  downgrade SOURCE TARGET --ods ODS [--page-size N]\n";

std::string ProgramDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The path is read from the Linux /proc link; if that fails, the program directory becomes
    // "./", relative to the working directory. The trailing slash lets callers append file names
    // directly.
    return ec ? std::string("./") : exe.parent_path().string() + "/";
}

// Reads the window's settings file beside the program (never writes it).
void ReadSettings(ConsoleHost &host) {
    // Only the Firebird bin directory, the FSS setting and the default password are taken from the
    // settings.
    const SettingsFile ini(host.Path + "torvan.ini");
    const StoredSettings settings = ReadStoredSettings(ini);
    host.FirebirdBin = settings.FirebirdBin;
    host.FixFSSCharacterSet = settings.FixFSSCharacterSet;
    host.DefaultPassword = settings.DefaultPassword;
}

} // namespace

int main(int argc, char **argv) {
    ConsoleHost host;
    host.Path = ProgramDir();
    host.TempPath = host.Path + "temp/";
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing.
    std::filesystem::create_directories(host.TempPath, ec);
    ReadSettings(host);
    // The fallback applies only when the settings file gives no directory; a --bin option parsed
    // below still replaces it.
    if (host.FirebirdBin.empty()) host.FirebirdBin = "/usr/bin";

    try {
        std::vector<std::string> positional, flags;
        std::multimap<std::string, std::string> options;
        const auto &valueOptions = ValueOptions();
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Help is answered when it is reached in the scan. An earlier bad argument has already
            // thrown, so "--password --help" is a usage error.
            if (a == "-h" || a == "--help") {
                std::cout << kUsage;
                return ExitOk;
            }
            // rfind at position 0 is a starts-with test. Single-dash words other than -h become
            // positionals.
            if (a.rfind("--", 0) == 0) {
                const std::string name = a.substr(2);
                if (name == "password")
                    throw UsageError{"passwords are not taken from the command line; use --password-file or ISC_PASSWORD"};
                if (std::find(valueOptions.begin(), valueOptions.end(), name) != valueOptions.end()) {
                    if (i + 1 >= argc) throw UsageError{"--" + name + " needs a value"};
                    // The next argument is taken as the value even if it starts with "--", so
                    // "--user --yes" sets the user name to "--yes".
                    options.emplace(name, argv[++i]);
                } else {
                    flags.push_back(name);
                }
            } else {
                positional.push_back(a);
            }
        }
        // Options may come before or after the command word; the first positional is always the
        // command.
        if (positional.empty()) throw UsageError{"no command given"};
        const std::string command = positional.front();
        positional.erase(positional.begin());

        // Common options are consumed here; the command sees the rest.
        LoginRow login;
        std::multimap<std::string, std::string> rest;
        // A multimap iterates by key and then in insertion order, so of two --server options the
        // last one wins.
        for (const auto &[k, v] : options) {
            if (k == "server") login.Server = v;
            else if (k == "user") login.UserName = v;
            else if (k == "password-file") login.Password = ReadPasswordFile(v);
            else if (k == "bin") host.FirebirdBin = v;
            else rest.emplace(k, v);
        }
        // The environment password is used only without --password-file, so a file always takes
        // precedence.
        if (!options.count("password-file"))
            if (const char *env = std::getenv("ISC_PASSWORD")) login.Password = env;
        std::vector<std::string> restFlags;
        for (const auto &f : flags) {
            // --yes is a common flag; all other flags go to the command, whose Expect rejects any
            // it does not know.
            if (f == "yes") host.AssumeYes = true;
            else restFlags.push_back(f);
        }

        auto it = Commands().find(command);
        if (it == Commands().end()) {
            static const std::vector<std::string> known = {"test", "ods", "quickpack", "backup",
                                                           "restore", "migrate", "downgrade"};
            // A listed command that is not registered exits 2 with its own message and without the
            // usage text.
            if (std::find(known.begin(), known.end(), command) != known.end()) {
                std::cerr << "torvan-cli: the command \"" << command << "\" is not built yet\n";
                return ExitUsage;
            }
            throw UsageError{"unknown command \"" + command + "\""};
        }
        const CommandArgs args(positional, rest, restFlags);
        CliContext ctx{host, login, args};
        // The command's return value is the process exit code.
        return it->second(ctx);
    } catch (const UsageError &e) {
        std::cerr << "torvan-cli: " << e.Text << "\n" << kUsage;
        return ExitUsage;
    }
}
