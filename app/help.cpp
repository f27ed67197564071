// Help commands. On Linux the desktop's associated program is reached through xdg-open, whose exit
// codes stand in for the shell's error codes.
#include "help.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "util.h"

// posix_spawnp takes the environment explicitly; passing the process's own gives the opener the
// same environment.
extern char **environ;

namespace torvan {

namespace {

// Two levels are needed so that the macro's value, not its name, is turned into a string.
#define TORVAN_STR2(x) #x
#define TORVAN_STR(x) TORVAN_STR2(x)

// The build passes the date as bare digits ("09" for September), which C++ would read as octal.
int DecimalOf(const char *digits) {
    // Non-digit characters are skipped. "09" gives 0, then 0*10+9 = 9; " 7" gives 7.
    int v = 0;
    for (const char *p = digits; *p; ++p)
        if (*p >= '0' && *p <= '9')
            v = v * 10 + (*p - '0');
    return v;
}

std::string Format(const char *fmt, int a, int b, int c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

std::string &Opener() {
    // Function-local static, replaceable through SetShellOpener; every later ShellOpen uses the
    // new program.
    static std::string program = "xdg-open";
    return program;
}

// Openers that outlived the short wait; reaped on later calls so they do not stay zombies.
std::vector<pid_t> &Detached() {
    static std::vector<pid_t> pids;
    return pids;
}

void ReapDetached() {
    auto &pids = Detached();
    for (auto it = pids.begin(); it != pids.end();) {
        int status = 0;
        // A non-zero result means either reaped (pid) or no longer waitable (-1); both drop the
        // entry, and 0 means the child is still running.
        if (::waitpid(*it, &status, WNOHANG) != 0)
            it = pids.erase(it);
        else
            ++it;
    }
}

std::string OpenerExitText(int code) {
    switch (code) {
    case 1:
        return "Invalid command line.";
    case 2:
        return SystemErrorMessage(ENOENT) + ".";
    case 3:
        return "No application is associated with this file or address.";
    case 4:
        return "The associated application could not open it.";
    default:
        return "The shell failed with exit code " + std::to_string(code) + ".";
    }
}

} // namespace

BuildDate ProgramBuildDate() {
#if defined(TORVAN_BUILD_YEAR) && defined(TORVAN_BUILD_MONTH) && defined(TORVAN_BUILD_DAY)
    return {DecimalOf(TORVAN_STR(TORVAN_BUILD_YEAR)), DecimalOf(TORVAN_STR(TORVAN_BUILD_MONTH)),
            DecimalOf(TORVAN_STR(TORVAN_BUILD_DAY))};
#else
    // __DATE__ is "Mmm dd yyyy".
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string d = __DATE__;
    // The month is its abbreviation's offset divided by 3, plus 1: "Mar" sits at 6, so 6/3+1 = 3.
    // Single-digit days are space-padded, and DecimalOf skips the space.
    return {DecimalOf(d.substr(7).c_str()), static_cast<int>(months.find(d.substr(0, 3)) / 3 + 1),
            DecimalOf(d.substr(4, 2).c_str())};
#endif
}

std::string AboutVersionLine(const BuildDate &date) {
    // The year is reduced modulo 100, and %d prints month and day without leading zeros.
    return Format("Version 1.%d.%d.%d\\n\\n", date.Year % 100, date.Month, date.Day);
}

std::string AboutText(const BuildDate &date) {
    return "Copyright (c) 2009-" + std::to_string(date.Year) + " Veltrasol, v.o.s.\\n" +
           AboutVersionLine(date) +
           "Lipov\xC3\xA1 1234/12\\n"
           "602 00 Brno\\n"
           "Czech Republic\\n\\n" +
           std::string(kWebVeltrasol) + "\\n";
}

void SetShellOpener(const std::string &program) {
    Opener() = program;
}
const std::string &ShellOpener() {
    return Opener();
}

ShellOpenResult ShellOpen(const std::string &command, const std::string &parameters) {
    ReapDetached();
    // The argument strings must not change after this point, since argv holds pointers into them.
    std::vector<std::string> args = {Opener(), command};
    if (!parameters.empty())
        args.push_back(parameters);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH for the opener and returns its error code directly rather than
    // through errno.
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return {false, "Cannot start " + Opener() + ": " + SystemErrorMessage(rc) + "."};

    // Desktop openers hand the document on and exit at once; a bare fallback opener may keep running
    // as the application itself, which must not hold the window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls every 10 ms for up to 3 seconds. An exit code of 0 is success; codes 1 to 4 get their
    // texts, and any other nonzero code the generic one.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status) == 0 ? ShellOpenResult{}
                                                : ShellOpenResult{false, OpenerExitText(WEXITSTATUS(status))};
            return {false, "The shell was ended by signal " + std::to_string(WTERMSIG(status)) + "."};
        }
        // EINTR only retries the poll; any other wait failure is reported as success.
        if (done < 0 && errno != EINTR)
            return {};
        if (std::chrono::steady_clock::now() >= deadline) {
            // The still-running opener is kept for ReapDetached, and the call counts as success.
            Detached().push_back(pid);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ShellFailureMessage(const std::string &command, const std::string &errorText) {
    return "Chyba p\xC5\x99i vykon\xC3\xA1n\xC3\xAD:\\n" + command + "\\n" + errorText;
}

void SaveLinesToFile(const std::vector<std::string> &lines, const std::string &fileName) {
    // Binary mode writes each '\n' as is, and trunc replaces any earlier log file.
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out) {
        // errno is saved before anything else can change it.
        const int err = errno;
        throw std::runtime_error("Cannot create file \"" + fileName + "\". " + SystemErrorMessage(err));
    }
    for (const auto &line : lines)
        out << line << '\n';
    out.flush();
    // Flushing first lets a failed write show in the stream state before the check.
    if (!out)
        throw std::runtime_error("Cannot write file \"" + fileName + "\".");
}

} // namespace torvan
