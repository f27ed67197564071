// Placeholders until the Firebird access layer lands.
#include "errors.h"
#include "firebird/conntest.h"
#include "firebird/inspect.h"
#include "firebird/tools.h"

namespace torvan {
// Every call throws, so an inspection stops with this message before isql is run.
void GetPageSizeODS(OperationHost &, const LoginRow &, const std::string &, bool) {
    throw OperationError("Database inspection is not built yet.");
}
void ParseShowDatabaseOutput(OperationHost &, const std::vector<std::string> &, const std::string &,
                             const std::string &, bool) {}
// Fixed bare names: the host's bin directory is not consulted, and a name without '/' is looked up
// on PATH when spawned.
std::string GetISqlExe(const OperationHost &) { return "isql-fb"; }
std::string GetGBakExe(const OperationHost &) { return "gbak"; }
// Accepts every setting, so this check never aborts an operation.
void TestLocalDirecoryFirebirdBin(OperationHost &) {}
} // namespace torvan
