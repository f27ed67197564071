// Server connection test with the embedded-engine probe, and the single retry of service starts.
#pragma once

#include <functional>
#include <string>

#include "app/operation_host.h"
#include "firebird/client.h"
#include "firebird/login.h"

namespace torvan {

// Attaches the server-properties service of the login row, shows implementation and version in
// the status bar and, unless silent, the success message. On failure: "ServerConnectError\n\n"
// + the error text through MsgErr, status panels emptied, SilentAbort.
void TestServer(OperationHost &host, const LoginRow &login, bool silent);

// True when the text holds "Cannot perform operation" and "service is attached" (any case).
bool TestCannotPerformOperation(const std::string &str);

// Starts a backup or restore service; on the attached-service error detaches it, attaches it
// again and starts once more, outside any guard.
void ServiceStartWithRetry(fb::ServiceBase &service, const std::function<void()> &start);

// The service parameters of a login row (user and password lines with their prefixes).
fb::ServiceLogin ServiceLoginOf(const LoginRow &login, const std::string &defaultPassword);

} // namespace torvan
