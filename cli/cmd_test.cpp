// torvan-cli test: the connection test of the login options, with its success message.
#include "cli.h"
#include "firebird/conntest.h"

namespace torvan::cli {

namespace {

int RunTestCommand(CliContext &ctx) {
    ctx.Args.Expect({}, {}, 0);
    OperationFrame frame(ctx.Host);
    return ExitCodeOf(frame.Run([&](OperationFrame &) { TestServer(ctx.Host, ctx.Login, false); }));
}

const CommandRegistrar reg("test", &RunTestCommand);

} // namespace

} // namespace torvan::cli
