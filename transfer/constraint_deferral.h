// Keeps a target's PRIMARY KEY, UNIQUE and FOREIGN KEY constraints out of the way while rows are
// loaded in bulk, and brings them back afterwards as they were declared.
//
// The indices behind these constraints cannot be switched inactive, so every inserted row would
// pay for their upkeep (three to four times the cost of the insert itself); building each index
// once over the loaded table is far cheaper. CHECK and NOT NULL constraints stay in place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "firebird/client.h"

namespace torvan {

// One constraint as the system tables describe it.
struct DeferredConstraint {
    std::string Name;
    std::string Type; // "PRIMARY KEY", "UNIQUE" or "FOREIGN KEY"
    std::string Relation;
    std::vector<std::string> Columns; // in key order
    std::string Index;                // name of the backing index
    bool Descending = false;
    // FOREIGN KEY only.
    std::string RefRelation;
    std::vector<std::string> RefColumns;
    std::string UpdateRule; // as stored: "RESTRICT" (NO ACTION), "CASCADE", "SET NULL", "SET DEFAULT"
    std::string DeleteRule;
};

// The statement that declares `c` again on its table: the same constraint name, columns, index
// name and direction, referenced key and rules. Index names the server generated ("RDB$...")
// cannot be given back; the server then names the index after the constraint.
std::string AddConstraintStatement(const DeferredConstraint &c);
std::string DropConstraintStatement(const DeferredConstraint &c);

class ConstraintDeferral {
public:
    using LogFn = std::function<void(const std::string &)>;

    // `tr` is the transaction the load runs in; it is committed by Drop and Restore.
    ConstraintDeferral(fb::Database &db, fb::Transaction &tr, LogFn log);

    // Reads the user tables' key constraints and drops them (foreign keys first), committing.
    // Each statement is logged after it ran.
    void Drop();

    // Declares every dropped constraint again (primary and unique keys first, then foreign
    // keys), each committed on its own so that a failure names its constraint. A constraint
    // that cannot be declared (duplicate keys, orphaned rows...) is logged as "Cannot re-create
    // constraint NAME on TABLE: reason"; the others are still tried, and at the end an
    // OperationError lists what is missing. Does nothing when nothing was dropped.
    void Restore();

    // For failure paths: rolls back the open transaction and tries to declare the constraints
    // again, logging what fails; never throws.
    void RestoreAfterFailure() noexcept;

    const std::vector<DeferredConstraint> &Constraints() const { return constraints_; }

private:
    void Read();
    void Execute(const std::string &sql);

    fb::Database &db_;
    fb::Transaction &tr_;
    LogFn log_;
    std::vector<DeferredConstraint> constraints_;
    bool dropped_ = false;
};

} // namespace torvan
