// The data pump: carries generator values, switches the target's indices and triggers off and on
// again and copies every row of every user table, into a second database or into a script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/operation_host.h"
#include "firebird/client.h"
#include "transfer/sql_script.h"

namespace torvan {

// What one run carried (for summaries and benchmarks).
struct PumpResult {
    int64_t Rows = 0;                    // rows of all tables
    int Relations = 0;                   // tables copied
    std::vector<std::string> NotCarried; // "TABLE.COLUMN" of array columns left out (also logged)
};

// Copies the user data of `source` (read in one snapshot through `sourceTransaction`, which is
// never committed here) either
//  - database mode (`target` and `targetTransaction` set, `SW` null): every statement and row is
//    executed on the target, which already holds the source's structure; rows are committed every
//    10000 rows and each reactivated index on its own; the target's primary, unique and foreign
//    keys are dropped for the load and declared again after it (a key that cannot be declared
//    again, e.g. for duplicate values, is an OperationError naming it); or
//  - script mode (`SW` set, `target` null): the data section of an SQL backup script is written.
// Progress lines go to the host's log; durations are shown as the time since `StartDT`.
// Views, computed columns and array columns are not copied (array columns are logged); tables
// are loaded parents first, so foreign keys hold while rows arrive. Any failure is passed on
// unchanged: rows committed so far stay in the target, a script ends at its last line written.
// A caller that creates the target itself loads it much faster when it opens the target with
// forced writes off ("force_write=0") and switches them on again afterwards, as gbak does.
PumpResult CloneIBDAtabase1ToIBDAtabase1(OperationHost &host, fb::Database &source,
                                         fb::Transaction &sourceTransaction, fb::Database *target,
                                         fb::Transaction *targetTransaction, const TDateTime &StartDT,
                                         ScriptWriter *SW);

// Orders tables so that every table referenced by a foreign key comes before the tables that
// reference it (self-references ignored); keeps the given order otherwise. Tables in a cycle
// follow in their given order. `references` holds (child, parent) pairs. Exposed for tests.
std::vector<std::string>
OrderByReferences(const std::vector<std::string> &tables,
                  const std::vector<std::pair<std::string, std::string>> &references);

} // namespace torvan
