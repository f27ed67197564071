// Backup and Restore through the services and through gbak, against real Firebird.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "maintenance/operations.h"
#include "support/db_compare.h"
#include "support/recording_host.h"
#include "support/test_env.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::TempDir;

size_t IndexOfLine(const std::vector<std::string> &lines, const std::string &prefix) {
    // rfind with position 0 is a starts-with test.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return i;
    // lines.size() means "not found", and tests compare against it to prove that a heading is
    // absent.
    return lines.size();
}

// Summary heading, the two panel lines, then exactly the given lines.
void ExpectSummary(const RecordingHost &host, const std::string &heading,
                   const std::vector<std::string> &rest) {
    const auto lines = host.LogTexts();
    const size_t s = IndexOfLine(lines, heading);
    // The summary must close the log: with the heading at index 10 and two rest lines, the log has
    // exactly 10+3+2 = 15 lines. A missing heading gives s = size, so this check fails; ASSERT
    // only returns from this helper, not from the test.
    ASSERT_EQ(s + 3 + rest.size(), lines.size()) << host.LogText();
    EXPECT_EQ(lines[s + 1].rfind("Start: ", 0), 0u);
    EXPECT_EQ(lines[s + 2].rfind("Duration: ", 0), 0u);
    for (size_t i = 0; i < rest.size(); ++i)
        EXPECT_EQ(lines[s + 3 + i], rest[i]);
}

class BackupRestore : public ::testing::Test {
protected:
    // Each test gets a fresh directory and a fresh source database built from realistic.sql with
    // the default 8192-byte pages.
    void SetUp() override {
        test::PrepareHost(host_, dir_);
        db_ = dir_.file("source.fdb");
        test::CreateDatabaseWithScript(db_, test::FixturePath("realistic.sql"));
    }
    BackupInput BackupOf(const std::string &file, std::vector<std::string> options = {}) {
        BackupInput in;
        in.DatabaseName = db_;
        in.BackupFile = file;
        in.Options = std::move(options);
        return in;
    }
    RestoreInput RestoreOf(const std::string &file, const std::string &target,
                           std::vector<std::string> options, const std::string &pageSize = "8192") {
        RestoreInput in;
        in.BackupFile = file;
        in.DatabaseName = target;
        in.Options = std::move(options);
        in.PageSize = pageSize;
        return in;
    }

    TempDir dir_;
    RecordingHost host_;
    std::string db_;
};

TEST_F(BackupRestore, RoundTripThroughTheServices) {
    const std::string bf = dir_.file("source.bf"), target = dir_.file("copy.fdb");
    // The expected size lines use sizes measured here after the backup, so the summary must report
    // the files as they are on disk.
    ASSERT_EQ(Backup(host_, BackupOf(bf, {"NonTransportable"})), OperationOutcome::Done)
        << host_.LastMessage("report");
    ExpectSummary(host_, "Backup sumary",
                  {"Database size: " + FormatSizeWithBytes(FileSizeOf(db_)),
                   "BackupFile size: " + FormatSizeWithBytes(FileSizeOf(bf))});

    // A second host keeps the backup's lines out of the log, so the restore's summary is checked
    // on its own.
    RecordingHost host;
    test::PrepareHost(host, dir_);
    ASSERT_EQ(Restore(host, RestoreOf(bf, target, {"CreateNewDB"}, "4096")), OperationOutcome::Done)
        << host.LastMessage("report");
    EXPECT_EQ(test::CompareDatabases(db_, target), "");
    // 4096 differs from the source's 8192, so this proves the restore applied the chosen page
    // size.
    EXPECT_EQ(test::PageSizeOf(target), 4096);
    ExpectSummary(host, "Restore sumary",
                  {"BackupFile size: " + FormatSizeWithBytes(FileSizeOf(bf)),
                   "Database size: " + FormatSizeWithBytes(FileSizeOf(target))});
}

TEST_F(BackupRestore, MetadataOnlyRestoresEmptyTables) {
    const std::string bf = dir_.file("meta.bf"), target = dir_.file("meta.fdb");
    ASSERT_EQ(Backup(host_, BackupOf(bf, {"MetadataOnly"})), OperationOutcome::Done)
        << host_.LastMessage("report");
    ASSERT_EQ(Restore(host_, RestoreOf(bf, target, {"CreateNewDB"})), OperationOutcome::Done)
        << host_.LastMessage("report");
    const std::string counts = test::QueryIsql(
        target, "select (select count(*) from BIG_TABLE) + (select count(*) from CUSTOMERS) + "
                "(select count(*) from ORDERS) from rdb$database");
    // The three counts are summed into one value; the regex accepts a 0 standing alone, not a 0
    // inside a larger number.
    EXPECT_TRUE(std::regex_search(counts, std::regex("(^|\\s)0(\\s|$)"))) << counts;
    // The table still exists, so the metadata came back even though no rows did.
    EXPECT_NE(
        test::QueryIsql(target, "select count(*) from rdb$relations where rdb$relation_name = 'BIG_TABLE'")
            .find('1'),
        std::string::npos);
}

// Without "Replace" an existing file is refused and stays as it was; with it, it is replaced.
TEST_F(BackupRestore, ReplaceDecidesAboutAnExistingFile) {
    const std::string bf = dir_.file("r.bf"), target = dir_.file("existing.fdb");
    ASSERT_EQ(Backup(host_, BackupOf(bf)), OperationOutcome::Done) << host_.LastMessage("report");
    test::RunIsql("create database '" + target + "' user 'SYSDBA' password '" + test::TestPassword() +
                  "';\ncreate table KEEP_ME (I integer);\ncommit;\n");
    // The file's content before the refused restores; its length is the size the file must keep.
    const std::string bytes = test::ReadWholeFile(target);

    // Runs the refusal once on the service road and once on the gbak road, which FixFSSMetadata
    // selects.
    for (const bool gbak : {false, true}) {
        SCOPED_TRACE(gbak ? "gbak" : "service");
        RecordingHost host;
        test::PrepareHost(host, dir_);
        std::vector<std::string> options = {"CreateNewDB"};
        if (gbak)
            options.push_back("FixFSSMetadata");
        EXPECT_EQ(Restore(host, RestoreOf(bf, target, options)), OperationOutcome::Failed);
        EXPECT_FALSE(host.LastMessage("report").empty());
        // A failed restore writes no summary: the heading's index equals the log size.
        EXPECT_EQ(IndexOfLine(host.LogTexts(), "Restore sumary"), host.LogTexts().size());
        // The same file with its table: only the engine's header counters may have moved.
        EXPECT_EQ(fs::file_size(target), bytes.size());
        // KEEP_ME still exists and is empty; QueryIsql would throw if the table were gone.
        EXPECT_NE(test::QueryIsql(target, "select count(*) from KEEP_ME").find('0'), std::string::npos);
    }

    RecordingHost host;
    test::PrepareHost(host, dir_);
    // Replace without CreateNewDB overwrites the existing file, and the result matches the source.
    ASSERT_EQ(Restore(host, RestoreOf(bf, target, {"Replace"})), OperationOutcome::Done)
        << host.LastMessage("report");
    EXPECT_EQ(test::CompareDatabases(db_, target), "");
}

TEST_F(BackupRestore, GbakRoadWithSwitches) {
    const std::string bf = dir_.file("g.bf"), target = dir_.file("g restored.fdb");
    ASSERT_EQ(Backup(host_, BackupOf(bf)), OperationOutcome::Done) << host_.LastMessage("report");
    // A plain text file sits at the target, so the restore can only succeed because Replace is
    // given. The name contains a space, which exercises quoting of the path.
    std::ofstream(target) << "to be replaced";
    RecordingHost host;
    test::PrepareHost(host, dir_);
    ASSERT_EQ(
        Restore(host, RestoreOf(bf, target, {"DeactivateIndexes", "Replace", "FixFSSMetadata"}, "4096")),
        OperationOutcome::Done)
        << host.LastMessage("report") << host.LogText();
    // On the gbak road the first log line names the mode.
    EXPECT_EQ(host.LogTexts().front(), "FIX_FSS_METADATA mode");
    EXPECT_EQ(test::PageSizeOf(target), 4096);
    // "-i": user indices come back inactive.
    const std::string active = test::QueryIsql(
        target,
        "select count(*) from rdb$indices where rdb$index_name = 'IDX_BIG_GROUP' and rdb$index_inactive = 1");
    EXPECT_NE(active.find('1'), std::string::npos) << active;
    ExpectSummary(host, "Restore sumary",
                  {"BackupFile size: " + FormatSizeWithBytes(FileSizeOf(bf)),
                   "Database size: " + FormatSizeWithBytes(FileSizeOf(target))});
}

TEST_F(BackupRestore, BadInputEndsBeforeTheServer) {
    const std::string bf = dir_.file("x.bf");
    // No page size chosen.
    EXPECT_EQ(Restore(host_, RestoreOf(bf, dir_.file("x.fdb"), {"CreateNewDB"}, "")),
              OperationOutcome::Failed);
    // An empty page size fails integer conversion before anything reaches the server.
    EXPECT_EQ(host_.LastMessage("report"), "'' is not a valid integer value");
    // The repair is local only.
    RestoreInput remote = RestoreOf(bf, dir_.file("x.fdb"), {"FixFSSMetadata"});
    remote.Login.Server = "dbhost";
    // This line is logged beforehand. It survives alone, so the refused restore neither clears the
    // log nor writes to it.
    host_.Log("kept", false);
    EXPECT_EQ(Restore(host_, remote), OperationOutcome::Refused);
    EXPECT_EQ(host_.LastMessage("inf"), "FixFSSMetadata available only in local mode.");
    EXPECT_EQ(host_.LogTexts(), std::vector<std::string>{"kept"});
    // A backup file that does not exist.
    EXPECT_EQ(Restore(host_, RestoreOf(dir_.file("missing.bf"), dir_.file("y.fdb"), {"CreateNewDB"})),
              OperationOutcome::Failed);
    // The missing backup fails and leaves no target file behind.
    EXPECT_FALSE(fs::exists(dir_.file("y.fdb")));
}

TEST(BackupRestoreRemote, OverTcpWithLocalHostSizeLines) {
    const std::string server = test::RequireTestServer();
    TempDir dir;
    RecordingHost host;
    test::PrepareHost(host, dir);
    const std::string db = dir.file("tcp.fdb"), bf = dir.file("tcp.bf"), target = dir.file("tcp copy.fdb");
    // The database is created through the server but lies in the local temp directory, so
    // FileSizeOf can measure it from here.
    test::CreateDatabaseWithScript(server + ":" + db, test::FixturePath("realistic.sql"));

    BackupInput b;
    b.Login.Server = server;
    b.DatabaseName = db;
    b.BackupFile = bf;
    ASSERT_EQ(Backup(host, b), OperationOutcome::Done) << host.LastMessage("report");
    // 127.0.0.1 is a local host name: the sizes are shown.
    ExpectSummary(host, "Backup sumary",
                  {"Database size: " + FormatSizeWithBytes(FileSizeOf(db)),
                   "BackupFile size: " + FormatSizeWithBytes(FileSizeOf(bf))});

    RecordingHost restoreHost;
    test::PrepareHost(restoreHost, dir);
    RestoreInput r;
    r.Login.Server = server;
    r.BackupFile = bf;
    r.DatabaseName = target;
    r.Options = {"CreateNewDB"};
    r.PageSize = "16384";
    ASSERT_EQ(Restore(restoreHost, r), OperationOutcome::Done) << restoreHost.LastMessage("report");
    // Restoring through the server address gives a summary with no size lines.
    ExpectSummary(restoreHost, "Restore sumary", {}); // a named server: no size lines on this tab
    EXPECT_EQ(test::CompareDatabases(server + ":" + db, server + ":" + target), "");
    EXPECT_EQ(test::PageSizeOf(server + ":" + target), 16384);
}

TEST(BackupRestoreRemote, UnrestorableBackupIsAnError) {
    const std::string server = test::RequireTestServer();
    TempDir dir;
    RecordingHost host;
    test::PrepareHost(host, dir);
    const std::string db = dir.file("bad.fdb"), bf = dir.file("bad.bf");
    // The unique index is created while OTHER is empty, so its expression yields X (5 and 6). Once
    // OTHER has a row the expression yields 1 for both rows of T. Rebuilding the index over the
    // restored data then meets duplicates, while the backup itself still succeeds.
    test::RunIsql(
        "create database '" + server + ":" + db + "' user 'SYSDBA' password '" + test::TestPassword() +
        "';\ncreate table OTHER (O integer);\ncreate table T (ID integer, X integer);\ncommit;\n"
        "insert into T values (1, 5);\ninsert into T values (2, 6);\ncommit;\n"
        "create unique index IX_T on T computed by (iif(exists(select * from OTHER), 1, X));\ncommit;\n"
        "insert into OTHER values (1);\ncommit;\n");
    BackupInput b;
    b.Login.Server = server;
    b.DatabaseName = db;
    b.BackupFile = bf;
    ASSERT_EQ(Backup(host, b), OperationOutcome::Done) << host.LastMessage("report");
    RestoreInput r;
    r.Login.Server = server;
    r.BackupFile = bf;
    r.DatabaseName = dir.file("bad copy.fdb");
    r.Options = {"CreateNewDB"};
    EXPECT_EQ(Restore(host, r), OperationOutcome::Failed);
    // The failure writes no restore summary.
    EXPECT_EQ(IndexOfLine(host.LogTexts(), "Restore sumary"), host.LogTexts().size());
}

} // namespace
} // namespace torvan
