// torvan-cli backup DATABASE BACKUPFILE [--option NAME]... [--sql]
#include <algorithm>

#include "cli.h"
#include "maintenance/operations.h"
#include "maintenance/pack_support.h"

namespace torvan::cli {
namespace {

int RunBackupCommand(CliContext &ctx) {
    // Expect runs before any argument is read, so an unknown option or flag, or more than two
    // positionals, fails with exit code 2 before any work starts.
    ctx.Args.Expect({"option"}, {"sql"}, 2);
    BackupInput in;
    in.Login = ctx.Login;
    in.DatabaseName = ctx.Args.Positional(0, "DATABASE");
    in.BackupFile = ctx.Args.Positional(1, "BACKUPFILE");
    in.Options = ctx.Args.Options("option");
    const auto &known = BackupOptionNames();
    // Each --option may be repeated; every value must be one of BackupOptionNames(), and the first
    // unknown one aborts with a usage error.
    for (const auto &o : in.Options)
        if (std::find(known.begin(), known.end(), o) == known.end())
            throw UsageError{"unknown backup option \"" + o + "\""};
    in.SqlBackup = ctx.Args.Flag("sql");
    // The backup outcome becomes the process exit code: Done gives 0, Refused gives 3, and
    // anything else gives 1.
    return ExitCodeOf(Backup(ctx.Host, in));
}

CommandRegistrar reg("backup", &RunBackupCommand);

} // namespace
} // namespace torvan::cli
