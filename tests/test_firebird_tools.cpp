// Tool paths, the bin directory check, the hidden run and the captured run with its line rules.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/errors.h"
#include "firebird/login.h"
#include "firebird/tools.h"
#include "support/recording_host.h"
#include "support/test_env.h"

using namespace torvan;
using torvan::test::RecordingHost;
using torvan::test::TempDir;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// iterator over a failed stream already equals the end iterator.
std::string ReadFile(const std::string &name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

// GetServer only asks whether the text is empty: any other text, even a single space, gets a colon
// appended. GetProtocol sees only that emptiness flag, so " " counts as TCP, and
// LocalHostServerText(false) must be the empty text, since only an empty server yields Local.
TEST(LoginRow, GettersFollowTheTextsAsTyped) {
    struct Case {
        std::string server, prefix;
        TProtocol protocol;
    };
    for (const Case &c :
         {Case{"", "", TProtocol::Local}, Case{"dbhost", "dbhost:", TProtocol::TCP},
          Case{" ", " :", TProtocol::TCP}, Case{LocalHostServerText(true), "LocalHost:", TProtocol::TCP},
          Case{LocalHostServerText(false), "", TProtocol::Local}}) {
        EXPECT_EQ(GetServer(c.server), c.prefix) << "[" << c.server << "]";
        EXPECT_EQ(GetProtocol(c.server.empty()), c.protocol) << "[" << c.server << "]";
    }
    // An empty user name falls back to SYSDBA and an empty password to the third argument, while
    // blanks are kept as typed. The true flag adds the parameter name, as in "user_name=alice";
    // GetLCCType adds it even to an empty character set.
    EXPECT_EQ(GetUserName("", true), "user_name=SYSDBA");
    EXPECT_EQ(GetUserName("", false), "SYSDBA");
    EXPECT_EQ(GetUserName(" ", false), " ");
    EXPECT_EQ(GetUserName("alice", true), "user_name=alice");
    EXPECT_EQ(GetPassword("", true, "plumbfern"), "password=plumbfern");
    EXPECT_EQ(GetPassword("", false, "other"), "other");
    EXPECT_EQ(GetPassword("  ", false, "plumbfern"), "  ");
    EXPECT_EQ(GetLCCType(""), "lc_ctype=");
    EXPECT_EQ(GetLCCType("WIN1250"), "lc_ctype=WIN1250");
}

// "." stands for the program directory given as the second argument. A directory without a
// trailing separator gets "/", one ending in "/" or "\" gets no second one, "C:" is joined with
// nothing between, an empty directory leaves the bare name, and * and ? pass through.
TEST(ToolPaths, DirectoryRules) {
    struct Case {
        std::string dir, expected;
    };
    for (const Case &c :
         {Case{".", "/prog/gbak"}, Case{"/opt/fb/bin", "/opt/fb/bin/gbak"},
          Case{"/opt/fb/bin/", "/opt/fb/bin/gbak"}, Case{"C:\\fb\\bin\\", "C:\\fb\\bin\\gbak"},
          Case{"C:", "C:gbak"}, Case{"", "gbak"}, Case{"/a*b?", "/a*b?/gbak"}})
        EXPECT_EQ(ToolPath(c.dir, "/prog/", "gbak"), c.expected) << c.dir;
    // Each text holds a quote, angle bracket, pipe, tab or control character; the inner catch
    // checks the message and rethrows so EXPECT_THROW still sees an OperationError.
    for (const std::string &bad :
         std::vector<std::string>{"/a\"b", "/a<b", "/a>b", "/a|b", "/a\tb", "/a\x01"})
        EXPECT_THROW(
            {
                try {
                    ToolPath(bad, "/prog/", "gbak");
                } catch (const OperationError &e) {
                    EXPECT_STREQ(e.what(), "Invalid characters in path");
                    throw;
                }
            },
            OperationError);
}

// isql-fb wins as soon as a file of that name exists, even an empty one; gbak has one name only.
// With FirebirdBin "." the lookup moves to host.Path, as with ToolPath.
TEST(ToolPaths, IsqlFbIsPreferredWhereTheDirectoryHasIt) {
    TempDir dir;
    RecordingHost host;
    host.FirebirdBin = dir.path().string();
    EXPECT_EQ(GetISqlExe(host), dir.file("isql"));
    std::ofstream(dir.file("isql-fb")) << "";
    EXPECT_EQ(GetISqlExe(host), dir.file("isql-fb"));
    EXPECT_EQ(GetGBakExe(host), dir.file("gbak"));
    host.FirebirdBin = ".";
    host.Path = dir.path().string() + "/";
    EXPECT_EQ(GetISqlExe(host), dir.file("isql-fb"));
}

// A fresh host per case keeps the message count to that case. Failing cases raise SilentAbort
// after exactly one "inf" message.
TEST(ToolPaths, BinDirectoryCheck) {
    TempDir dir;
    std::ofstream(dir.file("plain")) << "";
    std::filesystem::create_directory_symlink(dir.path(), dir.file("link"));
    struct Case {
        std::string dir;
        bool passes;
    };
    for (const Case &c : {Case{".", true}, Case{dir.path().string(), true}, Case{dir.file("link"), true},
                          Case{"", false}, Case{dir.file("absent"), false}, Case{dir.file("plain"), false}}) {
        RecordingHost host;
        host.FirebirdBin = c.dir;
        if (c.passes) {
            EXPECT_NO_THROW(TestLocalDirecoryFirebirdBin(host)) << c.dir;
            EXPECT_TRUE(host.Messages.empty());
        } else {
            EXPECT_THROW(TestLocalDirecoryFirebirdBin(host), SilentAbort) << c.dir;
            ASSERT_EQ(host.Messages.size(), 1u);
            EXPECT_EQ(host.Messages[0].Kind, "inf");
            EXPECT_EQ(host.Messages[0].Text, "LocalDirecoryFirebirdBin is not set correctly.");
        }
    }
}

// A bare CR discards the current line's text, so self-overwriting progress leaves only its last
// state; CR LF and LF both end a line. A CR is held across Feed calls, so a CR LF split between
// reads is still one line end.
TEST(OutputLines, SplitterRules) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"abc\rdef\n"}, {"def"}},
        {{"a\r\nb\n"}, {"a", "b"}},
        {{"\n\r\n"}, {"", ""}},
        {{"last"}, {"last"}},
        {{"last\r"}, {}},
        {{"ab", "c\r", "\nd"}, {"abc", "d"}},     // CR LF split between reads
        {{"10%\r", "20%\r", "done\n"}, {"done"}}, // progress overwriting itself
        {{"x\r\r\n"}, {""}},                      // lone CR drops "x"; the CR LF ends an empty line
        {{"one\ntwo"}, {"one", "two"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        OutputLineSplitter s([&](const std::string &l) { got.push_back(l); });
        for (const auto &p : c.pieces)
            s.Feed(p);
        // Flushes text left without a line end, such as "two" or "d", but only when it is not
        // empty: "last\r" adds nothing here.
        s.Finish();
        EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.pieces);
    }
}

TEST(OutputLines, CapturedRunOfARealChild) {
    // stdout and stderr merged, pieces smaller than the lines, no line end at the end.
    const ToolCommand cmd{"/bin/sh",
                          {"-c", "printf 'abc\\rdef\\n'; printf 'err\\n' >&2; printf '\\n'; printf '\\r\\n'; "
                                 "head -c 600 /dev/zero | tr '\\0' x; printf '\\n'; printf 'tail'; exit 3"},
                          ""};
    std::vector<std::string> lines;
    // Starts as true to show that RunCaptured writes false; exit code 3 is returned, not treated
    // as a failure to start.
    bool failed = true;
    const uint32_t code = RunCaptured(
        cmd, [&](const std::string &l) { lines.push_back(l); }, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(code, 3u);
    // "abc\rdef" keeps "def", the lone "\n" and the "\r\n" each give an empty line, the 600 x's
    // come as one line, and "tail" comes from the final flush.
    const std::vector<std::string> expected = {"def", "err", "", "", std::string(600, 'x'), "tail"};
    EXPECT_EQ(lines, expected);
}

// A program that cannot start sets the flag and returns its errno, here ENOENT, with no lines;
// RunHiddenAndWait throws SilentAbort instead.
TEST(OutputLines, ToolThatCannotStart) {
    std::vector<std::string> lines;
    bool failed = false;
    const uint32_t code = RunCaptured(
        {"/nonexistent/gbak", {"-v"}, ""}, [&](const std::string &l) { lines.push_back(l); }, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(code, static_cast<uint32_t>(ENOENT));
    EXPECT_TRUE(lines.empty());
    EXPECT_THROW(RunHiddenAndWait({"/nonexistent/isql", {}, ""}), SilentAbort);
}

// The third ToolCommand field is the password, passed as ISC_PASSWORD. With sh -c the arguments
// after the script become $0 and $1, the two output files.
TEST(HiddenRun, PasswordTravelsInTheEnvironmentOnly) {
    TempDir dir;
    // The child reads its own argument list as the process list shows it, and its environment.
    const ToolCommand cmd{"/bin/sh",
                          {"-c",
                           "tr '\\0' ' ' < /proc/$$/cmdline > \"$0\"; printf %s \"$ISC_PASSWORD\" > \"$1\"",
                           dir.file("cmdline"), dir.file("env")},
                          "s3cret pw"};
    EXPECT_EQ(RunHiddenAndWait(cmd), 0);
    EXPECT_EQ(cmd.Display().find("s3cret"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("cmdline")).find("s3cret"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("env")), "s3cret pw");
    // The captured run (gbak's road) passes it the same way.
    std::vector<std::string> lines;
    // The password is printed without a line end, so it arrives as the second line only through
    // the final flush.
    RunCaptured({"/bin/sh",
                 {"-c", "tr '\\0' ' ' < /proc/$$/cmdline; echo; printf %s \"$ISC_PASSWORD\""},
                 "s3cret pw"},
                [&](const std::string &l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("s3cret"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "s3cret pw");
    // Without a password of its own the child does not inherit ours.
    setenv("ISC_PASSWORD", "inherited", 1);
    const ToolCommand none{"/bin/sh", {"-c", "printf %s \"$ISC_PASSWORD\" > \"$0\"", dir.file("env2")}, ""};
    EXPECT_EQ(RunHiddenAndWait(none), 0);
    unsetenv("ISC_PASSWORD");
    EXPECT_EQ(ReadFile(dir.file("env2")), "");
}
