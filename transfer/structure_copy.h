// Steps shared by the migration by SQL and DownGrade Pre-ODS: the structure extracted with isql
// and imported into the target, and the connections opened with the source's character set.
#pragma once

#include <string>
#include <vector>

#include "app/operation_frame.h"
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

// Sets name and the user_name, password and lc_ctype (UTF8) lines, then opens the connection.
void OpenWithCharacterSet(OperationHost &host, fb::Database &db, const LoginRow &login,
                          const std::string &database);

// Inspects the source with time stamps; ends the operation quietly when the inspection could not
// read all three facts (it has shown its own message then).
void InspectSource(OperationHost &host, const LoginRow &login, const std::string &database);

// The two connections and the structure script of an SQL road; the frame's finishing steps
// delete the script and close both connections.
class SqlRoad {
public:
    SqlRoad(OperationFrame &frame, std::string outputFile);
    // "Open source database", "Open target database", the data pump in database mode, then the
    // summary after an empty line.
    void OpenBothAndPump(const LoginRow &sourceLogin, const std::string &sourceName,
                         const LoginRow &targetLogin, const std::string &targetName);

    fb::Database Source, Target;
    const std::string Output;

private:
    void ForcedWritesBackOn();

    OperationFrame &frame_;
    std::vector<std::string> forcedWritesOffFor_; // login lines while the target loads without them
};

// Lets a text stand inside a single-quoted SQL literal.
std::string QuoteSqlLiteral(const std::string &text);

// The inspection's page size and character set go into SQL text: they must be plain words.
void RequireSqlWord(const std::string &value, const std::string &what);

// Page size named by a line of a backup's verbose output, or `current` when the line names none
// of the page sizes a restore accepts.
int PageSizeFromBackupLine(const std::string &line, int current);

} // namespace torvan
