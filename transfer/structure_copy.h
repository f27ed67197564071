// Steps shared by the migration by SQL and DownGrade Pre-ODS: the structure extracted with isql
// and imported into the target, and the connections opened with the source's character set.
#pragma once

#include <string>

#include "app/operation_host.h"
#include "firebird/client.h"
#include "firebird/login.h"

namespace torvan {

// Runs "isql <database> -user U -output <output> -extract" and drops the extract's first line
// (the CREATE DATABASE statement of the source). A missing or empty extract is an error.
void ExtractStructure(OperationHost &host, const LoginRow &login, const std::string &database,
                      const std::string &outputFile);

// Puts one statement line in front of a script file.
void PrependToScript(const std::string &scriptFile, const std::string &line);

// Runs "isql <database> -user U -input <script>"; an isql failure is an error.
void ImportStructure(OperationHost &host, const LoginRow &login, const std::string &database,
                     const std::string &scriptFile);

// Sets name and the user_name, password and lc_ctype lines, then opens the connection.
void OpenWithCharacterSet(OperationHost &host, fb::Database &db, const LoginRow &login,
                          const std::string &database);

// Lets a text stand inside a single-quoted SQL literal.
std::string QuoteSqlLiteral(const std::string &text);

// The inspection's page size and character set go into SQL text: they must be plain words.
void RequireSqlWord(const std::string &value, const std::string &what);

// Page size named by a line of a backup's verbose output, or `current` when the line names none
// of the page sizes a restore accepts.
int PageSizeFromBackupLine(const std::string &line, int current);

} // namespace torvan
