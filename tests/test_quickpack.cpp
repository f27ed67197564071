// QuickPack against real Firebird: the embedded engine for local paths and the test server over
// TCP. The data must come back identical, and a restore that cannot be made whole must leave the
// original alone.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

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

// The realistic database with a large table dropped again, so that a rebuild gets smaller.
void CreatePackableDatabase(const std::string &database, int pageSize = 8192) {
    // 6000 rows of 2000 characters, about 12,000,000 bytes of text, are inserted and the table
    // dropped, so the file stays large while a rebuild can leave those pages out. SET TERM is
    // needed because the block body holds semicolons.
    test::CreateDatabaseWithScript(database, test::FixturePath("realistic.sql"), pageSize);
    test::RunIsql(
        "create table PAD (ID integer, FILLER varchar(2000));\ncommit;\n"
        "set term ^;\nexecute block as declare i integer = 0; begin\n"
        "  while (i < 6000) do begin insert into PAD values (:i, rpad('x', 2000, 'y')); i = i + 1; end\n"
        "end^\nset term ;^\ncommit;\ndrop table PAD;\ncommit;\n",
        database);
}

// A database whose backup cannot be restored whole: the unique expression index reads another
// table that was empty when the index was built; once that table has a row, every key is 1.
void CreateUnrestorableDatabase(const std::string &database) {
    // When the index is built its keys are 5 and 6; after OTHER gets its row both rows compute 1.
    test::RunIsql(
        "create database '" + database + "' user 'SYSDBA' password '" + test::TestPassword() +
        "';\n"
        "create table OTHER (O integer);\ncreate table T (ID integer, X integer);\ncommit;\n"
        "insert into T values (1, 5);\ninsert into T values (2, 6);\ncommit;\n"
        "create unique index IX_T on T computed by (iif(exists(select * from OTHER), 1, X));\ncommit;\n"
        "insert into OTHER values (1);\ncommit;\n");
}

// Every attachment, the backup's included, moves the counters on the header page and marks its
// transactions on a transaction inventory page; everything else of an untouched file stays
// byte for byte.
std::vector<size_t> EnginePages(const std::string &database) {
    // Page 0 is the header page and the query adds each transaction inventory page. Every run of
    // digits in the isql output is taken as a page number, which works because the column heading
    // holds no digits.
    std::vector<size_t> pages = {0};
    const std::string out =
        test::QueryIsql(database, "select rdb$page_number from rdb$pages where rdb$page_type = 3");
    const std::regex number("\\d+");
    for (std::sregex_iterator it(out.begin(), out.end(), number), end; it != end; ++it)
        pages.push_back(std::stoul(it->str()));
    return pages;
}

// The sizes must match before the page walk; a failed ASSERT_EQ returns from this helper only.
// Pages are compared at pageSize offsets, skipping engine pages: with 8192-byte pages, page 2 is
// bytes 16384 to 24575, and a short last page is compared as far as it goes.
void ExpectSameApartFromEnginePages(const std::string &before, const std::string &after, size_t pageSize,
                                    const std::vector<size_t> &enginePages) {
    ASSERT_EQ(before.size(), after.size());
    size_t differing = 0;
    for (size_t page = 0; page * pageSize < before.size(); ++page) {
        if (std::find(enginePages.begin(), enginePages.end(), page) != enginePages.end())
            continue;
        if (before.compare(page * pageSize, pageSize, after, page * pageSize, pageSize) != 0)
            ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

// Returns 0 when stat fails. Replacing the file by a rename would give the path a new inode, so an
// equal inode shows the same file stayed in place.
ino_t InodeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Returns lines.size() when no line starts with the prefix, so EXPECT_LT against the size means
// the line is present and EXPECT_EQ means it is absent.
size_t IndexOfLine(const std::vector<std::string> &lines, const std::string &prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return i;
    return lines.size();
}

// Names test instances and traces; any value other than OriginalDelete or OriginalRename prints as
// "rewrite".
const char *ChoiceName(int choice) {
    return choice == OriginalDelete ? "delete" : choice == OriginalRename ? "rename" : "rewrite";
}

class QuickPackLocal : public ::testing::TestWithParam<int> {};

TEST_P(QuickPackLocal, RebuildsSmallerWithIdenticalData) {
    const int choice = GetParam();
    TempDir dir;
    RecordingHost host;
    test::PrepareHost(host, dir);
    const std::string db = dir.file("pack me.fdb");
    // The rewrite case also checks that a 4096-page database keeps its page size.
    const int pageSize = choice == OriginalRewrite ? 4096 : 8192;
    CreatePackableDatabase(db, pageSize);
    const test::DbSnapshot before = test::SnapshotDatabase(db);
    const std::string originalBytes = test::ReadWholeFile(db);
    const auto sizeBefore = fs::file_size(db);
    // An uncommon mode, owner read and write plus group read, checked on the rebuilt file to show
    // the original's permissions carry over.
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (choice == OriginalRename) { // .bak and .bak1 taken: the original goes to .bak2
        std::ofstream(db + ".bak") << "older";
        std::ofstream(db + ".bak1") << "old";
    }

    QuickPackInput in;
    in.DatabaseName = db;
    in.Original = choice;
    ASSERT_EQ(QuickPack(host, in), OperationOutcome::Done) << host.LastMessage("report") << "\n"
                                                           << host.LogText();

    // The snapshot compares data only; the file must also shrink, keep its page size and
    // permissions, leave no pack.tmp or fdb.tmp, and ask no confirmation in local mode.
    EXPECT_EQ(test::DescribeDifferences(before, test::SnapshotDatabase(db)), "");
    EXPECT_LT(fs::file_size(db), sizeBefore);
    EXPECT_EQ(test::PageSizeOf(db), pageSize);
    EXPECT_EQ(fs::status(db).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(host.TempPath + "pack.tmp"));
    EXPECT_FALSE(fs::exists(host.TempPath + "fdb.tmp"));
    EXPECT_FALSE(host.HasMessage("conf"));

    const auto lines = host.LogTexts();
    EXPECT_EQ(lines.front(), "Source database size: " + std::to_string(sizeBefore) + " (" +
                                 FormatSize(static_cast<int64_t>(sizeBefore)) + ")");
    EXPECT_NE(host.LogText().find("has a page size of " + std::to_string(pageSize) + " bytes"),
              std::string::npos);
    // The summary runs eight lines: title, Start, Duration, both durations, both sizes and Ratio,
    // whose decimal separator may be a point or a comma.
    const size_t s = IndexOfLine(lines, "QuickPack sumary");
    ASSERT_LT(s + 7, lines.size()) << host.LogText();
    EXPECT_EQ(lines[s + 1].rfind("Start: ", 0), 0u);
    EXPECT_EQ(lines[s + 2].rfind("Duration: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(lines[s + 3], std::regex("Backup duration: \\d+:\\d\\d:\\d\\d")));
    EXPECT_TRUE(std::regex_match(lines[s + 4], std::regex("Restore duration: \\d+:\\d\\d:\\d\\d")));
    EXPECT_EQ(lines[s + 5], "Source database size: " + FormatSizeWithBytes(static_cast<int64_t>(sizeBefore)));
    EXPECT_EQ(lines[s + 6],
              "Result database size: " + FormatSizeWithBytes(static_cast<int64_t>(fs::file_size(db))));
    EXPECT_TRUE(std::regex_match(lines[s + 7], std::regex("Ratio: \\d+[.,]\\d\\d%"))) << lines[s + 7];

    if (choice == OriginalRename) {
        // The original itself, moved aside (its data as before; the engine's own header counters moved on).
        EXPECT_EQ(test::DescribeDifferences(before, test::SnapshotDatabase(db + ".bak2")), "");
        // The moved file keeps the original's length, and the older .bak and .bak1 keep their
        // contents, so the first free suffix was used.
        EXPECT_EQ(fs::file_size(db + ".bak2"), originalBytes.size());
        EXPECT_EQ(test::ReadWholeFile(db + ".bak"), "older");
        EXPECT_EQ(test::ReadWholeFile(db + ".bak1"), "old");
        EXPECT_LT(IndexOfLine(lines, "Create backup: " + db + ".bak2"), lines.size());
    } else {
        // Delete and rewrite leave no .bak beside the database.
        EXPECT_FALSE(fs::exists(db + ".bak"));
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, QuickPackLocal,
                         ::testing::Values(OriginalDelete, OriginalRewrite, OriginalRename),
                         [](const auto &info) { return std::string(ChoiceName(info.param)); });

// FixFSSMetadata sends the run through gbak; UseAllSpace must reach the host's restore setting,
// the mode line must come before the summary, and PStartDT is expected to be null afterwards.
TEST(QuickPack, MetadataRepairRoadThroughGbak) {
    TempDir dir;
    RecordingHost host;
    test::PrepareHost(host, dir);
    const std::string db = dir.file("fss repair.fdb");
    CreatePackableDatabase(db, 4096);
    const test::DbSnapshot before = test::SnapshotDatabase(db);

    QuickPackInput in;
    in.DatabaseName = db;
    in.Original = OriginalDelete;
    in.FixFSSMetadata = true;
    in.UseAllSpace = true;
    ASSERT_EQ(QuickPack(host, in), OperationOutcome::Done) << host.LastMessage("report") << "\n"
                                                           << host.LogText();
    EXPECT_EQ(test::DescribeDifferences(before, test::SnapshotDatabase(db)), "");
    EXPECT_EQ(test::PageSizeOf(db), 4096);
    EXPECT_TRUE(host.RestoreService1UseAllSpace);
    const auto lines = host.LogTexts();
    EXPECT_LT(IndexOfLine(lines, "FIX_FSS_METADATA mode"), IndexOfLine(lines, "QuickPack sumary"));
    EXPECT_EQ(host.PStartDT, nullptr);
}

// Every road must refuse to give up the original for a restore that could not build an index.
TEST(QuickPack, FailedRestoreLeavesOriginalUntouched) {
    // The original's bytes, engine pages and inode are taken once, before any road runs, so every
    // road is checked against the same state.
    TempDir dir;
    const std::string db = dir.file("broken.fdb");
    CreateUnrestorableDatabase(db);
    const std::string originalBytes = test::ReadWholeFile(db);
    const auto enginePages = EnginePages(db);
    const ino_t inode = InodeOf(db);

    // Three choices through the service and the rewrite choice through gbak, which FixFSSMetadata
    // selects.
    struct Road {
        int choice;
        bool gbak;
    } roads[] = {
        {OriginalDelete, false}, {OriginalRewrite, false}, {OriginalRename, false}, {OriginalRewrite, true}};
    for (const auto &road : roads) {
        SCOPED_TRACE(std::string(ChoiceName(road.choice)) + (road.gbak ? " via gbak" : ""));
        RecordingHost host;
        test::PrepareHost(host, dir);
        QuickPackInput in;
        in.DatabaseName = db;
        in.Original = road.choice;
        in.FixFSSMetadata = road.gbak;
        EXPECT_EQ(QuickPack(host, in), OperationOutcome::Failed) << host.LogText();
        EXPECT_EQ(InodeOf(db), inode); // the very file, not a replacement
        // Compared in 8192-byte pages; only the header and transaction inventory pages may differ.
        ExpectSameApartFromEnginePages(originalBytes, test::ReadWholeFile(db), 8192, enginePages);
        EXPECT_FALSE(fs::exists(db + ".bak"));
        // The backup pack.tmp is kept and named in the log, while fdb.tmp is removed.
        EXPECT_TRUE(fs::exists(host.TempPath + "pack.tmp"));
        EXPECT_FALSE(fs::exists(host.TempPath + "fdb.tmp"));
        const auto lines = host.LogTexts();
        EXPECT_EQ(IndexOfLine(lines, "QuickPack sumary"), lines.size());
        EXPECT_LT(IndexOfLine(lines, "Backup file kept: " + host.TempPath + "pack.tmp"), lines.size());
        EXPECT_NE(host.LastMessage("report").find("untouched"), std::string::npos)
            << host.LastMessage("report");
        EXPECT_TRUE(host.Enabled);
        // Removed so the next road's pack.tmp check cannot be met by this road's file.
        fs::remove(host.TempPath + "pack.tmp");
    }
    // The original is still a working database.
    EXPECT_NE(test::QueryIsql(db, "select count(*) from T").find('2'), std::string::npos);
}

// The missing file is reported before any backup starts, so no pack.tmp appears.
TEST(QuickPack, MissingDatabaseIsAnErrorBeforeAnyBackup) {
    TempDir dir;
    RecordingHost host;
    test::PrepareHost(host, dir);
    QuickPackInput in;
    in.DatabaseName = dir.file("nothing.fdb");
    EXPECT_EQ(QuickPack(host, in), OperationOutcome::Failed);
    EXPECT_FALSE(host.LastMessage("report").empty());
    EXPECT_FALSE(fs::exists(host.TempPath + "pack.tmp"));
}

// Logins carry the server name from RequireTestServer, so runs go over TCP, while the database
// file lies in the local temporary directory, where the test reads its bytes directly. Remote() is
// the server:path text used to connect.
class QuickPackRemote : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = test::RequireTestServer();
        test::PrepareHost(host_, dir_);
        db_ = dir_.file("remote.fdb");
    }
    QuickPackInput Input(int choice) const {
        QuickPackInput in;
        in.Login.Server = server_;
        in.DatabaseName = db_;
        in.Original = choice;
        return in;
    }
    std::string Remote() const { return server_ + ":" + db_; }

    TempDir dir_;
    RecordingHost host_;
    std::string server_, db_;
};

TEST_F(QuickPackRemote, ConfirmedChoiceRunsAsRewrite) {
    CreatePackableDatabase(Remote(), 4096);
    const test::DbSnapshot before = test::SnapshotDatabase(Remote());
    // Answer 1 accepts the confirmation, after which the rename choice runs as rewrite. The
    // expected text holds a backslash followed by n, not a line break.
    host_.ConfirmAnswer = 1;
    ASSERT_EQ(QuickPack(host_, Input(OriginalRename)), OperationOutcome::Done) << host_.LastMessage("report");
    EXPECT_EQ(host_.LastMessage("conf"),
              "For TCP QuickPack available only select RevriteNewDatabase.\\nContinue?");
    EXPECT_EQ(test::DescribeDifferences(before, test::SnapshotDatabase(Remote())), "");
    EXPECT_EQ(test::PageSizeOf(Remote()), 4096);
    EXPECT_FALSE(fs::exists(db_ + ".bak"));
    EXPECT_TRUE(fs::exists(db_ + ".tmp")); // the backup stays beside the database on the server

    // Over TCP no size or ratio lines are logged, and the summary must be the last five lines of
    // the log.
    const auto lines = host_.LogTexts();
    EXPECT_EQ(IndexOfLine(lines, "Source database size"), lines.size());
    EXPECT_EQ(IndexOfLine(lines, "Result database size"), lines.size());
    EXPECT_EQ(IndexOfLine(lines, "Ratio"), lines.size());
    const size_t s = IndexOfLine(lines, "QuickPack sumary");
    ASSERT_EQ(s + 5, lines.size()) << host_.LogText();
    EXPECT_EQ(lines[s + 3].rfind("Backup duration: ", 0), 0u);
    EXPECT_EQ(lines[s + 4].rfind("Restore duration: ", 0), 0u);
}

TEST_F(QuickPackRemote, CancelAndRefusalLeaveLogAndDatabaseAlone) {
    // An empty database is enough; its bytes and the single earlier log line must survive both
    // refusals.
    test::RunIsql("create database '" + Remote() + "' user 'SYSDBA' password '" + test::TestPassword() +
                  "';\n");
    const std::string bytes = test::ReadWholeFile(db_);
    host_.Log("earlier line", false);

    // Answer 2 declines, so the run is Refused with the log left as it was.
    host_.ConfirmAnswer = 2;
    EXPECT_EQ(QuickPack(host_, Input(OriginalDelete)), OperationOutcome::Refused);
    EXPECT_EQ(host_.LogTexts(), std::vector<std::string>{"earlier line"});
    EXPECT_TRUE(host_.HasMessage("conf"));

    host_.Messages.clear();
    // FixFSSMetadata over TCP is refused before any confirmation is asked.
    QuickPackInput fss = Input(OriginalRewrite);
    fss.FixFSSMetadata = true;
    EXPECT_EQ(QuickPack(host_, fss), OperationOutcome::Refused);
    EXPECT_EQ(host_.LastMessage("inf"), "FixFSSMetadata available only in local mode.");
    EXPECT_FALSE(host_.HasMessage("conf"));
    EXPECT_EQ(host_.LogTexts(), std::vector<std::string>{"earlier line"});
    EXPECT_EQ(test::ReadWholeFile(db_), bytes);
    EXPECT_FALSE(fs::exists(db_ + ".tmp"));
    EXPECT_TRUE(host_.Enabled);
}

TEST_F(QuickPackRemote, FailedRestoreIsAnError) {
    // Over TCP a failed restore ends Failed with no summary, and the report names the .tmp backup
    // left beside the database.
    CreateUnrestorableDatabase(Remote());
    EXPECT_EQ(QuickPack(host_, Input(OriginalRewrite)), OperationOutcome::Failed);
    const auto lines = host_.LogTexts();
    EXPECT_EQ(IndexOfLine(lines, "QuickPack sumary"), lines.size());
    EXPECT_NE(host_.LastMessage("report").find(db_ + ".tmp"), std::string::npos)
        << host_.LastMessage("report");
    EXPECT_TRUE(fs::exists(db_ + ".tmp"));
}

} // namespace
} // namespace torvan
