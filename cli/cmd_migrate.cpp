// torvan-cli migrate and downgrade.
#include "cli.h"
#include "transfer/operations.h"

namespace torvan::cli {
namespace {

// Builds the login for one side of a migration. The user name falls back to the common --user, and
// the password falls back to the common login's password (from --password-file or ISC_PASSWORD).
// The common --server is not used for either side.
LoginRow SideLogin(const CliContext &ctx, const std::string &side) {
    LoginRow login;
    // The server text comes only from the --source-localhost or --target-localhost flag.
    login.Server = LocalHostServerText(ctx.Args.Flag(side + "-localhost"));
    login.UserName = ctx.Args.Option(side + "-user", ctx.Login.UserName);
    const std::string file = ctx.Args.Option(side + "-password-file");
    // With --source-password-file s.txt and no target file, the source reads s.txt and the target
    // keeps the common password.
    login.Password = file.empty() ? ctx.Login.Password : ReadPasswordFile(file);
    return login;
}

int RunMigrate(CliContext &ctx) {
    const auto &a = ctx.Args;
    a.Expect({"by", "source-user", "source-password-file", "target-user", "target-password-file"},
             {"source-localhost", "target-localhost"}, 2);
    MigrationInput in;
    // Without --by the migration goes through a backup; only "backup" and "sql" are accepted.
    const std::string by = a.Option("by", "backup");
    if (by != "backup" && by != "sql")
        throw UsageError{"--by takes backup or sql"};
    in.BySql = by == "sql";
    in.Source = SideLogin(ctx, "source");
    in.Target = SideLogin(ctx, "target");
    in.SourceDatabase = a.Positional(0, "SOURCE");
    in.TargetDatabase = a.Positional(1, "TARGET");
    return ExitCodeOf(Migrate(ctx.Host, in));
}

int RunDownGrade(CliContext &ctx) {
    const auto &a = ctx.Args;
    a.Expect({"ods", "page-size"}, {}, 2);
    DownGradeInput in;
    in.Login = ctx.Login;
    in.SourceDatabase = a.Positional(0, "SOURCE");
    in.TargetDatabase = a.Positional(1, "TARGET");
    in.TargetODS = a.Option("ods");
    // --ods has no default, and its value is passed on unchecked.
    if (in.TargetODS.empty())
        throw UsageError{"downgrade needs --ods"};
    // Without --page-size the placeholder text is passed through as the page size; the value is
    // not checked here.
    in.TargetPageSize = a.Option("page-size", "<same as source>");
    return ExitCodeOf(DownGrade(ctx.Host, in));
}

const CommandRegistrar migrateCommand("migrate", &RunMigrate);
const CommandRegistrar downgradeCommand("downgrade", &RunDownGrade);

} // namespace
} // namespace torvan::cli
