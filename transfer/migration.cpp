// Moving a database between two instances, by backup and restore or by SQL.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "errors.h"
#include "firebird/client.h"
#include "firebird/conntest.h"
#include "firebird/tools.h"
#include "transfer/operations.h"
#include "transfer/structure_copy.h"

namespace torvan {

namespace {

OperationOutcome MigrateByBackup(OperationHost &host, const MigrationInput &in) {
    OperationFrame frame(host);
    fb::BackupService backup;
    fb::RestoreService restore;
    return frame.Run([&](OperationFrame &f) {
        // Detach is registered as a finish step for both services and is also called on the normal
        // path below, so a second Detach after the inline one must do no harm.
        f.OnFinish([&] {
            backup.Detach();
            restore.Detach();
        });
        f.ClearLog();
        f.Disable();
        TestServer(host, in.Source, true);
        const TDateTime start = f.Start();

        const std::string backupFile = host.TempPath + "pack.tmp";
        backup.Login = ServiceLoginOf(in.Source, host.DefaultPassword);
        backup.DatabaseName = in.SourceDatabase;
        backup.BackupFile = {backupFile};
        backup.Options = {"NonTransportable"};
        backup.SetActive(true);
        ServiceStartWithRetry(backup, [&] { backup.ServiceStart(); });

        // The restore gets the page size read from the backup output: each line passes through
        // PageSizeFromBackupLine with the current value, and 8192 is the starting value if no line
        // changes it.
        int pageSize = 8192;
        while (!backup.Eof()) {
            const std::string line = backup.GetNextLine();
            pageSize = PageSizeFromBackupLine(line, pageSize);
            host.Log(line, true);
            host.SetSBDuration(Now() - start, true);
        }
        backup.Detach();
        // This marks the split between the two phases: the restore's elapsed time and its reported
        // duration are measured from here.
        const TDateTime backupEnd = Now();

        restore.Login = ServiceLoginOf(in.Target, host.DefaultPassword);
        restore.DatabaseName = {in.TargetDatabase};
        restore.BackupFile = {backupFile};
        restore.Options = {"Replace", "CreateNewDB"};
        if (host.RestoreService1UseAllSpace)
            restore.Options.push_back("UseAllSpace");
        restore.PageSize = pageSize;
        restore.SetActive(true);
        // A restore service that is already running after activation is detached before
        // ServiceStartWithRetry starts this one.
        if (restore.IsServiceRunning())
            restore.Detach();
        ServiceStartWithRetry(restore, [&] { restore.ServiceStart(); });
        while (!restore.Eof()) {
            host.Log(restore.GetNextLine(), true);
            host.SetSBDuration(Now() - backupEnd, true);
        }
        restore.Detach();

        std::error_code ec;
        // remove returns false with no error code when the file is absent, so that case also
        // throws, using a fixed message in place of ec.
        if (!std::filesystem::remove(backupFile, ec) || ec)
            throw OperationError("Cannot delete \"" + backupFile +
                                 "\": " + (ec ? ec.message() : std::string("No such file or directory")));

        f.Summary("Migrate sumary");
        f.Note("Backup duration: " + FormatDuration(backupEnd - start));
        f.Note("Restore duration: " + FormatDuration(Now() - backupEnd));
    });
}

// Extracts the source structure into a script file, creates an empty target with the host's page
// size and default character set, imports the script there, then lets the road pump the data.
OperationOutcome MigrateBySql(OperationHost &host, const MigrationInput &in) {
    OperationFrame frame(host);
    SqlRoad road(frame, host.TempPath + "output"); // outlives the body: the finishing steps use it
    return frame.Run([&](OperationFrame &f) {
        f.ClearLog();
        TestLocalDirecoryFirebirdBin(host);
        f.Disable();
        f.Start();
        TestServer(host, in.Source, true);
        InspectSource(host, in.Source, in.SourceDatabase);
        f.Tick();
        std::error_code ec;
        std::filesystem::remove(road.Output, ec);

        // The GetServer prefix joined to each path gives the names used for extraction, creation,
        // import and the data pump alike.
        const std::string sourceName = GetServer(in.Source.Server) + in.SourceDatabase;
        const std::string targetName = GetServer(in.Target.Server) + in.TargetDatabase;

        host.Log("Extract database structure", true);
        ExtractStructure(host, in.Source, sourceName, road.Output);
        f.Tick();
        host.LogDone(true);

        // Page size and character set enter the create parameters as bare words, while user and
        // password go in as quoted literals, so both bare words are checked first.
        RequireSqlWord(host.PageSize, "page size");
        RequireSqlWord(host.DefaultCharacterSet, "character set");
        f.Progress("Create database file");
        road.Target.DatabaseName = targetName;
        road.Target.Params = {
            "user '" + QuoteSqlLiteral(GetUserName(in.Target.UserName, false)) + "' password '" +
            QuoteSqlLiteral(GetPassword(in.Target.Password, false, host.DefaultPassword)) + "' page_size " +
            host.PageSize + " default character set " + host.DefaultCharacterSet};
        road.Target.CreateDatabase();
        road.Target.Close();
        // Waits one second after closing the new database before the import connects to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        host.LogDone(true);

        host.Log("Import structure", true);
        ImportStructure(host, in.Target, targetName, road.Output);
        host.LogDone(true);
        f.Tick();

        road.OpenBothAndPump(in.Source, sourceName, in.Target, targetName);
    });
}

} // namespace

OperationOutcome Migrate(OperationHost &host, const MigrationInput &input) {
    // The SQL radio button picks the script path; otherwise backup and restore run.
    return input.BySql ? MigrateBySql(host, input) : MigrateByBackup(host, input);
}

} // namespace torvan
