// Placeholders until the operations land.
#include "errors.h"
#include "maintenance/operations.h"

namespace torvan {
namespace {
// Runs a frame on the host whose body only throws OperationError naming the operation, so the
// failure passes through OperationFrame::Run, which hands back an OperationOutcome.
OperationOutcome NotBuilt(OperationHost &host, const char *what) {
    OperationFrame frame(host);
    return frame.Run([&](OperationFrame &) { throw OperationError(std::string(what) + " is not built yet."); });
}
} // namespace
OperationOutcome QuickPack(OperationHost &host, const QuickPackInput &) { return NotBuilt(host, "QuickPack"); }
OperationOutcome Backup(OperationHost &host, const BackupInput &in) {
    // The SQL backup flag alone chooses the path: when set, the work goes to SqlBackup; otherwise
    // the placeholder frame runs.
    return in.SqlBackup ? SqlBackup(host, in) : NotBuilt(host, "Backup");
}
OperationOutcome Restore(OperationHost &host, const RestoreInput &in) {
    // Same split as Backup, keyed on the restore input's SqlBackup flag.
    return in.SqlBackup ? SqlRestore(host, in) : NotBuilt(host, "Restore");
}
} // namespace torvan
