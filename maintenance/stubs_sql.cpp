// Placeholders until the operations land.
#include "errors.h"
#include "maintenance/operations.h"

namespace torvan {
// Each function builds its own frame on the host and throws OperationError inside Run, so callers
// get the frame's outcome.
OperationOutcome SqlBackup(OperationHost &host, const BackupInput &) {
    OperationFrame frame(host);
    return frame.Run([](OperationFrame &) { throw OperationError("SQL backup is not built yet."); });
}
OperationOutcome SqlRestore(OperationHost &host, const RestoreInput &) {
    OperationFrame frame(host);
    return frame.Run(
        [](OperationFrame &) { throw OperationError("Restore from SQL backup is not built yet."); });
}
} // namespace torvan
