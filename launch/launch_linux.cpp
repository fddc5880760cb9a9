#include "launch_tool.h"
#include "split_command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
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
// Linux has no window-state hint; the tool simply inherits the standard
// streams. Three calls here are Linux's own: /proc/self/exe for the folder of
// the running program, close_range for the descriptors and clone for the
// start that shares the shell's memory.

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

void markDescriptorsCloseOnExec(int maxFd)
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
#endif
    // Kernels before 5.11: mark them one by one.
    for (int fd = 3; fd < maxFd; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

// Shared between the shell and the processes that start the tool, which run
// in the shell's memory while the shell is suspended.
struct Start {
    const char* file;
    char* const* argv;
    int maxFd;
    enum class Step { None, NewSession, NewProcess, Exec } failedStep = Step::None;
    int error = 0;
};

// The two functions below run on a stack of their own, in memory shared with
// the shell; AddressSanitizer's bookkeeping for such a stack would report
// errors that are not there, so they are left uninstrumented.
#define VELDRAN_OWN_STACK __attribute__((no_sanitize("address")))

// The tool, up to its exec: it resets what it must not inherit from the shell.
[[noreturn]] VELDRAN_OWN_STACK void execTool(Start* start)
{
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start->file, start->argv, environ);
    start->failedStep = Start::Step::Exec;
    start->error = errno;
    ::_exit(127);
}

// The intermediate process: it opens a new session, starts the tool in it and
// exits at once. Both processes share the shell's memory instead of copying
// its page tables, which for a shell of some size costs milliseconds per
// fork; each has its own descriptor table and signal handlers, so what they
// change there leaves the shell's untouched. Until exec only async-signal-safe
// calls are made.
VELDRAN_OWN_STACK int intermediate(void* argument)
{
    auto* start = static_cast<Start*>(argument);
    if (::setsid() < 0) {
        start->failedStep = Start::Step::NewSession;
        start->error = errno;
        ::_exit(1);
    }
    markDescriptorsCloseOnExec(start->maxFd);
    // vfork returns once the tool has executed (or failed to, which it
    // records in `start`).
    const pid_t tool = ::vfork();
    if (tool == 0) {
        execTool(start);
    }
    if (tool < 0) {
        start->failedStep = Start::Step::NewProcess;
        start->error = errno;
    }
    ::_exit(0);
}

// The tool is started as a grandchild: the intermediate process exits as soon
// as the tool has been executed, and is reaped here straight away. The tool is
// then adopted by init, which reaps it when it ends, so it never lingers as a
// zombie of the shell and the shell holds nothing of it - without touching the
// process-wide SIGCHLD disposition. Being a member, not the leader, of its
// session, the tool can never acquire a controlling terminal. It starts with
// default signal handling and an empty signal mask, like a process started
// from a desktop: an ignored SIGPIPE or a blocked signal of the shell is not
// passed on.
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

    sigset_t all;
    ::sigfillset(&all);

    constexpr std::size_t kStackSize = 256 * 1024;
    void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return failure(std::string("cannot allocate a stack: ") + std::strerror(errno));
    }

    Start start{file.c_str(), argv.data(), maxFd};
    // No handler of the shell may run in the intermediate process, which
    // shares its memory: signals stay blocked there until the tool's handling
    // is reset.
    sigset_t previous;
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // CLONE_VFORK: this returns once the intermediate process has exited.
    const pid_t child = ::clone(intermediate, static_cast<char*>(stack) + kStackSize,
                                CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (child > 0) {
        // ECHILD is possible only if the host set SIGCHLD to SIG_IGN; then the
        // kernel has reaped the intermediate process already.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::munmap(stack, kStackSize);

    if (child < 0) {
        return failure(std::string("cannot create a process: ") + std::strerror(cloneError));
    }
    switch (start.failedStep) {
    case Start::Step::None:
        return LaunchResult{true, {}};
    case Start::Step::NewSession:
        return failure(std::string("cannot open a new session: ") + std::strerror(start.error));
    case Start::Step::NewProcess:
        return failure(std::string("cannot create a process: ") + std::strerror(start.error));
    case Start::Step::Exec:
        break;
    }
    return failure("cannot execute " + file + ": " + std::strerror(start.error));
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
