// DownGrade Pre-ODS: the source rebuilt inside a copy of an empty template database.
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "firebird/client.h"
#include "firebird/conntest.h"
#include "firebird/inspect.h"
#include "firebird/tools.h"
#include "transfer/data_pump.h"
#include "transfer/operations.h"
#include "transfer/structure_copy.h"

namespace torvan {

std::string TemplateDatabasePath(const std::string &programPath, const std::string &ods,
                                 const std::string &pageSize) {
    return (std::filesystem::path(programPath) / ("templateODS" + ods) / (pageSize + ".fdb")).string();
}

namespace {

// Copies the template; never over an existing file.
bool CopyTemplate(const std::string &from, const std::string &to) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(from, ec))
        return false;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec) && !ec;
}

} // namespace

OperationOutcome DownGrade(OperationHost &host, const DownGradeInput &in) {
    OperationFrame frame(host);
    fb::Database source, target;
    const std::string output = host.TempPath + "output";
    return frame.Run([&](OperationFrame &f) {
        f.OnFinish([&] {
            std::error_code ec;
            std::filesystem::remove(output, ec);
            source.Close();
            target.Close();
        });
        f.ClearLog();
        if (!in.Login.Server.empty())
            Refuse(host, "DownGrade Pre-ODS unavailable for TCP protocol.");
        TestLocalDirecoryFirebirdBin(host);
        f.Disable();
        const TDateTime start = f.Start();
        TestServer(host, in.Login, true);

        GetPageSizeODS(host, in.Login, in.SourceDatabase, true);
        if (host.PageSize.empty() || host.ODS.empty() || host.DefaultCharacterSet.empty())
            throw SilentAbort();
        f.Tick();
        std::error_code ec;
        std::filesystem::remove(output, ec);

        host.Log("Extract database structure", true);
        ExtractStructure(host, in.Login, in.SourceDatabase, output);
        // The template's own default character set would change every column declared without one
        // (the extract names only those that differ from the source's default).
        RequireSqlWord(host.DefaultCharacterSet, "character set");
        PrependToScript(output, "ALTER DATABASE SET DEFAULT CHARACTER SET " + host.DefaultCharacterSet + ";");
        f.Tick();
        host.LogDone(true);

        if (!in.TargetPageSize.empty() && in.TargetPageSize != "<same as source>")
            host.PageSize = in.TargetPageSize;

        f.Progress("Copy database file");
        if (!CopyTemplate(TemplateDatabasePath(host.Path, in.TargetODS, host.PageSize), in.TargetDatabase)) {
            host.MsgInf("Copy database file failed.", true);
            throw SilentAbort();
        }
        host.LogDone(true);

        host.Log("Import structure", true);
        ImportStructure(host, in.Login, in.TargetDatabase, output);
        host.LogDone(true);
        f.Tick();

        host.Log("Open source database", true);
        OpenWithCharacterSet(host, source, in.Login, in.SourceDatabase);
        host.LogDone(true);
        f.Tick();

        host.Log("Open target database", true);
        OpenWithCharacterSet(host, target, in.Login, in.TargetDatabase);
        host.LogDone(true);
        f.Tick();

        CloneIBDAtabase1ToIBDAtabase1(host, source, source.DefaultTransaction(), &target,
                                      &target.DefaultTransaction(), start, nullptr);
        f.Note("");
        f.Summary("Time sumary");
    });
}

} // namespace torvan
