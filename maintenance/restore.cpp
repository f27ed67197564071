// Restore of a backup file: through the server's restore service, or through gbak with its
// metadata repair (the Restore tab without "SQL backup").
#include "app/errors.h"
#include "firebird/client.h"
#include "firebird/conntest.h"
#include "firebird/tools.h"
#include "maintenance/operations.h"
#include "maintenance/pack_support.h"

namespace torvan {

OperationOutcome Restore(OperationHost &host, const RestoreInput &input) {
    // With SqlBackup set, the whole run goes to SqlRestore, which builds a new database from a
    // script; none of the frame, service or option handling below applies then.
    if (input.SqlBackup)
        return SqlRestore(host, input);

    OperationFrame frame(host);
    fb::RestoreService service; // IBRestoreService2
    // The finishing step detaches the service however the run ends; on the gbak road the service
    // is never activated.
    frame.OnFinish([&] { service.Detach(); });
    return frame.Run([&](OperationFrame &f) {
        const bool local = input.Login.Server.empty();
        // A ticked FixFSSMetadata chooses the gbak road with metadata repair, otherwise the
        // restore service does the work; a remote login is refused before anything is touched.
        const bool fixFss = HasOption(input.Options, "FixFSSMetadata");
        if (fixFss && !local)
            Refuse(host, "FixFSSMetadata available only in local mode.");
        RestoreOptionWord(input.Options); // unknown option words end the run before it starts

        f.Disable();
        f.ClearLog();
        TestServer(host, input.Login, true);
        const TDateTime start = f.Start();

        if (fixFss) {
            f.Note("FIX_FSS_METADATA mode");
            // The returned value is discarded: only the throw on an empty or malformed text
            // matters, and gbak receives the trimmed text.
            PageSizeValue(input.PageSize); // gbak would only complain about an empty page size
            // host.PStartDT points at the local start only while gbak runs; gbak's output lines
            // reach the log through host.OutputLineCallback.
            host.PStartDT = &start;
            const ToolCommand cmd = RestoreGbakCommand(
                GetGBakExe(host), input.Options, input.BackupFile, input.DatabaseName,
                host.FixFSSCharacterSet, GetUserName(input.Login.UserName, false),
                GetPassword(input.Login.Password, false, host.DefaultPassword), Trim(input.PageSize));
            bool startFailed = false;
            const uint32_t code = RunCaptured(
                cmd, [&](const std::string &line) { host.OutputLineCallback(line); }, &startFailed);
            host.PStartDT = nullptr;
            // When startFailed is set, code carries a system error number rather than gbak's exit
            // code, hence its use with SystemErrorMessage.
            if (startFailed)
                throw OperationError("gbak cannot be started: " + SystemErrorMessage(static_cast<int>(code)));
            if (code != 0)
                throw OperationError("The restore of \"" + input.BackupFile +
                                     "\" failed: gbak ended with exit code " + std::to_string(code) + ".");
        } else {
            service.Login = ServiceLoginOf(input.Login, host.DefaultPassword);
            service.Login.ServerName = input.Login.Server;
            service.Login.Protocol = GetProtocol(local);
            service.BackupFile = {input.BackupFile};
            service.DatabaseName = {input.DatabaseName};
            service.Options.clear();
            // Only the first eight names of RestoreOptionNames are handed to the service, in that
            // list's order rather than the order they were ticked.
            for (size_t i = 0; i < 8; ++i)
                if (HasOption(input.Options, RestoreOptionNames()[i]))
                    service.Options.push_back(RestoreOptionNames()[i]);
            // An empty or malformed page size throws OperationError here, before the service
            // starts.
            service.PageSize = PageSizeValue(input.PageSize);
            service.SetActive(true);
            ServiceStartWithRetry(service, [&] { service.ServiceStart(); });
            ReadServiceOutput(f, service);
            if (service.Failed())
                throw OperationError("The restore of \"" + input.BackupFile + "\" failed.\\n" +
                                     service.FailureText());
        }

        f.Summary("Restore sumary");
        // Sizes are only reported for a local run, where both paths name local files.
        if (local) {
            f.Note("BackupFile size: " + FormatSizeWithBytes(FileSizeOf(input.BackupFile)));
            f.Note("Database size: " + FormatSizeWithBytes(FileSizeOf(input.DatabaseName)));
        }
    });
}

} // namespace torvan
