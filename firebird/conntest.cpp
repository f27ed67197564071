// Server connection test with the embedded-engine probe, and the single retry of service starts.
#include "conntest.h"

#include "app/errors.h"
#include "app/util.h"

namespace torvan {

fb::ServiceLogin ServiceLoginOf(const LoginRow &login, const std::string &defaultPassword) {
    fb::ServiceLogin s;
    s.ServerName = login.Server;
    s.Protocol = GetProtocol(login.Server.empty());
    s.Params = {GetUserName(login.UserName, true), GetPassword(login.Password, true, defaultPassword)};
    return s;
}

bool TestCannotPerformOperation(const std::string &str) {
    return ContainsText(str, "Cannot perform operation") && ContainsText(str, "service is attached");
}

void TestServer(OperationHost &host, const LoginRow &login, bool silent) {
    host.ShowBusyCursor();
    const bool isLocal = login.Server.empty();
    bool embedded = false;
    fb::ServerProperties service;
    service.Login = ServiceLoginOf(login, host.DefaultPassword);
    std::string error;
    bool failed = false;
    try {
        if (isLocal) {
            // A local engine that lets a blank user in is the embedded one.
            const auto kept = service.Login.Params;
            service.Login.Params = {"user_name= ", "password= "};
            try {
                service.SetActive(true);
                embedded = true;
            } catch (const std::exception &) {
                // Not embedded (or not reachable that way): the real attach below decides.
            }
            service.Detach();
            service.Login.Params = kept;
        }
        service.SetActive(true);
        service.FetchVersionInfo();
        const ServerVersionInfo info{login.Server, service.ServerImplementation, service.ServerVersion};
        host.SetSBServerImplementationVersion(&info, embedded);
        if (!silent)
            host.MsgInf(std::string(isLocal ? "Local" : "TCP") + " connect test successful.\\n" +
                            "Implementation: " + service.ServerImplementation + "\\n" +
                            "Version: " + service.ServerVersion + (embedded ? " (embeded)" : ""),
                        true);
    } catch (const std::exception &e) {
        failed = true;
        error = e.what();
    }
    service.Detach();
    host.ShowNormalCursor();
    if (failed) {
        host.SetSBServerImplementationVersion(nullptr, false);
        host.MsgErr("ServerConnectError\\n\\n" + error);
        throw SilentAbort();
    }
}

void ServiceStartWithRetry(fb::ServiceBase &service, const std::function<void()> &start) {
    bool retry = false;
    try {
        start();
    } catch (const std::exception &e) {
        if (!TestCannotPerformOperation(e.what()))
            throw;
        retry = true;
    }
    if (retry) {
        // The second start runs outside the guard: its failure is the operation's failure.
        service.Detach();
        service.SetActive(true);
        start();
    }
}

} // namespace torvan
