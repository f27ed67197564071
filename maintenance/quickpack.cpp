// QuickPack: back a database up and restore it at once, so that the file is rebuilt compact, and
// put the new file in the place of the original. The original is only given up once the new file
// has proven whole; until then the backup in the temporary directory is the fallback.
#include <filesystem>
#include <set>

#include "app/errors.h"
#include "firebird/client.h"
#include "firebird/conntest.h"
#include "firebird/tools.h"
#include "maintenance/operations.h"
#include "maintenance/pack_support.h"

namespace torvan {

namespace fs = std::filesystem;

namespace {

bool SameFile(const std::string &a, const std::string &b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// Puts the new file in the place of the original: "rename" keeps the original under the first
// free .bak name; the other choices replace it in one atomic step.
void PutInPlace(OperationFrame &frame, int choice, const std::string &newFile, const std::string &database) {
    if (choice != OriginalRename) {
        ReplaceFileAtomically(newFile, database);
        return;
    }
    // Stage first so that the original's name is vacant only for one same-directory rename.
    const std::string staged = StageBeside(newFile, database);
    const std::string bak = NextBakName(database);
    std::error_code ec;
    fs::rename(database, bak, ec);
    if (ec) {
        std::error_code ignored;
        if (staged != newFile)
            fs::remove(staged, ignored);
        throw OperationError("Cannot rename \"" + database + "\" to \"" + bak + "\": " + ec.message());
    }
    frame.Note("Create backup: " + bak);
    fs::rename(staged, database, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(bak, database, ignored);
        if (staged != newFile)
            fs::remove(staged, ignored);
        throw OperationError("Cannot move \"" + newFile + "\" to \"" + database + "\": " + ec.message());
    }
    if (staged != newFile)
        fs::remove(newFile, ec);
}

} // namespace

OperationOutcome QuickPack(OperationHost &host, const QuickPackInput &input) {
    OperationFrame frame(host);
    fb::BackupService backupService;   // IBBackupService1
    fb::RestoreService restoreService; // IBRestoreService1
    // Files the finishing steps deal with; they outlive the body.
    std::string packTmp, fdbTmp;
    bool keepBackup = false;
    frame.OnFinish([&] {
        backupService.Detach();
        restoreService.Detach();
        std::error_code ec;
        if (!fdbTmp.empty())
            fs::remove(fdbTmp, ec);
        if (!packTmp.empty() && !keepBackup)
            fs::remove(packTmp, ec);
    });

    return frame.Run([&](OperationFrame &f) {
        const bool local = input.Login.Server.empty();
        if (input.FixFSSMetadata && !local)
            Refuse(host, "FixFSSMetadata available only in local mode.");
        int choice = input.Original == OriginalDelete || input.Original == OriginalRename ? input.Original
                                                                                          : OriginalRewrite;
        if (!local && choice != OriginalRewrite) {
            if (host.MsgConfOkCancel(
                    "For TCP QuickPack available only select RevriteNewDatabase.\\nContinue?") != 1)
                throw OperationRefused();
            choice = OriginalRewrite;
        }

        f.Disable();
        f.ClearLog();
        TestServer(host, input.Login, true);
        const TDateTime start = f.Start();

        const std::string &database = input.DatabaseName;
        const std::string tempPack = host.TempPath + "pack.tmp";
        const std::string tempFdb = host.TempPath + "fdb.tmp";
        if (local && (SameFile(database, tempPack) || SameFile(database, tempFdb)))
            throw OperationError("\"" + database + "\" is a working file of QuickPack and cannot be packed.");

        int64_t sourceSize = 0;
        if (local) {
            sourceSize = FileSizeOf(database);
            f.Note("Source database size: " + std::to_string(sourceSize) + " (" + FormatSize(sourceSize) +
                   ")");
        }

        // Backup.
        backupService.Login = ServiceLoginOf(input.Login, host.DefaultPassword);
        backupService.Login.ServerName = input.Login.Server;
        backupService.Login.Protocol = GetProtocol(local);
        backupService.DatabaseName = database;
        backupService.BackupFile = {local ? tempPack : database + ".tmp"};
        backupService.Options = {"NonTransportable"};
        if (local)
            packTmp = tempPack;
        backupService.SetActive(true);
        ServiceStartWithRetry(backupService, [&] { backupService.ServiceStart(); });
        int pageSize = 8192;
        ReadServiceOutput(f, backupService,
                          [&](const std::string &line) { pageSize = DetectPageSize(pageSize, line); });
        if (backupService.Failed())
            throw OperationError("The backup of \"" + database + "\" failed; the database is untouched.\\n" +
                                 backupService.FailureText());

        try {
            // What the new database must match: every index active now must be active there.
            std::set<std::string> activeIndices;
            {
                fb::Database original = ConnectDatabase(input.Login, database, host.DefaultPassword);
                original.Open();
                activeIndices = ActiveIndexNames(original);
                original.Close();
            }

            const TDateTime restoreStart = Now();
            // Locally the new database is built beside the backup and replaces the original only
            // when whole; remotely the server restores over the original.
            const std::string target = local ? tempFdb : database;
            if (local) {
                fdbTmp = tempFdb;
                std::error_code ec;
                fs::remove(tempFdb, ec);
            }
            host.RestoreService1UseAllSpace = input.UseAllSpace;

            std::string failure;
            try {
                if (!input.FixFSSMetadata) {
                    restoreService.Login = backupService.Login;
                    restoreService.DatabaseName = {target};
                    restoreService.BackupFile = backupService.BackupFile;
                    restoreService.PageSize = pageSize;
                    restoreService.Options = {"Replace", "CreateNewDB"};
                    if (host.RestoreService1UseAllSpace)
                        restoreService.Options.push_back("UseAllSpace");
                    restoreService.SetActive(true);
                    if (restoreService.IsServiceRunning()) {
                        restoreService.Detach();
                        restoreService.SetActive(true);
                    }
                    ServiceStartWithRetry(restoreService, [&] { restoreService.ServiceStart(); });
                    ReadServiceOutput(f, restoreService);
                    if (restoreService.Failed())
                        failure = restoreService.FailureText();
                } else {
                    f.Note("FIX_FSS_METADATA mode");
                    host.PStartDT = &start;
                    const ToolCommand cmd = QuickPackGbakCommand(
                        GetGBakExe(host), Trim(backupService.BackupFile.front()), target,
                        host.FixFSSCharacterSet, GetUserName(input.Login.UserName, false),
                        GetPassword(input.Login.Password, false, host.DefaultPassword), input.UseAllSpace,
                        pageSize);
                    bool startFailed = false;
                    const uint32_t code = RunCaptured(
                        cmd, [&](const std::string &line) { host.OutputLineCallback(line); }, &startFailed);
                    host.PStartDT = nullptr;
                    if (startFailed)
                        failure = "gbak cannot be started: " + SystemErrorMessage(static_cast<int>(code));
                    else if (code != 0)
                        failure = "gbak ended with exit code " + std::to_string(code) + ".";
                }
            } catch (const SilentAbort &) {
                throw;
            } catch (const std::exception &e) {
                // The service reports a failed restore as an error of its output; either way the
                // new file is not to be trusted.
                failure = e.what();
            }
            if (failure.empty())
                failure = CheckRestoredDatabase(input.Login, target, host.DefaultPassword, activeIndices);
            if (!failure.empty()) {
                if (local)
                    throw OperationError("The restore failed; the original database \"" + database +
                                         "\" is untouched.\\n" + failure);
                throw OperationError("The restore of \"" + database + "\" failed; its backup is \"" +
                                     database + ".tmp\" on the server.\\n" + failure);
            }

            int64_t resultSize = 0;
            if (local) {
                // The new file takes the original's access rights along with its name.
                std::error_code ec;
                fs::permissions(tempFdb, fs::status(database, ec).permissions(), ec);
                PutInPlace(f, choice, tempFdb, database);
                resultSize = FileSizeOf(database);
            }

            f.Summary("QuickPack sumary");
            f.Note("Backup duration: " + FormatDuration(restoreStart - start));
            f.Note("Restore duration: " + FormatDuration(Now() - restoreStart));
            if (local) {
                f.Note("Source database size: " + FormatSizeWithBytes(sourceSize));
                f.Note("Result database size: " + FormatSizeWithBytes(resultSize));
                const long double ratio =
                    static_cast<long double>(resultSize) / (static_cast<long double>(sourceSize) / 100);
                f.Note("Ratio: " + FormatFixed(static_cast<double>(ratio), 2) + "%");
            }
        } catch (...) {
            // The backup is the user's fallback whenever the new database did not take the
            // original's place.
            if (local) {
                keepBackup = true;
                f.Note("Backup file kept: " + tempPack);
            }
            throw;
        }
    });
}

} // namespace torvan
