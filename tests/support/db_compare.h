// Compares two databases as a user would: every row of every table (views left out), generator
// values, which user indices and triggers are active, and the key constraints. Read through isql, independent
// of the program's own client layer.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace torvan::test {

struct DbSnapshot {
    // Table name -> sorted record texts (column name and value lines).
    std::map<std::string, std::vector<std::string>> Tables;
    std::map<std::string, std::string> Generators;
    // User index / trigger name -> "0" active, "1" inactive (constraint indices left out).
    std::map<std::string, std::string> Indices;
    std::map<std::string, std::string> Triggers;
    // PRIMARY KEY / UNIQUE / FOREIGN KEY constraint name -> type, table, columns in order, index
    // name (a generated one only as "<generated>") and direction, referenced table, columns and rules.
    // Constraints with generated names (INTEG_n) are keyed by that description instead.
    std::map<std::string, std::string> Constraints;
};

// database: a local path or host:path (SYSDBA with the test password).
DbSnapshot SnapshotDatabase(const std::string &database);

// Empty when equal; otherwise a readable list of the first differences.
std::string DescribeDifferences(const DbSnapshot &expected, const DbSnapshot &actual);

// Shortcut: snapshot both and describe the differences.
std::string CompareDatabases(const std::string &expected, const std::string &actual);

} // namespace torvan::test
