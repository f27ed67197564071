// Entry points of the Pack-page operations: each runs inside its own operation frame and
// reports through the host. The window and torvan-cli only fill the input values.
#pragma once

#include <string>
#include <vector>

#include "app/operation_frame.h"
#include "app/operation_host.h"
#include "firebird/login.h"

namespace torvan {

// QuickPack: what becomes of the original (index of the "OriginaDatabase:" list).
enum OriginalChoice { OriginalDelete = 0, OriginalRewrite = 1, OriginalRename = 2 };

struct QuickPackInput {
    LoginRow Login;
    std::string DatabaseName;
    int Original = OriginalRewrite; // -1 (no selection) behaves like OriginalRewrite
    bool UseAllSpace = false;
    bool FixFSSMetadata = false;
};
OperationOutcome QuickPack(OperationHost &host, const QuickPackInput &input);

struct BackupInput {
    LoginRow Login;
    std::string DatabaseName;
    std::string BackupFile;
    // Ticked option words of the Backup tab ("IgnoreChecksums", ..., "ConvertExtTables").
    std::vector<std::string> Options;
    bool SqlBackup = false; // the "SQL backup" box
};
// Button2Click: the service road, or the SQL backup when SqlBackup is set.
OperationOutcome Backup(OperationHost &host, const BackupInput &input);

struct RestoreInput {
    LoginRow Login;
    std::string BackupFile;
    std::string DatabaseName;
    // Ticked option words of the Restore tab ("DeactivateIndexes", ..., "FixFSSMetadata").
    std::vector<std::string> Options;
    std::string PageSize = "8192"; // text of the "PageSize:" list ("" when nothing is selected)
    bool SqlBackup = false;        // the "SQL backup" box
};
// Button3Click: the service (or gbak) road, or the restore from an SQL backup.
OperationOutcome Restore(OperationHost &host, const RestoreInput &input);

// The SQL roads (called by Backup and Restore when SqlBackup is set).
OperationOutcome SqlBackup(OperationHost &host, const BackupInput &input);
OperationOutcome SqlRestore(OperationHost &host, const RestoreInput &input);

} // namespace torvan
