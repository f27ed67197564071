// torvan-cli quickpack, backup and restore: the grammar, the exit codes and the printed log.
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using torvan::test::TempDir;

// Runs the built torvan-cli binary through a shell and checks its exit codes and printed log for
// the QuickPack, Backup and Restore commands. RunCli captures stdout and stderr together into a
// CliRun, and Has searches that text. The usage and refusal tests need no database. The last test
// builds one from a fixture and then runs backup, restore, a second restore and quickpack in that
// order, each step using the file the step before it produced.
struct CliRun {
    int ExitCode = -1;
    std::string Output; // stdout and stderr
};

CliRun RunCli(const std::string &args) {
    CliRun run;
    // The test password goes in the ISC_PASSWORD environment prefix rather than among the
    // arguments. The program path is single-quoted so a build directory with spaces still works,
    // and 2>&1 sends stderr into the same pipe so the one read loop sees all output.
    const std::string cmd = "ISC_PASSWORD=" + torvan::test::TestPassword() + " '" +
                            std::string(TORVAN_BUILD_DIR) + "/torvan-cli' " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    // If popen fails, the run keeps ExitCode -1 and empty Output, so every expectation on it
    // fails.
    if (!p)
        return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        run.Output.append(buf, n);
    const int status = pclose(p);
    // A child ended by a signal also reports -1, which keeps it apart from the codes 0 to 3 that
    // the program returns.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Wraps a path in single quotes so the shell passes a name with spaces, like "cli db.fdb", as one
// argument. The text must not itself contain a single quote.
std::string Quoted(const std::string &s) {
    return "'" + s + "'";
}

bool Has(const CliRun &run, const std::string &text) {
    return run.Output.find(text) != std::string::npos;
}

TEST(QuickPackCli, UsageErrorsExitWithTwo) {
    // Each case breaks the grammar: a missing path, an unknown --original value, an unknown flag,
    // a backup without its target, an unknown option name, a page size of 3000, and a restore
    // option name that is not in the restore list.
    for (const char *args :
         {"quickpack", "quickpack a.fdb --original keep", "quickpack a.fdb --unknown", "backup a.fdb",
          "backup a.fdb a.bf --option NoSuchOption", "restore a.bf a.fdb --page-size 3000",
          "restore a.bf a.fdb --option Overwrite"}) {
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.ExitCode, 2) << args << "\n" << run.Output;
    }
}

TEST(QuickPackCli, RefusalsExitWithThree) {
    // The path does not exist, so getting code 3 rather than the failure code 1 shows that the
    // remote-mode rule alone refuses the run.
    const CliRun unconfirmed = RunCli("--server 127.0.0.1 quickpack /nowhere/a.fdb --original delete");
    EXPECT_EQ(unconfirmed.ExitCode, 3) << unconfirmed.Output;
    EXPECT_TRUE(Has(unconfirmed, "For TCP QuickPack available only select RevriteNewDatabase."))
        << unconfirmed.Output;
    const CliRun repair = RunCli("--server 127.0.0.1 quickpack /nowhere/a.fdb --fix-fss-metadata");
    EXPECT_EQ(repair.ExitCode, 3) << repair.Output;
    EXPECT_TRUE(Has(repair, "FixFSSMetadata available only in local mode.")) << repair.Output;
}

TEST(QuickPackCli, BackupRestoreAndQuickPackLocally) {
    TempDir dir;
    // Two of the names contain spaces, which exercises the quoting done by Quoted and RunCli.
    const std::string db = dir.file("cli db.fdb"), bf = dir.file("cli.bf"), copy = dir.file("cli copy.fdb");
    torvan::test::CreateDatabaseWithScript(db, torvan::test::FixturePath("realistic.sql"));

    const CliRun backup = RunCli("backup " + Quoted(db) + " " + Quoted(bf) + " --option NonTransportable");
    ASSERT_EQ(backup.ExitCode, 0) << backup.Output;
    EXPECT_TRUE(Has(backup, "\nBackup sumary\n")) << backup.Output;
    EXPECT_TRUE(Has(backup, "BackupFile size: ")) << backup.Output;

    const CliRun restore =
        RunCli("restore " + Quoted(bf) + " " + Quoted(copy) + " --option CreateNewDB --page-size 4096");
    ASSERT_EQ(restore.ExitCode, 0) << restore.Output;
    EXPECT_TRUE(Has(restore, "\nRestore sumary\n")) << restore.Output;
    EXPECT_TRUE(Has(restore, "page_size 4096")) << restore.Output;

    const CliRun again = RunCli("restore " + Quoted(bf) + " " + Quoted(copy) + " --option CreateNewDB");
    EXPECT_EQ(again.ExitCode, 1) << again.Output; // the file exists and "Replace" was not given

    // The restored copy is packed in place. With --original rename the old file is kept under the
    // first free .bak name, which is plain .bak here because none exists yet.
    const CliRun pack = RunCli("quickpack " + Quoted(copy) + " --original rename --use-all-space");
    ASSERT_EQ(pack.ExitCode, 0) << pack.Output;
    EXPECT_TRUE(Has(pack, "\nQuickPack sumary\n")) << pack.Output;
    EXPECT_TRUE(Has(pack, "Create backup: " + copy + ".bak\n")) << pack.Output;
    EXPECT_TRUE(fs::exists(copy + ".bak"));
    EXPECT_TRUE(Has(pack, "\nRatio: ")) << pack.Output;
}

} // namespace
