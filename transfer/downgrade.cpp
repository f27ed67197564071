// DownGrade Pre-ODS: the source rebuilt inside a copy of an empty template database.
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "firebird/conntest.h"
#include "firebird/tools.h"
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
    SqlRoad road(frame, host.TempPath + "output"); // outlives the body: the finishing steps use it
    return frame.Run([&](OperationFrame &f) {
        f.ClearLog();
        if (!in.Login.Server.empty())
            Refuse(host, "DownGrade Pre-ODS unavailable for TCP protocol.");
        TestLocalDirecoryFirebirdBin(host);
        f.Disable();
        f.Start();
        TestServer(host, in.Login, true);
        InspectSource(host, in.Login, in.SourceDatabase);
        f.Tick();
        std::error_code ec;
        std::filesystem::remove(road.Output, ec);

        host.Log("Extract database structure", true);
        ExtractStructure(host, in.Login, in.SourceDatabase, road.Output);
        // The template's own default character set would change every column declared without one
        // (the extract names only those that differ from the source's default).
        RequireSqlWord(host.DefaultCharacterSet, "character set");
        PrependToScript(road.Output,
                        "ALTER DATABASE SET DEFAULT CHARACTER SET " + host.DefaultCharacterSet + ";");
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
        ImportStructure(host, in.Login, in.TargetDatabase, road.Output);
        host.LogDone(true);
        f.Tick();

        road.OpenBothAndPump(in.Login, in.SourceDatabase, in.Login, in.TargetDatabase);
    });
}

} // namespace torvan
