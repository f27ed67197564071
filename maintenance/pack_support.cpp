// Pieces shared by QuickPack, Backup and Restore.
#include "maintenance/pack_support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "app/errors.h"
#include "app/util.h"

namespace torvan {

namespace fs = std::filesystem;

// The order gives the bit order of BackupOptionWord: IgnoreChecksums is bit 0 and ConvertExtTables
// is bit 6.
const std::vector<std::string> &BackupOptionNames() {
    static const std::vector<std::string> names = {
        "IgnoreChecksums", "IgnoreLimbo",      "MetadataOnly",    "NoGarbageCollection",
        "OldMetadataDesc", "NonTransportable", "ConvertExtTables"};
    return names;
}

// The index order sets RestoreOptionWord's bits; FixFSSMetadata, the ninth name, gets no bit.
const std::vector<std::string> &RestoreOptionNames() {
    static const std::vector<std::string> names = {"DeactivateIndexes",  "NoShadow",        "NoValidityCheck",
                                                   "OneRelationAtATime", "Replace",         "CreateNewDB",
                                                   "UseAllSpace",        "ValidationCheck", "FixFSSMetadata"};
    return names;
}

namespace {
// A name outside the list throws OperationError, which lets Backup refuse bad options before
// anything runs.
int IndexOf(const std::vector<std::string> &names, const std::string &name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        throw OperationError("Unknown option \"" + name + "\"");
    return static_cast<int>(it - names.begin());
}
} // namespace

// Example: {"IgnoreLimbo", "MetadataOnly"} sets bits 1 and 2, giving 6; a duplicate sets the same
// bit again.
uint32_t BackupOptionWord(const std::vector<std::string> &ticked) {
    uint32_t word = 0;
    for (const auto &name : ticked)
        word |= 1u << IndexOf(BackupOptionNames(), name);
    return word;
}

uint32_t RestoreOptionWord(const std::vector<std::string> &ticked) {
    uint32_t word = 0;
    for (const auto &name : ticked) {
        const int i = IndexOf(RestoreOptionNames(), name);
        // Restore bits start at bit 8: DeactivateIndexes gives 256, Replace (index 4) gives 4096
        // and ValidationCheck (index 7) gives 32768.
        if (i < 8)
            word |= 256u << i; // the last item is not a service option
    }
    return word;
}

bool HasOption(const std::vector<std::string> &ticked, const std::string &name) {
    return std::find(ticked.begin(), ticked.end(), name) != ticked.end();
}

// Returns the listed size named in the line, else current unchanged, so a caller can fold it over
// every output line. Example: "... has a page size of 4096 bytes" gives 4096.
int DetectPageSize(int current, const std::string &line) {
    static const std::array<int, 5> sizes = {1024, 2048, 4096, 8192, 16384};
    for (const int size : sizes)
        if (ContainsText(line, "has a page size of " + std::to_string(size) + " bytes"))
            return size;
    return current;
}

// Tries path.bak, then path.bak1, path.bak2 and so on. symlink_status counts a dangling link as
// taken, so it is never picked.
std::string NextBakName(const std::string &path) {
    for (int n = 0;; ++n) {
        const std::string candidate = path + ".bak" + (n == 0 ? std::string() : std::to_string(n));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
}

ToolCommand QuickPackGbakCommand(const std::string &gbak, const std::string &backupFile,
                                 const std::string &target, const std::string &fixFssCharacterSet,
                                 const std::string &user, const std::string &password, bool useAllSpace,
                                 int pageSize) {
    ToolCommand cmd;
    cmd.Program = gbak;
    // "-r o" restores over an existing target, and the character set follows -FIX_FSS_METADATA as
    // its value.
    cmd.Args = {"-r", "o", backupFile, target, "-FIX_FSS_METADATA", fixFssCharacterSet, "-user", user};
    if (useAllSpace)
        cmd.Args.push_back("-use_");
    // Page size and -v come last; -v makes gbak report each step, which gives the caller progress
    // lines.
    cmd.Args.insert(cmd.Args.end(), {"-p", std::to_string(pageSize), "-v"});
    cmd.Password = password;
    return cmd;
}

ToolCommand RestoreGbakCommand(const std::string &gbak, const std::vector<std::string> &options,
                               const std::string &backupFile, const std::string &database,
                               const std::string &fixFssCharacterSet, const std::string &user,
                               const std::string &password, const std::string &pageSize) {
    ToolCommand cmd;
    cmd.Program = gbak;
    // Replace maps to "-r o"; otherwise -c creates the database, and gbak refuses to create over
    // an existing file.
    if (HasOption(options, "Replace"))
        cmd.Args = {"-r", "o"};
    else
        cmd.Args = {"-c"};
    cmd.Args.insert(cmd.Args.end(),
                    {backupFile, database, "-FIX_FSS_METADATA", fixFssCharacterSet, "-user", user});
    // Only these five options have a gbak switch here. Replace is handled above, and
    // FixFSSMetadata goes through -FIX_FSS_METADATA; CreateNewDB and ValidationCheck add nothing.
    static const std::array<std::pair<const char *, const char *>, 5> switches = {
        {{"DeactivateIndexes", "-i"},
         {"NoShadow", "-k"},
         {"NoValidityCheck", "-n"},
         {"OneRelationAtATime", "-o"},
         {"UseAllSpace", "-use_"}}};
    for (const auto &[option, sw] : switches)
        if (HasOption(options, option))
            cmd.Args.push_back(sw);
    cmd.Args.insert(cmd.Args.end(), {"-p", pageSize, "-v"});
    cmd.Password = password;
    return cmd;
}

int PageSizeValue(const std::string &text) {
    const std::string t = Trim(text);
    // At most nine digits after Trim, so stoi cannot overflow. A sign, an inner blank or empty
    // text throws, and the message quotes the text as given.
    bool digits = !t.empty() && t.size() < 10;
    for (const char c : t)
        digits = digits && c >= '0' && c <= '9';
    if (!digits)
        throw OperationError("'" + text + "' is not a valid integer value");
    return std::stoi(t);
}

void ReadServiceOutput(OperationFrame &frame, fb::ServiceBase &service,
                       const std::function<void(const std::string &)> &onLine) {
    // Each line goes to onLine first and then to the frame's progress; an empty onLine is skipped.
    while (!service.Eof()) {
        const std::string line = service.GetNextLine();
        if (onLine)
            onLine(line);
        frame.Progress(line);
    }
}

fb::Database ConnectDatabase(const LoginRow &login, const std::string &path,
                             const std::string &defaultPassword) {
    fb::Database db;
    // Example: server "srv" and path "/data/a.fdb" give "srv:/data/a.fdb"; an empty server leaves
    // the path alone.
    db.DatabaseName = GetServer(login.Server) + path;
    db.Params = {GetUserName(login.UserName, true), GetPassword(login.Password, true, defaultPassword)};
    return db;
}

// Names of the user indices that are active, in the form CheckRestoredDatabase takes as
// mustBeActive.
std::set<std::string> ActiveIndexNames(fb::Database &db) {
    std::set<std::string> names;
    fb::Query q(db, db.DefaultTransaction());
    q.SetSQL("select trim(rdb$index_name) from rdb$indices "
             "where coalesce(rdb$system_flag, 0) = 0 and coalesce(rdb$index_inactive, 0) = 0");
    for (q.Open(); !q.Eof(); q.Next())
        names.insert(q.FieldAsString(0));
    q.Close();
    return names;
}

// Returns "" when the database attaches, is online, and has every name of mustBeActive present and
// active. Otherwise it returns the text of the failing stage, or all index problems joined.
std::string CheckRestoredDatabase(const LoginRow &login, const std::string &path,
                                  const std::string &defaultPassword,
                                  const std::set<std::string> &mustBeActive) {
    fb::Database db = ConnectDatabase(login, path, defaultPassword);
    try {
        db.Open();
    } catch (const std::exception &e) {
        return std::string("The restored database cannot be attached: ") + e.what();
    }
    std::string problem;
    try {
        fb::Query q(db, db.DefaultTransaction());
        q.SetSQL("select mon$shutdown_mode from mon$database");
        q.Open();
        // A nonzero shutdown mode means the database is not online, and the index checks are then
        // skipped.
        if (!q.Eof() && q.FieldAsInt64(0) != 0)
            problem = "The restored database is not online.";
        q.Close();
        if (problem.empty()) {
            std::map<std::string, bool> indices; // name -> active
            q.SetSQL("select trim(rdb$index_name), coalesce(rdb$index_inactive, 0) from rdb$indices "
                     "where coalesce(rdb$system_flag, 0) = 0");
            for (q.Open(); !q.Eof(); q.Next())
                indices[q.FieldAsString(0)] = q.FieldAsInt64(1) == 0;
            q.Close();
            for (const auto &name : mustBeActive) {
                const auto it = indices.find(name);
                if (it == indices.end())
                    problem += "Index " + name + " is missing in the restored database. ";
                else if (!it->second)
                    problem += "Index " + name + " could not be activated. ";
            }
            // Trim removes the space left after the last index message.
            problem = Trim(problem);
        }
    } catch (const std::exception &e) {
        problem = std::string("The restored database cannot be read: ") + e.what();
    }
    db.Close();
    return problem;
}

namespace {

// A bare file name has no parent, so "." stands for the current directory, which stat can still
// test.
std::string ParentDir(const std::string &path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Flushes a file, or with directory set a directory's entries, to disk. A path that cannot be
// opened is left unsynced without an error.
void SyncPath(const std::string &path, bool directory) {
#ifndef _WIN32
    const int fd = ::open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)path;
    (void)directory;
#endif
}

// Any stat failure counts as a different file system, so StageBeside copies in that case.
bool SameFileSystem(const std::string &file, const std::string &directory) {
    struct stat a {};
    struct stat b {};
    if (::stat(file.c_str(), &a) != 0 || ::stat(directory.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev;
}

[[noreturn]] void FileError(const std::string &what, const std::string &a, const std::string &b,
                            const std::error_code &ec) {
    throw OperationError(what + " \"" + a + "\"" + (b.empty() ? "" : " to \"" + b + "\"") + ": " +
                         ec.message());
}

} // namespace

// rename works only within one file system. When the devices differ, from is copied next to "to"
// under a free name (to.new, to.new1, ...); on the same device from is returned unchanged.
std::string StageBeside(const std::string &from, const std::string &to) {
    const std::string dir = ParentDir(to);
    if (SameFileSystem(from, dir))
        return from;
    std::string staged = to + ".new";
    std::error_code ec;
    for (int n = 1; fs::exists(fs::symlink_status(staged, ec)); ++n)
        staged = to + ".new" + std::to_string(n);
    // A failed copy removes the partial file before the error is thrown.
    if (!fs::copy_file(from, staged, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(staged, ec);
        FileError("Cannot copy", from, staged, ec);
    }
    SyncPath(staged, false);
    return staged;
}

// The rename replaces "to" in one step, and the directory is then synced so that the new entry
// lasts. The source is removed only when a staged copy was used, because a same-device rename has
// already moved it.
void ReplaceFileAtomically(const std::string &from, const std::string &to) {
    const std::string staged = StageBeside(from, to);
    std::error_code ec;
    fs::rename(staged, to, ec);
    if (ec) {
        std::error_code ignored;
        if (staged != from)
            fs::remove(staged, ignored);
        FileError("Cannot move", from, to, ec);
    }
    SyncPath(ParentDir(to), true);
    if (staged != from)
        fs::remove(from, ec);
}

} // namespace torvan
