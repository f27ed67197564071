// Settings file: SimpleIni in UTF-8 mode, saved with our own file writer so that the mode of a new
// file is 0600 from its first byte on.
#include "settings_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <SimpleIni.h>

#include "password_cipher.h"
#include "util.h"

namespace torvan {

// Resolves the running program through the /proc link; any failure to read it yields an empty
// string.
std::string ExecutablePath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// Only the last extension is swapped: "dir/torvan" gives "dir/torvan.ini" and "dir/torvan.bin"
// gives "dir/torvan.ini".
std::string SettingsFilePathFor(const std::string &executablePath) {
    std::filesystem::path p(executablePath);
    p.replace_extension(".ini");
    return p.string();
}

struct SettingsFile::Impl {
    // SimpleIni in UTF-8 mode, one value per key and single-line values.
    CSimpleIniA ini{true, false, false};
};

namespace {

// Trims first and skips one leading plus sign, which from_chars does not accept; an empty text,
// trailing characters or a number outside int fail. " +42 " gives 42, while "42x" and "" fail.
bool ParseInt(const std::string &text, int &value) {
    const std::string t = Trim(text);
    const char *first = t.data();
    const char *last = t.data() + t.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last;
}

} // namespace

SettingsFile::SettingsFile(std::string fileName)
    : fileName_(std::move(fileName)), impl_(std::make_unique<Impl>()) {
    // Values are written as "key=value" without spaces around the equals sign.
    impl_->ini.SetSpaces(false);
    Reload();
}

SettingsFile::~SettingsFile() = default;

void SettingsFile::Reload() {
    // Reset drops everything held in memory, so a reload never merges old keys with the file's.
    impl_->ini.Reset();
    // A missing or unreadable file reads as empty; the first write creates it.
    impl_->ini.LoadFile(fileName_.c_str());
}

void SettingsFile::Save() {
    // The whole file is formatted in memory first, so a formatting failure leaves the file on disk
    // untouched.
    std::string data;
    if (impl_->ini.Save(data, false) < 0)
        throw SettingsWriteError("Cannot format the settings file " + fileName_);
    // The 0600 mode applies only when open creates the file; an existing file keeps its mode and
    // is truncated.
    const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        throw SettingsWriteError("Cannot write the settings file " + fileName_ + ": " +
                                 SystemErrorMessage(err));
    }
    size_t done = 0;
    int err = 0;
    // Loops over partial writes and retries after EINTR; any other error stops the loop, keeping
    // its errno.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The descriptor is always closed; a close error is reported only when no write error came
    // first.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        throw SettingsWriteError("Cannot write the settings file " + fileName_ + ": " +
                                 SystemErrorMessage(err));
}

std::string SettingsFile::ReadString(const std::string &section, const std::string &key,
                                     const std::string &def) const {
    // The null default tells an absent key from an empty value: a present but empty key returns
    // "", not def.
    const char *v = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
    return v ? std::string(v) : def;
}

int SettingsFile::ReadInteger(const std::string &section, const std::string &key, int def) const {
    int value = 0;
    // An absent key reads as an empty text, which ParseInt rejects, so def is returned; so is any
    // non-number.
    return ParseInt(ReadString(section, key, std::string()), value) ? value : def;
}

bool SettingsFile::ReadBool(const std::string &section, const std::string &key, bool def) const {
    // Any nonzero integer is true: "2" gives true, "yes" gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool SettingsFile::ValueExists(const std::string &section, const std::string &key) const {
    return impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

bool SettingsFile::SectionExists(const std::string &section) const {
    return impl_->ini.GetSection(section.c_str()) != nullptr;
}

void SettingsFile::WriteString(const std::string &section, const std::string &key, const std::string &value) {
    // Every write reloads the file first, so changes on disk since the last read are kept, and
    // saves at once: each call rewrites the whole file.
    Reload();
    impl_->ini.SetValue(section.c_str(), key.c_str(), value.c_str());
    Save();
}

void SettingsFile::WriteInteger(const std::string &section, const std::string &key, int value) {
    WriteString(section, key, std::to_string(value));
}

void SettingsFile::WriteBool(const std::string &section, const std::string &key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void SettingsFile::EraseSection(const std::string &section) {
    Reload();
    // Delete reports whether anything was removed; nothing is saved otherwise, so erasing a
    // missing section never creates a file.
    if (impl_->ini.Delete(section.c_str(), nullptr))
        Save();
}

void SettingsFile::DeleteKey(const std::string &section, const std::string &key) {
    Reload();
    if (impl_->ini.Delete(section.c_str(), key.c_str()))
        Save();
}

void SettingsFile::UpdateFile() {
    // Every change is on the disk already; only a file that exists is rewritten, so a flush never
    // creates an empty file.
    std::error_code ec;
    if (!std::filesystem::exists(fileName_, ec))
        return;
    Reload();
    Save();
}

// Accepts exactly four comma-separated integers: "10,20,800,600" gives Left 10, Top 20, Width 800,
// Height 600; "10,20,800", "1,2,3,4,5", ",," and "" all give nullopt.
std::optional<WindowRect> ParseWindowSize(const std::string &text) {
    std::array<int, 4> v{};
    size_t item = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Checked before parsing, so a fifth item fails at once.
        if (item == v.size())
            return std::nullopt;
        if (!ParseInt(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                      v[item]))
            return std::nullopt;
        ++item;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Fewer than four items fail here.
    if (item != v.size())
        return std::nullopt;
    return WindowRect{v[0], v[1], v[2], v[3]};
}

// Writes the form ParseWindowSize reads back.
std::string FormatWindowSize(const WindowRect &r) {
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Width) + "," +
           std::to_string(r.Height);
}

// Read and write loops index these by the StoredSettings arrays' sizes, so each list must be at
// least that long; position i names option i.
const std::array<const char *, 2> kQuickPackOptionKeys = {"UseAllSpace", "FixFSSMetadata"};
const std::array<const char *, 7> kBackupOptionKeys = {
    "IgnoreChecksums", "IgnoreLimbo",      "MetadataOnly",    "NoGarbageCollection",
    "OldMetadataDesc", "NonTransportable", "ConvertExtTables"};
const std::array<const char *, 9> kRestoreOptionKeys = {
    "DeactivateIndexes", "NoShadow",    "NoValidityCheck", "OneRelationAtATime", "Replace",
    "CreateNewDB",       "UseAllSpace", "ValidationCheck", "FixFSSMetadata"};

namespace {

// Item counts of the window's pages, tabs and drop-down lists.
constexpr int kPageCount = 2;
constexpr int kPackTabCount = 4;
constexpr int kOriginalDatabaseCount = 3;
constexpr int kRestorePageSizeCount = 5;
constexpr int kTargetODSCount = 5; // "12.0" is the last item
constexpr int kTargetPageSizeCount = 6;

// A stored index outside 0..count-1, or no number at all, gives def: PageIndex 5 with count 2
// gives 0.
int ReadIndex(const SettingsFile &ini, const char *section, const char *key, int def, int count) {
    const int v = ini.ReadInteger(section, key, def);
    return v >= 0 && v < count ? v : def;
}

// A stored password that cannot be decoded leaves its field empty.
std::string ReadPassword(const SettingsFile &ini, const char *section, const char *key) {
    try {
        // DecryptPassword returns a text under 64 characters unchanged, so an absent key gives an
        // empty password and a password stored in the clear is used as it is.
        return DecryptPassword(ini.ReadString(section, key, std::string()));
    } catch (const std::exception &) {
        return std::string();
    }
}

std::string StoredPassword(const StoredSettings &s, const std::string &password) {
    // Stored only when login parameters are kept and the password is not empty; otherwise the key
    // is written empty.
    return s.SaveLoginParameters && !password.empty() ? EncryptPassword(password) : std::string();
}

} // namespace

StoredSettings ReadStoredSettings(const SettingsFile &ini) {
    StoredSettings s;
    // An absent or malformed size gives nullopt.
    s.Size = ParseWindowSize(ini.ReadString("Desktop", "Size", ""));
    s.PageIndex = ReadIndex(ini, "Desktop", "PageIndex", 0, kPageCount);
    s.PackPageIndex = ReadIndex(ini, "Desktop", "PackPageIndex", 0, kPackTabCount);

    s.PackServer = ini.ReadString("Pack-Login", "Server", "");
    s.PackUserName = ini.ReadString("Pack-Login", "DBUserName", "");
    s.PackPassword = ReadPassword(ini, "Pack-Login", "DBPassword");

    s.OriginaDatabase = ReadIndex(ini, "Pack-QuickPack", "OriginaDatabase", 0, kOriginalDatabaseCount);
    for (size_t i = 0; i < s.QuickPackOptions.size(); ++i)
        s.QuickPackOptions[i] = ini.ReadBool("Pack-QuickPack", kQuickPackOptionKeys[i], false);

    for (size_t i = 0; i < s.BackupOptions.size(); ++i)
        s.BackupOptions[i] = ini.ReadBool("Pack-Backup", kBackupOptionKeys[i], false);
    s.BackupSQL = ini.ReadBool("Pack-Backup", "SQLBackup", false);

    // Fallbacks for the restore options and the general texts come from StoredSettings' own member
    // defaults.
    const StoredSettings defaults;
    for (size_t i = 0; i < s.RestoreOptions.size(); ++i)
        s.RestoreOptions[i] = ini.ReadBool("Pack-Restore", kRestoreOptionKeys[i], defaults.RestoreOptions[i]);
    // Default index 3 here, and 2 for the target ODS, when the value is absent or out of range.
    s.RestorePageSizeIndex = ReadIndex(ini, "Pack-Restore", "PageSizeIndex", 3, kRestorePageSizeCount);
    s.RestoreSQL = ini.ReadBool("Pack-Restore", "SQLBackup", false);

    s.TargetODSIndex = ReadIndex(ini, "Pack-DownGrade", "TargetODSIndex", 2, kTargetODSCount);
    s.TargetPageSizeIndex = ReadIndex(ini, "Pack-DownGrade", "TargetPageSizeIndex", 0, kTargetPageSizeCount);

    s.MigrateBySQL = ini.ReadBool("Migrate", "MigrateBy", false);
    s.SourceLocalHost = ini.ReadBool("Migrate", "Source-Server", false);
    s.SourceUserName = ini.ReadString("Migrate", "Source-DBUserName", "");
    s.SourcePassword = ReadPassword(ini, "Migrate", "Source-DBPassword");
    s.TargetLocalHost = ini.ReadBool("Migrate", "Target-Server", false);
    s.TargetUserName = ini.ReadString("Migrate", "Target-DBUserName", "");
    s.TargetPassword = ReadPassword(ini, "Migrate", "Target-DBPassword");

    // The key is spelled as it stands; the writer uses the same name, and both must match.
    s.FirebirdBin = ini.ReadString("General", "LocalDirecoryFirebirdBin", "");
    s.SaveLoginParameters = ini.ReadBool("General", "SaveLoginParameters", false);
    s.FixFSSCharacterSet = ini.ReadString("General", "FixFSSCharacterSet", defaults.FixFSSCharacterSet);
    s.DefaultPassword = ini.ReadString("General", "DefaultPassword", defaults.DefaultPassword);
    return s;
}

// Each call below reloads and rewrites the whole file.
void WriteStoredSettings(SettingsFile &ini, const StoredSettings &s) {
    // An absent size is written as an empty value, which ParseWindowSize reads back as nullopt.
    ini.WriteString("Desktop", "Size", s.Size ? FormatWindowSize(*s.Size) : std::string());
    ini.WriteInteger("Desktop", "PageIndex", s.PageIndex);
    ini.WriteInteger("Desktop", "PackPageIndex", s.PackPageIndex);

    // Without SaveLoginParameters the Pack-Login keys stay but are written empty; the Migrate user
    // names are written either way, and only their passwords depend on it.
    const bool keep = s.SaveLoginParameters;
    ini.WriteString("Pack-Login", "Server", keep ? s.PackServer : std::string());
    ini.WriteString("Pack-Login", "DBUserName", keep ? s.PackUserName : std::string());
    ini.WriteString("Pack-Login", "DBPassword", StoredPassword(s, s.PackPassword));

    ini.WriteInteger("Pack-QuickPack", "OriginaDatabase", s.OriginaDatabase);
    for (size_t i = 0; i < s.QuickPackOptions.size(); ++i)
        ini.WriteBool("Pack-QuickPack", kQuickPackOptionKeys[i], s.QuickPackOptions[i]);

    for (size_t i = 0; i < s.BackupOptions.size(); ++i)
        ini.WriteBool("Pack-Backup", kBackupOptionKeys[i], s.BackupOptions[i]);
    ini.WriteBool("Pack-Backup", "SQLBackup", s.BackupSQL);

    for (size_t i = 0; i < s.RestoreOptions.size(); ++i)
        ini.WriteBool("Pack-Restore", kRestoreOptionKeys[i], s.RestoreOptions[i]);
    ini.WriteInteger("Pack-Restore", "PageSizeIndex", s.RestorePageSizeIndex);
    ini.WriteBool("Pack-Restore", "SQLBackup", s.RestoreSQL);

    ini.WriteInteger("Pack-DownGrade", "TargetODSIndex", s.TargetODSIndex);
    ini.WriteInteger("Pack-DownGrade", "TargetPageSizeIndex", s.TargetPageSizeIndex);

    ini.WriteBool("Migrate", "MigrateBy", s.MigrateBySQL);
    ini.WriteBool("Migrate", "Source-Server", s.SourceLocalHost);
    ini.WriteString("Migrate", "Source-DBUserName", s.SourceUserName);
    ini.WriteString("Migrate", "Source-DBPassword", StoredPassword(s, s.SourcePassword));
    ini.WriteBool("Migrate", "Target-Server", s.TargetLocalHost);
    ini.WriteString("Migrate", "Target-DBUserName", s.TargetUserName);
    ini.WriteString("Migrate", "Target-DBPassword", StoredPassword(s, s.TargetPassword));

    ini.WriteString("General", "LocalDirecoryFirebirdBin", s.FirebirdBin);
    ini.WriteBool("General", "SaveLoginParameters", s.SaveLoginParameters);
}

// Removes the whole Pack-Login section and the Migrate login keys, leaving the other Migrate keys;
// each erase saves only when something was removed, and UpdateFile rewrites the file only if it
// exists.
void EraseLoginParameters(SettingsFile &ini) {
    ini.EraseSection("Pack-Login");
    for (const char *key : {"Source-Server", "Source-DBUserName", "Source-DBPassword", "Target-Server",
                            "Target-DBUserName", "Target-DBPassword"})
        ini.DeleteKey("Migrate", key);
    ini.UpdateFile();
}

} // namespace torvan
