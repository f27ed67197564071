// Backup through the server's backup service (the Backup tab without "SQL backup").
#include "app/errors.h"
#include "firebird/client.h"
#include "firebird/conntest.h"
#include "maintenance/operations.h"
#include "maintenance/pack_support.h"

namespace torvan {

OperationOutcome Backup(OperationHost &host, const BackupInput &input) {
    // The SQL road has its own frame; nothing below runs for it.
    if (input.SqlBackup)
        return SqlBackup(host, input);

    OperationFrame frame(host);
    fb::BackupService service; // IBBackupService2
    // Registered before Run so that the frame can detach the service when the operation finishes.
    frame.OnFinish([&] { service.Detach(); });
    return frame.Run([&](OperationFrame &f) {
        // Unknown option words are bad input: refuse them before anything runs.
        BackupOptionWord(input.Options);

        f.Disable();
        f.ClearLog();
        TestServer(host, input.Login, true);
        f.Start();

        service.Login = ServiceLoginOf(input.Login, host.DefaultPassword);
        service.Login.ServerName = input.Login.Server;
        // An empty server text selects the local protocol, and any server name uses TCP.
        service.Login.Protocol = GetProtocol(input.Login.Server.empty());
        service.DatabaseName = input.DatabaseName;
        service.BackupFile = {input.BackupFile};
        service.Options.clear();
        // Options are pushed in BackupOptionNames order rather than ticked order, and a name
        // ticked twice is still pushed only once.
        for (const auto &name : BackupOptionNames())
            if (HasOption(input.Options, name))
                service.Options.push_back(name);
        service.SetActive(true);
        ServiceStartWithRetry(service, [&] { service.ServiceStart(); });
        ReadServiceOutput(f, service);
        if (service.Failed())
            throw OperationError("The backup of \"" + input.DatabaseName + "\" failed.\\n" +
                                 service.FailureText());

        f.Summary("Backup sumary");
        // The sizes are read through the local file system, so they are shown only when the server
        // is this host.
        if (IsLocalHostName(input.Login.Server)) {
            f.Note("Database size: " + FormatSizeWithBytes(FileSizeOf(input.DatabaseName)));
            f.Note("BackupFile size: " + FormatSizeWithBytes(FileSizeOf(input.BackupFile)));
        }
    });
}

} // namespace torvan
