// Finding and running the Firebird command-line tools (isql, gbak).
#include "tools.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/errors.h"

// The process environment, which ChildEnvironment copies for each tool.
extern char **environ;

namespace torvan {

namespace {

// Control characters and the characters " < > | count as invalid, and ToolPath throws on any of
// them.
bool HasInvalidPathChar(const std::string &dir) {
    for (unsigned char c : dir)
        if (c < 32 || c == '"' || c == '<' || c == '>' || c == '|')
            return true;
    return false;
}

// The bin directory "." stands for the program's own directory, host.Path.
std::string BinDir(const OperationHost &host) {
    return host.FirebirdBin == "." ? host.Path : host.FirebirdBin;
}

// Walks the colon-separated PATH entries looking for an executable with this name. Empty entries
// are skipped. After a trailing colon the loop runs once more on an empty entry, and then start
// passes the size.
bool OnSearchPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (!path)
        return false;
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The child's environment: ours, with ISC_PASSWORD set to the tool's password (or removed, so
// that a password of our own environment never reaches a tool that was given none).
class ChildEnvironment {
public:
    // Copies every entry except ISC_PASSWORD, then appends the command's password. Pointers are
    // taken only after entries_ stops growing, because a reallocation would move the strings under
    // them.
    explicit ChildEnvironment(const std::string &password) {
        for (char **e = environ; e && *e; ++e)
            if (std::strncmp(*e, "ISC_PASSWORD=", 13) != 0)
                entries_.emplace_back(*e);
        if (!password.empty())
            entries_.push_back("ISC_PASSWORD=" + password);
        for (auto &s : entries_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    // The null-terminated array that posix_spawn expects; it stays valid while this object lives.
    char **get() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char *> pointers_;
};

class Argv {
public:
    // argv[0] is the program text itself, followed by the arguments; the trailing null ends the
    // array.
    explicit Argv(const ToolCommand &cmd) {
        strings_.push_back(cmd.Program);
        strings_.insert(strings_.end(), cmd.Args.begin(), cmd.Args.end());
        for (auto &s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char **get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char *> pointers_;
};

// Owns the file actions of one spawn; copying is deleted so that destroy runs exactly once.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&fa_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
    posix_spawn_file_actions_t *get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

// Owns one descriptor, where -1 means none; Close can be called repeatedly because it resets to
// -1.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Returns 0 with the child's id, or the errno of a start that failed.
int Spawn(const ToolCommand &cmd, posix_spawn_file_actions_t *fa, pid_t &pid) {
    Argv argv(cmd);
    // ISC_PASSWORD comes only from this command, so an empty Password leaves the child without
    // one.
    ChildEnvironment env(cmd.Password);
    // A bare name is looked up on PATH, as a shell would.
    return cmd.Program.find('/') == std::string::npos
               ? posix_spawnp(&pid, cmd.Program.c_str(), fa, nullptr, argv.get(), env.get())
               : posix_spawn(&pid, cmd.Program.c_str(), fa, nullptr, argv.get(), env.get());
}

// Retries waitpid when a signal interrupts it. A death by signal is reported as 128 + signal, so
// SIGKILL (9) gives 137; any other wait failure gives -1.
int WaitExitCode(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// Example: binDir "." with programPath "/opt/torvan" gives "/opt/torvan/gbak", and binDir
// "/usr/bin/" gives "/usr/bin/gbak" without a doubled slash. An empty directory returns the bare
// name, which Spawn then looks up on PATH.
std::string ToolPath(const std::string &binDir, const std::string &programPath, const std::string &fileName) {
    const std::string dir = binDir == "." ? programPath : binDir;
    if (dir.empty())
        return fileName;
    if (HasInvalidPathChar(dir))
        throw OperationError("Invalid characters in path");
    const char last = dir.back();
    if (last == '/' || last == '\\' || last == ':')
        return dir + fileName;
    return dir + "/" + fileName;
}

std::string GetISqlExe(const OperationHost &host) {
    // Debian names Firebird's isql "isql-fb"; a plain "isql" beside it may be unixODBC's.
    const std::string dir = BinDir(host);
    // When the directory is empty, fb is the bare name, so exists tests the current directory and
    // PATH is searched as well.
    const std::string fb = ToolPath(host.FirebirdBin, host.Path, "isql-fb");
    std::error_code ec;
    if (std::filesystem::exists(fb, ec) || (dir.empty() && OnSearchPath("isql-fb")))
        return fb;
    return ToolPath(host.FirebirdBin, host.Path, "isql");
}

std::string GetGBakExe(const OperationHost &host) {
    return ToolPath(host.FirebirdBin, host.Path, "gbak");
}

// "." is always accepted; any other value must name an existing directory, or else the message is
// shown and SilentAbort is thrown.
void TestLocalDirecoryFirebirdBin(OperationHost &host) {
    if (host.FirebirdBin == ".")
        return;
    std::error_code ec;
    if (!host.FirebirdBin.empty() && std::filesystem::is_directory(host.FirebirdBin, ec))
        return;
    host.MsgInf("LocalDirecoryFirebirdBin is not set correctly.", true);
    throw SilentAbort();
}

std::string ToolCommand::Display() const {
    // Empty arguments and arguments with blanks or quotes are wrapped in double quotes. Password
    // is never part of the text.
    auto quote = [](const std::string &s) {
        return (s.empty() || s.find_first_of(" \t\"'") != std::string::npos) ? "\"" + s + "\"" : s;
    };
    std::string text = quote(Program);
    for (const auto &a : Args)
        text += " " + quote(a);
    return text;
}

int RunHiddenAndWait(const ToolCommand &cmd) {
    // No window and no console: the tool reads nothing and its console output goes nowhere;
    // callers look at the files it writes.
    FileActions fa;
    // Stdin reads /dev/null, so a tool that prompts sees end of input instead of waiting for a
    // reply.
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
    // Stderr becomes a copy of the new stdout. The open of descriptor 1 above must come first so
    // that there is something to duplicate.
    posix_spawn_file_actions_adddup2(fa.get(), 1, 2);
    pid_t pid = 0;
    // A start that fails ends the operation silently, and the errno from Spawn is not reported.
    if (Spawn(cmd, fa.get(), pid) != 0)
        throw SilentAbort();
    return WaitExitCode(pid);
}

uint32_t RunCaptured(const ToolCommand &cmd, const std::function<void(const std::string &)> &onLine,
                     bool *startFailed) {
    if (startFailed)
        *startFailed = false;
    int fds[2];
    // With O_CLOEXEC the pipe reaches the child only through the dup2 copies on 1 and 2, which do
    // not carry the flag. Otherwise the child would hold the write end open and the read loop
    // would never see end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (startFailed)
            *startFailed = true;
        return static_cast<uint32_t>(errno);
    }
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    FileActions fa;
    posix_spawn_file_actions_adddup2(fa.get(), writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(fa.get(), writeEnd.get(), 2);
    pid_t pid = 0;
    const int err = Spawn(cmd, fa.get(), pid);
    writeEnd.Close(); // the pipe ends when the child (and its children) close their copies
    if (err != 0) {
        if (startFailed)
            *startFailed = true;
        return static_cast<uint32_t>(err);
    }
    OutputLineSplitter splitter(onLine);
    char buf[255];
    for (;;) {
        // Reads at most 255 bytes at a time. A line may span several reads, so the splitter keeps
        // the unfinished tail.
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n > 0) {
            splitter.Feed(std::string(buf, static_cast<size_t>(n)));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    splitter.Finish();
    // The child is reaped only after its output is drained, so it cannot block on a full pipe. A
    // wait failure returns as -1 cast to uint32_t, 4294967295.
    return static_cast<uint32_t>(WaitExitCode(pid));
}

void OutputLineSplitter::Feed(const std::string &piece) {
    pending_ += piece;
    Cut(false);
}

void OutputLineSplitter::Finish() {
    Cut(true);
}

// Cuts every complete line out of pending_ and keeps the rest. Example: "ab\r\ncd\ref\n" yields
// "ab" and "ef", while "cd" is dropped as an overwritten line.
void OutputLineSplitter::Cut(bool final) {
    size_t start = 0;
    for (;;) {
        const size_t end = pending_.find_first_of("\r\n", start);
        if (end == std::string::npos)
            break;
        if (pending_[end] == '\r') {
            if (end + 1 >= pending_.size())
                break; // a CR at the end waits for what follows
            if (pending_[end + 1] != '\n') {
                // A lone CR: a progress display overwriting itself; the line is dropped.
                start = end + 1;
                continue;
            }
            onLine_(pending_.substr(start, end - start));
            start = end + 2;
        } else {
            onLine_(pending_.substr(start, end - start));
            start = end + 1;
        }
    }
    // Only the unfinished tail stays, including a trailing CR whose meaning is decided once the
    // next byte arrives.
    pending_.erase(0, start);
    if (final) {
        // At the end, a tail without a newline still counts as a line, but a tail ending in CR is
        // dropped like a progress display.
        if (!pending_.empty() && pending_.back() != '\r')
            onLine_(pending_);
        pending_.clear();
    }
}

// Each line is stored with "\n" appended, so Output ends with a newline whenever any line was
// handed over.
IsqlRun RunIsqlCaptured(const OperationHost &host, const std::string &password,
                        std::vector<std::string> args) {
    ToolCommand cmd;
    cmd.Program = GetISqlExe(host);
    cmd.Args = std::move(args);
    cmd.Password = password;
    IsqlRun run;
    bool startFailed = false;
    run.ExitCode = RunCaptured(
        cmd, [&](const std::string &line) { run.Output += line + "\n"; }, &startFailed);
    // On a failed start ExitCode holds the errno, which becomes the text of the message.
    if (startFailed)
        throw OperationError("Cannot run " + cmd.Program + ": " +
                             SystemErrorMessage(static_cast<int>(run.ExitCode)));
    return run;
}

} // namespace torvan
