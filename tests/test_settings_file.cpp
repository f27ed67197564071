// Settings file: defaults, round trip through a real file, the login box rules, bad values, mode.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "settings_file.h"
#include "support/test_env.h"

namespace {

using namespace torvan;
using torvan::test::TempDir;

// Exercises the settings layer. SettingsFilePathFor places the .ini beside the program,
// ReadStoredSettings and WriteStoredSettings map a StoredSettings to sections and keys, and
// EraseLoginParameters removes saved logins. Tests work on real files in a TempDir and reread them
// through a second SettingsFile or as raw text, which shows that writes such as the erase reach
// the disk at once. Slurp, Spit, Lines and Mode read bytes, write bytes, list keys in file order
// and fetch permission bits. Changed builds a StoredSettings with most fields moved off their
// defaults, so a round trip cannot pass by chance.
std::string Slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Spit(const std::string &file, const std::string &text) {
    std::ofstream(file, std::ios::binary) << text;
}

// "Section/Key=Value" for every key line, in file order.
std::vector<std::string> Lines(const std::string &file) {
    std::vector<std::string> out;
    std::istringstream in(Slurp(file));
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // A header such as [Desktop] loses its first and last character to become the section.
        // Every other non-empty line is a key line and is prefixed with the current section.
        if (line.front() == '[')
            section = line.substr(1, line.size() - 2);
        else
            out.push_back(section + "/" + line);
    }
    return out;
}

unsigned Mode(const std::string &file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits of st_mode, so the result compares directly with
    // 0600.
    return st.st_mode & 07777;
}

StoredSettings Changed() {
    StoredSettings s;
    // A negative left value and a large second value check that the rectangle is stored as given.
    s.Size = WindowRect{-40, 3000, 800, 600};
    s.PageIndex = 1;
    s.PackPageIndex = 3;
    s.PackServer = "db.example";
    s.PackUserName = "SYSDBA";
    // The password mixes non-ASCII bytes with '=', ';' and brackets, which have meaning in ini
    // syntax, so the round trip shows the encoding carries them through.
    s.PackPassword = "P\xC5\x99\xC3\xADli\xC5\xA1 = ; [x]";
    s.OriginaDatabase = 2;
    s.QuickPackOptions = {true, false};
    s.BackupOptions = {false, true, false, true, false, false, true};
    s.BackupSQL = true;
    s.RestoreOptions = {true, false, false, false, false, true, true, false, true};
    s.RestorePageSizeIndex = 4;
    s.RestoreSQL = true;
    s.TargetODSIndex = 0;
    s.TargetPageSizeIndex = 5;
    s.MigrateBySQL = true;
    s.SourceLocalHost = true;
    s.SourceUserName = "SRC";
    s.SourcePassword = "source-pw";
    s.TargetLocalHost = true;
    s.TargetUserName = "TGT";
    // Seventy characters give a long password whose encoded length is checked below.
    s.TargetPassword = std::string(70, 't');
    s.FirebirdBin = "/opt/firebird/bin";
    s.SaveLoginParameters = true;
    return s;
}

TEST(SettingsFile, PathBesideTheProgram) {
    // The extension is replaced by .ini and the case of the base name is kept. A name without an
    // extension gains .ini.
    EXPECT_EQ(SettingsFilePathFor("/opt/torvan/bin/torvan"), "/opt/torvan/bin/torvan.ini");
    EXPECT_EQ(SettingsFilePathFor("/opt/torvan/Torvan.exe"), "/opt/torvan/Torvan.ini");
}

TEST(SettingsFile, MissingFileGivesDefaultsAndIsNotCreatedByReading) {
    TempDir dir;
    const std::string file = dir.file("torvan.ini");
    SettingsFile ini(file);
    const StoredSettings s = ReadStoredSettings(ini);
    // Reading a missing file yields StoredSettings defaults, and the checks that follow pin a few
    // of them.
    EXPECT_EQ(s, StoredSettings());
    EXPECT_FALSE(s.Size);
    EXPECT_EQ(s.RestorePageSizeIndex, 3);
    EXPECT_EQ(s.TargetODSIndex, 2);
    // Indexes 4 and 5 are Replace and CreateNewDB in the Pack-Restore key order given in the
    // round-trip test, so both are on by default.
    EXPECT_TRUE(s.RestoreOptions[4] && s.RestoreOptions[5]);
    EXPECT_EQ(s.FixFSSCharacterSet, "WIN1250");
    EXPECT_EQ(s.DefaultPassword, "plumbfern");
    // Erasing logins from a file that does not exist must not create it.
    EraseLoginParameters(ini);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SettingsFile, RoundTripInTheFilesOrderWithEncodedPasswords) {
    TempDir dir;
    const std::string file = dir.file("torvan.ini");
    const StoredSettings written = Changed();
    {
        // The inner scope ends the first SettingsFile before the file is read back as raw text.
        SettingsFile ini(file);
        WriteStoredSettings(ini, written);
    }
    const std::string text = Slurp(file);
    // Neither password may appear in plain text. The run of t's is searched for because the
    // 70-character target password is made only of t's.
    EXPECT_EQ(text.find("source-pw"), std::string::npos);
    EXPECT_EQ(text.find("ttttt"), std::string::npos);

    const std::vector<std::string> lines = Lines(file);
    std::vector<std::string> keys;
    for (const auto &l : lines)
        keys.push_back(l.substr(0, l.find('=')));
    // The list fixes the order of sections and the order of keys inside each one, and it compares
    // every key by its exact spelling.
    const std::vector<std::string> expectedKeys = {"Desktop/Size",
                                                   "Desktop/PageIndex",
                                                   "Desktop/PackPageIndex",
                                                   "Pack-Login/Server",
                                                   "Pack-Login/DBUserName",
                                                   "Pack-Login/DBPassword",
                                                   "Pack-QuickPack/OriginaDatabase",
                                                   "Pack-QuickPack/UseAllSpace",
                                                   "Pack-QuickPack/FixFSSMetadata",
                                                   "Pack-Backup/IgnoreChecksums",
                                                   "Pack-Backup/IgnoreLimbo",
                                                   "Pack-Backup/MetadataOnly",
                                                   "Pack-Backup/NoGarbageCollection",
                                                   "Pack-Backup/OldMetadataDesc",
                                                   "Pack-Backup/NonTransportable",
                                                   "Pack-Backup/ConvertExtTables",
                                                   "Pack-Backup/SQLBackup",
                                                   "Pack-Restore/DeactivateIndexes",
                                                   "Pack-Restore/NoShadow",
                                                   "Pack-Restore/NoValidityCheck",
                                                   "Pack-Restore/OneRelationAtATime",
                                                   "Pack-Restore/Replace",
                                                   "Pack-Restore/CreateNewDB",
                                                   "Pack-Restore/UseAllSpace",
                                                   "Pack-Restore/ValidationCheck",
                                                   "Pack-Restore/FixFSSMetadata",
                                                   "Pack-Restore/PageSizeIndex",
                                                   "Pack-Restore/SQLBackup",
                                                   "Pack-DownGrade/TargetODSIndex",
                                                   "Pack-DownGrade/TargetPageSizeIndex",
                                                   "Migrate/MigrateBy",
                                                   "Migrate/Source-Server",
                                                   "Migrate/Source-DBUserName",
                                                   "Migrate/Source-DBPassword",
                                                   "Migrate/Target-Server",
                                                   "Migrate/Target-DBUserName",
                                                   "Migrate/Target-DBPassword",
                                                   "General/LocalDirecoryFirebirdBin",
                                                   "General/SaveLoginParameters"};
    EXPECT_EQ(keys, expectedKeys);
    // Size keeps its four numbers in field order, separated by commas, with negatives included.
    EXPECT_EQ(lines[0], "Desktop/Size=-40,3000,800,600");
    // Booleans are written as 1 and 0. Indexes 7 and 8 hold the two QuickPackOptions in their
    // declared order.
    EXPECT_EQ(lines[7], "Pack-QuickPack/UseAllSpace=1");
    EXPECT_EQ(lines[8], "Pack-QuickPack/FixFSSMetadata=0");
    // Index 33 is Source-DBPassword and index 36 is Target-DBPassword. Lengths of 88 for the
    // 9-character password and 100 for the 70-character one show that the stored text is an
    // encoded form, not the password.
    EXPECT_EQ(lines[33].size(), std::string("Migrate/Source-DBPassword=").size() + 88);
    EXPECT_EQ(lines[36].size(), std::string("Migrate/Target-DBPassword=").size() + 100);
    // A file the program creates is readable and writable by its owner only.
    EXPECT_EQ(Mode(file), 0600u);

    SettingsFile again(file);
    // A fresh SettingsFile reads back a struct equal to the one written, encoded passwords
    // included.
    EXPECT_EQ(ReadStoredSettings(again), written);
}

TEST(SettingsFile, LoginBoxOffWritesLoginsEmptyButKeepsMigrateUsers) {
    TempDir dir;
    const std::string file = dir.file("torvan.ini");
    SettingsFile ini(file);
    StoredSettings s = Changed();
    s.SaveLoginParameters = false;
    WriteStoredSettings(ini, s);
    const std::vector<std::string> lines = Lines(file);
    // With the box off, the three Pack-Login keys and both Migrate passwords are written empty.
    // The Migrate server flags (1 for local host) and the user names are still saved.
    for (const char *line :
         {"Pack-Login/Server=", "Pack-Login/DBUserName=", "Pack-Login/DBPassword=",
          "Migrate/Source-DBPassword=", "Migrate/Target-DBPassword=", "Migrate/Source-Server=1",
          "Migrate/Source-DBUserName=SRC", "Migrate/Target-Server=1", "Migrate/Target-DBUserName=TGT",
          "General/SaveLoginParameters=0"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

    // Box on with an empty password field: the key is written empty.
    s.SaveLoginParameters = true;
    s.PackPassword.clear();
    WriteStoredSettings(ini, s);
    const std::vector<std::string> after = Lines(file);
    EXPECT_NE(std::find(after.begin(), after.end(), "Pack-Login/DBPassword="), after.end());
    // The server value returns once the box is on, so the next write with the box on brings the
    // login back.
    EXPECT_NE(std::find(after.begin(), after.end(), "Pack-Login/Server=db.example"), after.end());
}

TEST(SettingsFile, SwitchingTheBoxOffErasesLoginsAtOnce) {
    TempDir dir;
    const std::string file = dir.file("torvan.ini");
    SettingsFile ini(file);
    WriteStoredSettings(ini, Changed());
    EraseLoginParameters(ini);
    {
        SettingsFile other(file); // what is on the disk now
        // Erasing drops the whole Pack-Login section and the six Migrate login keys. Other Migrate
        // keys such as MigrateBy remain.
        EXPECT_FALSE(other.SectionExists("Pack-Login"));
        for (const char *key : {"Source-Server", "Source-DBUserName", "Source-DBPassword", "Target-Server",
                                "Target-DBUserName", "Target-DBPassword"})
            EXPECT_FALSE(other.ValueExists("Migrate", key)) << key;
        EXPECT_TRUE(other.ValueExists("Migrate", "MigrateBy"));
    }
    // Closing afterwards, with the box off: "Pack-Login" is there, empty; the Migrate users are back.
    StoredSettings s = Changed();
    s.SaveLoginParameters = false;
    WriteStoredSettings(ini, s);
    SettingsFile reread(file);
    const StoredSettings r = ReadStoredSettings(reread);
    EXPECT_TRUE(reread.SectionExists("Pack-Login"));
    EXPECT_EQ(r.PackServer + r.PackUserName + r.PackPassword, "");
    EXPECT_EQ(r.SourceUserName, "SRC");
    EXPECT_EQ(r.TargetUserName, "TGT");
    EXPECT_TRUE(r.SourceLocalHost);
}

TEST(SettingsFile, BadValuesGiveTheDefaults) {
    TempDir dir;
    const std::string file = dir.file("torvan.ini");
    // The hand-made file starts with a UTF-8 byte order mark and a comment line and uses CRLF
    // endings, and the reader must cope with all three.
    Spit(file, "\xEF\xBB\xBF; written by hand\r\n"
               "[Desktop]\r\nSize=10,20,300\r\nPageIndex=2\r\nPackPageIndex=-1\r\n"
               "[Pack-Login]\r\nServer=srv\r\nDBPassword=" +
                   std::string(88, '*') +
                   "\r\n"
                   "[Pack-Restore]\r\nReplace=0\r\nNoShadow=7\r\nPageSizeIndex=x3\r\n"
                   "[Pack-QuickPack]\r\nOriginaDatabase=3\r\n"
                   "[Pack-DownGrade]\r\nTargetODSIndex=5\r\nTargetPageSizeIndex=5\r\n"
                   "[Migrate]\r\nSource-DBPassword=clear-text\r\nTarget-DBPassword=" +
                   std::string(88, 'A') +
                   "\r\n"
                   "[General]\r\nFixFSSCharacterSet=WIN1252\r\nDefaultPassword=other\r\n");
    SettingsFile ini(file);
    const StoredSettings s = ReadStoredSettings(ini);
    // A Size with three numbers is rejected as a whole, leaving no size.
    EXPECT_FALSE(s.Size);
    // PageIndex=2 and PackPageIndex=-1 are both refused and fall back to 0.
    EXPECT_EQ(s.PageIndex, 0);
    EXPECT_EQ(s.PackPageIndex, 0);
    EXPECT_EQ(s.PackServer, "srv");
    EXPECT_EQ(s.PackPassword, "");   // not Base64
    EXPECT_EQ(s.TargetPassword, ""); // deciphers to no count
    // This short plain value is returned unchanged, while the two 88-character values above give
    // empty passwords.
    EXPECT_EQ(s.SourcePassword, "clear-text");
    // Replace=0 overrides its default of on, NoShadow=7 reads as set, and the absent CreateNewDB
    // keeps its default of on.
    EXPECT_FALSE(s.RestoreOptions[4]);
    EXPECT_TRUE(s.RestoreOptions[1]);
    EXPECT_TRUE(s.RestoreOptions[5]);
    // PageSizeIndex=x3 is not a number, so the default 3 remains.
    EXPECT_EQ(s.RestorePageSizeIndex, 3);
    // OriginaDatabase=3 and TargetODSIndex=5 are refused and return to 0 and 2, while
    // TargetPageSizeIndex=5 is accepted.
    EXPECT_EQ(s.OriginaDatabase, 0);
    EXPECT_EQ(s.TargetODSIndex, 2);
    EXPECT_EQ(s.TargetPageSizeIndex, 5);
    // These General keys are not in the program's written key list, yet they are still read from
    // the file.
    EXPECT_EQ(s.FixFSSCharacterSet, "WIN1252");
    EXPECT_EQ(s.DefaultPassword, "other");

    // Hand-set keys and comments survive the program's own writes.
    StoredSettings w = s;
    // The box is on so that the Pack-Login keys are written with their values instead of being
    // emptied.
    w.SaveLoginParameters = true;
    WriteStoredSettings(ini, w);
    const std::string text = Slurp(file);
    EXPECT_NE(text.find("FixFSSCharacterSet=WIN1252"), std::string::npos);
    EXPECT_NE(text.find("DefaultPassword=other"), std::string::npos);
    EXPECT_NE(text.find("; written by hand"), std::string::npos);
}

TEST(SettingsFile, WindowSizeForms) {
    struct Case {
        const char *text;
        std::optional<WindowRect> rect;
    };
    // Exactly four integers are accepted, with spaces around the commas allowed. Too few or too
    // many fields, an empty or non-numeric field, empty text and 99999999999 all give no
    // rectangle.
    const Case cases[] = {
        {"10,20,300,400", WindowRect{10, 20, 300, 400}},
        {"-5000, 7000 ,1,2", WindowRect{-5000, 7000, 1, 2}},
        {"10,20,300", std::nullopt},
        {"10,20,300,400,5", std::nullopt},
        {"10,20,x,400", std::nullopt},
        {"10,20,,400", std::nullopt},
        {"", std::nullopt},
        {"99999999999,0,1,1", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseWindowSize(c.text), c.rect) << c.text;
    // Formatting writes the four numbers with no spaces, in the same form that ParseWindowSize
    // accepts.
    EXPECT_EQ(FormatWindowSize({-8, -8, 1936, 1056}), "-8,-8,1936,1056");
}

TEST(SettingsFile, NewFileIsOwnerOnlyAndAnExistingModeIsKept) {
    TempDir dir;
    // With umask 0 a plain create could give wider permissions, so getting 0600 afterwards shows
    // the mode is set on creation.
    const mode_t old = ::umask(0);
    {
        SettingsFile ini(dir.file("new.ini"));
        ini.WriteString("General", "LocalDirecoryFirebirdBin", "x");
    }
    ::umask(old);
    EXPECT_EQ(Mode(dir.file("new.ini")), 0600u);

    Spit(dir.file("shared.ini"), "[General]\n");
    ::chmod(dir.file("shared.ini").c_str(), 0640);
    SettingsFile shared(dir.file("shared.ini"));
    WriteStoredSettings(shared, Changed());
    EXPECT_EQ(Mode(dir.file("shared.ini")), 0640u);
}

TEST(SettingsFile, UnwritableFileIsReported) {
    TempDir dir;
    SettingsFile ini(dir.file("missing-dir/torvan.ini"));
    // The directory does not exist, so the very first single write fails with SettingsWriteError.
    EXPECT_THROW(ini.WriteInteger("Desktop", "PageIndex", 1), SettingsWriteError);
}

} // namespace
