// The data pump, in database mode and in script mode.
#include "transfer/data_pump.h"

#include "transfer/constraint_deferral.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

namespace torvan {

// A parent set is built only for pairs where both tables are listed and differ. Each outer pass
// places just the first ready table in the given order, which keeps the result stable. For
// example, tables {C, A, B} with C referencing A: pass one skips C and places A, pass two places
// C, pass three places B, giving A, C, B.
std::vector<std::string>
OrderByReferences(const std::vector<std::string> &tables,
                  const std::vector<std::pair<std::string, std::string>> &references) {
    std::map<std::string, std::set<std::string>> parents; // table -> tables it must follow
    const std::set<std::string> known(tables.begin(), tables.end());
    for (const auto &[child, parent] : references)
        if (child != parent && known.count(child) && known.count(parent))
            parents[child].insert(parent);
    std::vector<std::string> ordered;
    std::set<std::string> placed;
    ordered.reserve(tables.size());
    // Repeatedly take the first table (in the given order) whose parents are all placed.
    while (ordered.size() < tables.size()) {
        bool progress = false;
        for (const auto &t : tables) {
            if (placed.count(t))
                continue;
            const auto it = parents.find(t);
            const bool ready =
                it == parents.end() || std::all_of(it->second.begin(), it->second.end(),
                                                   [&](const std::string &p) { return placed.count(p) > 0; });
            if (!ready)
                continue;
            ordered.push_back(t);
            placed.insert(t);
            progress = true;
            break;
        }
        // When no remaining table is ready, all of them are appended at once, which also ends the
        // outer loop. For example, with A and B referencing each other and C referencing A,
        // nothing is ever ready, so A, B, C follow in their given order.
        if (!progress) {
            // A cycle of references: no order satisfies it; the rest keeps its given order.
            for (const auto &t : tables)
                if (!placed.count(t)) {
                    ordered.push_back(t);
                    placed.insert(t);
                }
        }
    }
    return ordered;
}

namespace {

// How a column's value is read and written in script mode.
enum class ValueKind {
    Scaled,
    Float,
    Double,
    Date,
    Time,
    Timestamp,
    Blob,
    Bytes,
    Char,
    Text,
    Boolean,
    Other
};

// Bytes as hexadecimal digits; zero bytes as an empty quoted item, which the reader keeps apart
// from NULL.
void AppendBytes(std::string &out, std::string_view bytes) {
    if (bytes.empty())
        out.append("\"\"");
    else
        AppendHex(out, bytes);
}

// Computed and array columns are left out of both the select and the insert.
struct Column {
    std::string Name;
    bool Computed = false;
    bool Array = false;
};

// Parameter names are only labels for the reader of the statement; names that are not plain
// identifiers are replaced by their position so that the statement text parses.
std::string ParamBase(const std::string &name, size_t index) {
    // The name must start with an ASCII letter and hold only letters, digits and underscores. For
    // example, "ORDER ID" at index 2 becomes "P3", while "AMOUNT" stays as it is.
    bool plain = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            plain = false;
    return plain ? name : "P" + std::to_string(index + 1);
}

class Pump {
public:
    Pump(OperationHost &host, fb::Database &source, fb::Transaction &sourceTr, fb::Database *target,
         fb::Transaction *targetTr, const TDateTime &start, ScriptWriter *sw)
        : host_(host), list_(source, sourceTr), reader_(source, sourceTr), targetTr_(targetTr), start_(start),
          sw_(sw) {
        // In script mode, exec_ and keys_ stay null and all output goes through sw_. list_ and
        // reader_ are two separate queries on the source transaction, so metadata can be listed
        // while the row cursor is handled separately.
        if (!sw_) {
            if (!target || !targetTr)
                throw OperationError("The data pump needs a target database or a script");
            exec_ = std::make_unique<fb::Query>(*target, *targetTr);
            keys_ = std::make_unique<ConstraintDeferral>(*target, *targetTr,
                                                         [this](const std::string &line) { Log(line); });
        }
    }

    // The order matters: generator values are set first, then indices and triggers are switched
    // off, key constraints are dropped, rows are copied, keys are declared again, and last the
    // indices and triggers are switched back on.
    PumpResult Run() {
        Generators();
        // Indices switched off for the load: the active non-unique ones, which are switched on
        // again at the end, and those inactive on the source, which stay off (the structure
        // script creates every index active). Indices behind constraints are never touched.
        std::vector<std::string> switchedOff, reactivated;
        // Picks user indices that are non-unique or inactive and that back no constraint. The
        // second column marks those active on the source, which are the only ones reactivated. For
        // example, an inactive unique index is switched off but never reactivated, while an active
        // non-unique index is in both lists.
        list_.SetSQL("select i.rdb$index_name, coalesce(i.rdb$index_inactive, 0) from rdb$indices i"
                     " where coalesce(i.rdb$system_flag, 0) = 0"
                     " and (coalesce(i.rdb$unique_flag, 0) = 0 or coalesce(i.rdb$index_inactive, 0) <> 0)"
                     " and not exists (select 1 from rdb$relation_constraints c where c.rdb$index_name = "
                     "i.rdb$index_name)");
        for (list_.Open(); !list_.Eof(); list_.Next()) {
            switchedOff.push_back(Trim(list_.FieldAsString(0)));
            if (list_.FieldAsInt64(1) == 0)
                reactivated.push_back(switchedOff.back());
        }
        list_.Close();
        // Only triggers active on the source are listed, so only those are switched off and then
        // on again. Inactive triggers keep their state.
        const auto triggers =
            Names("select t.rdb$trigger_name from rdb$triggers t"
                  " where coalesce(t.rdb$system_flag, 0) = 0 and coalesce(t.rdb$trigger_inactive, 0) = 0");
        Block(switchedOff, "alter index ", " inactive", false);
        Block(triggers, "alter trigger ", " inactive", false);
        if (keys_) {
            // Key constraints go while the rows arrive; their indices are built once at the end.
            keys_->Drop();
            Tick();
            try {
                // If loading fails, the keys are declared again over the committed rows, and the
                // original exception is then rethrown unchanged.
                Relations();
            } catch (...) {
                keys_->RestoreAfterFailure();
                throw;
            }
            keys_->Restore();
            Tick();
        } else {
            Relations();
        }
        // true: each reactivated index is committed on its own.
        Block(reactivated, "alter index ", " active", true);
        Block(triggers, "alter trigger ", " active", false);
        return result_;
    }

private:
    // start_ is a reference, so the caller's TDateTime must outlive the Pump.
    void Tick() { host_.SetSBDuration(Now() - start_, true); }
    void Log(const std::string &line) { host_.Log(line, true); }

    // Reuses list_, so a caller must not still be iterating a result on list_ when it calls this.
    std::vector<std::string> Names(const std::string &sql) {
        std::vector<std::string> names;
        list_.SetSQL(sql);
        for (list_.Open(); !list_.Eof(); list_.Next())
            names.push_back(Trim(list_.FieldAsString(0)));
        list_.Close();
        return names;
    }

    // Does nothing in script mode, where targetTr_ is null.
    void CommitTarget() {
        if (targetTr_ && targetTr_->Active())
            targetTr_->Commit();
    }

    // One metadata statement: written as a line or executed, then logged.
    void Statement(const std::string &sql) {
        if (sw_) {
            sw_->Write(sql);
            sw_->WriteLine(";");
        } else {
            exec_->SetSQL(sql);
            exec_->ExecSQL();
        }
        Log(sql);
    }

    // A blank line and "commit;" are written only for non-empty blocks, so empty blocks leave no
    // trace in the script. The target commit and the progress tick happen either way.
    void OpenBlock(bool any) {
        if (sw_ && any)
            sw_->WriteLine();
    }
    void CloseBlock(bool any) {
        if (sw_ && any)
            sw_->WriteLine("commit;");
        CommitTarget();
        Tick();
    }

    void Block(const std::vector<std::string> &names, const char *prefix, const char *suffix,
               bool commitEach) {
        OpenBlock(!names.empty());
        for (const auto &name : names) {
            Statement(prefix + QuoteName(name) + suffix);
            // Each index is rebuilt in a transaction of its own.
            if (commitEach)
                CommitTarget();
        }
        CloseBlock(!names.empty());
    }

    // gen_id with increment 0 reads the current value without changing it. The name must already
    // be quoted.
    int64_t ReadGenerator(const std::string &quotedName) {
        reader_.SetSQL("select gen_id(" + quotedName + ", 0) from rdb$database");
        reader_.Open();
        const int64_t value = reader_.FieldAsInt64(0);
        reader_.Close();
        return value;
    }

    // Generator values in full 64 bits, and the position of every identity column (whose
    // generator is the server's own and gets another name on the target).
    void Generators() {
        // All values are read before any statement is written or run.
        const auto generators =
            Names("select rdb$generator_name from rdb$generators where coalesce(rdb$system_flag, 0) = 0");
        std::vector<std::string> statements;
        for (const auto &g : generators) {
            const std::string q = QuoteName(g);
            statements.push_back("set generator " + q + " to " + std::to_string(ReadGenerator(q)));
        }
        // Identity columns exist from ODS 12 on.
        list_.SetSQL(
            "select count(*) from rdb$relation_fields where rdb$relation_name = 'RDB$RELATION_FIELDS'"
            " and rdb$field_name = 'RDB$IDENTITY_TYPE'");
        list_.Open();
        // Counts whether the identity-type column exists in the system table's own field list, so
        // the identity query below runs only on structures that have it.
        const bool identities = list_.FieldAsInt64(0) > 0;
        list_.Close();
        if (identities) {
            std::vector<std::array<std::string, 3>> columns;
            list_.SetSQL("select rf.rdb$relation_name, rf.rdb$field_name, rf.rdb$generator_name"
                         " from rdb$relation_fields rf join rdb$relations r on r.rdb$relation_name = "
                         "rf.rdb$relation_name"
                         " where rf.rdb$identity_type is not null and rf.rdb$generator_name is not null"
                         " and coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null"
                         " order by rf.rdb$relation_name, rf.rdb$field_position");
            for (list_.Open(); !list_.Eof(); list_.Next())
                columns.push_back({Trim(list_.FieldAsString(0)), Trim(list_.FieldAsString(1)),
                                   Trim(list_.FieldAsString(2))});
            list_.Close();
            for (const auto &[rel, col, gen] : columns)
                statements.push_back("alter table " + QuoteName(rel) + " alter column " + QuoteName(col) +
                                     " restart with " + std::to_string(ReadGenerator(QuoteName(gen))));
        }
        OpenBlock(!statements.empty());
        for (const auto &s : statements)
            Statement(s);
        CloseBlock(!statements.empty());
    }

    std::vector<std::string> OrderedRelations() {
        const auto tables = Names("select rdb$relation_name from rdb$relations"
                                  " where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null");
        // Holds every foreign key of the source, including ones whose tables are not in the list.
        // OrderByReferences ignores those.
        std::vector<std::pair<std::string, std::string>> refs;
        list_.SetSQL("select c.rdb$relation_name, p.rdb$relation_name from rdb$relation_constraints c"
                     " join rdb$ref_constraints r on r.rdb$constraint_name = c.rdb$constraint_name"
                     " join rdb$relation_constraints p on p.rdb$constraint_name = r.rdb$const_name_uq"
                     " where c.rdb$constraint_type = 'FOREIGN KEY'");
        for (list_.Open(); !list_.Eof(); list_.Next())
            refs.emplace_back(Trim(list_.FieldAsString(0)), Trim(list_.FieldAsString(1)));
        list_.Close();
        return OrderByReferences(tables, refs);
    }

    std::vector<Column> Columns(const std::string &relation) {
        std::vector<Column> columns;
        // Ordered by field position, which is the order select * returns, so column i lines up
        // with reader field i. A non-null computed_blr marks a computed column, and nonzero
        // dimensions mark an array.
        list_.SetSQL(
            "select rf.rdb$field_name, iif(f.rdb$computed_blr is null, 0, 1), coalesce(f.rdb$dimensions, 0)"
            " from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
            " where rf.rdb$relation_name = :REL order by rf.rdb$field_position");
        list_.SetParamString(0, relation);
        for (list_.Open(); !list_.Eof(); list_.Next()) {
            Column c;
            c.Name = Trim(list_.FieldAsString(0));
            c.Computed = list_.FieldAsInt64(1) != 0;
            c.Array = list_.FieldAsInt64(2) != 0;
            columns.push_back(std::move(c));
        }
        list_.Close();
        return columns;
    }

    void Relations() {
        const auto relations = OrderedRelations();
        for (const auto &relation : relations) {
            Relation(relation);
            // The reader is closed after each table, because Relation returns with it open.
            reader_.Close();
            Tick();
        }
        if (sw_ && !relations.empty()) {
            sw_->WriteLine();
            sw_->WriteLine("commit;");
        }
        // Commits whatever the last table left uncommitted, for example a table with no rows.
        CommitTarget();
        Tick();
    }

    void Relation(const std::string &relation) {
        const std::string table = QuoteName(relation);
        auto columns = Columns(relation);
        // The column list is needed only when some columns are left out. Otherwise select * and an
        // insert without a column list line up by position.
        const bool leaveOut = std::any_of(columns.begin(), columns.end(),
                                          [](const Column &c) { return c.Computed || c.Array; });
        for (const auto &c : columns)
            if (c.Array) {
                result_.NotCarried.push_back(relation + "." + c.Name);
                Log("Array column not copied: " + relation + "." + c.Name);
            }
        if (leaveOut)
            columns.erase(std::remove_if(columns.begin(), columns.end(),
                                         [](const Column &c) { return c.Computed || c.Array; }),
                          columns.end());
        // A table made only of computed or array columns produces nothing and is not counted in
        // Relations.
        if (columns.empty())
            return; // nothing that could be carried

        std::string select = "select ";
        std::string names;
        if (leaveOut) {
            for (size_t i = 0; i < columns.size(); ++i)
                names += (i ? "," : "") + QuoteName(columns[i].Name);
            select += names;
        } else {
            select += "*";
        }
        select += " from " + table;
        reader_.SetSQL(select);
        reader_.Open();

        const int count = reader_.FieldCount();
        std::vector<ValueKind> kinds(static_cast<size_t>(count));
        std::vector<int> scales(static_cast<size_t>(count));
        std::string params;
        for (int i = 0; i < count; ++i) {
            const auto type = reader_.FieldTypeOf(i);
            const char letter = ClassLetter(type, reader_.FieldSubType(i));
            // Takes the name from the column list while the index is in range, and from the
            // reader's field name otherwise.
            const std::string &name = static_cast<size_t>(i) < columns.size()
                                          ? columns[static_cast<size_t>(i)].Name
                                          : reader_.FieldName(i);
            // Each parameter is named after its column plus "_" and the class letter. For example,
            // AMOUNT becomes ":AMOUNT_" followed by its letter.
            params +=
                std::string(i ? "," : "") + ":" + ParamBase(name, static_cast<size_t>(i)) + "_" + letter;
            scales[static_cast<size_t>(i)] = reader_.FieldScale(i);
            ValueKind k = ValueKind::Text;
            // Text and varying fields whose class letter is 'B' are written as bytes (hex). Other
            // text fields are written as quoted text, and CHAR also has its trailing blanks
            // trimmed. Any unlisted type is written as text.
            switch (type) {
            case fb::FieldType::Short:
            case fb::FieldType::Long:
            case fb::FieldType::Int64:
                k = ValueKind::Scaled;
                break;
            case fb::FieldType::Float:
                k = ValueKind::Float;
                break;
            case fb::FieldType::Double:
                k = ValueKind::Double;
                break;
            case fb::FieldType::Date:
                k = ValueKind::Date;
                break;
            case fb::FieldType::Time:
                k = ValueKind::Time;
                break;
            case fb::FieldType::Timestamp:
                k = ValueKind::Timestamp;
                break;
            case fb::FieldType::Blob:
                k = ValueKind::Blob;
                break;
            case fb::FieldType::Boolean:
                k = ValueKind::Boolean;
                break;
            case fb::FieldType::Text:
                k = letter == 'B' ? ValueKind::Bytes : ValueKind::Char;
                break;
            case fb::FieldType::Varying:
                k = letter == 'B' ? ValueKind::Bytes : ValueKind::Text;
                break;
            default:
                k = ValueKind::Text;
                break;
            }
            kinds[static_cast<size_t>(i)] = k;
        }
        const std::string insert = "insert into " + table + (leaveOut ? " (" + names + ")" : std::string()) +
                                   " values (" + params + ")";

        // Counted before the rows are written, so a table with no rows still counts.
        ++result_.Relations;
        if (sw_)
            ScriptRows(insert, kinds, scales);
        else
            DatabaseRows(relation, insert, count);
    }

    // Writes the insert statement once, then one "data" line per row with a comma before each
    // value. A NULL leaves nothing after its comma. For example, three values with the second NULL
    // give "data", a comma and the first value, two commas in a row, then the third value.
    void ScriptRows(const std::string &insert, const std::vector<ValueKind> &kinds,
                    const std::vector<int> &scales) {
        sw_->WriteLine();
        sw_->Write(insert);
        sw_->WriteLine(";");
        Log(insert);
        int64_t counter = 0;
        const int count = static_cast<int>(kinds.size());
        std::string blob; // reused for every blob value
        for (; !reader_.Eof(); reader_.Next()) {
            std::string &out = sw_->Buffer();
            out.append("data");
            for (int i = 0; i < count; ++i) {
                out.push_back(',');
                if (reader_.FieldIsNull(i))
                    continue;
                switch (kinds[static_cast<size_t>(i)]) {
                case ValueKind::Scaled:
                    AppendScaledInteger(out, reader_.FieldAsInt64(i), scales[static_cast<size_t>(i)]);
                    break;
                case ValueKind::Float:
                    // Read as a double and narrowed back to float before it is formatted.
                    AppendFloat(out, static_cast<float>(reader_.FieldAsDouble(i)));
                    break;
                case ValueKind::Double:
                    AppendDouble(out, reader_.FieldAsDouble(i));
                    break;
                case ValueKind::Date:
                    AppendDateTime(out, reader_.FieldAsTimestamp(i), fb::FieldType::Date);
                    break;
                case ValueKind::Time:
                    AppendDateTime(out, reader_.FieldAsTimestamp(i), fb::FieldType::Time);
                    break;
                case ValueKind::Timestamp:
                    AppendDateTime(out, reader_.FieldAsTimestamp(i), fb::FieldType::Timestamp);
                    break;
                case ValueKind::Blob:
                    reader_.FieldBlobInto(i, blob);
                    AppendBytes(out, blob);
                    break;
                case ValueKind::Bytes:
                    AppendBytes(out, reader_.FieldTextView(i));
                    break;
                case ValueKind::Boolean:
                    out.append(reader_.FieldAsBoolean(i) ? "\"TRUE\"" : "\"FALSE\"");
                    break;
                case ValueKind::Char: {
                    // CHAR pads with blanks on the target again; the padding need not travel.
                    std::string_view text = reader_.FieldTextView(i);
                    // A CHAR value made only of blanks becomes empty quoted text, which stays
                    // distinct from NULL.
                    while (!text.empty() && text.back() == ' ')
                        text.remove_suffix(1);
                    AppendQuotedText(out, text);
                    break;
                }
                case ValueKind::Text:
                    AppendQuotedText(out, reader_.FieldTextView(i));
                    break;
                case ValueKind::Other:
                    AppendQuotedText(out, reader_.FieldAsString(i));
                    break;
                }
            }
            sw_->WriteLine();
            ++counter;
            // A progress line every 1000 rows. For example, 2500 rows log 1000, 2000 and then 2500
            // after the loop, while 3000 rows log 3000 only once, inside the loop.
            if (counter % 1000 == 0) {
                Log("  " + std::to_string(counter));
                Tick();
            }
        }
        if (counter == 0 || counter % 1000 != 0)
            Log("  " + std::to_string(counter));
        result_.Rows += counter;
    }

    // Binds reader field i to parameter i, which works because the select list and the insert's
    // columns share the same order.
    void DatabaseRows(const std::string &relation, const std::string &insert, int count) {
        Log(relation);
        exec_->SetSQL(insert);
        int64_t counter = 0;
        for (; !reader_.Eof(); reader_.Next()) {
            for (int i = 0; i < count; ++i)
                exec_->AssignParamFromField(i, reader_, i);
            exec_->ExecSQL();
            ++counter;
            // Committing every 10000 rows keeps the target transaction bounded. For example, 25000
            // rows commit at 10000 and 20000, and again after the loop.
            if (counter % 10000 == 0) {
                Log("  " + std::to_string(counter));
                CommitTarget();
                Tick();
            }
        }
        // Zero rows commit nothing here; Relations commits at the end. An exact multiple of 10000
        // was already committed inside the loop.
        if (counter == 0) {
            Log("  0");
        } else if (counter % 10000 != 0) {
            Log("  " + std::to_string(counter));
            CommitTarget();
        }
        result_.Rows += counter;
    }

    OperationHost &host_;
    fb::Query list_;
    fb::Query reader_;
    std::unique_ptr<fb::Query> exec_;
    std::unique_ptr<ConstraintDeferral> keys_;
    // Null in script mode.
    fb::Transaction *targetTr_;
    const TDateTime &start_;
    ScriptWriter *sw_;
    PumpResult result_;
};

} // namespace

PumpResult CloneIBDAtabase1ToIBDAtabase1(OperationHost &host, fb::Database &source,
                                         fb::Transaction &sourceTransaction, fb::Database *target,
                                         fb::Transaction *targetTransaction, const TDateTime &StartDT,
                                         ScriptWriter *SW) {
    // In script mode the target and its transaction are passed as null, so the Pump never touches
    // a target. With no SW and no target, the constructor throws.
    Pump pump(host, source, sourceTransaction, SW ? nullptr : target, SW ? nullptr : targetTransaction,
              StartDT, SW);
    return pump.Run();
}

} // namespace torvan
