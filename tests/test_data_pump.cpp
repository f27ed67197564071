// The data pump against real databases: database mode (embedded and over TCP) and script mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/errors.h"
#include "support/db_compare.h"
#include "support/recording_host.h"
#include "support/test_env.h"
#include "transfer/constraint_deferral.h"
#include "transfer/data_pump.h"

using namespace torvan;
using namespace torvan::test;

namespace {

// The structure of `source` put into a new database, as a migration does it: isql's extract.
void CloneStructure(const std::string &source, const std::string &target) {
    // isql -x prints the source's DDL; stderr is merged so that a failure shows in the assertion
    // message.
    const std::string cmd = "ISC_USER=SYSDBA ISC_PASSWORD=" + TestPassword() + " " + FirebirdBinDir() +
                            "/isql-fb -x -ch UTF8 '" + source + "' 2>&1";
    std::string ddl;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        ddl.append(buf, n);
    // ASSERT in a void helper only returns from the helper. A failed extract therefore leaves the
    // target uncreated, and the test's later steps fail instead.
    ASSERT_EQ(pclose(p), 0) << ddl;
    // The extracted DDL runs right after create database in one isql script, so it applies to the
    // new target.
    RunIsql("create database '" + target + "' user 'SYSDBA' password '" + TestPassword() +
            "' default character set UTF8;\n" + ddl);
}

fb::Database Connect(const std::string &name) {
    fb::Database db;
    db.DatabaseName = name;
    // SYSDBA with the test password and UTF8 as connection character set, matching the databases
    // the tests create.
    db.Params = {"user_name=SYSDBA", "password=" + TestPassword(), "lc_ctype=UTF8"};
    db.Open();
    return db;
}

PumpResult PumpDatabase(RecordingHost &host, const std::string &source, const std::string &target) {
    fb::Database src = Connect(source);
    fb::Database dst = Connect(target);
    const TDateTime start = Now();
    // Passing a target database and transaction with a null script writer selects database mode.
    // src and dst close when this function returns.
    return CloneIBDAtabase1ToIBDAtabase1(host, src, src.DefaultTransaction(), &dst, &dst.DefaultTransaction(),
                                         start, nullptr);
}

std::string PumpScript(RecordingHost &host, const std::string &source) {
    fb::Database src = Connect(source);
    ScriptWriter sw;
    const TDateTime start = Now();
    // A null target and transaction with a ScriptWriter select script mode; the result is the text
    // the writer collected.
    CloneIBDAtabase1ToIBDAtabase1(host, src, src.DefaultTransaction(), nullptr, nullptr, start, &sw);
    return sw.Text();
}

bool Contains(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The count lines that follow a relation's line in the log, up to the next non-count line.
std::vector<std::string> CountLinesAfter(const std::vector<std::string> &log,
                                         const std::string &relationLine) {
    std::vector<std::string> counts;
    auto it = std::find(log.begin(), log.end(), relationLine);
    // A missing relation line yields a single marker entry, so the comparison fails and shows what
    // was looked for.
    if (it == log.end())
        return {"<missing " + relationLine + ">"};
    // Count lines are those starting with two spaces; collection stops at the first line that does
    // not.
    for (++it; it != log.end() && it->rfind("  ", 0) == 0; ++it)
        counts.push_back(*it);
    return counts;
}

} // namespace

TEST(DataPump, OrdersTablesParentsFirst) {
    // The pairs read as (table, table it needs). The self-reference of C does not hold C back, and
    // each parent precedes its child: E before D before A, and C before B.
    const std::vector<std::string> tables = {"A", "B", "C", "D", "E"};
    // A needs D, D needs E, B needs C; C refers to itself.
    EXPECT_EQ(OrderByReferences(tables, {{"A", "D"}, {"D", "E"}, {"C", "C"}, {"B", "C"}}),
              (std::vector<std::string>{"C", "B", "E", "D", "A"}));
    // A cycle keeps its members in the given order after everything that can be ordered.
    EXPECT_EQ(OrderByReferences(tables, {{"A", "B"}, {"B", "A"}, {"D", "C"}}),
              (std::vector<std::string>{"C", "D", "E", "A", "B"}));
    // With no references the input order is kept.
    EXPECT_EQ(OrderByReferences(tables, {}), tables);
}

TEST(DataPump, DatabaseModeCopiesTheRealisticDatabase) {
    TempDir dir;
    const std::string source = dir.file("source.fdb");
    const std::string target = dir.file("target.fdb");
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"));
    CloneStructure(source, target);

    RecordingHost host;
    const PumpResult result = PumpDatabase(host, source, target);
    EXPECT_EQ(CompareDatabases(source, target), "");

    const auto log = host.LogTexts();
    // 12345 is BIG_TABLE's row count, which is also its last count line below; the other terms are
    // the fixture's smaller tables.
    EXPECT_EQ(result.Rows, 12345 + 3 + 2 + 4 + 4 + 4 + 2);
    // 5000000000 is beyond 32 bits and -7 is negative, so generator values keep their full range
    // and sign; the quoted name keeps its case.
    EXPECT_TRUE(Contains(log, "set generator GEN_BIG to 5000000000"));
    EXPECT_TRUE(Contains(log, "set generator \"MixedSeq\" to 42"));
    EXPECT_TRUE(Contains(log, "set generator GEN_NEG to -7"));
    // Freshly created indices (inactive flag NULL) are switched; constraint and unique indices
    // are left alone; an index inactive on the source stays inactive on the target.
    EXPECT_TRUE(Contains(log, "alter index IDX_CUSTOMERS_NAME inactive"));
    EXPECT_TRUE(Contains(log, "alter index IDX_BIG_GROUP active"));
    EXPECT_TRUE(Contains(log, "alter index IDX_CUSTOMERS_INACTIVE inactive"));
    EXPECT_FALSE(Contains(log, "alter index IDX_CUSTOMERS_INACTIVE active"));
    // No log line mentions system objects, the unique constraint's index, CUSTOMERS_OFF or
    // V_PAID_ORDERS.
    for (const auto &line : log) {
        EXPECT_EQ(line.find("RDB$"), std::string::npos) << line;
        EXPECT_EQ(line.find("UNQ_CUSTOMERS_CODE"), std::string::npos) << line;
        EXPECT_EQ(line.find("CUSTOMERS_OFF"), std::string::npos) << line;
        EXPECT_EQ(line.find("V_PAID_ORDERS"), std::string::npos) << line;
    }
    // Triggers are switched off for the load.
    EXPECT_TRUE(Contains(log, "alter trigger ORDERS_AUDIT inactive"));
    // Parents before children.
    const auto pos = [&](const std::string &s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
    // Z_REGIONS comes before A_ITEMS, so the order follows references, not names.
    EXPECT_LT(pos("Z_REGIONS"), pos("A_ITEMS"));
    EXPECT_LT(pos("CUSTOMERS"), pos("ORDERS"));
    // An empty table still logs a count line of 0.
    EXPECT_EQ(CountLinesAfter(log, "EMPTY_TABLE"), (std::vector<std::string>{"  0"}));
    // Database mode logs a count at 10000 rows and then the final total.
    EXPECT_EQ(CountLinesAfter(log, "BIG_TABLE"), (std::vector<std::string>{"  10000", "  12345"}));
    EXPECT_EQ(CountLinesAfter(log, "MixedCase"), (std::vector<std::string>{"  2"}));
}

TEST(DataPump, DatabaseModeToTheTestServer) {
    const std::string server = RequireTestServer();
    TempDir dir;
    const std::string source = dir.file("source.fdb");
    const std::string target = dir.file("target.fdb");
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"));
    // The source is opened locally, and the target is reached over TCP through the test server.
    CloneStructure(source, server + ":" + target);

    RecordingHost host;
    PumpDatabase(host, source, server + ":" + target);
    EXPECT_EQ(CompareDatabases(source, server + ":" + target), "");
}

TEST(DataPump, ScriptModeLayout) {
    TempDir dir;
    const std::string source = dir.file("small.fdb");
    // The rows cover a newline inside a string, a string with double quotes, NULL and empty
    // values, a small and an empty blob, a midnight timestamp, both booleans and a large numeric.
    RunIsql("create database '" + source + "' user 'SYSDBA' password '" + TestPassword() +
            "' default character set UTF8;\n"
            "create generator G1; set generator G1 to 3000000000;\n"
            "create table T (ID integer, NAME varchar(10), BORN date, PHOTO blob, PRICE numeric(15,2), "
            "AT_TIME time, STAMP timestamp, FLAG boolean, N2 numeric(18,4), NOTE varchar(10));\n"
            "create index IX_T_NAME on T (NAME);\n"
            "create table EMPTY (ID integer);\n"
            "set term ^; create trigger T_BI for T before insert as begin end^ set term ;^\n"
            "commit;\n"
            "insert into T values (7, 'ab' || ascii_char(10), '2021-03-01', x'01AB', 12.50, '13:30:00', "
            "'2020-01-02 13:30:00.5', true, -3, null);\n"
            "insert into T values (-3, 'say \"hi\"', null, x'', 0, '00:00:00', '2020-01-02 00:00:00', false, "
            "123456789012345.6789, '');\n"
            "commit;\n");
    RecordingHost host;
    const std::string script = PumpScript(host, source);
    // Lines end with CRLF. The order is: generators, indices off, triggers off, then for each
    // table an insert header with typed placeholders and one data line per row, then a commit,
    // then indices and triggers back on. Dates appear as d.m.yyyy and 12.50 as 12.5. A midnight
    // timestamp loses its time, NULL is an empty field, an empty string or blob is "", and double
    // quotes inside strings are doubled.
    const std::string expected =
        "\r\n"
        "set generator G1 to 3000000000;\r\n"
        "commit;\r\n"
        "\r\n"
        "alter index IX_T_NAME inactive;\r\n"
        "commit;\r\n"
        "\r\n"
        "alter trigger T_BI inactive;\r\n"
        "commit;\r\n"
        "\r\n"
        "insert into T values "
        "(:ID_N,:NAME_T,:BORN_D,:PHOTO_B,:PRICE_N,:AT_TIME_D,:STAMP_D,:FLAG_T,:N2_N,:NOTE_T);\r\n"
        "data,7,\"ab\xEF\xBC\x8A\",1.3.2021,01AB,12.5,13:30:00,\"2.1.2020 13:30:00.5000\","
        "\"TRUE\",-3,\r\n"
        "data,-3,\"say \"\"hi\"\"\",,\"\",0,00:00:00,2.1.2020,\"FALSE\",123456789012345.6789,"
        "\"\"\r\n"
        "\r\n"
        "insert into EMPTY values (:ID_N);\r\n"
        "\r\n"
        "commit;\r\n"
        "\r\n"
        "alter index IX_T_NAME active;\r\n"
        "commit;\r\n"
        "\r\n"
        "alter trigger T_BI active;\r\n"
        "commit;\r\n";
    EXPECT_EQ(script, expected);
    const auto log = host.LogTexts();
    // In script mode too, an empty table gets its insert header and a count line of 0.
    EXPECT_EQ(CountLinesAfter(log, "insert into EMPTY values (:ID_N)"), (std::vector<std::string>{"  0"}));

    // A database with nothing of the user's: nothing is written, nothing logged but nothing.
    const std::string empty = dir.file("empty.fdb");
    // A database with no user tables, generators, indices or triggers.
    RunIsql("create database '" + empty + "' user 'SYSDBA' password '" + TestPassword() + "';\n");
    RecordingHost quiet;
    EXPECT_EQ(PumpScript(quiet, empty), "");
    EXPECT_TRUE(quiet.LogTexts().empty());
}

TEST(DataPump, CountLinesAndCommitsAtTheirSteps) {
    TempDir dir;
    const std::string source = dir.file("counts.fdb");
    const std::string target = dir.file("target.fdb");
    // The block runs i from 0 to 10000, so the tables get 2500, 10000 and 10001 rows. R10001's
    // last row has ID 10000 and a NULL LAST_COL.
    const std::string fill = "set term ^;\n"
                             "execute block as declare i integer = 0; begin\n"
                             "  while (i < 10001) do begin\n"
                             "    if (i < 2500) then insert into R2500 values (:i);\n"
                             "    if (i < 10000) then insert into R10000 values (:i);\n"
                             "    insert into R10001 values (:i, null);\n"
                             "    i = i + 1;\n"
                             "  end\n"
                             "end^\n"
                             "set term ;^\n";
    RunIsql("create database '" + source + "' user 'SYSDBA' password '" + TestPassword() +
            "' default character set UTF8;\n"
            "create table R2500 (ID integer);\ncreate table R10000 (ID integer);\n"
            "create table R10001 (ID integer, LAST_COL varchar(5));\ncommit;\n" +
            fill + "commit;\n");
    CloneStructure(source, target);

    RecordingHost scriptHost;
    const std::string script = PumpScript(scriptHost, source);
    auto log = scriptHost.LogTexts();
    // Script mode logs a count every 1000 rows plus the total: 2500 rows give 1000, 2000 and 2500.
    EXPECT_EQ(CountLinesAfter(log, "insert into R2500 values (:ID_N)"),
              (std::vector<std::string>{"  1000", "  2000", "  2500"}));
    // 10000 rows give ten lines: the last step equals the total, which is not logged twice.
    EXPECT_EQ(CountLinesAfter(log, "insert into R10000 values (:ID_N)").size(), 10u);
    EXPECT_EQ(CountLinesAfter(log, "insert into R10001 values (:ID_N,:LAST_COL_T)").back(), "  10001");
    // A row ending with NULL ends with the comma.
    EXPECT_NE(script.find("\r\ndata,10000,\r\n"), std::string::npos);

    RecordingHost dbHost;
    PumpDatabase(dbHost, source, target);
    log = dbHost.LogTexts();
    // Database mode logs only at 10000 rows and at the total: 2500 rows give one line, 10000 rows
    // one line, and 10001 rows two.
    EXPECT_EQ(CountLinesAfter(log, "R2500"), (std::vector<std::string>{"  2500"}));
    EXPECT_EQ(CountLinesAfter(log, "R10000"), (std::vector<std::string>{"  10000"}));
    EXPECT_EQ(CountLinesAfter(log, "R10001"), (std::vector<std::string>{"  10000", "  10001"}));
    EXPECT_EQ(CompareDatabases(source, target), "");
}

TEST(DataPump, IdentityPositionsAndArrayColumnsAreNotLostSilently) {
    TempDir dir;
    const std::string source = dir.file("ident.fdb");
    const std::string target = dir.file("ident_target.fdb");
    RunIsql("create database '" + source + "' user 'SYSDBA' password '" + TestPassword() +
            "' default character set UTF8;\n"
            "create table ID_T (ID integer generated by default as identity primary key, NAME varchar(10));\n"
            "create table ARR (ID integer, A integer[3], NAME varchar(10));\n"
            "commit;\n"
            "insert into ID_T (NAME) values ('one');\ninsert into ID_T (NAME) values ('two');\n"
            "insert into ARR (ID, NAME) values (1, 'x');\ncommit;\n");
    CloneStructure(source, target);
    RecordingHost host;
    const PumpResult result = PumpDatabase(host, source, target);
    const auto log = host.LogTexts();
    // Two rows took identities 1 and 2, so the target's identity restarts at 2 and the next insert
    // gets 3.
    EXPECT_TRUE(Contains(log, "alter table ID_T alter column ID restart with 2"));
    // The array column is skipped, logged and listed in NotCarried, while the row's other columns
    // are copied.
    EXPECT_TRUE(Contains(log, "Array column not copied: ARR.A"));
    EXPECT_EQ(result.NotCarried, (std::vector<std::string>{"ARR.A"}));
    // The next identity value on the target follows the copied rows.
    EXPECT_NE(RunIsql("insert into ID_T (NAME) values ('three') returning ID;\ncommit;\n", target).find(" 3"),
              std::string::npos);
    EXPECT_NE(QueryIsql(target, "select ID || ':' || NAME from ARR").find("1:x"), std::string::npos);

    RecordingHost scriptHost;
    const std::string script = PumpScript(scriptHost, source);
    // In script mode the insert header lists its columns, leaving A out, and the data line holds
    // only ID and NAME.
    EXPECT_NE(script.find("\r\ninsert into ARR (ID,NAME) values (:ID_N,:NAME_T);\r\ndata,1,\"x\"\r\n"),
              std::string::npos)
        << script;
}

TEST(DataPump, KeyConstraintsStepAsideForTheLoadAndComeBackAsDeclared) {
    TempDir dir;
    const std::string source = dir.file("keys.fdb");
    const std::string target = dir.file("keys_target.fdb");
    CreateDatabaseWithScript(source, FixturePath("keys.sql"));
    // The target declared exactly as the source (a structure extract would not carry the
    // descending index of a foreign key), without its rows.
    CreateDatabaseWithScript(target, FixturePath("keys.sql"));
    // Child rows are deleted before the rows they refer to, so the key constraints allow the
    // deletes.
    RunIsql("delete from CHILD;\ndelete from \"Parent\";\ndelete from \"order\";\ncommit;\n", target);

    RecordingHost host;
    PumpDatabase(host, source, target);
    EXPECT_EQ(CompareDatabases(source, target), "");

    const auto log = host.LogTexts();
    const auto pos = [&](const std::string &s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
    // end is log.size(), so pos below end only proves that a statement was logged. The re-created
    // statements keep the declared rules and index names, direction included.
    const auto end = static_cast<std::ptrdiff_t>(log.size());
    // Foreign keys go first and come back last; the rows are loaded in between.
    EXPECT_LT(pos("alter table CHILD drop constraint FK_CHILD_MANAGER"),
              pos("alter table \"Parent\" drop constraint \"pk Parent\""));
    // Foreign keys are dropped before primary keys and rows load after both. The primary key comes
    // back before the foreign key that references it.
    EXPECT_LT(pos("alter table \"Parent\" drop constraint \"pk Parent\""), pos("CHILD"));
    EXPECT_LT(pos("CHILD"), pos("alter table \"Parent\" add constraint \"pk Parent\" primary key (\"Id\") "
                                "using desc index \"Parent pk idx\""));
    EXPECT_LT(
        pos("alter table \"Parent\" add constraint \"pk Parent\" primary key (\"Id\") "
            "using desc index \"Parent pk idx\""),
        pos("alter table CHILD add constraint FK_CHILD_PARENT_KEY foreign key (REGION, CODE) references "
            "\"Parent\" (REGION, CODE) on update set default on delete set null "
            "using desc index IX_CHILD_PARENT_KEY"));
    EXPECT_LT(pos("alter table CHILD add constraint FK_CHILD_MANAGER foreign key (MANAGER_ID) references "
                  "CHILD (ID) on update no action on delete set null"),
              end);
    EXPECT_LT(
        pos("alter table CHILD add constraint UQ_CHILD_NOTE unique (NOTE) using index IX_UQ_CHILD_NOTE"),
        end);
    // The generated name INTEG_900 is re-created under the same name, and mixed-case and
    // reserved-word column names stay quoted.
    EXPECT_LT(pos("alter table \"order\" add constraint INTEG_900 primary key (\"Line\", \"select\")"), end);
    // CHECK and NOT NULL constraints are never touched.
    for (const auto &line : log)
        EXPECT_EQ(line.find("check"), std::string::npos) << line;
}

TEST(DataPump, AKeyThatCannotComeBackEndsWithAnErrorNamingIt) {
    // The source's rows break a unique key only the target declares.
    TempDir dir;
    const std::string source = dir.file("loose.fdb");
    const std::string target = dir.file("strict.fdb");
    // The shared tail of both create database statements.
    const std::string create =
        "' user 'SYSDBA' password '" + TestPassword() + "' default character set UTF8;\n";
    // T has C = 5 twice, so only UQ_T_C can fail: the IDs are unique, and U's single row refers to
    // ID 1, which exists.
    RunIsql("create database '" + source + create +
            "create table T (ID integer not null, C integer);\ncreate table U (T_ID integer);\ncommit;\n"
            "insert into T values (1, 5);\ninsert into T values (2, 5);\ninsert into T values (3, 6);\n"
            "insert into U values (1);\ncommit;\n");
    RunIsql("create database '" + target + create +
            "create table T (ID integer not null constraint PK_T primary key, C integer,"
            " constraint UQ_T_C unique (C));\n"
            "create table U (T_ID integer constraint FK_U_T references T (ID));\ncommit;\n");

    RecordingHost host;
    try {
        PumpDatabase(host, source, target);
        // Reached only if the pump returned without throwing.
        ADD_FAILURE() << "the pump reported success";
    } catch (const OperationError &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("UQ_T_C on T"), std::string::npos) << what;
        // The error names only the key that failed, not the keys that came back.
        EXPECT_EQ(what.find("PK_T"), std::string::npos) << what;
    }
    const auto log = host.LogTexts();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
        return l.rfind("Cannot re-create constraint UQ_T_C on T: ", 0) == 0 && l.find("violation") != l.npos;
    })) << host.LogText();
    // The rows stay, and every other key is back.
    EXPECT_NE(QueryIsql(target, "select count(*) from T").find("3"), std::string::npos);
    const std::string keys =
        QueryIsql(target, "select trim(rdb$constraint_name) from rdb$relation_constraints"
                          " where rdb$constraint_type in ('PRIMARY KEY', 'UNIQUE',"
                          " 'FOREIGN KEY') order by 1");
    EXPECT_NE(keys.find("PK_T"), std::string::npos) << keys;
    EXPECT_NE(keys.find("FK_U_T"), std::string::npos) << keys;
    EXPECT_EQ(keys.find("UQ_T_C"), std::string::npos) << keys;
}

TEST(DataPump, KeyStatementsNeverNameAGeneratedIndex) {
    DeferredConstraint pk;
    pk.Name = "INTEG_4";
    pk.Type = "PRIMARY KEY";
    pk.Relation = "order";
    pk.Columns = {"ID", "Sub"};
    // RDB$PRIMARY2 is a server-generated index name, so the statement leaves it out. ID stays
    // bare, while the mixed-case "Sub" and the lowercase "order" are quoted.
    pk.Index = "RDB$PRIMARY2";
    // The server names the index after the constraint when no index is given.
    EXPECT_EQ(AddConstraintStatement(pk),
              "alter table \"order\" add constraint INTEG_4 primary key (ID, \"Sub\")");
    pk.Descending = true; // a direction can only be kept under a name of ours
    // A descending index must be given a name, so it takes the constraint's name INTEG_4.
    EXPECT_EQ(
        AddConstraintStatement(pk),
        "alter table \"order\" add constraint INTEG_4 primary key (ID, \"Sub\") using desc index INTEG_4");
    EXPECT_EQ(DropConstraintStatement(pk), "alter table \"order\" drop constraint INTEG_4");

    DeferredConstraint fk;
    fk.Name = "FK A";
    fk.Type = "FOREIGN KEY";
    fk.Relation = "T";
    fk.Columns = {"A"};
    fk.Index = "FK A";
    fk.RefRelation = "P";
    fk.RefColumns = {"ID"};
    fk.UpdateRule = "RESTRICT";
    fk.DeleteRule = "CASCADE";
    // The name with a space is quoted. An index equal to the constraint name gets no using clause,
    // and RESTRICT is left out while CASCADE is written.
    EXPECT_EQ(AddConstraintStatement(fk),
              "alter table T add constraint \"FK A\" foreign key (A) references P (ID) on delete cascade");
}
