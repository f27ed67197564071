// Login rows turned into the shapes the client layer and the tools need.
#pragma once

#include <string>

namespace torvan {

enum class TProtocol { TCP, Local };

// The texts of one login row, exactly as typed (nothing trimmed, no case change).
struct LoginRow {
    std::string Server; // empty: local connection without a server name
    std::string UserName;
    std::string Password;
};

constexpr const char *DefaultUserName = "SYSDBA";

TProtocol GetProtocol(bool isLocal);
// Server text + ":" when not empty; "" otherwise. The prefix in front of a database path.
std::string GetServer(const std::string &serverText);
// The server text of a "LocalHost" check box.
std::string LocalHostServerText(bool localHostTicked);
// "user_name=" + value (when name is set); the value is the text or "SYSDBA" when empty.
std::string GetUserName(const std::string &userText, bool name);
// "password=" + value (when name is set); the value is the text or the default password when empty.
std::string GetPassword(const std::string &passwordText, bool name, const std::string &defaultPassword);
std::string GetLCCType(const std::string &defaultCharacterSet);

} // namespace torvan
