#include "launch_tool.h"
#include "split_command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The command line arrives as one Windows-style string. It is split here by
// the C runtime's rules and executed directly, never handed to /bin/sh: file
// texts come from the user, and characters such as ; & | $( ) ` * ~ must reach
// the tool as they are, exactly as they do on Windows, where no shell is
// involved either. The tool expands its own wildcards.
//
// POSIX has no window-state hint; the tool simply inherits the standard
// streams.

namespace veldran {

namespace {

LaunchResult failure(std::string message)
{
    return LaunchResult{false, std::move(message)};
}

std::string ownFolder()
{
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    buffer.resize(static_cast<std::size_t>(length));
    const auto slash = buffer.rfind('/');
    return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

std::string searchPath()
{
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    // What execvp falls back to when PATH is unset.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    std::string fallback(size, '\0');
    if (size > 0) {
        ::confstr(_CS_PATH, fallback.data(), size);
        fallback.resize(size - 1);
    }
    return fallback;
}

enum class Candidate { Missing, NotExecutable, Usable };

Candidate inspect(const std::string& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return Candidate::Missing;
    }
    if (!S_ISREG(info.st_mode) || ::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) {
        return Candidate::NotExecutable;
    }
    return Candidate::Usable;
}

// Finds the program as Windows does for a name without a directory: first
// beside the running executable, then along PATH. Unlike POSIX shells, an
// empty PATH entry does not stand for the current directory: a converter
// dropped into the folder of the user's banks must not be run by accident;
// the current directory is searched only where PATH names it (".").
LaunchResult resolve(const std::string& program, std::string& file)
{
    if (program.find('/') != std::string::npos) {
        file = program;
        switch (inspect(file)) {
        case Candidate::Missing:
            return failure("program not found: " + program);
        case Candidate::NotExecutable:
            return failure("not an executable file: " + program);
        case Candidate::Usable:
            return LaunchResult{true, {}};
        }
    }

    std::vector<std::string> folders;
    if (std::string own = ownFolder(); !own.empty()) {
        folders.push_back(std::move(own));
    }
    const std::string path = searchPath();
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            folders.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }

    std::string unusable;
    for (const auto& folder : folders) {
        std::string candidate = folder + '/' + program;
        switch (inspect(candidate)) {
        case Candidate::Usable:
            file = std::move(candidate);
            return LaunchResult{true, {}};
        case Candidate::NotExecutable:
            if (unusable.empty()) {
                unusable = std::move(candidate);
            }
            break;
        case Candidate::Missing:
            break;
        }
    }
    // Like execvp, a match that cannot be run does not hide a later one that
    // can; it is named only when nothing usable was found.
    if (!unusable.empty()) {
        return failure("not an executable file: " + unusable);
    }
    return failure("program not found: " + program);
}

// What the children report through the status pipe when they cannot go on.
enum class Step : int { NewSession, SecondFork, Exec };

struct ChildFailure {
    Step step;
    int error;
};

// From here to exec the child of a possibly multi-threaded process may only
// make async-signal-safe calls: no allocation, no locks, no stdio.
void writeFailure(int fd, Step step)
{
    const ChildFailure report{step, errno};
    // A pipe write this small is atomic; nothing useful can be done if it fails.
    [[maybe_unused]] const ssize_t written = ::write(fd, &report, sizeof report);
}

void markDescriptorsCloseOnExec(int maxFd)
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
#endif
    // Kernels before 5.11: mark them one by one. Marking rather than closing
    // keeps the status pipe open until exec closes it.
    for (int fd = 3; fd < maxFd; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

pid_t forkSafely()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Unlike fork, _Fork runs no atfork handlers and is async-signal-safe.
    return ::_Fork();
#else
    return ::fork();
#endif
}

[[noreturn]] void runTool(const char* file, char* const* argv, int statusFd, int maxFd)
{
    // The tool starts with default signal handling, like a process started
    // from a desktop: dispositions the shell chose (an ignored SIGPIPE, say)
    // and its signal mask are not passed on.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);
    }
    markDescriptorsCloseOnExec(maxFd);
    sigset_t none;
    ::sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(file, argv, environ);
    writeFailure(statusFd, Step::Exec);
    ::_exit(127);
}

// The tool is started as a grandchild: the intermediate child opens a new
// session, forks the tool and exits at once, and is reaped here straight away.
// The tool is then adopted by init, which reaps it when it ends, so it never
// lingers as a zombie of the shell and the shell holds nothing of it - without
// touching the process-wide SIGCHLD disposition. Being a member, not the
// leader, of its session, the tool can never acquire a controlling terminal.
LaunchResult startDetached(const std::string& file, std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

    // The write end stays open in the tool until exec succeeds and closes it,
    // so end-of-file without a message means the tool is running.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        return failure(std::string("cannot create a pipe: ") + std::strerror(errno));
    }

    // Signals stay blocked in the children until the tool's handling is reset,
    // so no handler of the shell runs in a forked copy of it.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);

    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        ::close(status[0]);
        if (::setsid() < 0) {
            writeFailure(status[1], Step::NewSession);
            ::_exit(1);
        }
        const pid_t tool = forkSafely();
        if (tool == 0) {
            runTool(file.c_str(), argv.data(), status[1], maxFd);
        }
        if (tool < 0) {
            writeFailure(status[1], Step::SecondFork);
        }
        ::_exit(0);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(status[1]);

    if (intermediate < 0) {
        ::close(status[0]);
        return failure(std::string("cannot fork: ") + std::strerror(forkError));
    }

    // ECHILD is possible only if the host set SIGCHLD to SIG_IGN; then the
    // kernel has reaped the intermediate already.
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }

    ChildFailure report{};
    std::size_t received = 0;
    while (received < sizeof report) {
        const ssize_t n = ::read(status[0], reinterpret_cast<char*>(&report) + received,
                                 sizeof report - received);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    ::close(status[0]);

    if (received == 0) {
        return LaunchResult{true, {}};
    }
    if (received < sizeof report) {
        return failure("the starting process ended without a report");
    }
    std::string message;
    switch (report.step) {
    case Step::NewSession:
        message = "cannot open a new session: ";
        break;
    case Step::SecondFork:
        message = "cannot fork: ";
        break;
    case Step::Exec:
        message = "cannot execute " + file + ": ";
        break;
    }
    return failure(message + std::strerror(report.error));
}

} // namespace

LaunchResult LaunchTool(std::string_view commandLine)
{
    if (commandLine.find('\0') != std::string_view::npos) {
        return failure("the command line contains a NUL character");
    }
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args.front().empty()) {
        return failure("empty command line");
    }
    std::string file;
    if (LaunchResult found = resolve(args.front(), file); !found) {
        return found;
    }
    return startDetached(file, args);
}

} // namespace veldran
