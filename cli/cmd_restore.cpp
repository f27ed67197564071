// torvan-cli restore BACKUPFILE DATABASE [--option NAME]... [--page-size N] [--sql]
#include <algorithm>

#include "cli.h"
#include "maintenance/operations.h"
#include "maintenance/pack_support.h"

namespace torvan::cli {
namespace {

int RunRestoreCommand(CliContext &ctx) {
    ctx.Args.Expect({"option", "page-size"}, {"sql"}, 2);
    RestoreInput in;
    in.Login = ctx.Login;
    in.BackupFile = ctx.Args.Positional(0, "BACKUPFILE");
    in.DatabaseName = ctx.Args.Positional(1, "DATABASE");
    in.Options = ctx.Args.Options("option");
    // Every repeated --option value must appear in RestoreOptionNames(); the check compares exact
    // strings.
    const auto &known = RestoreOptionNames();
    for (const auto &o : in.Options)
        if (std::find(known.begin(), known.end(), o) == known.end())
            throw UsageError{"unknown restore option \"" + o + "\""};
    // The default page size is "8192". The value stays a string and is compared textually, so
    // "08192" is rejected.
    in.PageSize = ctx.Args.Option("page-size", "8192");
    // Only these five sizes are accepted.
    static const std::vector<std::string> pageSizes = {"1024", "2048", "4096", "8192", "16384"};
    if (std::find(pageSizes.begin(), pageSizes.end(), in.PageSize) == pageSizes.end())
        throw UsageError{"--page-size takes 1024, 2048, 4096, 8192 or 16384"};
    // --sql is a flag and is read from the command's remaining flags; --yes was already taken out
    // by main.
    in.SqlBackup = ctx.Args.Flag("sql");
    return ExitCodeOf(Restore(ctx.Host, in));
}

CommandRegistrar reg("restore", &RunRestoreCommand);

} // namespace
} // namespace torvan::cli
