// Placeholders until the operations land.
#include "errors.h"
#include "transfer/operations.h"

namespace torvan {
OperationOutcome Migrate(OperationHost &host, const MigrationInput &) {
    // The frame runs a step that throws OperationError at once, so the outcome is whatever Run
    // makes of that error. The input is ignored.
    OperationFrame frame(host);
    return frame.Run([](OperationFrame &) { throw OperationError("Migration is not built yet."); });
}
OperationOutcome DownGrade(OperationHost &host, const DownGradeInput &) {
    // DownGrade works the same way with its own message, and its input is ignored too.
    OperationFrame frame(host);
    return frame.Run([](OperationFrame &) { throw OperationError("DownGrade Pre-ODS is not built yet."); });
}
} // namespace torvan
