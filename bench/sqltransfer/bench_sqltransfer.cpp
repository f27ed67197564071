// Times gbak -b, gbak -c, the SQL backup, the restore from it and the data pump (local to local
// and local to the test server over TCP) beside each other on generated databases, with the
// peak memory of each run. Every step runs in a child process of its own, so that its peak
// resident size is its own.
//
//   bench_sqltransfer [ROWS...]       (default: 100000 1000000)
//   TORVAN_BENCH_DIR   work directory (default /tmp/torvan-bench-sqltransfer)
//   TORVAN_TEST_SERVER host of the test server (default 127.0.0.1; "-" skips the TCP run)
//   TORVAN_BENCH_LOG   set: log lines (but count lines) on stderr with their times
//   TORVAN_BENCH_SYNC  set: the local pump target is loaded with forced writes on; by default it
//                      is loaded without them, as migration, DownGrade, the restore from SQL and
//                      gbak -c load theirs
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "firebird/client.h"
#include "maintenance/operations.h"
#include "transfer/data_pump.h"

namespace fs = std::filesystem;
using namespace torvan;

namespace {

// One password serves the command-line tools, the API connections and the operations host.
const char *const Password = "plumbfern";

// An operation host with no window: status-bar and control calls do nothing, messages go to stderr
// and every confirmation is answered with 1.
class BenchHost : public OperationHost {
public:
    // TORVAN_BENCH_LOG set: the operations' log lines go to stderr with the seconds since start,
    // to see where the time goes.
    void Log(const std::string &line, bool) override {
        // Both statics are set on the first log line in the process; since each step runs in its
        // own child, the times count from that step's first line.
        static const bool show = std::getenv("TORVAN_BENCH_LOG") != nullptr;
        static const auto start = std::chrono::steady_clock::now();
        // Lines starting with two blanks are skipped.
        if (show && line.rfind("  ", 0) != 0)
            std::fprintf(stderr, "%8.3f %s\n",
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                         line.c_str());
    }
    void LogClear() override {}
    void SetSBStart(TDateTime) override {}
    void SetSBDuration(TDateTime, bool) override {}
    void SetSBServerImplementationVersion(const ServerVersionInfo *, bool) override {}
    std::string StatusText(int) const override { return ""; }
    void MsgInf(const std::string &s, bool) override { std::cerr << "message: " << s << "\n"; }
    void MsgErr(const std::string &s) override { std::cerr << "error: " << s << "\n"; }
    int MsgConfOkCancel(const std::string &) override { return 1; }
    void EnableControls(bool) override {}
};

// Seconds is wall time; PeakMB is the child's peak resident size.
struct Measure {
    double Seconds = 0;
    double PeakMB = 0;
    bool Ok = false;
};

// Runs `work` in a child process; its exit status tells success.
Measure Measured(const std::function<bool()> &work) {
    // The clock starts before fork, so process start-up counts into the step's time.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // The child runs the work and leaves with _exit, so the parent's destructors and exit handlers
    // do not run again in it; an exception counts as failure.
    if (pid == 0) {
        bool ok = false;
        try {
            ok = work();
        } catch (const std::exception &e) {
            std::cerr << "error: " << e.what() << "\n";
        }
        // _exit does not flush stdio buffers, so the output written so far is flushed first.
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage ru{};
    // wait4 blocks until the child ends and fills in that child's resource usage.
    wait4(pid, &status, 0, &ru);
    Measure m;
    m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
    m.PeakMB = static_cast<double>(ru.ru_maxrss) / 1024.0;
    // A child killed by a signal or exiting non-zero counts as failed.
    m.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// args[0] is looked up on PATH.
Measure Tool(const std::vector<std::string> &args) {
    return Measured([&] {
        // Credentials go through the child's environment only, so the tools need no user or
        // password arguments and the parent's environment stays as it was.
        setenv("ISC_USER", "SYSDBA", 1);
        setenv("ISC_PASSWORD", Password, 1);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // On success execvp does not return and the tool's exit status becomes the step's;
        // reaching the return means the tool could not be started.
        execvp(argv[0], argv.data());
        return false;
    });
}

bool Shell(const std::string &cmd) {
    // The shell sets the variables for this one command; the result is true only for exit status
    // 0.
    const std::string full = "ISC_USER=SYSDBA ISC_PASSWORD=" + std::string(Password) + " " + cmd;
    return std::system(full.c_str()) == 0;
}

std::string ReadFile(const std::string &name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A new database at `target` with the structure of `source` (isql's extract).
bool CloneStructure(const fs::path &dir, const std::string &source, const std::string &target) {
    const std::string ddl = (dir / "structure.sql").string();
    // Paths are wrapped in single quotes for the shell, so they must not contain one.
    if (!Shell("isql-fb -x -ch UTF8 '" + source + "' > '" + ddl + "'"))
        return false;
    const std::string create = (dir / "create.sql").string();
    // The extracted DDL is replayed after a create database statement for the target, so the
    // target gets the source's structure but no rows.
    std::ofstream(create) << "create database '" << target << "' default character set UTF8;\n"
                          << ReadFile(ddl);
    return Shell("isql-fb -q -b -ch UTF8 -i '" + create + "' > /dev/null");
}

fb::Database Connect(const std::string &name) {
    fb::Database db;
    db.DatabaseName = name;
    db.Params = {"user_name=SYSDBA", std::string("password=") + Password, "lc_ctype=UTF8"};
    db.Open();
    return db;
}

// The target is opened by hand rather than through Connect so that force_write=0 can be added
// before Open.
bool Pump(const std::string &source, const std::string &target) {
    BenchHost host;
    fb::Database src = Connect(source);
    fb::Database dst;
    dst.DatabaseName = target;
    dst.Params = {"user_name=SYSDBA", std::string("password=") + Password, "lc_ctype=UTF8"};
    if (!std::getenv("TORVAN_BENCH_SYNC"))
        dst.Params.push_back("force_write=0");
    dst.Open();
    const TDateTime start = Now();
    CloneIBDAtabase1ToIBDAtabase1(host, src, src.DefaultTransaction(), &dst, &dst.DefaultTransaction(), start,
                                  nullptr);
    return true;
}

// A missing file gives 0 MB instead of an error, so a failed step still prints.
double SizeMB(const std::string &file) {
    std::error_code ec;
    const auto n = fs::file_size(file, ec);
    return ec ? 0 : static_cast<double>(n) / 1048576.0;
}

struct Run {
    long Rows = 0;
    double DatabaseMB = 0, BackupMB = 0, ScriptMB = 0;
    std::map<std::string, Measure> Steps;
};

// Print order of the steps; each name must match the key Bench stores, or the step shows as "not
// run".
const std::vector<std::string> StepNames = {"gbak -b",          "gbak -c",           "SQL backup",
                                            "restore from SQL", "pump local->local", "pump local->TCP"};

Run Bench(const fs::path &root, long rows, const std::string &server) {
    Run run;
    run.Rows = rows;
    const fs::path dir = root / std::to_string(rows);
    // Clears whatever an earlier run with the same row count left.
    fs::remove_all(dir);
    fs::create_directories(dir / "temp");
    fs::permissions(dir, fs::perms::all); // the test server writes here too
    const std::string source = (dir / "source.fdb").string();

    std::cerr << "generating " << rows << " rows...\n";
    std::string gen = ReadFile(TORVAN_BENCH_GENERATE_SQL);
    // The template must contain "@ROWS@"; 6 is that placeholder's length and only the first one is
    // replaced.
    gen.replace(gen.find("@ROWS@"), 6, std::to_string(rows));
    const std::string genFile = (dir / "generate.sql").string();
    std::ofstream(genFile) << "create database '" << source
                           << "' page_size 8192 default character set UTF8;\n"
                           << gen;
    // Without a source database no step can run, so the program stops.
    if (!Shell("isql-fb -q -b -ch UTF8 -i '" + genFile + "' > /dev/null")) {
        std::cerr << "generation failed\n";
        std::exit(1);
    }
    run.DatabaseMB = SizeMB(source);

    const std::string fbk = (dir / "source.fbk").string();
    std::cerr << "gbak -b...\n";
    run.Steps["gbak -b"] = Tool({"gbak", "-b", source, fbk});
    run.BackupMB = SizeMB(fbk);
    std::cerr << "gbak -c...\n";
    run.Steps["gbak -c"] = Tool({"gbak", "-c", fbk, (dir / "gbak_restored.fdb").string()});

    BenchHost host;
    host.Path = dir.string() + "/";
    host.TempPath = (dir / "temp").string() + "/";
    host.FirebirdBin = "/usr/bin";
    host.DefaultPassword = Password;
    const std::string script = (dir / "source.sqlbf").string();
    std::cerr << "SQL backup...\n";
    // The SQL backup and restore run in children like the tools; the restore reads the script the
    // backup wrote, so this order is needed.
    run.Steps["SQL backup"] = Measured([&] {
        BackupInput in;
        in.DatabaseName = source;
        in.BackupFile = script;
        in.SqlBackup = true;
        return SqlBackup(host, in) == OperationOutcome::Done;
    });
    run.ScriptMB = SizeMB(script);
    std::cerr << "restore from SQL...\n";
    run.Steps["restore from SQL"] = Measured([&] {
        RestoreInput in;
        in.BackupFile = script;
        in.DatabaseName = (dir / "sql_restored.fdb").string();
        in.PageSize = "8192";
        in.SqlBackup = true;
        return SqlRestore(host, in) == OperationOutcome::Done;
    });

    const std::string local = (dir / "pump_local.fdb").string();
    std::cerr << "pump local->local...\n";
    // The pump needs a target with the source's structure; when cloning fails the step is left out
    // and prints as "not run".
    if (CloneStructure(dir, source, local))
        run.Steps["pump local->local"] = Measured([&] { return Pump(source, local); });
    if (server != "-") {
        // "host:path" makes the client reach the test server over TCP; the path is the server's
        // view of the work directory.
        const std::string remote = server + ":" + (dir / "pump_tcp.fdb").string();
        std::cerr << "pump local->TCP...\n";
        if (CloneStructure(dir, source, remote))
            run.Steps["pump local->TCP"] = Measured([&] { return Pump(source, remote); });
    }
    return run;
}

void Print(const Run &r) {
    // Missing steps read as 0 seconds, and each ratio is printed only when its divisor is
    // positive.
    const auto t = [&](const std::string &s) { return r.Steps.count(s) ? r.Steps.at(s).Seconds : 0.0; };
    std::printf("\n%ld rows: database %.1f MB, gbak backup %.1f MB, SQL backup script %.1f MB\n", r.Rows,
                r.DatabaseMB, r.BackupMB, r.ScriptMB);
    std::printf("  %-20s %10s %12s %10s %s\n", "step", "seconds", "us/row", "peak MB", "ratio");
    for (const auto &name : StepNames) {
        if (!r.Steps.count(name)) {
            std::printf("  %-20s %10s\n", name.c_str(), "not run");
            continue;
        }
        const Measure &m = r.Steps.at(name);
        std::string ratio;
        char buf[80];
        // SQL backup 3.0 s against gbak -b 2.0 s prints "1.50 x gbak -b (goal <= 2)".
        if (name == "SQL backup" && t("gbak -b") > 0) {
            std::snprintf(buf, sizeof buf, "%.2f x gbak -b (goal <= 2)", m.Seconds / t("gbak -b"));
            ratio = buf;
        } else if (name == "restore from SQL" && t("gbak -c") > 0) {
            std::snprintf(buf, sizeof buf, "%.2f x gbak -c (goal <= 3)", m.Seconds / t("gbak -c"));
            ratio = buf;
        } else if (name.rfind("pump", 0) == 0 && t("gbak -b") + t("gbak -c") > 0) {
            std::snprintf(buf, sizeof buf, "%.2f x (gbak -b + gbak -c) (goal <= 2)",
                          m.Seconds / (t("gbak -b") + t("gbak -c")));
            ratio = buf;
        }
        // us/row divides by the row count: 2.5 s over 100000 rows gives 25.00.
        std::printf("  %-20s %10.2f %12.2f %10.1f %s%s\n", name.c_str(), m.Seconds,
                    m.Seconds * 1e6 / static_cast<double>(r.Rows), m.PeakMB, ratio.c_str(),
                    m.Ok ? "" : "  FAILED");
    }
}

} // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes;
    // Each argument is one row count; atol reads its leading digits.
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {100000, 1000000};
    const char *dirEnv = std::getenv("TORVAN_BENCH_DIR");
    // Empty environment values count as unset.
    const fs::path root = dirEnv && *dirEnv ? dirEnv : "/tmp/torvan-bench-sqltransfer";
    const char *serverEnv = std::getenv("TORVAN_TEST_SERVER");
    const std::string server = serverEnv && *serverEnv ? serverEnv : "127.0.0.1";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::all);

    std::vector<Run> runs;
    for (const long rows : sizes) {
        runs.push_back(Bench(root, rows, server));
        Print(runs.back());
    }
    // Compares the first and last row counts: 2 s for 100000 rows (20 us/row) and 22 s for 1000000
    // rows (22 us/row) print 1.10.
    if (runs.size() >= 2) {
        const Run &small = runs.front();
        const Run &big = runs.back();
        std::printf("\nTime per row at %ld rows against %ld rows (goal <= 1.2):\n", big.Rows, small.Rows);
        for (const auto &name : StepNames) {
            if (!small.Steps.count(name) || !big.Steps.count(name))
                continue;
            const double a = small.Steps.at(name).Seconds / static_cast<double>(small.Rows);
            const double b = big.Steps.at(name).Seconds / static_cast<double>(big.Rows);
            std::printf("  %-20s %.2f\n", name.c_str(), b / a);
        }
    }
    // Only the per-count directories are removed; the root stays.
    for (const auto &r : runs)
        fs::remove_all(root / std::to_string(r.Rows));
    return 0;
}
