// The pure pieces of QuickPack, Backup and Restore: page-size detection, .bak numbering, option
// words, gbak command lines, page-size texts and file replacement.
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/errors.h"
#include "maintenance/pack_support.h"
#include "support/test_env.h"

namespace torvan {
namespace {

using Args = std::vector<std::string>;

// Tests the QuickPack, Backup and Restore helpers that turn text or option lists into values and
// gbak argument vectors, plus .bak naming and file replacement on a real disk. Bad input to these
// helpers surfaces as OperationError. In the detection table, a line matching "has a page size of
// N bytes" in any letter case replaces the running size. Other lines leave it unchanged, and so
// does a reported 32768. The last matching line wins.
TEST(QuickPackSupport, PageSizeDetection) {
    struct Case {
        std::vector<std::string> lines;
        int expected;
    } cases[] = {
        {{"gbak:database /x/a.fdb has a page size of 4096 bytes."}, 4096},
        {{"gbak:DATABASE A HAS A PAGE SIZE OF 16384 BYTES."}, 16384},
        {{"gbak:writing tables"}, 8192},
        {{"gbak:database a has a page size of 32768 bytes."}, 8192},
        {{"has a page size of 1024 bytes", "has a page size of 2048 bytes"}, 2048}, // a later line wins
        {{"has a page size of 2048 bytes", "nothing here"}, 2048},
    };
    for (const auto &c : cases) {
        // Each case starts from 8192, the value that non-matching lines leave in the expected
        // column.
        int size = 8192;
        for (const auto &l : c.lines)
            size = DetectPageSize(size, l);
        EXPECT_EQ(size, c.expected) << c.lines.front();
    }
}

TEST(QuickPackSupport, BakNumberingTakesFirstFreeName) {
    test::TempDir dir;
    const std::string db = dir.file("a.fdb");
    // With no backup present the plain .bak name is chosen. Once .bak and .bak1 exist, the search
    // moves on to .bak2, the first unused suffix.
    EXPECT_EQ(NextBakName(db), db + ".bak");
    std::ofstream(db + ".bak") << "x";
    std::ofstream(db + ".bak1") << "x";
    EXPECT_EQ(NextBakName(db), db + ".bak2");
}

TEST(QuickPackSupport, OptionWords) {
    // An empty list gives 0. Named options combine into one unsigned word, so the expectations are
    // whole words, not single flags.
    EXPECT_EQ(BackupOptionWord({}), 0u);
    EXPECT_EQ(BackupOptionWord({"MetadataOnly", "NonTransportable"}), 36u);
    EXPECT_EQ(BackupOptionWord({"IgnoreChecksums", "ConvertExtTables"}), 65u);
    EXPECT_EQ(RestoreOptionWord({"Replace", "CreateNewDB"}), 12288u);
    EXPECT_EQ(RestoreOptionWord({"DeactivateIndexes", "ValidationCheck", "FixFSSMetadata"}), 256u + 32768u);
    // Names are matched exactly. A restore-only name in a backup list, or a name in the wrong
    // letter case, raises OperationError instead of being skipped.
    EXPECT_THROW(BackupOptionWord({"Replace"}), OperationError);
    EXPECT_THROW(RestoreOptionWord({"replace"}), OperationError);
}

TEST(QuickPackSupport, QuickPackGbakCommandLine) {
    const ToolCommand with = QuickPackGbakCommand("/fb/gbak", "/t/pack.tmp", "/t/fdb.tmp", "WIN1250",
                                                  "SYSDBA", "secret", true, 4096);
    EXPECT_EQ(with.Program, "/fb/gbak");
    EXPECT_EQ(with.Args, (Args{"-r", "o", "/t/pack.tmp", "/t/fdb.tmp", "-FIX_FSS_METADATA", "WIN1250",
                               "-user", "SYSDBA", "-use_", "-p", "4096", "-v"}));
    EXPECT_EQ(with.Password, "secret");
    const ToolCommand without =
        QuickPackGbakCommand("/fb/gbak", "/t/pack.tmp", "/d/a.fdb", "UTF8", "U", "p", false, 8192);
    // The bool set to false only drops -use_. -FIX_FSS_METADATA and its character set are emitted
    // in both calls.
    EXPECT_EQ(without.Args, (Args{"-r", "o", "/t/pack.tmp", "/d/a.fdb", "-FIX_FSS_METADATA", "UTF8", "-user",
                                  "U", "-p", "8192", "-v"}));
    // The password travels only in the Password field, so no argument on the gbak command line may
    // contain it.
    for (const auto &a : with.Args)
        EXPECT_EQ(a.find("secret"), std::string::npos);
}

TEST(QuickPackSupport, RestoreGbakCommandLine) {
    const ToolCommand replace =
        RestoreGbakCommand("/fb/gbak", {"DeactivateIndexes", "Replace", "FixFSSMetadata"}, "/b/a.bf",
                           "/d/a.fdb", "WIN1250", "SYSDBA", "pw", "4096");
    // Replace selects the "-r o" mode at the front, and DeactivateIndexes adds -i after the user
    // name.
    EXPECT_EQ(replace.Args, (Args{"-r", "o", "/b/a.bf", "/d/a.fdb", "-FIX_FSS_METADATA", "WIN1250", "-user",
                                  "SYSDBA", "-i", "-p", "4096", "-v"}));
    const ToolCommand create =
        RestoreGbakCommand("/fb/gbak",
                           {"FixFSSMetadata", "UseAllSpace", "OneRelationAtATime", "NoValidityCheck",
                            "NoShadow", "CreateNewDB", "ValidationCheck"},
                           "/b/a.bf", "/d/a.fdb", "UTF8", "U", "pw", "8192");
    // CreateNewDB switches the mode to -c. The flags come out as -k, -n, -o, -use_ whatever order
    // the names were given in, ValidationCheck adds no argument here, and both lines end with -p,
    // the page size and -v.
    EXPECT_EQ(create.Args, (Args{"-c", "/b/a.bf", "/d/a.fdb", "-FIX_FSS_METADATA", "UTF8", "-user", "U", "-k",
                                 "-n", "-o", "-use_", "-p", "8192", "-v"}));
}

TEST(QuickPackSupport, PageSizeText) {
    EXPECT_EQ(PageSizeValue("4096"), 4096);
    // Only plain digits are accepted. Empty text and a unit suffix both raise OperationError.
    EXPECT_THROW(PageSizeValue(""), OperationError);
    EXPECT_THROW(PageSizeValue("4k"), OperationError);
}

TEST(QuickPackSupport, AtomicReplacementKeepsNoStrayFiles) {
    test::TempDir dir;
    const std::string from = dir.file("new"), to = dir.file("old");
    std::ofstream(from) << "new content";
    std::ofstream(to) << "old";
    // The source is moved onto the target, replacing its content and leaving nothing at the old
    // name.
    ReplaceFileAtomically(from, to);
    std::ifstream in(to);
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "new content");
    EXPECT_FALSE(std::filesystem::exists(from));
    // A missing source raises OperationError.
    EXPECT_THROW(ReplaceFileAtomically(dir.file("missing"), to), OperationError);

    // Across file systems (tmpfs here) the file is copied beside the target and renamed there.
    const std::string shm = "/dev/shm/torvan-qp-" + std::to_string(::getpid());
    // The tmpfs part runs only if /dev/shm can be written. The pid keeps test processes running
    // side by side from sharing one file.
    if (std::ofstream(shm) << "from tmpfs") {
        ReplaceFileAtomically(shm, to);
        std::ifstream again(to);
        std::getline(again, s);
        EXPECT_EQ(s, "from tmpfs");
        EXPECT_FALSE(std::filesystem::exists(shm));
        // The intermediate copy beside the target is named target plus ".new", and it must be gone
        // after the rename.
        EXPECT_FALSE(std::filesystem::exists(to + ".new"));
    }
}

} // namespace
} // namespace torvan
