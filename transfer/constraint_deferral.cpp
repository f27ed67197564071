// Dropping and re-declaring key constraints around a bulk load.
#include "transfer/constraint_deferral.h"

#include <map>

#include "app/errors.h"
#include "app/util.h"
#include "transfer/sql_script.h"

namespace torvan {

namespace {

// Joins the quoted names with ", " in the order given, so key order is kept. For example, {A, B}
// gives quoted A, then ", ", then quoted B. An empty list gives an empty string.
std::string ColumnList(const std::vector<std::string> &columns) {
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i)
        out += (i ? ", " : "") + QuoteName(columns[i]);
    return out;
}

// Key words in the lower case of the pump's other statements.
std::string Lower(std::string s) {
    // Only ASCII A to Z are changed and every other byte passes through, so a stored rule such as
    // "SET NULL" becomes "set null".
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// rfind with start position 0 only tests whether the name begins with the prefix; it never
// searches further into the string.
bool ServerGenerated(const std::string &name) {
    return name.rfind("RDB$", 0) == 0;
}

// Referential rules as they were declared: "RESTRICT" is what the server stores when no rule was
// given (it acts as NO ACTION); a rule given as NO ACTION is stored as such and given again.
std::string Rule(const char *event, const std::string &rule) {
    // An empty rule also adds nothing; Read leaves it empty when the referential row or its column
    // is NULL. For example, Rule("delete", "CASCADE") gives " on delete cascade".
    if (rule.empty() || rule == "RESTRICT")
        return "";
    return std::string(" on ") + event + " " + Lower(rule);
}

// Compares against the trimmed type text that Read stores.
bool IsForeignKey(const DeferredConstraint &c) {
    return c.Type == "FOREIGN KEY";
}

} // namespace

std::string DropConstraintStatement(const DeferredConstraint &c) {
    return "alter table " + QuoteName(c.Relation) + " drop constraint " + QuoteName(c.Name);
}

// For example, a unique key U on table T over columns A and B gives "alter table T add constraint
// U unique (A, B)", with the names quoted. A foreign key also gets its references clause and any
// rules that were declared.
std::string AddConstraintStatement(const DeferredConstraint &c) {
    std::string sql = "alter table " + QuoteName(c.Relation) + " add constraint " + QuoteName(c.Name) + " " +
                      Lower(c.Type) + " (" + ColumnList(c.Columns) + ")";
    if (IsForeignKey(c))
        sql += " references " + QuoteName(c.RefRelation) + " (" + ColumnList(c.RefColumns) + ")" +
               Rule("update", c.UpdateRule) + Rule("delete", c.DeleteRule);
    // Without a USING clause the server names the index after the constraint, ascending. A
    // server-generated index name cannot be given back; a descending one then keeps its direction
    // under the constraint's name.
    std::string index = c.Index;
    // Traced cases: a server-generated ascending index becomes empty, so no USING clause is
    // written. A server-generated descending index under a user-named constraint takes the
    // constraint's name with "desc". A user index named differently keeps its own name. An
    // ascending index already named like the constraint needs no clause.
    if (ServerGenerated(index))
        index = c.Descending && !ServerGenerated(c.Name) ? c.Name : "";
    if (!index.empty() && (index != c.Name || c.Descending))
        sql += std::string(" using ") + (c.Descending ? "desc " : "") + "index " + QuoteName(index);
    return sql;
}

ConstraintDeferral::ConstraintDeferral(fb::Database &db, fb::Transaction &tr, LogFn log)
    : db_(db), tr_(tr), log_(std::move(log)) {}

// Clears the earlier list, so each call replaces it. The inner joins keep only user tables (views
// excluded) and only constraints with a backing index. The left joins keep primary and unique
// keys, whose referential columns come back NULL. The ordering gives Drop and Restore a stable
// sequence.
void ConstraintDeferral::Read() {
    constraints_.clear();
    fb::Query q(db_, tr_);
    q.SetSQL("select rc.rdb$constraint_name, rc.rdb$constraint_type, rc.rdb$relation_name, rc.rdb$index_name,"
             " coalesce(i.rdb$index_type, 0), ref.rdb$update_rule, ref.rdb$delete_rule,"
             " prc.rdb$relation_name, prc.rdb$index_name"
             " from rdb$relation_constraints rc"
             " join rdb$relations r on r.rdb$relation_name = rc.rdb$relation_name"
             " join rdb$indices i on i.rdb$index_name = rc.rdb$index_name"
             " left join rdb$ref_constraints ref on ref.rdb$constraint_name = rc.rdb$constraint_name"
             " left join rdb$relation_constraints prc on prc.rdb$constraint_name = ref.rdb$const_name_uq"
             " where rc.rdb$constraint_type in ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')"
             " and coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null"
             " order by rc.rdb$relation_name, rc.rdb$constraint_name");
    // Holds, by position, the index of the key each foreign key references, or an empty string. It
    // is needed because the segment lookups below reuse q and so can only run after this result
    // set is closed.
    std::vector<std::string> refIndices;
    for (q.Open(); !q.Eof(); q.Next()) {
        DeferredConstraint c;
        c.Name = Trim(q.FieldAsString(0));
        c.Type = Trim(q.FieldAsString(1));
        c.Relation = Trim(q.FieldAsString(2));
        c.Index = Trim(q.FieldAsString(3));
        // A NULL index type was turned into 0 by the query, so only a nonzero type counts as
        // descending.
        c.Descending = q.FieldAsInt64(4) != 0;
        if (!q.FieldIsNull(5))
            c.UpdateRule = Trim(q.FieldAsString(5));
        if (!q.FieldIsNull(6))
            c.DeleteRule = Trim(q.FieldAsString(6));
        if (!q.FieldIsNull(7))
            c.RefRelation = Trim(q.FieldAsString(7));
        refIndices.push_back(q.FieldIsNull(8) ? std::string() : Trim(q.FieldAsString(8)));
        constraints_.push_back(std::move(c));
    }
    q.Close();

    // Caches the columns for each index name, so a key referenced by several foreign keys is
    // looked up once.
    std::map<std::string, std::vector<std::string>> segments; // index -> columns in order
    q.SetSQL("select rdb$field_name from rdb$index_segments where rdb$index_name = :IDX"
             " order by rdb$field_position");
    // Returns a reference into the map. std::map keeps element addresses stable across later
    // inserts, so the reference stays valid while the caller copies it.
    auto columnsOf = [&](const std::string &index) -> const std::vector<std::string> & {
        auto it = segments.find(index);
        if (it != segments.end())
            return it->second;
        std::vector<std::string> columns;
        q.SetParamString(0, index);
        for (q.Open(); !q.Eof(); q.Next())
            columns.push_back(Trim(q.FieldAsString(0)));
        q.Close();
        return segments.emplace(index, std::move(columns)).first->second;
    };
    for (size_t i = 0; i < constraints_.size(); ++i) {
        DeferredConstraint &c = constraints_[i];
        c.Columns = columnsOf(c.Index);
        if (IsForeignKey(c)) {
            // Throws before Drop has removed anything, because Drop calls Read first. Otherwise a
            // foreign key would be dropped that could not be declared again.
            if (refIndices[i].empty() || c.RefRelation.empty())
                throw OperationError("The foreign key " + c.Name + " of " + c.Relation +
                                     " names no key it references");
            c.RefColumns = columnsOf(refIndices[i]);
        }
    }
}

void ConstraintDeferral::Execute(const std::string &sql) {
    fb::Query q(db_, tr_);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.ExecSQL();
}

void ConstraintDeferral::Drop() {
    // The list is read right before dropping, so it reflects the target's current keys. With no
    // keys, nothing is committed and dropped_ stays false, so Restore does nothing.
    Read();
    if (constraints_.empty())
        return;
    // Work still open in the shared load transaction is committed before any metadata change is
    // made.
    if (tr_.Active())
        tr_.Commit();
    // Set before the first statement, so that if a drop fails partway, Restore and
    // RestoreAfterFailure still try every listed constraint.
    dropped_ = true;
    // Foreign keys go in the first pass and the keys they reference in the second, so no key is
    // dropped while a listed foreign key still points at it.
    for (const bool foreign : {true, false})
        for (const auto &c : constraints_)
            if (IsForeignKey(c) == foreign) {
                const std::string sql = DropConstraintStatement(c);
                Execute(sql);
                log_(sql);
            }
    tr_.Commit();
}

void ConstraintDeferral::Restore() {
    if (!dropped_)
        return;
    // Cleared first, so that a second call does nothing. This includes the call
    // RestoreAfterFailure may make after Restore has thrown.
    dropped_ = false;
    if (tr_.Active())
        tr_.Commit();
    std::vector<std::string> failed;
    std::string firstReason;
    // Primary and unique keys come first because each foreign key names a referenced key that must
    // exist again.
    for (const bool foreign : {false, true})
        for (const auto &c : constraints_) {
            if (IsForeignKey(c) != foreign)
                continue;
            const std::string sql = AddConstraintStatement(c);
            try {
                Execute(sql);
                // The index is built when the statement is committed: duplicate keys show here.
                tr_.Commit();
                log_(sql);
            } catch (const std::exception &e) {
                // The rollback discards the failed statement. Any error from the rollback itself
                // is swallowed so that the statement's own reason is the one reported.
                try {
                    if (tr_.Active())
                        tr_.Rollback();
                } catch (...) {
                }
                const std::string reason = Trim(e.what());
                log_("Cannot re-create constraint " + c.Name + " on " + c.Relation + ": " + reason);
                // Every reason is logged, but only the first goes into the exception text.
                if (failed.empty())
                    firstReason = reason;
                failed.push_back(c.Name + " on " + c.Relation);
            }
        }
    if (failed.empty())
        return;
    std::string list;
    for (const auto &f : failed)
        list += "\n  " + f;
    // With two failures, the message lists two indented "NAME on TABLE" lines, then a blank line,
    // then the first failure's reason.
    throw OperationError("The data was loaded, but these constraints could not be re-created:" + list +
                         "\n\n" + firstReason);
}

void ConstraintDeferral::RestoreAfterFailure() noexcept {
    if (!dropped_)
        return;
    try {
        // Rolling back first discards the uncommitted part of the failed load, so the keys are
        // declared over committed rows only. Errors from Restore are logged, and the log call is
        // itself guarded so that noexcept holds.
        if (tr_.Active())
            tr_.Rollback();
    } catch (...) {
    }
    try {
        Restore();
    } catch (const std::exception &e) {
        try {
            log_(e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace torvan
