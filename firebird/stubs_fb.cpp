// Placeholders until the Firebird access layer lands.
#include "errors.h"
#include "firebird/conntest.h"
#include "firebird/inspect.h"
#include "firebird/tools.h"

namespace torvan {
void TestServer(OperationHost &, const LoginRow &, bool) { throw OperationError("Connection test is not built yet."); }
bool TestCannotPerformOperation(const std::string &) { return false; }
void ServiceStartWithRetry(fb::ServiceBase &, const std::function<void()> &start) { start(); }
fb::ServiceLogin ServiceLoginOf(const LoginRow &, const std::string &) { return {}; }
void GetPageSizeODS(OperationHost &, const LoginRow &, const std::string &, bool) {
    throw OperationError("Database inspection is not built yet.");
}
void ParseShowDatabaseOutput(OperationHost &, const std::vector<std::string> &, const std::string &,
                             const std::string &, bool) {}
std::string GetISqlExe(const OperationHost &) { return "isql-fb"; }
std::string GetGBakExe(const OperationHost &) { return "gbak"; }
void TestLocalDirecoryFirebirdBin(OperationHost &) {}
} // namespace torvan
