// torvan-cli ods DATABASE: page size, ODS and default character set of a database.
#include "cli.h"
#include "firebird/conntest.h"
#include "firebird/inspect.h"

namespace torvan::cli {

namespace {

int RunOdsCommand(CliContext &ctx) {
    ctx.Args.Expect({}, {}, 1);
    const std::string database = ctx.Args.Positional(0, "DATABASE");
    OperationFrame frame(ctx.Host);
    const OperationOutcome outcome = frame.Run([&](OperationFrame &) {
        TestServer(ctx.Host, ctx.Login, true);
        GetPageSizeODS(ctx.Host, ctx.Login, database, false);
    });
    if (outcome != OperationOutcome::Done)
        return ExitCodeOf(outcome);
    // Nothing found has been said already; a script still learns of it by the exit code.
    const bool complete =
        !ctx.Host.PageSize.empty() && !ctx.Host.ODS.empty() && !ctx.Host.DefaultCharacterSet.empty();
    return complete ? ExitOk : ExitError;
}

const CommandRegistrar reg("ods", &RunOdsCommand);

} // namespace

} // namespace torvan::cli
