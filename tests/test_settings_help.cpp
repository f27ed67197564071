// Help commands: the About version from the build date, the shell opener and the saved log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "help.h"
#include "support/test_env.h"

namespace {

using namespace torvan;
using torvan::test::TempDir;

// Covers the help commands. AboutVersionLine and AboutText build the About text from a BuildDate,
// ShellOpen runs the configured opener program on a file or address and turns its exit status into
// a ShellOpenResult, and SaveLinesToFile writes the log. The opener is replaced by a small shell
// script that records its arguments and exits with the code in TORVAN_TEST_EXIT. OpenerScope puts
// the previous opener back when the test ends.
std::string Slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Restores the real opener after a test that replaced it.
struct OpenerScope {
    // Saves the current opener before installing the test program, and the destructor reinstates
    // it even when a failed assertion ends the test early.
    explicit OpenerScope(const std::string &program) : saved(ShellOpener()) { SetShellOpener(program); }
    ~OpenerScope() { SetShellOpener(saved); }
    std::string saved;
};

TEST(Help, VersionLineFromTheBuildDate) {
    // The second number is the year modulo 100, so 2009 gives 9, 2020 gives 20 and 2100 gives 0.
    // The line ends in two literal backslash-n pairs.
    EXPECT_EQ(AboutVersionLine({2009, 12, 31}), "Version 1.9.12.31\\n\\n");
    EXPECT_EQ(AboutVersionLine({2020, 3, 5}), "Version 1.20.3.5\\n\\n");
    EXPECT_EQ(AboutVersionLine({2100, 1, 1}), "Version 1.0.1.1\\n\\n");
    const std::string about = AboutText({2009, 12, 31});
    EXPECT_NE(about.find("\\nVersion 1.9.12.31\\n\\n"), std::string::npos);
    EXPECT_EQ(about.find('\n'), std::string::npos); // line breaks stay backslash-n until the box
    EXPECT_NE(about.find(kWebVeltrasol), std::string::npos);

    // The real build date gets only range checks, because its value changes with every build.
    const BuildDate built = ProgramBuildDate();
    EXPECT_GE(built.Year, 2024);
    EXPECT_TRUE(built.Month >= 1 && built.Month <= 12);
    EXPECT_TRUE(built.Day >= 1 && built.Day <= 31);
}

TEST(Help, ShellOpenPassesTheCommandAndReportsFailures) {
    TempDir dir;
    const std::string script = dir.file("opener");
    const std::string argsFile = dir.file("args");
    // The script writes each argument followed by '|' into argsFile, so the check below sees
    // exactly one argument.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << argsFile
                          << "'\nexit \"$TORVAN_TEST_EXIT\"\n";
    ::chmod(script.c_str(), 0700);
    OpenerScope scope(script);

    ::setenv("TORVAN_TEST_EXIT", "0", 1);
    const ShellOpenResult ok = ShellOpen("https://firebirdsql.org/", "");
    EXPECT_TRUE(ok.Ok) << ok.ErrorText;
    EXPECT_EQ(Slurp(argsFile), "https://firebirdsql.org/|");

    ::setenv("TORVAN_TEST_EXIT", "2", 1);
    // Exit code 2 is reported with the system text for a missing file. Code 3 further down only
    // has to fail.
    const ShellOpenResult missing = ShellOpen("/no/such/TorvanReadMe.txt", "");
    EXPECT_FALSE(missing.Ok);
    EXPECT_NE(missing.ErrorText.find("No such file or directory"), std::string::npos) << missing.ErrorText;

    ::setenv("TORVAN_TEST_EXIT", "3", 1);
    EXPECT_FALSE(ShellOpen("file.unknown-type", "").Ok);
    ::unsetenv("TORVAN_TEST_EXIT");

    // A path with no program behind it gives a "Cannot start" error, and OpenerScope still
    // restores the real opener afterwards.
    SetShellOpener(dir.file("no-such-opener"));
    const ShellOpenResult noOpener = ShellOpen("x", "");
    EXPECT_FALSE(noOpener.Ok);
    EXPECT_NE(noOpener.ErrorText.find("Cannot start "), std::string::npos) << noOpener.ErrorText;

    EXPECT_EQ(ShellFailureMessage("x.txt", "No such file or directory."),
              "Chyba p\xC5\x99i vykon\xC3\xA1n\xC3\xAD:\\nx.txt\\nNo such file or directory.");
}

TEST(Help, SavedLogReplacesTheEarlierOne) {
    TempDir dir;
    const std::string file = dir.file("temp.txt");
    SaveLinesToFile({"05:01:02 Backup started", "P\xC5\x99\xC3\xADli\xC5\xA1", ""}, file);
    SaveLinesToFile({"second"}, file);
    // The second save replaces the first instead of appending, so only its single line remains,
    // followed by a newline.
    EXPECT_EQ(Slurp(file), "second\n");
    try {
        SaveLinesToFile({"x"}, dir.file("missing/temp.txt"));
        FAIL() << "no error for a missing directory";
    } catch (const std::runtime_error &e) {
        // The error message names the path that could not be written.
        EXPECT_NE(std::string(e.what()).find("missing/temp.txt"), std::string::npos) << e.what();
    }
}

} // namespace
