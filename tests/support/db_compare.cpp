// Database comparison through isql.
#include "db_compare.h"

#include <algorithm>
#include <sstream>

#include "test_env.h"

namespace torvan::test {

namespace {

// Strips trailing spaces, CR and LF so isql's padded columns and CRLF endings cannot make equal
// rows differ. Leading spaces are kept.
std::string RTrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// Splits on newline and right-trims each line. Empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(RTrim(line));
    return out;
}

// Always returns at least one field, so callers may read f[0] unchecked. For example, "a||b" gives
// {"a","","b"} and "" gives {""}.
std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Doubles embedded quotes, so a"b becomes "a""b". Names then match exactly and case-sensitively.
std::string Quote(const std::string &name) {
    std::string q = "\"";
    for (char c : name)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// A select expression that shows a column's value exactly and readably.
std::string ColumnExpression(const std::string &column, int fieldType, int subType) {
    const std::string c = Quote(column);
    switch (fieldType) {
    case 261: // blob: length and hash (binary content is not printable), plus the start of text
        if (subType == 1)
            // A blob-valued expression would print its blob id, which differs between copies.
            return "octet_length(" + c + ") || ':' || hash(" + c + ") || ':' || cast(substring(" + c +
                   " from 1 for 60) as varchar(60) character set UTF8)";
        // Non-text blobs are compared by length and hash only.
        return "octet_length(" + c + ") || ':' || hash(" + c + ")";
    case 10: // float
    case 27: // double: isql shows 16 digits; the residual tells values apart that share them
        // The second column subtracts the value's own text round trip, so values printing the same
        // 16 digits still differ there.
        return c + ", " + c + " - cast(cast(" + c + " as varchar(40)) as double precision)";
    default:
        return c;
    }
}

} // namespace

DbSnapshot SnapshotDatabase(const std::string &database) {
    DbSnapshot snap;
    // One isql run lists user tables (not views) with column types and computed flags, then
    // generators, free-standing indices, key constraints, index segments and triggers. Each row is
    // tagged by its first field.
    const std::string meta = QueryIsql(
        database,
        "select 'COL|' || trim(r.rdb$relation_name) || '|' || trim(rf.rdb$field_name) || '|' || "
        "f.rdb$field_type || '|' || coalesce(f.rdb$field_sub_type, 0) || '|' || "
        "iif(f.rdb$computed_blr is null, 0, 1) from rdb$relations r "
        "join rdb$relation_fields rf on rf.rdb$relation_name = r.rdb$relation_name "
        "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null "
        "order by r.rdb$relation_name, rf.rdb$field_position;\n"
        "select 'GEN|' || trim(rdb$generator_name) from rdb$generators where coalesce(rdb$system_flag, 0) = "
        "0;\n"
        "select 'IDX|' || trim(i.rdb$index_name) || '|' || coalesce(i.rdb$index_inactive, 0) from "
        "rdb$indices i "
        "where coalesce(i.rdb$system_flag, 0) = 0 and i.rdb$index_name not starting with 'RDB$' and not "
        "exists "
        "(select 1 from rdb$relation_constraints c where c.rdb$index_name = i.rdb$index_name);\n"
        "select 'CON|' || trim(rc.rdb$constraint_name) || '|' || trim(rc.rdb$constraint_type) || '|' || "
        "trim(rc.rdb$relation_name) || '|' || trim(rc.rdb$index_name) || '|' || coalesce(i.rdb$index_type, "
        "0) "
        "|| '|' || coalesce(trim(ref.rdb$update_rule), '') || '|' || coalesce(trim(ref.rdb$delete_rule), '') "
        "|| '|' || coalesce(trim(prc.rdb$relation_name), '') || '|' || coalesce(trim(prc.rdb$index_name), "
        "'') "
        "from rdb$relation_constraints rc join rdb$relations r on r.rdb$relation_name = rc.rdb$relation_name "
        "join rdb$indices i on i.rdb$index_name = rc.rdb$index_name "
        "left join rdb$ref_constraints ref on ref.rdb$constraint_name = rc.rdb$constraint_name "
        "left join rdb$relation_constraints prc on prc.rdb$constraint_name = ref.rdb$const_name_uq "
        "where coalesce(r.rdb$system_flag, 0) = 0;\n"
        "select 'SEG|' || trim(s.rdb$index_name) || '|' || s.rdb$field_position || '|' || "
        "trim(s.rdb$field_name) "
        "from rdb$index_segments s join rdb$indices i on i.rdb$index_name = s.rdb$index_name "
        "where coalesce(i.rdb$system_flag, 0) = 0 order by s.rdb$index_name, s.rdb$field_position;\n"
        "select 'TRG|' || trim(rdb$trigger_name) || '|' || coalesce(rdb$trigger_inactive, 0) from "
        "rdb$triggers "
        "where coalesce(rdb$system_flag, 0) = 0");

    std::map<std::string, std::vector<std::string>> columns; // table -> expressions
    std::vector<std::string> generators;
    std::map<std::string, std::string> segments;       // index -> "A,B" in key order
    std::vector<std::vector<std::string>> constraints; // CON fields
    for (const auto &line : Lines(meta)) {
        const auto f = Split(line, '|');
        // Field counts reject isql headers and values containing '|'. The two if-chains are
        // separate, but each tag matches only one branch.
        if (f[0] == "CON" && f.size() == 10)
            constraints.push_back(f);
        else if (f[0] == "SEG" && f.size() == 4)
            segments[f[1]] += (segments[f[1]].empty() ? "" : ",") + f[3];
        if (f[0] == "COL" && f.size() == 6) {
            // The entry is created even when every column is computed, so the table's rows are
            // still counted.
            auto &cols = columns[f[1]];
            // Computed columns (flag 1) are left out of the row text.
            if (f[5] == "0")
                cols.push_back(ColumnExpression(f[2], std::stoi(f[3]), std::stoi(f[4])));
        } else if (f[0] == "GEN" && f.size() == 2) {
            generators.push_back(f[1]);
        } else if (f[0] == "IDX" && f.size() == 3) {
            snap.Indices[f[1]] = f[2];
        } else if (f[0] == "TRG" && f.size() == 3) {
            snap.Triggers[f[1]] = f[2];
        }
    }

    // Handled after the loop because CON rows are printed before SEG rows, and every segment list
    // must be complete first.
    for (const auto &f : constraints) {
        // f: CON, name, type, relation, index, index type, update rule, delete rule, referenced
        // relation, referenced index. An index name the server made up (RDB$..., or the name of
        // a constraint with a made-up INTEG_ name) is only compared as such.
        const std::string &name = f[1];
        std::string index = f[4];
        // For example, RDB$PRIMARY3, or an index named INTEG_12 belonging to constraint INTEG_12,
        // becomes "<generated>".
        if (index.rfind("RDB$", 0) == 0 || (index == name && name.rfind("INTEG_", 0) == 0))
            index = "<generated>";
        std::string text = f[2] + " on " + f[3] + " (" + segments[f[4]] + ") index " + index +
                           (f[5] == "1" ? " desc" : " asc");
        if (f[2] == "FOREIGN KEY")
            text +=
                " references " + f[8] + " (" + segments[f[9]] + ") on update " + f[6] + " on delete " + f[7];
        // A made-up constraint name (INTEG_n) differs between copies made by a structure
        // extract, which declares such constraints without names: compared by what they are.
        if (name.rfind("INTEG_", 0) == 0) {
            std::string key = "<generated> " + text;
            // Identical unnamed constraints get "+" appended until the key is unique. Two copies
            // holding the same number of them therefore line up.
            while (snap.Constraints.count(key))
                key += "+";
            snap.Constraints[key] = text;
        } else {
            snap.Constraints[name] = text;
        }
    }

    // List mode prints each column on its own name and value line. Every select starts with the M_
    // column, which acts as a marker.
    std::string script = "set list on;\nset blob all;\n";
    for (const auto &g : generators)
        script += "select 'GEN|" + g + "|' || gen_id(" + Quote(g) + ", 0) as M_ from rdb$database;\n";
    for (const auto &[table, exprs] : columns) {
        // A marker row before each table's rows tells the reader which table the following records
        // belong to.
        script += "select '@@TABLE|" + table + "' as M_ from rdb$database;\n";
        std::string list;
        for (const auto &e : exprs)
            list += ", " + e;
        script += "select '@@REC' as M_" + list + " from " + Quote(table) + ";\n";
    }
    const std::string data = RunIsql(script, database);

    std::string table;
    std::string record;
    bool inRecord = false;
    // Files the collected text under the current table only if an @@REC marker started it, then
    // resets. It runs at every marker line and once more at the end.
    auto flush = [&] {
        if (inRecord)
            snap.Tables[table].push_back(record);
        record.clear();
        inRecord = false;
    };
    for (const auto &line : Lines(data)) {
        if (line.rfind("M_", 0) == 0) {
            // The marker value is taken from character 32 on, clamped to the line length.
            const std::string value = RTrim(line.substr(std::min(line.size(), size_t(32))));
            flush();
            if (value.rfind("GEN|", 0) == 0) {
                const auto f = Split(value, '|');
                if (f.size() == 3)
                    snap.Generators[f[1]] = f[2];
            } else if (value.rfind("@@TABLE|", 0) == 0) {
                table = value.substr(8);
                snap.Tables[table]; // an empty table is still a table
            } else if (value == "@@REC") {
                inRecord = true;
            }
            continue;
        }
        // Every non-marker line after @@REC, including column names and blank lines, joins the
        // record text.
        if (inRecord)
            record += line + "\n";
    }
    flush();
    // Sorting makes server row order irrelevant and gives set_difference the sorted input it
    // requires.
    for (auto &[name, rows] : snap.Tables) {
        for (auto &r : rows)
            r = RTrim(r);
        std::sort(rows.begin(), rows.end());
    }
    return snap;
}

// Writes at most 20 notes, though counting continues past that. An empty result means no
// difference was found.
std::string DescribeDifferences(const DbSnapshot &expected, const DbSnapshot &actual) {
    std::ostringstream out;
    int reported = 0;
    auto note = [&](const std::string &s) {
        if (reported++ < 20)
            out << s << "\n";
    };
    for (const auto &[name, rows] : expected.Tables) {
        auto it = actual.Tables.find(name);
        if (it == actual.Tables.end()) {
            note("missing table " + name);
            continue;
        }
        if (rows.size() != it->second.size())
            note("table " + name + ": " + std::to_string(rows.size()) + " rows expected, " +
                 std::to_string(it->second.size()) + " found");
        std::vector<std::string> onlyExpected, onlyActual;
        // Duplicates count: expected [x,x] against actual [x] leaves one x here. At most three
        // rows are noted each way.
        std::set_difference(rows.begin(), rows.end(), it->second.begin(), it->second.end(),
                            std::back_inserter(onlyExpected));
        std::set_difference(it->second.begin(), it->second.end(), rows.begin(), rows.end(),
                            std::back_inserter(onlyActual));
        for (size_t i = 0; i < std::min<size_t>(onlyExpected.size(), 3); ++i)
            note("table " + name + ": expected row not found:\n" + onlyExpected[i]);
        for (size_t i = 0; i < std::min<size_t>(onlyActual.size(), 3); ++i)
            note("table " + name + ": unexpected row:\n" + onlyActual[i]);
    }
    for (const auto &[name, rows] : actual.Tables)
        if (!expected.Tables.count(name))
            note("unexpected table " + name);
    // Reports keys missing from b, differing values, then keys found only in b.
    auto compareMaps = [&](const char *what, const std::map<std::string, std::string> &a,
                           const std::map<std::string, std::string> &b) {
        for (const auto &[k, v] : a) {
            auto it = b.find(k);
            if (it == b.end())
                note(std::string(what) + " " + k + " missing");
            else if (it->second != v)
                note(std::string(what) + " " + k + ": expected " + v + ", found " + it->second);
        }
        for (const auto &[k, v] : b)
            if (!a.count(k))
                note(std::string("unexpected ") + what + " " + k);
    };
    compareMaps("generator", expected.Generators, actual.Generators);
    compareMaps("index (inactive flag)", expected.Indices, actual.Indices);
    compareMaps("trigger (inactive flag)", expected.Triggers, actual.Triggers);
    compareMaps("constraint", expected.Constraints, actual.Constraints);
    return out.str();
}

std::string CompareDatabases(const std::string &expected, const std::string &actual) {
    // Snapshots expected before actual. Each snapshot runs isql twice.
    return DescribeDifferences(SnapshotDatabase(expected), SnapshotDatabase(actual));
}

} // namespace torvan::test
