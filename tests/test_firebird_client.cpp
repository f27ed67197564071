// The client layer against real Firebird: the embedded engine and the test server.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "firebird/client.h"
#include "firebird/conntest.h"
#include "support/test_env.h"

using namespace torvan;
using namespace torvan::fb;
using torvan::test::TempDir;

namespace {

// These are key=value attach parameters. CreateDb below uses SQL-clause style parameters, which
// apply only when creating a database.
std::vector<std::string> LoginParams() {
    return {"user_name=SYSDBA", "password=" + test::TestPassword(), "lc_ctype=UTF8"};
}

// The extra text is appended straight after the character set name with no separator, so a caller
// must supply its own leading space.
void CreateDb(Database &db, const std::string &name, const std::string &extra = "") {
    db.DatabaseName = name;
    db.Params = {"USER 'SYSDBA'", "PASSWORD '" + test::TestPassword() + "'", "PAGE_SIZE 8192",
                 "DEFAULT CHARACTER SET UTF8" + extra};
    db.CreateDatabase();
}

// Exec commits the default transaction after every statement. Later statements then see the DDL,
// and any other pending work on that transaction is committed too.
void Exec(Database &db, const std::string &sql) {
    Query q(db, db.DefaultTransaction());
    q.SetSQL(sql);
    q.ExecSQL();
    db.DefaultTransaction().Commit();
}

// Calls GetNextLine until Eof. A line fetched by the read that turns Eof true is discarded, so
// only real output lines are returned. Errors thrown by GetNextLine propagate to the caller.
std::vector<std::string> ReadAll(ServiceBase &svc) {
    std::vector<std::string> lines;
    while (!svc.Eof()) {
        std::string l = svc.GetNextLine();
        if (!svc.Eof())
            lines.push_back(l);
    }
    return lines;
}

// Each test gets a freshly created database file in its own temp directory, connected once SetUp
// returns.
class EmbeddedDb : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("c.fdb");
        CreateDb(db, path);
    }
    // dir is declared before db, so db is destroyed first and the connection goes away before the
    // temp directory is removed.
    TempDir dir;
    std::string path;
    Database db;
};

} // namespace

// One statement is run twice. The first run binds a value for each of the 14 columns; the second
// runs after every parameter is cleared. That gives one full row and one all-null row, and "nulls
// last" makes the full row come first.
TEST_F(EmbeddedDb, ValuesOfEveryClassRoundTripWithNulls) {
    Exec(db,
         "create table t (i integer, s smallint, b bigint, n numeric(18,4), d double precision, f float, "
         "dt date, tm time, ts timestamp, c char(5), v varchar(40), bl blob sub_type 0, tb blob sub_type 1, "
         "bo boolean)");
    Transaction &tr = db.DefaultTransaction();
    Query ins(db, tr);
    ins.SetSQL("insert into t values (:I, :S, :B, :N, :D, :F, :DT, :TM, :TS, :C, :V, :BL, :TB, :BO)");
    // Parameter names come from the :NAME markers, in the order they appear.
    ASSERT_EQ(ins.ParamCount(), 14);
    EXPECT_EQ(ins.ParamName(0), "I");
    EXPECT_EQ(ins.ParamName(13), "BO");
    const std::string big(100000, 'x'); // several blob segments
    // The bytes cycle through 0 to 250 and include zeros, so the blob comparison only passes if
    // binary data travels byte for byte.
    std::string binary(70000, '\0');
    for (size_t k = 0; k < binary.size(); ++k)
        binary[k] = static_cast<char>(k % 251);
    ins.SetParamInt64(0, -7);
    // A string bound to a SMALLINT column must still read back as 12.
    ins.SetParamString(1, "12");
    ins.SetParamInt64(2, 5000000000LL);
    ins.SetParamDecimalText(3, "-123456789012.3456");
    ins.SetParamDouble(4, 0.1);
    ins.SetParamDouble(5, 1.5);
    // A DATE column takes only the date parts. The TIME column on the next line gets zero date
    // parts and a fraction of 1234 ten-thousandths, which must read back as ".1234".
    ins.SetParamTimestamp(6, FbTimestamp{2024, 2, 29});
    ins.SetParamTimestamp(7, FbTimestamp{0, 0, 0, 23, 59, 58, 1234});
    ins.SetParamTimestamp(8, FbTimestamp{1999, 12, 31, 13, 14, 15, 9876});
    ins.SetParamString(9, "ab");
    ins.SetParamString(10, "it's \"quoted\"\r\nžluťoučký");
    ins.SetParamBytes(11, binary);
    ins.SetParamString(12, big);
    ins.SetParamBoolean(13, true);
    ins.ExecSQL();
    // After ClearParam on every index, the prepared statement is executed again, and every column
    // of that row must be null.
    for (int k = 0; k < 14; ++k)
        ins.ClearParam(k);
    ins.ExecSQL();
    tr.Commit();
    // Commit ends the transaction; the Open below must start it again by itself.
    EXPECT_FALSE(tr.Active());

    Query sel(db, tr);
    sel.SetSQL("select * from t order by i nulls last");
    sel.Open();
    EXPECT_TRUE(tr.Active());
    ASSERT_FALSE(sel.Eof());
    ASSERT_EQ(sel.FieldCount(), 14);
    EXPECT_EQ(sel.FieldName(0), "I");
    EXPECT_EQ(sel.FieldAsInt64(0), -7);
    EXPECT_EQ(sel.FieldAsString(1), "12");
    EXPECT_EQ(sel.FieldAsInt64(2), 5000000000LL);
    // NUMERIC(18,4) arrives as a scaled 64-bit integer with scale -4. FieldAsString applies the
    // scale: -1234567890123456 becomes "-123456789012.3456".
    EXPECT_EQ(sel.FieldTypeOf(3), FieldType::Int64);
    EXPECT_EQ(sel.FieldScale(3), -4);
    EXPECT_EQ(sel.FieldAsString(3), "-123456789012.3456");
    // The double 0.1 must be formatted as the short text "0.1", not with its full binary
    // expansion.
    EXPECT_EQ(sel.FieldAsString(4), "0.1");
    EXPECT_DOUBLE_EQ(sel.FieldAsDouble(5), 1.5);
    EXPECT_EQ(sel.FieldAsString(6), "2024-02-29");
    EXPECT_EQ(sel.FieldAsString(7), "23:59:58.1234");
    const FbTimestamp ts = sel.FieldAsTimestamp(8);
    EXPECT_EQ(ts.year, 1999);
    EXPECT_EQ(ts.second, 15);
    EXPECT_EQ(ts.fraction, 9876);
    EXPECT_EQ(sel.FieldAsString(8), "1999-12-31 13:14:15.9876");
    // CHAR(5) comes back blank padded. Only the first five characters are compared, since the
    // returned text may carry more padding than the declared width.
    EXPECT_EQ(sel.FieldAsString(9).substr(0, 5), "ab   ");
    EXPECT_EQ(sel.FieldAsString(10), "it's \"quoted\"\r\nžluťoučký");
    EXPECT_EQ(sel.FieldTypeOf(11), FieldType::Blob);
    EXPECT_EQ(sel.FieldBlob(11), binary);
    EXPECT_EQ(sel.FieldSubType(12), 1);
    EXPECT_EQ(sel.FieldBlob(12), big);
    EXPECT_TRUE(sel.FieldAsBoolean(13));
    sel.Next();
    ASSERT_FALSE(sel.Eof());
    // Each null field, of every type, reads as an empty string.
    for (int k = 0; k < 14; ++k) {
        EXPECT_TRUE(sel.FieldIsNull(k)) << k;
        EXPECT_EQ(sel.FieldAsString(k), "") << k;
    }
    sel.Next();
    EXPECT_TRUE(sel.Eof());
    sel.Close();
    tr.Commit();
}

// The literal keeps four fraction digits in FbTimestamp. The parameter goes through EncodeDateTime
// and DecodeDateTime, which must keep milliseconds: 789 in, 789 out.
TEST_F(EmbeddedDb, TimestampKeepsTenThousandthsAndDateTimeConverts) {
    Query q(db, db.DefaultTransaction());
    q.SetSQL("select cast('2020-05-06 07:08:09.1234' as timestamp), cast(:P as timestamp) from rdb$database");
    q.SetParamDateTime(0, EncodeDateTime({2001, 2, 3, 4, 5, 6, 789}));
    q.Open();
    EXPECT_EQ(q.FieldAsTimestamp(0).fraction, 1234);
    const DateTimeParts p = DecodeDateTime(q.FieldAsDateTime(1));
    EXPECT_EQ(p.year, 2001);
    EXPECT_EQ(p.day, 3);
    EXPECT_EQ(p.second, 6);
    EXPECT_EQ(p.msec, 789);
}

// Only :REAL counts as a parameter. Colons inside plain and q'{…}' string literals, the
// double-quoted identifier and both comment forms must be skipped. The line comment ends at the
// newline, so the following text is parsed again.
TEST_F(EmbeddedDb, ParameterNamesSkipLiteralsIdentifiersAndComments) {
    Query q(db, db.DefaultTransaction());
    q.SetSQL("select ':notme' as \"A:B\", q'{:nor}' /* :comment */, cast(:REAL as varchar(5)) -- :line\n"
             "from rdb$database where 'x:y' = 'x:y'");
    // A second parameter here would mean a colon inside a literal, identifier or comment was taken
    // as a marker.
    ASSERT_EQ(q.ParamCount(), 1);
    EXPECT_EQ(q.ParamName(0), "REAL");
    q.SetParamString(0, "v");
    q.Open();
    EXPECT_EQ(q.FieldName(0), "A:B");
    EXPECT_EQ(q.FieldAsString(0), ":notme");
    EXPECT_EQ(q.FieldAsString(1), ":nor");
    EXPECT_EQ(q.FieldAsString(2), "v");
}

// At scale 2, "9999999999999999.99" is the scaled integer 999999999999999999, the 18-digit limit,
// and must come back unchanged. "1e3" uses exponent form. The 21-character value goes to the
// DOUBLE column; both must still be accepted.
TEST_F(EmbeddedDb, DecimalTextIsExactAndTooLongNumbersReachTheServer) {
    Exec(db, "create table n (a numeric(18,2), b numeric(18,0), c double precision)");
    Query ins(db, db.DefaultTransaction());
    ins.SetSQL("insert into n values (:A, :B, :C)");
    ins.SetParamDecimalText(0, "9999999999999999.99");
    ins.SetParamDecimalText(1, "-999999999999999999");
    ins.SetParamDecimalText(2, "1e3");
    ins.ExecSQL();
    ins.SetParamDecimalText(0, "0.05");
    // A leading plus sign must be accepted and zero stored as plain 0.
    ins.SetParamDecimalText(1, "+0");
    ins.SetParamDecimalText(2, "12345678901234567890.5");
    ins.ExecSQL();
    Query sel(db, db.DefaultTransaction());
    // Descending order on a puts the first inserted row first.
    sel.SetSQL("select a, b, c from n order by a desc");
    sel.Open();
    EXPECT_EQ(sel.FieldAsString(0), "9999999999999999.99");
    EXPECT_EQ(sel.FieldAsString(1), "-999999999999999999");
    EXPECT_DOUBLE_EQ(sel.FieldAsDouble(2), 1000);
    sel.Next();
    EXPECT_EQ(sel.FieldAsString(0), "0.05");
    EXPECT_EQ(sel.FieldAsString(1), "0");
    // EXPECT_DOUBLE_EQ allows for the rounding of 12345678901234567890.5 to the nearest double.
    EXPECT_DOUBLE_EQ(sel.FieldAsDouble(2), 12345678901234567890.5);
}

// Three rows are inserted. The third clears parameters 2 to 6, so the copy must carry nulls across
// as nulls, not as empty or zero values.
TEST_F(EmbeddedDb, AssignFromFieldCopiesRowsBetweenDatabases) {
    Exec(db, "create table t (id bigint, n numeric(18,4), v varchar(10) character set win1250, c char(3), "
             "bl blob sub_type 1, ts timestamp, bo boolean)");
    Query ins(db, db.DefaultTransaction());
    ins.SetSQL("insert into t values (:ID, :N, :V, :C, :BL, :TS, :BO)");
    for (int r = 0; r < 3; ++r) {
        ins.SetParamInt64(0, r);
        ins.SetParamDecimalText(1, r == 1 ? "-0.0001" : "12.5");
        if (r == 2) {
            for (int k = 2; k < 7; ++k)
                ins.ClearParam(k);
        } else {
            ins.SetParamString(2, r == 0 ? "ab" : "\xC5\xBEluv"); // UTF8 "žluv" into WIN1250
            ins.SetParamString(3, "x");
            ins.SetParamString(4, std::string(40000, static_cast<char>('a' + r)));
            ins.SetParamTimestamp(5, FbTimestamp{2000, 1, 2, 3, 4, 5, 6});
            ins.SetParamBoolean(6, r == 0);
        }
        ins.ExecSQL();
    }
    db.DefaultTransaction().Commit();

    Database target;
    CreateDb(target, dir.file("t.fdb"));
    Exec(target,
         "create table t (id bigint, n numeric(18,4), v varchar(10) character set win1250, c char(3), "
         "bl blob sub_type 1, ts timestamp, bo boolean)");
    // Both sides without a connection character set: texts travel in their storage encoding.
    Database src;
    src.DatabaseName = path;
    // The empty lc_ctype value is what gives this connection no character set.
    src.Params = {"user_name=SYSDBA", "password=x", "lc_ctype="};
    db.Close();
    src.Open();
    Query sel(src, src.DefaultTransaction());
    sel.SetSQL("select * from t order by id");
    Query put(target, target.DefaultTransaction());
    put.SetSQL("insert into t values (:ID, :N, :V, :C, :BL, :TS, :BO)");
    int rows = 0;
    // Open sits in the loop's init part, and rows counts each fetched row that was copied.
    for (sel.Open(); !sel.Eof(); sel.Next(), ++rows) {
        // Field k of the source row goes to parameter k of the insert. This relies on both tables
        // declaring their columns in the same order.
        for (int k = 0; k < sel.FieldCount(); ++k)
            put.AssignParamFromField(k, sel, k);
        put.ExecSQL();
    }
    EXPECT_EQ(rows, 3);
    target.DefaultTransaction().Commit();
    src.DefaultTransaction().Commit();

    Query check(target, target.DefaultTransaction());
    check.SetSQL("select n, v, c, bl, ts, bo from t order by id");
    check.Open();
    // 12.5 in NUMERIC(18,4) is formatted with all four scale digits: "12.5000".
    EXPECT_EQ(check.FieldAsString(0), "12.5000");
    EXPECT_EQ(check.FieldAsString(1), "ab");
    // CHAR(3) in UTF8 without a connection character set: 12 bytes, blank padded.
    EXPECT_EQ(check.FieldAsString(2), "x" + std::string(11, ' '));
    EXPECT_EQ(check.FieldBlob(3), std::string(40000, 'a'));
    EXPECT_EQ(check.FieldAsTimestamp(4).fraction, 6);
    EXPECT_TRUE(check.FieldAsBoolean(5));
    check.Next();
    EXPECT_EQ(check.FieldAsString(0), "-0.0001");
    EXPECT_EQ(check.FieldAsString(1), "\xC5\xBEluv");
    EXPECT_FALSE(check.FieldAsBoolean(5));
    check.Next();
    // On the third row only n was bound, so the checked columns v, c, bl, ts and bo (indices 1 to
    // 5) must all be null.
    for (int k = 1; k < 6; ++k)
        EXPECT_TRUE(check.FieldIsNull(k));
}

// The message must contain both the server's error text and the object name, and the numeric SQL
// code must travel with it.
TEST_F(EmbeddedDb, ErrorsCarryTheServersFullText) {
    Query q(db, db.DefaultTransaction());
    q.SetSQL("select * from no_such_table");
    try {
        q.Open();
        FAIL() << "no error";
    } catch (const FbError &e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("Table unknown"), std::string::npos) << m;
        EXPECT_NE(m.find("NO_SUCH_TABLE"), std::string::npos) << m;
        EXPECT_EQ(e.SqlCode, -204);
    }
    // The connection stays usable after the error.
    q.SetSQL("select 1 from rdb$database");
    q.Open();
    EXPECT_EQ(q.FieldAsInt64(0), 1);

    // Opening a file that does not exist must name the file in the message.
    Database missing;
    missing.DatabaseName = dir.file("absent.fdb");
    missing.Params = LoginParams();
    try {
        missing.Open();
        FAIL() << "no error";
    } catch (const FbError &e) {
        EXPECT_NE(std::string(e.what()).find("absent.fdb"), std::string::npos) << e.what();
    }
    // An unrecognised parameter key must also end in FbError.
    missing.Params = {"role_x=1"};
    EXPECT_THROW(missing.Open(), FbError);
}

// Close must roll back every transaction on the connection, including the separately created one,
// so the inserted row is gone when the count runs after reopening.
TEST_F(EmbeddedDb, CloseRollsBackAndHandlesOutliveTheirDatabase) {
    Exec(db, "create table t (i integer)");
    auto other = std::make_unique<Transaction>(db);
    Query q(db, *other);
    q.SetSQL("insert into t values (1)");
    q.ExecSQL();
    EXPECT_TRUE(other->Active());
    Query open(db, db.DefaultTransaction());
    open.SetSQL("select * from rdb$relations");
    open.Open();
    db.Close(); // rolls back both, closes the cursor
    EXPECT_FALSE(other->Active());
    EXPECT_FALSE(db.Connected());
    // Params still hold the creation clauses set by CreateDb, so attach-style parameters are set
    // before reopening.
    db.Params = LoginParams();
    db.DatabaseName = path;
    db.Open();
    Query count(db, db.DefaultTransaction());
    count.SetSQL("select count(*) from t");
    count.Open();
    EXPECT_EQ(count.FieldAsInt64(0), 0);
    // The extra transaction is destroyed only now, after its database was closed and reopened.
    other.reset();
    Database moved(std::move(db));
    EXPECT_TRUE(moved.Connected());
    count.Open(); // the query follows its moved connection
    EXPECT_EQ(count.FieldAsInt64(0), 0);
}

namespace {

// An empty server name with the Local protocol addresses the embedded service manager.
ServiceLogin LocalLogin() {
    return ServiceLogin{"", TProtocol::Local, {"user_name=SYSDBA", "password=x"}};
}

} // namespace

// The connection is closed before the backup runs.
TEST_F(EmbeddedDb, BackupAndRestoreThroughTheEmbeddedServiceManager) {
    Exec(db, "create table t (i integer)");
    Exec(db, "insert into t values (42)");
    db.Close();
    BackupService b;
    b.Login = LocalLogin();
    b.DatabaseName = path;
    b.BackupFile = {dir.file("c.fbk")};
    // Options are given by name as strings; an unknown name fails at start, as checked at the end
    // of this test.
    b.Options = {"NonTransportable", "IgnoreLimbo"};
    // The backup is attached explicitly before starting. The restore below starts without this
    // step.
    b.SetActive(true);
    b.ServiceStart();
    const auto lines = ReadAll(b);
    EXPECT_FALSE(b.Failed());
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(std::filesystem::exists(dir.file("c.fbk")));
    b.Detach();
    EXPECT_FALSE(b.Active());

    RestoreService r;
    r.Login = LocalLogin();
    r.BackupFile = {dir.file("c.fbk")};
    r.DatabaseName = {dir.file("r.fdb")};
    r.Options = {"Replace", "CreateNewDB"};
    // 4096 differs from the 8192 the source was created with, so reading mon$page_size shows
    // whether the option took effect.
    r.PageSize = 4096;
    r.ServiceStart(); // attaches by itself
    const auto rl = ReadAll(r);
    EXPECT_FALSE(r.Failed());
    EXPECT_FALSE(r.IsServiceRunning());
    Database check;
    check.DatabaseName = dir.file("r.fdb");
    check.Params = LoginParams();
    check.Open();
    Query q(check, check.DefaultTransaction());
    q.SetSQL("select i, mon$page_size from t, mon$database");
    q.Open();
    EXPECT_EQ(q.FieldAsInt64(0), 42);
    EXPECT_EQ(q.FieldAsInt64(1), 4096);

    // An unknown option name must fail when the service starts.
    r.Options = {"Bogus"};
    EXPECT_THROW(r.ServiceStart(), FbError);
}

TEST_F(EmbeddedDb, RestoreThatCannotActivateAnIndexIsAFailure) {
    // A unique expression index whose function changes after the data went in: the restore
    // rebuilds the index, meets duplicates and leaves the database offline.
    Exec(db, "create table t (id integer, v integer)");
    Exec(db, "create function f(x integer) returns integer deterministic as begin return x; end");
    Exec(db, "insert into t values (1, 1)");
    Exec(db, "insert into t values (2, 2)");
    Exec(db, "create unique index ix on t computed by (f(v))");
    // After this change f(v) is 1 for both rows, while the stored index still holds 1 and 2.
    // Rebuilding it during restore meets the value 1 twice.
    Exec(db, "alter function f(x integer) returns integer deterministic as begin return 1; end");
    db.Close();
    BackupService b;
    b.Login = LocalLogin();
    b.DatabaseName = path;
    b.BackupFile = {dir.file("c.fbk")};
    b.ServiceStart();
    ReadAll(b);
    ASSERT_FALSE(b.Failed());

    RestoreService r;
    r.Login = LocalLogin();
    r.BackupFile = {dir.file("c.fbk")};
    r.DatabaseName = {dir.file("r.fdb")};
    r.Options = {"CreateNewDB"};
    r.ServiceStart();
    std::vector<std::string> lines;
    try {
        // Lines are collected until GetNextLine throws, so everything read before the failure
        // stays in lines.
        while (!r.Eof())
            lines.push_back(r.GetNextLine());
        FAIL() << "the failed restore ended like a good one";
    } catch (const FbError &e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("duplicate value"), std::string::npos) << m;
        EXPECT_NE(m.find("Database is not online"), std::string::npos) << m;
    }
    // After the failure, both Eof and Failed must be true.
    EXPECT_TRUE(r.Eof());
    EXPECT_TRUE(r.Failed());
    bool sawError = false;
    for (const auto &l : lines)
        sawError = sawError || l.rfind("gbak: ERROR:", 0) == 0;
    EXPECT_TRUE(sawError) << "the error lines reach the caller before the failure";
}

// The error may come from ServiceStart or from reading the output; either is caught, and only the
// file name in the message is checked.
TEST(FirebirdServices, BackupOfAMissingDatabaseFails) {
    TempDir dir;
    BackupService b;
    b.Login = LocalLogin();
    b.DatabaseName = dir.file("absent.fdb");
    b.BackupFile = {dir.file("x.fbk")};
    bool failed = false;
    try {
        b.ServiceStart();
        while (!b.Eof())
            b.GetNextLine();
    } catch (const FbError &e) {
        failed = true;
        EXPECT_NE(std::string(e.what()).find("absent.fdb"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(failed);
}

TEST(FirebirdServer, VersionInfoAndDatabaseOverTcp) {
    const std::string server = test::RequireTestServer();
    ServerProperties sp;
    sp.Login = {server, TProtocol::TCP, {"user_name=SYSDBA", "password=" + test::TestPassword()}};
    sp.FetchVersionInfo();
    EXPECT_TRUE(sp.Active());
    EXPECT_NE(sp.ServerVersion.find("Firebird 3"), std::string::npos) << sp.ServerVersion;
    EXPECT_FALSE(sp.ServerImplementation.empty());
    sp.Detach();

    // After the failed login the object must not be left attached.
    sp.Login.Params = {"user_name=SYSDBA", "password=wrong"};
    try {
        sp.FetchVersionInfo();
        FAIL() << "wrong password accepted";
    } catch (const FbError &e) {
        EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(sp.Active());

    TempDir dir;
    Database db;
    // The server name, a colon and the path form a remote database name.
    CreateDb(db, server + ":" + dir.file("tcp.fdb"));
    Exec(db, "create table t (b blob sub_type 1)");
    Query q(db, db.DefaultTransaction());
    q.SetSQL("insert into t values (:B)");
    // A blob of 200000 bytes has to cross the TCP connection in pieces and arrive whole.
    q.SetParamString(0, std::string(200000, 'z'));
    q.ExecSQL();
    q.SetSQL("select b from t");
    q.Open();
    EXPECT_EQ(q.FieldBlob(0).size(), 200000u);
    q.Close();
    db.DefaultTransaction().Commit();
    db.Close();

    BackupService b;
    b.Login = {server, TProtocol::TCP, {"user_name=SYSDBA", "password=" + test::TestPassword()}};
    b.DatabaseName = dir.file("tcp.fdb");
    b.BackupFile = {dir.file("tcp.fbk")};
    b.SetActive(true);
    // Changed login settings cannot take effect on an attached service; the retry re-attaches.
    b.Login.Params.push_back("");
    try {
        b.ServiceStart();
        FAIL() << "started with stale settings";
    } catch (const FbError &e) {
        EXPECT_TRUE(TestCannotPerformOperation(e.what()));
    }
    ServiceStartWithRetry(b, [&] { b.ServiceStart(); });
    ReadAll(b);
    EXPECT_FALSE(b.Failed());
    EXPECT_GT(std::filesystem::file_size(dir.file("tcp.fbk")), 0u);
}
