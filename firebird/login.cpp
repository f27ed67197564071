// Login rows turned into connection parameters.
#include "login.h"

namespace torvan {

TProtocol GetProtocol(bool isLocal) {
    return isLocal ? TProtocol::Local : TProtocol::TCP;
}

std::string GetServer(const std::string &serverText) {
    // Example: server "LocalHost" gives "LocalHost:", so the path /db/a.fdb becomes
    // "LocalHost:/db/a.fdb"; an empty server leaves the path bare, which is a local connection.
    return serverText.empty() ? "" : serverText + ":";
}

std::string LocalHostServerText(bool localHostTicked) {
    return localHostTicked ? "LocalHost" : "";
}

std::string GetUserName(const std::string &userText, bool name) {
    // With name set and empty text the result is "user_name=SYSDBA"; without name only the bare
    // value is returned.
    return (name ? "user_name=" : "") + (userText.empty() ? std::string(DefaultUserName) : userText);
}

std::string GetPassword(const std::string &passwordText, bool name, const std::string &defaultPassword) {
    return (name ? "password=" : "") + (passwordText.empty() ? defaultPassword : passwordText);
}

std::string GetLCCType(const std::string &defaultCharacterSet) {
    return "lc_ctype=" + defaultCharacterSet;
}

} // namespace torvan
