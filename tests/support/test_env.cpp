// Test environment helpers.
#include "test_env.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/operation_host.h"

namespace torvan::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    const auto base = fs::temp_directory_path() / "torvan-tests";
    fs::create_directories(base);
    for (;;) {
        // The name mixes the process id and a random number. The loop retries because
        // create_directory returns false when the name already exists, so two test processes or a
        // repeated number never share a directory.
        path_ = base / ("t" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000000));
        if (fs::create_directory(path_))
            break;
    }
    fs::permissions(path_, fs::perms::all); // the test server (another process) writes here too
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::string TestPassword() {
    return "plumbfern";
}

std::string RequireTestServer() {
    const char *s = std::getenv("TORVAN_TEST_SERVER");
    // An unset and an empty TORVAN_TEST_SERVER both fall back to 127.0.0.1.
    const std::string server = s && *s ? s : "127.0.0.1";
    // Plain TCP probe of the server's port.
    const std::string probe = "bash -c 'exec 3<>/dev/tcp/" + server + "/3050' 2>/dev/null";
    // bash opens a TCP connection to port 3050 through /dev/tcp. system returns bash's exit
    // status, which is non-zero when the connection is refused.
    const int fd = std::system(probe.c_str());
    if (fd != 0) {
        ADD_FAILURE() << "The test server on " << server
                      << ":3050 does not answer; start it with scripts/test-server start";
        // The throw stops the calling test after the failure is recorded, so the test never runs
        // against a server that is not there.
        throw std::runtime_error("test server missing");
    }
    return server;
}

std::string FirebirdBinDir() {
    return "/usr/bin";
}

std::string FixturePath(const std::string &name) {
    return std::string(TORVAN_FIXTURES_DIR) + "/" + name;
}

namespace {
std::string Run(const std::string &cmd, int &status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("cannot run " + cmd);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives the command's wait status; RunIsql treats any non-zero value as failure.
    status = pclose(p);
    return out;
}
} // namespace

std::string RunIsql(const std::string &sql, const std::string &connect) {
    // The script lives in its own TempDir, which is deleted when RunIsql returns.
    TempDir dir;
    const std::string script = dir.file("script.sql");
    {
        std::ofstream f(script);
        // The connect line comes first so the SQL runs against the given database. Without it, the
        // SQL must open or create a database itself, as CreateDatabaseWithScript does.
        if (!connect.empty())
            f << "connect '" << connect << "' user 'SYSDBA' password '" << TestPassword() << "';\n";
        f << sql << "\n";
    }
    int status = 0;
    // ISC_USER and ISC_PASSWORD cover statements that open a database without their own
    // credentials. 2>&1 pulls isql's errors into the output, so "Statement failed" can be searched
    // for there.
    const std::string out = Run("ISC_USER=SYSDBA ISC_PASSWORD=" + TestPassword() + " " + FirebirdBinDir() +
                                    "/isql-fb -q -b -ch UTF8 -i '" + script + "' 2>&1",
                                status);
    if (status != 0 || out.find("Statement failed") != std::string::npos)
        throw std::runtime_error("isql failed:\n" + out);
    return out;
}

void CreateDatabaseWithScript(const std::string &database, const std::string &scriptFile, int pageSize,
                              const std::string &charset) {
    std::ifstream f(scriptFile);
    if (!f)
        throw std::runtime_error("missing fixture " + scriptFile);
    std::stringstream body;
    body << f.rdbuf();
    // The trailing commit makes sure the fixture's last statements are committed before isql
    // exits.
    RunIsql("create database '" + database + "' user 'SYSDBA' password '" + TestPassword() + "' page_size " +
            std::to_string(pageSize) + " default character set " + charset + ";\n" + body.str() +
            "\ncommit;\n");
}

std::string QueryIsql(const std::string &database, const std::string &select) {
    // With heading off only the values are printed, so callers can search the output for them
    // directly.
    return RunIsql("set heading off;\n" + select + ";\n", database);
}

void PrepareHost(OperationHost &host, const TempDir &dir) {
    host.Path = dir.path().string() + "/";
    host.TempPath = host.Path + "temp/";
    fs::create_directories(host.TempPath);
    host.FirebirdBin = FirebirdBinDir();
    host.DefaultPassword = TestPassword();
}

std::string ReadWholeFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

int PageSizeOf(const std::string &database) {
    const std::string out = QueryIsql(database, "select mon$page_size from mon$database");
    std::smatch m;
    // Takes the first run of digits in the output; for example, "      8192" gives 8192.
    return std::regex_search(out, m, std::regex("\\d+")) ? std::stoi(m.str()) : 0;
}

} // namespace torvan::test
