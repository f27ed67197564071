// Structure extract/import through isql and connections with the source's character set.
#include "structure_copy.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "errors.h"
#include "firebird/inspect.h"
#include "firebird/tools.h"
#include "transfer/data_pump.h"

namespace torvan {

namespace {

// Runs isql in UTF-8, as the SQL backup does, so that metadata texts keep every character.
void RunIsql(OperationHost &host, const LoginRow &login, std::vector<std::string> args,
             const std::string &what) {
    // The character-set switch goes after the caller's arguments, so every isql run made through
    // this helper uses the same UTF8 connection.
    args.push_back("-ch");
    args.push_back("UTF8");
    const IsqlRun run =
        RunIsqlCaptured(host, GetPassword(login.Password, false, host.DefaultPassword), std::move(args));
    // A non-zero exit code becomes an OperationError that names the step. At most the first 2000
    // characters of isql's captured output are attached, which keeps a long error listing out of
    // the message.
    if (run.ExitCode != 0) {
        std::string text = what + " failed (isql exit code " + std::to_string(run.ExitCode) + ").";
        if (!run.Output.empty())
            text += "\\n\\n" + run.Output.substr(0, 2000);
        throw OperationError(text);
    }
}

} // namespace

void ExtractStructure(OperationHost &host, const LoginRow &login, const std::string &database,
                      const std::string &outputFile) {
    RunIsql(host, login,
            {database, "-user", GetUserName(login.UserName, false), "-output", outputFile, "-extract"},
            "Extract database structure");
    // Binary mode keeps CR LF line ends unchanged when the remainder is written back over the same
    // file.
    std::ifstream in(outputFile, std::ios::binary);
    if (!in)
        throw OperationError("Extract database structure failed: no file \"" + outputFile + "\".");
    std::string first, rest;
    // The first line, up to its LF, is read only to be skipped. Everything after it is copied into
    // the body, so a one-line extract leaves the rest empty.
    std::getline(in, first);
    std::ostringstream body;
    body << in.rdbuf();
    rest = body.str();
    in.close();
    // An extract that holds only blanks, tabs, CR or LF after its first line counts as empty. The
    // check runs before the rewrite, so on this error the file still holds isql's full output.
    if (rest.find_first_not_of(" \r\n\t") == std::string::npos)
        throw OperationError("Extract database structure failed: the extract is empty.");
    std::ofstream out(outputFile, std::ios::binary | std::ios::trunc);
    out << rest;
    if (!out.flush())
        throw OperationError("Cannot write \"" + outputFile + "\".");
}

void PrependToScript(const std::string &scriptFile, const std::string &line) {
    // The open is not checked: a missing script gives an empty body and the result is just the
    // line. The added line ends in LF alone, even when the script uses CR LF.
    std::ifstream in(scriptFile, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    in.close();
    std::ofstream out(scriptFile, std::ios::binary | std::ios::trunc);
    out << line << "\n" << body.str();
    if (!out.flush())
        throw OperationError("Cannot write \"" + scriptFile + "\".");
}

void ImportStructure(OperationHost &host, const LoginRow &login, const std::string &database,
                     const std::string &scriptFile) {
    RunIsql(host, login, {database, "-user", GetUserName(login.UserName, false), "-input", scriptFile},
            "Import structure");
}

void OpenWithCharacterSet(OperationHost &host, fb::Database &db, const LoginRow &login,
                          const std::string &database) {
    // Closing first lets one Database object be reused. Params is replaced whole, which drops any
    // extra line, such as force_write, left from an earlier open.
    db.Close();
    db.DatabaseName = database;
    db.Params = {GetUserName(login.UserName, true), GetPassword(login.Password, true, host.DefaultPassword),
                 // UTF8 rather than the source's default character set: every column's text
                 // survives the way through the client, whatever character set it is stored in.
                 GetLCCType("UTF8")};
    db.Open();
}

void InspectSource(OperationHost &host, const LoginRow &login, const std::string &database) {
    // An empty page size, ODS or default character set on the host is taken as a failed
    // inspection. SilentAbort then ends the operation without a second message.
    GetPageSizeODS(host, login, database, true);
    if (host.PageSize.empty() || host.ODS.empty() || host.DefaultCharacterSet.empty())
        throw SilentAbort();
}

SqlRoad::SqlRoad(OperationFrame &frame, std::string outputFile)
    : Output(std::move(outputFile)), frame_(frame) {
    frame_.OnFinish([this] {
        std::error_code ec;
        // The error_code overload keeps a missing script file from throwing inside the finishing
        // step.
        std::filesystem::remove(Output, ec);
        Source.Close();
        Target.Close();
        ForcedWritesBackOn();
    });
}

void SqlRoad::ForcedWritesBackOn() {
    if (forcedWritesOffFor_.empty())
        return;
    // The login is moved out and the member cleared before the switch. A second call, such as the
    // finishing step after OpenBothAndPump, then returns at once, even if the first switch threw.
    const std::vector<std::string> login = std::move(forcedWritesOffFor_);
    forcedWritesOffFor_.clear();
    fb::SetForcedWrites(Target.DatabaseName, login, true);
}

void SqlRoad::OpenBothAndPump(const LoginRow &sourceLogin, const std::string &sourceName,
                              const LoginRow &targetLogin, const std::string &targetName) {
    OperationHost &host = frame_.Host();
    host.Log("Open source database", true);
    OpenWithCharacterSet(host, Source, sourceLogin, sourceName);
    host.LogDone(true);
    frame_.Tick();

    host.Log("Open target database", true);
    OpenWithCharacterSet(host, Target, targetLogin, targetName);
    // As gbak's restore does, the rows are loaded without forced writes, which the target gets back
    // at the end whatever happens. Only the owner may switch them; anyone else loads as the
    // database is.
    const std::vector<std::string> login = {GetUserName(targetLogin.UserName, true),
                                            GetPassword(targetLogin.Password, true, host.DefaultPassword)};
    Target.Close();
    // If the open with force_write=0 throws fb::FbError, the extra line is removed and the target
    // opens as it is. forcedWritesOffFor_ is set only after a successful open, so nothing is
    // switched back for a plain open.
    Target.Params.push_back("force_write=0");
    try {
        Target.Open();
        forcedWritesOffFor_ = login;
    } catch (const fb::FbError &) {
        Target.Params.pop_back();
        Target.Open();
    }
    host.LogDone(true);
    frame_.Tick();

    CloneIBDAtabase1ToIBDAtabase1(host, Source, Source.DefaultTransaction(), &Target,
                                  &Target.DefaultTransaction(), frame_.StartTime(), nullptr);
    // The target connection is closed before forced writes are switched back by database name with
    // the saved login lines.
    Target.Close();
    ForcedWritesBackOn();
    frame_.Note("");
    frame_.Summary("Time sumary");
}

std::string QuoteSqlLiteral(const std::string &text) {
    std::string out;
    // Each single quote is doubled and no surrounding quotes are added, so it's becomes it''s.
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

void RequireSqlWord(const std::string &value, const std::string &what) {
    // Only ASCII letters, digits, underscore and dollar pass, and an empty value fails. UTF8
    // passes, while WIN 1252 fails on its blank.
    const bool plain =
        !value.empty() && value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                  "0123456789_$") == std::string::npos;
    if (!plain)
        throw OperationError("Unexpected " + what + " \"" + value + "\" in the inspection's answer.");
}

int PageSizeFromBackupLine(const std::string &line, int current) {
    static const int sizes[] = {1024, 2048, 4096, 8192, 16384};
    // Sizes are tried in ascending order and the first match wins. A line containing "has a page
    // size of 8192 bytes" gives 8192, while 32768 is not listed and leaves current.
    for (int size : sizes)
        if (ContainsText(line, "has a page size of " + std::to_string(size) + " bytes"))
            return size;
    return current;
}

} // namespace torvan
