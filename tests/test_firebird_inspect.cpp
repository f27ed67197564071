// Database inspection through a real isql: page size, ODS, default character set and the working files.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/errors.h"
#include "firebird/client.h"
#include "firebird/inspect.h"
#include "support/recording_host.h"
#include "support/test_env.h"

using namespace torvan;
using torvan::test::RecordingHost;
using torvan::test::TempDir;

namespace {

// Uses SQL-clause creation parameters, so each database can be given its own page size and default
// character set.
void MakeDatabase(const std::string &name, int pageSize, const std::string &charset) {
    fb::Database db;
    db.DatabaseName = name;
    db.Params = {"USER 'SYSDBA'", "PASSWORD '" + test::TestPassword() + "'",
                 "PAGE_SIZE " + std::to_string(pageSize), "DEFAULT CHARACTER SET " + charset};
    db.CreateDatabase();
}

// A bin directory whose isql-fb records the argument list it was started with, as the process
// list shows it, then runs the real tool.
std::string RecordingBinDir(const TempDir &dir) {
    // The directory is created inside the test's temp dir, and the fixture's FirebirdBin points at
    // it.
    const std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    const std::string script = bin + "/isql-fb";
    // The shell reads its own command line, in which arguments are separated by NUL bytes. tr
    // turns those into spaces so the file can be searched as text; exec then runs the real tool
    // with the same arguments.
    std::ofstream(script) << "#!/bin/sh\ntr '\\0' ' ' < /proc/$$/cmdline > '" << dir.file("argv")
                          << "'\nexec /usr/bin/isql-fb \"$@\"\n";
    // owner_all includes execute permission, which running the script needs.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return bin;
}

std::string ReadFile(const std::string &name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class Inspection : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing slash matters: the working files "input" and "output" are expected directly
        // inside dir.
        host.TempPath = dir.path().string() + "/";
        host.FirebirdBin = RecordingBinDir(dir);
    }
    // After any inspection, successful or failed, neither working file may be left behind.
    void ExpectNoWorkingFiles() {
        EXPECT_FALSE(std::filesystem::exists(dir.file("input")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("output")));
    }
    TempDir dir;
    RecordingHost host;
};

} // namespace

TEST_F(Inspection, RealDatabaseLocal) {
    const std::string db = dir.file("p4k.fdb");
    MakeDatabase(db, 4096, "WIN1250");
    // This earlier line must be gone afterwards, since the expected log starts with the database
    // name.
    host.Log("earlier line", false);
    GetPageSizeODS(host, LoginRow{"", "", ""}, db, false);
    // ODS 12.0 is logged together with the name Firebird 3.0.
    EXPECT_EQ(host.LogTexts(), (std::vector<std::string>{db, "PageSize: 4096", "ODS: 12.0 (Firebird 3.0)",
                                                         "DefaultCharacterSet: WIN1250"}));
    EXPECT_EQ(host.PageSize, "4096");
    EXPECT_EQ(host.ODS, "12.0");
    EXPECT_EQ(host.DefaultCharacterSet, "WIN1250");
    EXPECT_TRUE(host.Messages.empty());
    ExpectNoWorkingFiles();
    const std::string argv = ReadFile(dir.file("argv"));
    // The user goes on the command line. Neither the password nor the -password switch may appear
    // in the recorded arguments.
    EXPECT_NE(argv.find("-user SYSDBA -input"), std::string::npos) << argv;
    EXPECT_EQ(argv.find(test::TestPassword()), std::string::npos) << argv;
    EXPECT_EQ(argv.find("-password"), std::string::npos) << argv;
}

TEST_F(Inspection, RealDatabaseOverTcpWithTimeStamps) {
    const std::string server = test::RequireTestServer();
    const std::string db = dir.file("tcp.fdb");
    MakeDatabase(server + ":" + db, 8192, "UTF8");
    // true asks for time stamps, so every logged line must be marked as stamped.
    GetPageSizeODS(host, LoginRow{server, "SYSDBA", test::TestPassword()}, db, true);
    EXPECT_EQ(host.LogTexts(),
              (std::vector<std::string>{server + ":" + db, "PageSize: 8192", "ODS: 12.0 (Firebird 3.0)",
                                        "DefaultCharacterSet: UTF8"}));
    for (bool stamped : host.LogStamped)
        EXPECT_TRUE(stamped);
    EXPECT_EQ(ReadFile(dir.file("argv")).find(test::TestPassword()), std::string::npos);
    ExpectNoWorkingFiles();
}

// The values set in advance must be cleared by a failed inspection. It shows one message and logs
// nothing.
TEST_F(Inspection, MissingDatabaseGivesTheMessageOnceAndEmptyFields) {
    host.PageSize = "8192";
    host.ODS = "11.2";
    host.DefaultCharacterSet = "UTF8";
    GetPageSizeODS(host, LoginRow{"", "", ""}, dir.file("absent.fdb"), false);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].Text, "Unknown PageSize, ODS version or Default Character set.");
    EXPECT_TRUE(host.PageSize.empty());
    EXPECT_TRUE(host.ODS.empty());
    EXPECT_TRUE(host.DefaultCharacterSet.empty());
    EXPECT_TRUE(host.LogLines.empty());
    ExpectNoWorkingFiles();
}

// The three tool failures end differently. With no output file the call throws OperationError.
// With no tool it aborts silently with no message. With an empty bin setting it shows its "inf"
// message, spelled as written, before aborting silently.
TEST_F(Inspection, ToolFaultsRemoveTheWorkingFiles) {
    // A tool that writes no output file: the missing file is an error.
    const std::string bin = dir.file("quiet");
    std::filesystem::create_directory(bin);
    std::ofstream(bin + "/isql-fb") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin + "/isql-fb", std::filesystem::perms::owner_all);
    host.FirebirdBin = bin;
    EXPECT_THROW(GetPageSizeODS(host, LoginRow{}, "x.fdb", false), OperationError);
    ExpectNoWorkingFiles();
    // No tool at all: the silent abort.
    host.FirebirdBin = dir.file("empty");
    std::filesystem::create_directory(host.FirebirdBin);
    EXPECT_THROW(GetPageSizeODS(host, LoginRow{}, "x.fdb", false), SilentAbort);
    ExpectNoWorkingFiles();
    EXPECT_TRUE(host.Messages.empty());
    // An unusable bin directory: its message and the silent abort.
    host.FirebirdBin = "";
    EXPECT_THROW(GetPageSizeODS(host, LoginRow{}, "x.fdb", false), SilentAbort);
    EXPECT_EQ(host.LastMessage("inf"), "LocalDirecoryFirebirdBin is not set correctly.");
}

TEST(InspectionAnswer, ParsingRules) {
    RecordingHost host;
    ParseShowDatabaseOutput(
        host,
        {"Database: x", "PAGE_SIZE 4096", "ODS = 10.1", "Default Character set: NONE", "page_size 1024"},
        "srv:", "/d.fdb", true);
    // The log keeps both page size lines, in order.
    EXPECT_EQ(host.PageSize, "1024"); // a later line of the same kind wins; case is ignored
    EXPECT_EQ(host.ODS, "10.1");
    EXPECT_EQ(host.DefaultCharacterSet, "NONE");
    EXPECT_EQ(host.LogTexts(),
              (std::vector<std::string>{"srv:/d.fdb", "PageSize: 4096", "ODS: 10.1 (Firebird 1.5)",
                                        "DefaultCharacterSet: NONE", "PageSize: 1024"}));
    EXPECT_TRUE(host.Messages.empty());

    // A second answer without the character set line leaves it empty; an unknown ODS has no name.
    const size_t before = host.LogLines.size();
    // The fields are reset on every call, so values from the previous answer do not carry over. An
    // ODS without a known name is logged with empty parentheses.
    ParseShowDatabaseOutput(host, {"ODS = 13.0"}, "", "/e.fdb", false);
    EXPECT_TRUE(host.DefaultCharacterSet.empty());
    EXPECT_TRUE(host.PageSize.empty());
    EXPECT_EQ(
        std::vector<std::string>(host.LogLines.begin() + static_cast<long>(before), host.LogLines.end()),
        (std::vector<std::string>{"/e.fdb", "ODS: 13.0 ()"}));

    // An empty answer logs nothing, and one with only unrecognised lines logs just the database
    // line. Both give the unknown message once.
    for (const std::vector<std::string> &answer :
         {std::vector<std::string>{}, std::vector<std::string>{"junk", ""}}) {
        RecordingHost h;
        ParseShowDatabaseOutput(h, answer, "", "/f.fdb", false);
        EXPECT_EQ(h.Messages.size(), 1u);
        EXPECT_EQ(h.LastMessage("inf"), "Unknown PageSize, ODS version or Default Character set.");
        EXPECT_EQ(h.LogLines.size(), answer.empty() ? 0u : 1u);
    }
}
