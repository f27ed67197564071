// Pieces shared by QuickPack, Backup and Restore: option words, gbak command lines, page-size
// detection, the check of a restored database and safe file placement.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/operation_frame.h"
#include "firebird/client.h"
#include "firebird/login.h"
#include "firebird/tools.h"

namespace torvan {

// Texts of the Backup tab's option list, in the order of the service's option set.
const std::vector<std::string> &BackupOptionNames();
// Texts of the Restore tab's option list; the last one ("FixFSSMetadata") chooses the gbak road.
const std::vector<std::string> &RestoreOptionNames();
// The option word the server receives for the ticked names (bit 2^i, resp. 256 * 2^i).
// Unknown names raise OperationError.
uint32_t BackupOptionWord(const std::vector<std::string> &ticked);
uint32_t RestoreOptionWord(const std::vector<std::string> &ticked);
bool HasOption(const std::vector<std::string> &ticked, const std::string &name);

// Page size named by one line of a verbose backup log, or `current` when the line names none.
int DetectPageSize(int current, const std::string &line);

// First free name among path.bak, path.bak1, path.bak2, ...
std::string NextBakName(const std::string &path);

// gbak restore of QuickPack in metadata-repair mode (the password travels in the environment).
ToolCommand QuickPackGbakCommand(const std::string &gbak, const std::string &backupFile,
                                 const std::string &target, const std::string &fixFssCharacterSet,
                                 const std::string &user, const std::string &password, bool useAllSpace,
                                 int pageSize);
// gbak restore of the Restore tab in metadata-repair mode.
ToolCommand RestoreGbakCommand(const std::string &gbak, const std::vector<std::string> &options,
                               const std::string &backupFile, const std::string &database,
                               const std::string &fixFssCharacterSet, const std::string &user,
                               const std::string &password, const std::string &pageSize);

// Integer value of a page-size text; OperationError for an empty or malformed text.
int PageSizeValue(const std::string &text);

// Logs every verbose line of a started service with time stamp (the empty last line too),
// refreshing the duration after each; onLine sees each line before it is logged.
void ReadServiceOutput(OperationFrame &frame, fb::ServiceBase &service,
                       const std::function<void(const std::string &)> &onLine = {});

// A connection to one database of a login row (server prefix + path).
fb::Database ConnectDatabase(const LoginRow &login, const std::string &path,
                             const std::string &defaultPassword);
// Names of the user indices that are active in the database.
std::set<std::string> ActiveIndexNames(fb::Database &db);

// Empty when the restored database is whole: it attaches, it is online, and every index named
// in `mustBeActive` exists and is active. Otherwise the reason.
std::string CheckRestoredDatabase(const LoginRow &login, const std::string &path,
                                  const std::string &defaultPassword,
                                  const std::set<std::string> &mustBeActive);

// Moves `from` onto `to`, replacing it atomically. Across file systems the file is copied beside
// `to` first and renamed from there, so `to` is never missing or half written.
void ReplaceFileAtomically(const std::string &from, const std::string &to);
// Brings `from` onto the file system of `to`'s directory: returns `from` itself when it already
// is there, else a copy beside `to` (flushed to disk).
std::string StageBeside(const std::string &from, const std::string &to);

} // namespace torvan
