// Migration between instances and DownGrade Pre-ODS against real Firebird: the embedded engine
// for local paths and the test server over TCP ("LocalHost").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/errors.h"
#include "support/db_compare.h"
#include "support/recording_host.h"
#include "support/test_env.h"
#include "transfer/operations.h"
#include "transfer/structure_copy.h"

using namespace torvan;
using namespace torvan::test;

namespace {

// Each test gets its own temporary directory and host. Path ends in a separator because tool names
// are appended to it directly; TempPath is a "temp" subdirectory made up front, where the
// operations leave and remove work files such as pack.tmp and output.
class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.Path = std::string(TORVAN_BUILD_DIR) + "/";
        host.TempPath = (dir.path() / "temp").string() + "/";
        std::filesystem::create_directories(host.TempPath);
        host.FirebirdBin = FirebirdBinDir();
    }

    // Matches a whole log line, not a part of one.
    bool LogHas(const std::string &text) const {
        const auto lines = host.LogTexts();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    TempDir dir;
    RecordingHost host;
};

// An empty server means a local path opened by the embedded engine; "LocalHost" gives the
// "LocalHost:" prefix and the TCP protocol.
LoginRow Local() {
    return LoginRow{"", "SYSDBA", TestPassword()};
}
LoginRow OverTcp() {
    return LoginRow{"LocalHost", "SYSDBA", TestPassword()};
}

} // namespace

// The phrase is matched regardless of case; 32768 is not taken, and a line without the phrase
// keeps the start value. A value carrying more SQL after a semicolon is rejected as a word.
TEST(MigrationRules, PageSizeFromBackupLines) {
    struct Case {
        const char *line;
        int start, expected;
    } cases[] = {
        {"gbak: database /x.fdb has a page size of 4096 bytes.", 8192, 4096},
        {"GBAK: Database HAS A PAGE SIZE OF 16384 BYTES.", 8192, 16384},
        {"gbak: database has a page size of 32768 bytes.", 8192, 8192},
        {"gbak: writing data for table X", 2048, 2048},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PageSizeFromBackupLine(c.line, c.start), c.expected) << c.line;
    EXPECT_EQ(QuoteSqlLiteral("it's"), "it''s");
    EXPECT_THROW(RequireSqlWord("8192; drop", "page size"), OperationError);
    EXPECT_NO_THROW(RequireSqlWord("WIN1250", "character set"));
}

TEST_F(MigrationTest, ByBackupEmbeddedToServerAndBack) {
    RequireTestServer();
    const std::string source = dir.file("source.fdb");
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"), 4096);
    const std::string onServer = dir.file("on_server.fdb");

    MigrationInput in{false, Local(), source, OverTcp(), onServer};
    ASSERT_EQ(Migrate(host, in), OperationOutcome::Done) << host.LastMessage("report");
    const auto lines = host.LogTexts();
    const auto summary = std::find(lines.begin(), lines.end(), "Migrate sumary");
    ASSERT_NE(summary, lines.end());
    // No empty line of its own before the backup road's summary (the service's last, empty output
    // line is there, with its time stamp).
    EXPECT_NE(host.LogLines[summary - lines.begin() - 1], "");
    EXPECT_EQ((summary + 1)->rfind("Start: ", 0), 0u);
    EXPECT_EQ((summary + 3)->rfind("Backup duration: ", 0), 0u);
    EXPECT_EQ((summary + 4)->rfind("Restore duration: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(host.TempPath + "pack.tmp"));
    EXPECT_EQ(CompareDatabases(source, "127.0.0.1:" + onServer), "");
    EXPECT_NE(QueryIsql("127.0.0.1:" + onServer, "select mon$page_size from mon$database").find("4096"),
              std::string::npos);

    // The return trip goes from the server into a local file, which must match the first source,
    // not only the server copy.
    const std::string back = dir.file("back.fdb");
    MigrationInput home{false, OverTcp(), onServer, Local(), back};
    ASSERT_EQ(Migrate(host, home), OperationOutcome::Done) << host.LastMessage("report");
    EXPECT_EQ(CompareDatabases(source, back), "");
}

// true as the first field picks the SQL road; the 16384 page size must survive and forced writes
// must end up on, seen as "FW1".
TEST_F(MigrationTest, BySqlEmbeddedToServerAndBack) {
    RequireTestServer();
    const std::string source = dir.file("source.fdb");
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"), 16384);
    const std::string onServer = dir.file("on_server.fdb");

    MigrationInput in{true, Local(), source, OverTcp(), onServer};
    ASSERT_EQ(Migrate(host, in), OperationOutcome::Done) << host.LastMessage("report") << host.LogText();
    const auto lines = host.LogTexts();
    const auto summary = std::find(lines.begin(), lines.end(), "Time sumary");
    ASSERT_NE(summary, lines.end());
    EXPECT_EQ(host.LogLines[summary - lines.begin() - 1], ""); // the SQL road's summary follows an empty line
    EXPECT_TRUE(LogHas("Extract database structure"));
    EXPECT_TRUE(LogHas("Import structure"));
    // The output work file in TempPath is gone after a successful run.
    EXPECT_FALSE(std::filesystem::exists(host.TempPath + "output"));
    EXPECT_EQ(CompareDatabases(source, "127.0.0.1:" + onServer), "");
    EXPECT_NE(QueryIsql("127.0.0.1:" + onServer, "select mon$page_size from mon$database").find("16384"),
              std::string::npos);
    EXPECT_NE(
        QueryIsql("127.0.0.1:" + onServer, "select 'FW' || mon$forced_writes from mon$database").find("FW1"),
        std::string::npos);

    const std::string back = dir.file("back.fdb");
    MigrationInput home{true, OverTcp(), onServer, Local(), back};
    ASSERT_EQ(Migrate(host, home), OperationOutcome::Done) << host.LastMessage("report") << host.LogText();
    EXPECT_EQ(CompareDatabases(source, back), "");
}

// Needs no test server. A missing source stops the SQL road before the extract step and leaves no
// target file.
TEST_F(MigrationTest, BySqlStopsAfterAnUnreadableSourceAndNeverOverwritesATarget) {
    MigrationInput missing{true, Local(), dir.file("missing.fdb"), Local(), dir.file("t.fdb")};
    EXPECT_NE(Migrate(host, missing), OperationOutcome::Done);
    EXPECT_FALSE(LogHas("Extract database structure"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.fdb")));

    const std::string source = dir.file("source.fdb");
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"));
    const std::string existing = dir.file("existing.fdb");
    { std::ofstream(existing) << "keep me"; }
    // Cleared so the first run's messages do not mix with the second's.
    host.Messages.clear();
    MigrationInput onto{true, Local(), source, Local(), existing};
    // A target that already exists fails the run, and its bytes stay as written.
    EXPECT_EQ(Migrate(host, onto), OperationOutcome::Failed);
    std::ifstream kept(existing);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(MigrationTest, DownGradeIntoTheLocalEngineTemplates) {
    const std::string source = dir.file("source.fdb");
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"), 8192);

    const std::string same = dir.file("same.fdb");
    // The fourth field is the ODS and the fifth the page size; "<same as source>" makes
    // host.PageSize the source's own, here "8192".
    DownGradeInput in{Local(), source, same, "12.0", "<same as source>"};
    ASSERT_EQ(DownGrade(host, in), OperationOutcome::Done) << host.LastMessage("report") << host.LogText();
    EXPECT_EQ(host.PageSize, "8192");
    // Loaded without forced writes, which are back on afterwards.
    EXPECT_NE(QueryIsql(same, "select 'FW' || mon$forced_writes from mon$database").find("FW1"),
              std::string::npos);
    EXPECT_TRUE(LogHas("Copy database file"));
    EXPECT_TRUE(LogHas("Time sumary"));
    EXPECT_EQ(CompareDatabases(source, same), "");

    const std::string smaller = dir.file("smaller.fdb");
    // An explicit "4096" rebuilds at that page size, and the data must still match the 8192
    // source.
    DownGradeInput other{Local(), source, smaller, "12.0", "4096"};
    ASSERT_EQ(DownGrade(host, other), OperationOutcome::Done) << host.LastMessage("report") << host.LogText();
    EXPECT_EQ(host.PageSize, "4096");
    EXPECT_NE(QueryIsql(smaller, "select mon$page_size from mon$database").find("4096"), std::string::npos);
    EXPECT_EQ(CompareDatabases(source, smaller), "");
}

// A database whose default character set cannot hold every text of its UTF8 columns.
TEST_F(MigrationTest, TextsOutsideTheDefaultCharacterSetSurvive) {
    const std::string source = dir.file("win1250.fdb");
    {
        std::ofstream script(dir.file("win1250.sql"));
        script << "create table T (ID integer not null primary key, CZ varchar(20), U varchar(20) character "
                  "set UTF8);\n"
                  "insert into T values (1, 'Žluťoučký', 'Σ ∑ € 日本');\n";
    }
    // WIN1250 becomes the default character set, so CZ is stored in it while U holds Greek,
    // symbols and Japanese only as UTF8; both the SQL migration and the DownGrade rebuild must
    // bring both columns back unchanged.
    CreateDatabaseWithScript(source, dir.file("win1250.sql"), 8192, "WIN1250");

    const std::string migrated = dir.file("migrated.fdb");
    ASSERT_EQ(Migrate(host, MigrationInput{true, Local(), source, Local(), migrated}), OperationOutcome::Done)
        << host.LastMessage("report");
    EXPECT_EQ(CompareDatabases(source, migrated), "");

    const std::string rebuilt = dir.file("rebuilt.fdb");
    ASSERT_EQ(DownGrade(host, DownGradeInput{Local(), source, rebuilt, "12.0", "<same as source>"}),
              OperationOutcome::Done)
        << host.LastMessage("report");
    EXPECT_EQ(CompareDatabases(source, rebuilt), "");
}

TEST_F(MigrationTest, DownGradeRefusalsAndCopyFailures) {
    const std::string source = dir.file("source.fdb");
    CreateDatabaseWithScript(source, FixturePath("realistic.sql"));

    // Any server text makes the login TCP, which DownGrade refuses with one message and before
    // writing a log line.
    DownGradeInput remote{LoginRow{"dbhost", "", ""}, source, dir.file("t.fdb"), "12.0", "<same as source>"};
    EXPECT_EQ(DownGrade(host, remote), OperationOutcome::Refused);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].Text, "DownGrade Pre-ODS unavailable for TCP protocol.");
    EXPECT_TRUE(host.LogLines.empty());

    const std::string existing = dir.file("existing.fdb");
    { std::ofstream(existing) << "keep me"; }
    // An existing target and ODS "10.1" each make the file copy fail, so the run ends Aborted
    // before the import step.
    struct Case {
        std::string target, ods;
    } cases[] = {{existing, "12.0"}, {dir.file("new.fdb"), "10.1"}};
    for (const auto &c : cases) {
        host.Messages.clear();
        DownGradeInput in{Local(), source, c.target, c.ods, "<same as source>"};
        EXPECT_EQ(DownGrade(host, in), OperationOutcome::Aborted) << c.ods;
        EXPECT_EQ(host.LastMessage("inf"), "Copy database file failed.");
        EXPECT_FALSE(LogHas("Import structure"));
    }
    // The existing file keeps its bytes, the failed copy leaves no new.fdb, and the host is
    // enabled again after the aborts.
    std::ifstream kept(existing);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.fdb")));
    EXPECT_TRUE(host.Enabled);
}
