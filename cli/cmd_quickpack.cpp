// torvan-cli quickpack DATABASE [--original delete|rewrite|rename] [--use-all-space] [--fix-fss-metadata]
#include "cli.h"
#include "maintenance/operations.h"

namespace torvan::cli {
namespace {

int RunQuickPackCommand(CliContext &ctx) {
    // Accepts only --original, the two flags and at most one positional; a missing DATABASE is
    // reported by Positional below.
    ctx.Args.Expect({"original"}, {"use-all-space", "fix-fss-metadata"}, 1);
    QuickPackInput in;
    in.Login = ctx.Login;
    in.DatabaseName = ctx.Args.Positional(0, "DATABASE");
    // Without --original the original database is rewritten; each of the three accepted words
    // selects one enum value, and any other word is a usage error.
    const std::string original = ctx.Args.Option("original", "rewrite");
    if (original == "delete")
        in.Original = OriginalDelete;
    else if (original == "rewrite")
        in.Original = OriginalRewrite;
    else if (original == "rename")
        in.Original = OriginalRename;
    else
        throw UsageError{"--original takes delete, rewrite or rename"};
    in.UseAllSpace = ctx.Args.Flag("use-all-space");
    in.FixFSSMetadata = ctx.Args.Flag("fix-fss-metadata");
    // The QuickPack outcome is mapped to 0, 3 or 1 by ExitCodeOf.
    return ExitCodeOf(QuickPack(ctx.Host, in));
}

CommandRegistrar reg("quickpack", &RunQuickPackCommand);

} // namespace
} // namespace torvan::cli
