// SQL backup and restore from an SQL backup, end to end on the embedded engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "maintenance/operations.h"
#include "support/db_compare.h"
#include "support/recording_host.h"
#include "support/test_env.h"

using namespace torvan;
using namespace torvan::test;
namespace fs = std::filesystem;

namespace {

// Pairs a temporary directory with a RecordingHost pointed at it. The host path and the temp path
// are both strings with a trailing "/". The temp subdirectory is created up front because tests
// call fs::is_empty on it, and that call throws for a missing path.
struct Env {
    TempDir dir;
    RecordingHost host;
    Env() {
        fs::create_directories(dir.path() / "temp");
        host.Path = dir.path().string() + "/";
        host.TempPath = (dir.path() / "temp").string() + "/";
        host.FirebirdBin = FirebirdBinDir();
        host.DefaultPassword = TestPassword();
    }
    std::string file(const std::string &name) const { return dir.file(name); }
};

// Reads the whole file in binary mode, so CR LF pairs and byte-order-mark bytes arrive unchanged.
// A file that cannot be opened yields an empty string.
std::string ReadAll(const std::string &file) {
    std::ifstream f(file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary ofstream truncates the file, writes the bytes as given and closes at the end of
// the statement, before any later read.
void WriteAll(const std::string &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Counts non-overlapping matches, because each search resumes just past the previous match. For
// example, "aaaa" searched for "aa" gives 2, not 3.
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// Runs an SQL-format backup through the env's host. The outcome is returned, and any messages and
// log lines stay recorded on env.host for the test to inspect.
OperationOutcome Backup(Env &env, const std::string &database, const std::string &script) {
    BackupInput in;
    in.DatabaseName = database;
    in.BackupFile = script;
    in.SqlBackup = true;
    return SqlBackup(env.host, in);
}

// The page size is fixed at "8192", and ReadsHandWrittenScripts checks that host.PageSize still
// holds this after the restore.
OperationOutcome Restore(Env &env, const std::string &script, const std::string &database) {
    RestoreInput in;
    in.BackupFile = script;
    in.DatabaseName = database;
    in.PageSize = "8192";
    in.SqlBackup = true;
    return SqlRestore(env.host, in);
}

// The count lines logged right after a line.
std::vector<std::string> CountLinesAfter(const std::vector<std::string> &log, const std::string &line) {
    // Collects the entries that follow the first log entry equal to `line`, stopping at the first
    // entry that does not start with two spaces. If `line` is absent, a one-item "<missing ...>"
    // marker comes back, so the failing expectation names the missing line instead of showing an
    // empty list.
    std::vector<std::string> counts;
    auto it = std::find(log.begin(), log.end(), line);
    if (it == log.end())
        return {"<missing " + line + ">"};
    for (++it; it != log.end() && it->rfind("  ", 0) == 0; ++it)
        counts.push_back(*it);
    return counts;
}

// Runs the query through isql and keeps each non-blank output line, stripped of surrounding spaces
// and CR and ended with "\n". For example, "   1  \r" becomes "1\n".
std::string Select(const std::string &database, const std::string &select) {
    std::string out = QueryIsql(database, select);
    // Only the value lines, trimmed.
    std::istringstream in(out);
    std::string line, result;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos)
            continue;
        result += line.substr(b) + "\n";
    }
    return result;
}

} // namespace

TEST(SqlBackup, RoundTripKeepsEveryValue) {
    Env env;
    const std::string source = env.file("source.fdb");
    const std::string script = env.file("source.sqlbf");
    const std::string target = env.file("restored.fdb");
    // The source database is built from the realistic.sql fixture, and the round trip then has to
    // reproduce it exactly.
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"));

    // On failure, the last "report" message is printed to explain why the backup failed.
    ASSERT_EQ(Backup(env, source, script), OperationOutcome::Done) << env.host.LastMessage("report");
    const std::string text = ReadAll(script);
    // rfind at position 0 is a starts-with test. The script must begin exactly with this header.
    EXPECT_EQ(text.rfind("SET SQL DIALECT 3;", 0), 0u); // no byte-order mark, no empty line before it
    EXPECT_EQ(Count(text, "SET SQL DIALECT"), 1u);      // the structure stands once
    // Exactly one data separator, with a blank CR LF line on each side, divides the structure part
    // from the data part.
    EXPECT_EQ(Count(text, "\r\n\r\n/* sql & data */\r\n\r\n"), 1u);
    // Every LF is part of a CR LF, so the script contains no bare LF line ends.
    EXPECT_EQ(Count(text, "\n"), Count(text, "\r\n"));
    // Insert lines keep the quoting and case of table and column names. Each parameter is the
    // column name, "_" and a class letter, with N for the numeric columns here and T for text.
    EXPECT_NE(text.find("\r\ninsert into \"MixedCase\" values (:Id_N,:P2_T,:lower_N);\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\ninsert into CUSTOMERS (ID,NAME,NAME_CZ,"), std::string::npos);
    EXPECT_NE(text.find("Žluťoučký kůň"), std::string::npos); // WIN1250 text as UTF-8
    // Neither the temp directory nor a ".part" file beside the script may be left behind after a
    // successful backup.
    EXPECT_TRUE(fs::is_empty(env.host.TempPath));
    EXPECT_FALSE(fs::exists(script + ".part"));
    auto log = env.host.LogTexts();
    // The log ends with a blank line, the "Time sumary" title and two more lines, which
    // OperationFrame's own test shows as the Start and Duration lines. "sumary" must match that
    // spelling exactly.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4], "");
    EXPECT_EQ(log[log.size() - 3], "Time sumary");
    EXPECT_TRUE(env.host.Enabled);

    ASSERT_EQ(Restore(env, script, target), OperationOutcome::Done) << env.host.LastMessage("report");
    // CompareDatabases returns an empty string when the two databases match.
    EXPECT_EQ(CompareDatabases(source, target), "");
    // The restore turns forced writes back on after loading, and the value 1 here means they are
    // on.
    EXPECT_EQ(Select(target, "select mon$forced_writes from mon$database"),
              "1\n"); // loaded without, then back on
    EXPECT_TRUE(fs::is_empty(env.host.TempPath));
    // After a restore the host's default character set is set to "UTF8".
    EXPECT_EQ(env.host.DefaultCharacterSet, "UTF8");
    log = env.host.LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Restore sumary"), log.end()) << env.host.LogText();
    EXPECT_EQ(log.back().rfind("Database size: ", 0), 0u);
    // Progress lines are logged every 1000 rows, followed by the final total. With the 12345 rows
    // of BIG_TABLE, this gives twelve round counts and then 12345.
    EXPECT_EQ(CountLinesAfter(log, "insert into BIG_TABLE values (:ID_N,:GROUP_NO_N,:AMOUNT_N,:TITLE_T);"),
              (std::vector<std::string>{"  1000", "  2000", "  3000", "  4000", "  5000", "  6000", "  7000",
                                        "  8000", "  9000", "  10000", "  11000", "  12000", "  12345"}));

    // Restoring over an existing database fails and leaves it as it was.
    ASSERT_EQ(Restore(env, script, target), OperationOutcome::Failed);
    // The failed restore into an existing file must leave the target identical to the source.
    EXPECT_EQ(CompareDatabases(source, target), "");
}

// A backup of a nonexistent database must fail without touching an existing script at the target
// path, and must leave the temp directory empty.
TEST(SqlBackup, FailedExtractLeavesAnExistingScriptAlone) {
    Env env;
    const std::string script = env.file("old.sqlbf");
    WriteAll(script, "an older backup\r\n");
    EXPECT_EQ(Backup(env, env.file("missing.fdb"), script), OperationOutcome::Failed);
    EXPECT_EQ(ReadAll(script), "an older backup\r\n");
    EXPECT_TRUE(fs::is_empty(env.host.TempPath));
}

// Each case breaks the required first line: a blank line before it, dialect 1, lower case, or no
// header at all. ReadsHandWrittenScripts shows that a UTF-8 byte-order mark and trailing spaces
// are still accepted.
TEST(SqlRestore, RefusesFilesThatAreNoSqlBackup) {
    Env env;
    for (const std::string first :
         {"\r\nSET SQL DIALECT 3;\r\n", "SET SQL DIALECT 1;\r\n", "set sql dialect 3;\r\n", ""}) {
        const std::string script = env.file("bad.sqlbf");
        WriteAll(script, first + "CREATE TABLE T (ID INTEGER);\r\n");
        // The messages are cleared so that LastMessage("inf") sees only this iteration's message.
        env.host.Messages.clear();
        EXPECT_EQ(Restore(env, script, env.file("bad.fdb")), OperationOutcome::Refused) << first;
        EXPECT_EQ(env.host.LastMessage("inf"), "BackupFile is not SQLBackup format.");
        // A refused restore must create no database file.
        EXPECT_FALSE(fs::exists(env.file("bad.fdb")));
        EXPECT_TRUE(fs::is_empty(env.host.TempPath));
    }
}

// The script covers the liberties of a hand-written file: a byte-order mark, trailing spaces, a
// commented CREATE DATABASE line, data lines with missing or surplus items, and final statements
// after the data.
TEST(SqlRestore, ReadsHandWrittenScripts) {
    Env env;
    std::string s =
        "\xEF\xBB\xBFSET SQL DIALECT 3;   \r\n"
        "\r\n"
        "/* CREATE DATABASE 'x.fdb' PAGE_SIZE 4096 DEFAULT CHARACTER SET UTF8; */\r\n"
        "CREATE TABLE T3 (A INTEGER, B VARCHAR(10), C DATE, D TIMESTAMP, E BLOB, F NUMERIC(18,4), "
        "G DOUBLE PRECISION, H BOOLEAN);\r\n"
        "CREATE TABLE R2500 (ID INTEGER);\r\n"
        "CREATE TABLE R2000 (ID INTEGER);\r\n"
        "\r\n"
        "/* sql & data */\r\n"
        "\r\n"
        "insert into T3 values (:A_N,:B_T,:C_D,:D_D,:E_B,:F_N,:G_N,:H_T);\r\n"
        "data,1,\"two\",1.2.2024,,,,,\r\n"
        "data,,,,,,,,\r\n"
        "data,3,\"a\xEF\xBC\x8A\"\"b\",,\"3.1.2024 "
        "10:11:12.3456\",01ab,123456789012345.6789,1E-300,\"TRUE\"\r\n"
        "data,4,\"\",,13:30:00,\"\",-12.5,0.1,\"FALSE\",ignored,items\r\n"
        "\r\n"
        "insert into R2500 values (:ID_N);\r\n";
    for (int i = 0; i < 2500; ++i)
        s += "data," + std::to_string(i) + "\r\n";
    s += "\r\ninsert into R2000 values (:ID_N);\r\n";
    for (int i = 0; i < 2000; ++i)
        s += "data," + std::to_string(i) + "\r\n";
    // A set generator for a generator that does not exist, with a trailing space, follows the
    // data, yet the restore is still expected to end Done.
    s += "\r\ncommit;\r\nset generator NOT_THERE to 1; \r\n";
    const std::string script = env.file("hand.sqlbf");
    WriteAll(script, s);
    const std::string db = env.file("hand.fdb");
    ASSERT_EQ(Restore(env, script, db), OperationOutcome::Done) << env.host.LastMessage("report");

    EXPECT_EQ(env.host.DefaultCharacterSet, "UTF8");
    // The commented line's PAGE_SIZE 4096 does not override the page size passed in RestoreInput.
    EXPECT_EQ(env.host.PageSize, "8192");
    EXPECT_EQ(Select(db, "select rdb$character_set_name from rdb$database"), "UTF8\n");
    // Row 3 shows that EF BC 8A inside quotes turns back into a line feed, matching how
    // AppendQuotedText encodes "\n". A quoted "" blob gives a zero-length value while an empty
    // unquoted item gives NULL. A timestamp with only a time lands on 1899-12-30, and the surplus
    // items of row 4 are ignored.
    EXPECT_EQ(
        Select(db,
               "select coalesce(A, -1) || '|' || coalesce(B, '<null>') || '|' || coalesce(C, '<null>') || "
               "'|' || coalesce(D, '<null>') || '|' || coalesce(octet_length(E), -1) || '|' || "
               "coalesce(F, '<null>') || '|' || coalesce(G, '<null>') || '|' || coalesce(H, '<null>') as X "
               "from T3 order by A nulls first"),
        "-1|<null>|<null>|<null>|-1|<null>|<null>|<null>\n"
        "1|two|2024-02-01|<null>|-1|<null>|<null>|<null>\n"
        "3|a\n\"b|<null>|2024-01-03 10:11:12.3456|2|123456789012345.6789|1.000000000000000e-300|TRUE\n"
        "4||<null>|1899-12-30 13:30:00.0000|0|-12.5000|0.1000000000000000|FALSE\n");

    const auto log = env.host.LogTexts();
    EXPECT_EQ(CountLinesAfter(log, "insert into R2500 values (:ID_N);"),
              (std::vector<std::string>{"  1000", "  2000", "  2500"}));
    EXPECT_EQ(CountLinesAfter(log, "insert into R2000 values (:ID_N);"),
              (std::vector<std::string>{"  1000", "  2000"}));
}

TEST(SqlRestore, RejectedDataLineEndsWithAnErrorAndKeepsTheRowsBefore) {
    Env env;
    const std::string script = env.file("dup.sqlbf");
    // Line 9 breaks a NOT NULL constraint, which stays in force during the load.
    WriteAll(script, "SET SQL DIALECT 3;\r\n"
                     "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER NOT NULL);\r\n"
                     "\r\n"
                     "/* sql & data */\r\n"
                     "\r\n"
                     "insert into T values (:ID_N,:N_N);\r\n"
                     "data,1,1\r\n"
                     "data,2,2\r\n"
                     "data,3,\r\n"
                     "data,4,4\r\n");
    const std::string db = env.file("dup.fdb");
    EXPECT_EQ(Restore(env, script, db), OperationOutcome::Failed);
    const std::string report = env.host.LastMessage("report");
    EXPECT_NE(report.find("Line 9 of the backup file"), std::string::npos) << report;
    EXPECT_NE(report.find("\"N\""), std::string::npos) << report;
    // The two rows before the rejected line stay in the database after the failure.
    EXPECT_EQ(Select(db, "select count(*) from T"), "2\n");
    EXPECT_EQ(Select(db, "select mon$forced_writes from mon$database"), "1\n");
    // The primary key stepped aside for the load and is back.
    EXPECT_EQ(Select(db, "select count(*) from rdb$relation_constraints where rdb$relation_name = 'T'"
                         " and rdb$constraint_type = 'PRIMARY KEY'"),
              "1\n");
    const auto log = env.host.LogTexts();
    // A failed restore never reaches the "Restore sumary" title.
    EXPECT_EQ(std::find(log.begin(), log.end(), "Restore sumary"), log.end());
}

TEST(SqlRestore, DuplicateKeysEndWithAnErrorNamingTheConstraint) {
    // Keys are declared again after the rows are in, so duplicates show there, not at their line.
    Env env;
    const std::string script = env.file("dup.sqlbf");
    // T receives the key 1 twice. All four rows load, as the count of 4 below shows, and the
    // failure comes only when PK_T is added again.
    WriteAll(script, "SET SQL DIALECT 3;\r\n"
                     "CREATE TABLE T (ID INTEGER NOT NULL, CONSTRAINT PK_T PRIMARY KEY (ID));\r\n"
                     "CREATE TABLE U (ID INTEGER NOT NULL CONSTRAINT PK_U PRIMARY KEY);\r\n"
                     "\r\n"
                     "/* sql & data */\r\n"
                     "\r\n"
                     "insert into T values (:ID_N);\r\n"
                     "data,1\r\n"
                     "data,2\r\n"
                     "data,1\r\n"
                     "data,3\r\n"
                     "\r\n"
                     "insert into U values (:ID_N);\r\n"
                     "data,1\r\n"
                     "\r\n"
                     "commit;\r\n");
    const std::string db = env.file("dup.fdb");
    EXPECT_EQ(Restore(env, script, db), OperationOutcome::Failed);
    const std::string report = env.host.LastMessage("report");
    EXPECT_NE(report.find("PK_T on T"), std::string::npos) << report;
    EXPECT_NE(report.find("PRIMARY"), std::string::npos) << report;
    const auto log = env.host.LogTexts();
    // The failure is logged with the prefix "Cannot re-create constraint PK_T on T: ". The add
    // statement for U's key is still expected in the log.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
        return l.rfind("Cannot re-create constraint PK_T on T: ", 0) == 0;
    })) << env.host.LogText();
    EXPECT_NE(std::find(log.begin(), log.end(), "alter table U add constraint PK_U primary key (ID)"),
              log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "Restore sumary"), log.end());
    EXPECT_EQ(Select(db, "select count(*) from T"), "4\n");
    EXPECT_EQ(Select(db, "select mon$forced_writes from mon$database"), "1\n");
}

// The fixture's foreign key uses a descending index under its own name. After a restore the key is
// expected to use an ascending index named after the constraint.
TEST(SqlBackup, RoundTripKeepsEveryKeyConstraint) {
    Env env;
    const std::string source = env.file("keys.fdb");
    const std::string script = env.file("keys.sqlbf");
    const std::string target = env.file("keys_restored.fdb");
    CreateDatabaseWithScript(source, FixturePath("keys.sql"));
    ASSERT_EQ(Backup(env, source, script), OperationOutcome::Done) << env.host.LastMessage("report");
    ASSERT_EQ(Restore(env, script, target), OperationOutcome::Done) << env.host.LastMessage("report");
    // isql's structure extract declares a foreign key without the direction of its index.
    auto expected = SnapshotDatabase(source);
    const std::string ascending = "index IX_CHILD_PARENT_KEY desc";
    std::string &fk = expected.Constraints["FK_CHILD_PARENT_KEY"];
    ASSERT_NE(fk.find(ascending), std::string::npos) << fk;
    // The expected snapshot is patched to that form before it is compared with the restored
    // database.
    fk.replace(fk.find(ascending), ascending.size(), "index FK_CHILD_PARENT_KEY asc");
    EXPECT_EQ(DescribeDifferences(expected, SnapshotDatabase(target)), "");
    const auto log = env.host.LogTexts();
    // The log must show the foreign key being dropped and then added again with its full column
    // lists and referential actions.
    EXPECT_NE(std::find(log.begin(), log.end(), "alter table CHILD drop constraint FK_CHILD_PARENT_KEY"),
              log.end());
    EXPECT_NE(
        std::find(
            log.begin(), log.end(),
            "alter table CHILD add constraint FK_CHILD_PARENT_KEY foreign key (REGION, CODE) references "
            "\"Parent\" (REGION, CODE) on update set default on delete set null"),
        log.end());
}
