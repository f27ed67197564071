// Entry points of the Migrate page and of DownGrade Pre-ODS.
#pragma once

#include <string>

#include "app/operation_frame.h"
#include "app/operation_host.h"
#include "firebird/login.h"

namespace torvan {

struct MigrationInput {
    bool BySql = false; // "SQL" radio button; otherwise "Backup"
    LoginRow Source;    // Server "LocalHost" when the source "LocalHost" box is ticked, else ""
    std::string SourceDatabase;
    LoginRow Target;
    std::string TargetDatabase;
};
// Button20Click.
OperationOutcome Migrate(OperationHost &host, const MigrationInput &input);

struct DownGradeInput {
    LoginRow Login;
    std::string SourceDatabase;
    std::string TargetDatabase;
    std::string TargetODS;      // text of the "Target ODS:" list ("" when nothing is selected)
    std::string TargetPageSize; // "<same as source>" or a page size
};
// Path of the template database of an ODS and a page size under the program directory.
std::string TemplateDatabasePath(const std::string &programPath, const std::string &ods, const std::string &pageSize);

// Button4Click.
OperationOutcome DownGrade(OperationHost &host, const DownGradeInput &input);

} // namespace torvan
