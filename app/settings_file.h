// The settings file beside the program: a profile file written through on every change, and the
// program's stored options read from it and written to it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace torvan {

// Full path of the running program.
std::string ExecutablePath();
// The settings file of a program: its path with the extension replaced by "ini".
std::string SettingsFilePathFor(const std::string &executablePath);

class SettingsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A profile file: "[Section]" lines and "Key=Value" lines, UTF-8. Every write goes to the disk at
// once (merged with what the file holds then, so hand edits made meanwhile survive). The file
// holds saved passwords, so it is created readable and writable by its owner only; the mode of an
// existing file is left as it is.
class SettingsFile {
public:
    explicit SettingsFile(std::string fileName);
    ~SettingsFile();
    SettingsFile(const SettingsFile &) = delete;
    SettingsFile &operator=(const SettingsFile &) = delete;

    const std::string &FileName() const { return fileName_; }

    std::string ReadString(const std::string &section, const std::string &key, const std::string &def) const;
    // The default also when the value is not a decimal integer.
    int ReadInteger(const std::string &section, const std::string &key, int def) const;
    // True for any non-zero integer.
    bool ReadBool(const std::string &section, const std::string &key, bool def) const;
    bool ValueExists(const std::string &section, const std::string &key) const;
    bool SectionExists(const std::string &section) const;

    // Throw SettingsWriteError when the file cannot be written.
    void WriteString(const std::string &section, const std::string &key, const std::string &value);
    void WriteInteger(const std::string &section, const std::string &key, int value);
    void WriteBool(const std::string &section, const std::string &key, bool value);
    void EraseSection(const std::string &section);
    void DeleteKey(const std::string &section, const std::string &key);
    void UpdateFile();

private:
    struct Impl;
    void Reload();
    void Save();
    std::string fileName_;
    std::unique_ptr<Impl> impl_;
};

// Window position and size as stored in "Desktop"/"Size".
struct WindowRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const WindowRect &) const = default;
};
// Exactly four comma-separated integers (left, top, width, height); anything else gives nothing.
std::optional<WindowRect> ParseWindowSize(const std::string &text);
std::string FormatWindowSize(const WindowRect &rect);

// Option names as the file stores them, in the order of the window's option lists.
extern const std::array<const char *, 2> kQuickPackOptionKeys;
extern const std::array<const char *, 7> kBackupOptionKeys;
extern const std::array<const char *, 9> kRestoreOptionKeys;

// Every stored option of the window, with the defaults of an empty file. Passwords are in the clear
// here; they are encoded only inside the file.
struct StoredSettings {
    std::optional<WindowRect> Size; // none: the default placement
    int PageIndex = 0;              // 0 Pack, 1 Migrate
    int PackPageIndex = 0;          // 0 QuickPack .. 3 DownGrade Pre-ODS
    std::string PackServer;
    std::string PackUserName;
    std::string PackPassword;
    int OriginaDatabase = 0;
    std::array<bool, 2> QuickPackOptions{};
    std::array<bool, 7> BackupOptions{};
    bool BackupSQL = false;
    std::array<bool, 9> RestoreOptions{false, false, false, false, true, true, false, false, false};
    int RestorePageSizeIndex = 3; // "8192"
    bool RestoreSQL = false;
    int TargetODSIndex = 2;      // "11.1"
    int TargetPageSizeIndex = 0; // "<same as source>"
    bool MigrateBySQL = false;
    bool SourceLocalHost = false;
    std::string SourceUserName;
    std::string SourcePassword;
    bool TargetLocalHost = false;
    std::string TargetUserName;
    std::string TargetPassword;
    std::string FirebirdBin;
    bool SaveLoginParameters = false;
    // Read only: the user sets these in the file.
    std::string FixFSSCharacterSet = "WIN1250";
    std::string DefaultPassword = "plumbfern";

    bool operator==(const StoredSettings &) const = default;
};

// Reads every key. Indices outside their lists and passwords that cannot be decoded give the defaults.
StoredSettings ReadStoredSettings(const SettingsFile &ini);
// Writes every key except the read-only ones, in the file's order. The Pack login and the Migrate
// passwords are written empty unless SaveLoginParameters is set.
void WriteStoredSettings(SettingsFile &ini, const StoredSettings &s);
// Switching "Save login parameters" off: the stored logins go at once.
void EraseLoginParameters(SettingsFile &ini);

} // namespace torvan
