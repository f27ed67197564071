// Test environment: temporary directories, the isql tool, fixture databases, the test server.
#pragma once

#include <filesystem>
#include <string>

namespace torvan {
class OperationHost;
}

namespace torvan::test {

// A fresh directory removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The program's default password, which is also the test server's SYSDBA password.
std::string TestPassword();
// "127.0.0.1" (from TORVAN_TEST_SERVER). Fails the test loudly when the server does not answer.
std::string RequireTestServer();
// Directory of the Firebird tools on this machine.
std::string FirebirdBinDir();
// Path of a file in tests/fixtures.
std::string FixturePath(const std::string &name);

// Points a host into a test directory: Path is the directory, TempPath its "temp" (created), the
// tools those of this machine, the default password the test server's.
void PrepareHost(OperationHost &host, const TempDir &dir);
// A file's whole content ("" when it cannot be read).
std::string ReadWholeFile(const std::string &path);
// The page size of a database as the engine reports it (0 when it cannot be read).
int PageSizeOf(const std::string &database);

// Runs isql on an SQL text (statements end with ';'); returns isql's merged output.
// Throws when isql reports an error (any "Statement failed" or a non-zero exit).
std::string RunIsql(const std::string &sql, const std::string &connect = "");
// Creates a database (local path or host:path) and runs a fixture script in it.
void CreateDatabaseWithScript(const std::string &database, const std::string &scriptFile, int pageSize = 8192,
                              const std::string &charset = "UTF8");
// Runs a query through isql and returns its output lines (no headers).
std::string QueryIsql(const std::string &database, const std::string &select);

} // namespace torvan::test
