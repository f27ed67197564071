// Database inspection through isql: page size, ODS and default character set.
#include "inspect.h"

#include <filesystem>
#include <fstream>

#include "app/errors.h"
#include "app/util.h"
#include "firebird/tools.h"

namespace torvan {

namespace {

// Deletes the working files when the inspection ends, however it ends.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::vector<std::string> files) : files_(std::move(files)) {}
    // Uses the error_code overload so that a file which was never created does not throw from the
    // destructor.
    ~RemoveOnExit() {
        for (const auto &f : files_) {
            std::error_code ec;
            std::filesystem::remove(f, ec);
        }
    }
    // Not copyable, so each file list is removed exactly once.
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

private:
    std::vector<std::string> files_;
};

// Takes the text from a one-based position: "PAGE_SIZE 8192" at position 11 gives "8192", and a
// line shorter than the position gives an empty string.
std::string From(const std::string &line, size_t position) {
    return line.size() >= position ? line.substr(position - 1) : std::string();
}

} // namespace

ToolCommand ShowDatabaseCommand(const OperationHost &host, const LoginRow &login,
                                const std::string &databasePath, const std::string &inputFile,
                                const std::string &outputFile) {
    ToolCommand cmd;
    cmd.Program = GetISqlExe(host);
    // The server prefix and the path form one argument, so an empty prefix leaves a local path.
    cmd.Args = {GetServer(login.Server) + databasePath,
                "-user",
                GetUserName(login.UserName, false),
                "-input",
                inputFile,
                "-output",
                outputFile};
    cmd.Password = GetPassword(login.Password, false, host.DefaultPassword);
    return cmd;
}

void ParseShowDatabaseOutput(OperationHost &host, const std::vector<std::string> &lines,
                             const std::string &serverPrefix, const std::string &databasePath,
                             bool timeStamp) {
    // All three values are cleared first, so values from an earlier database cannot survive a run
    // whose output lacks them.
    host.PageSize.clear();
    host.ODS.clear();
    host.DefaultCharacterSet.clear();
    bool matched = false;
    if (!lines.empty())
        host.Log(serverPrefix + databasePath, timeStamp);
    for (const auto &line : lines) {
        if (StartsText("PAGE_SIZE", line)) {
            host.PageSize = From(line, 11);
            host.Log("PageSize: " + host.PageSize, timeStamp);
        } else if (StartsText("ODS", line)) {
            // "ODS = 12.0" from position 7 gives "12.0".
            host.ODS = From(line, 7);
            host.Log("ODS: " + host.ODS + " (" + OdsToFirebirdVersion(host.ODS) + ")", timeStamp);
        } else if (StartsText("Default Character set", line)) {
            // "Default Character set: UTF8" from position 24 gives "UTF8".
            host.DefaultCharacterSet = From(line, 24);
            host.Log("DefaultCharacterSet: " + host.DefaultCharacterSet, timeStamp);
        } else {
            continue;
        }
        matched = true;
    }
    if (!matched)
        host.MsgInf("Unknown PageSize, ODS version or Default Character set.", true);
}

void GetPageSizeODS(OperationHost &host, const LoginRow &login, const std::string &databasePath,
                    bool timeStamp) {
    host.LogClear();
    TestLocalDirecoryFirebirdBin(host);
    const std::string input = host.TempPath + "input";
    const std::string output = host.TempPath + "output";
    // Declared before either file is written, so both are deleted on every exit, including throws.
    const RemoveOnExit cleanup({input, output});
    std::error_code ec;
    // Removes any stale output, so a run of isql that writes nothing cannot be mistaken for fresh
    // results.
    std::filesystem::remove(output, ec);
    {
        // The inner scope closes the stream, flushing the command to disk before isql is started.
        std::ofstream in(input, std::ios::binary | std::ios::trunc);
        in << "show database;\n";
        if (!in)
            throw OperationError("Cannot create file \"" + input + "\"");
    }
    RunHiddenAndWait(ShowDatabaseCommand(host, login, databasePath, input, output));

    std::ifstream out(output, std::ios::binary);
    if (!out)
        throw OperationError("Cannot open file \"" + output + "\". No such file or directory");
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        // The file is read in binary mode, so CRLF line endings leave a trailing CR, which is
        // stripped here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    ParseShowDatabaseOutput(host, lines, GetServer(login.Server), databasePath, timeStamp);
}

} // namespace torvan
