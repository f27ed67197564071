// Database inspection through isql: page size, ODS and default character set.
#pragma once

#include <string>
#include <vector>

#include "app/operation_host.h"
#include "firebird/login.h"
#include "firebird/tools.h"

namespace torvan {

// Clears the log, checks the bin directory, runs "show database;" through isql and keeps
// PageSize, ODS and DefaultCharacterSet in the host (each emptied first).
void GetPageSizeODS(OperationHost &host, const LoginRow &login, const std::string &databasePath,
                    bool timeStamp);

// The isql command of the inspection (password in the environment, not in the arguments).
ToolCommand ShowDatabaseCommand(const OperationHost &host, const LoginRow &login,
                                const std::string &databasePath, const std::string &inputFile,
                                const std::string &outputFile);

// Applies the answer's lines to the host's three fields and logs them (exposed for tests).
void ParseShowDatabaseOutput(OperationHost &host, const std::vector<std::string> &lines,
                             const std::string &serverPrefix, const std::string &databasePath,
                             bool timeStamp);

} // namespace torvan
