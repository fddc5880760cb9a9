// The shell against a minimal Qt window, each in its own process, run under
// the same platform plugin (QT_QPA_PLATFORM=offscreen or an X server):
//   bench_ui_compare idle [seconds]   CPU time while both sit idle side by side
//   bench_ui_compare startup [runs]   time from exec to the first painted window
// The idle figure is the cost of the shell's 1 ms timer, which rewrites 16
// enabled states on every tick, over a timer that does nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

pid_t Spawn(std::vector<std::string> args, int stdoutFd = -1)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
        std::exit(1);
    }
    return pid;
}

// CPU time of a running process in seconds, from the scheduler's nanosecond
// account (the clock ticks of /proc/<pid>/stat are too coarse for a process
// that wakes a thousand times a second for a few microseconds).
// All threads count: Qt may read the display connection on a thread of its own.
double CpuSeconds(pid_t pid)
{
    unsigned long long runNs = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            runNs += ns;
    }
    return static_cast<double>(runNs) / 1e9;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

long long MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int Idle(int seconds)
{
    const pid_t shell = Spawn({VELDRAN_SHELL_PATH});
    const pid_t minimal = Spawn({VELDRAN_WINDOW_CHILD_PATH, "minimal"});
    // Start-up is not idling: measure from one second in.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double shell0 = CpuSeconds(shell), minimal0 = CpuSeconds(minimal);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double shellCpu = CpuSeconds(shell) - shell0;
    const double minimalCpu = CpuSeconds(minimal) - minimal0;
    Stop(shell);
    Stop(minimal);
    std::printf(
        "idle %d s: shell %.3f s CPU, minimal window %.3f s CPU, ratio %.3f (goal <= 1.1)\n",
        seconds, shellCpu, minimalCpu, minimalCpu > 0 ? shellCpu / minimalCpu : 0.0);
    return 0;
}

// Milliseconds from the spawn of the child to its first painted window.
double TimeToShown(const char* kind)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    const long long start = MonotonicNs();
    const pid_t child = Spawn({VELDRAN_WINDOW_CHILD_PATH, kind, "--exit-when-shown"}, fds[1]);
    ::close(fds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (out.empty()) {
        std::fprintf(stderr, "the %s window never painted\n", kind);
        std::exit(1);
    }
    return static_cast<double>(std::stoll(out) - start) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Startup(int runs)
{
    std::vector<double> shell, minimal, text;
    for (const char* kind : {"minimal", "minimal-text", "shell"})
        TimeToShown(kind); // warm the file cache
    for (int i = 0; i < runs; ++i) {
        minimal.push_back(TimeToShown("minimal"));
        text.push_back(TimeToShown("minimal-text"));
        shell.push_back(TimeToShown("shell"));
    }
    const double s = Median(shell), m = Median(minimal), t = Median(text);
    std::printf("startup, median of %d: shell %.1f ms, minimal window %.1f ms, ratio %.3f "
                "(goal <= 1.3)\n",
                runs, s, m, s / m);
    std::printf("         minimal window with one label %.1f ms, shell against it %.3f\n", t,
                s / t);
    // Any window that shows text pays for the font database; the minimal
    // window never loads it, so part of the first ratio is out of the shell's
    // hands.
    std::printf("         the label adds %.1f ms to the minimal window; the shell adds %.1f ms "
                "to the label window\n",
                t - m, s - t);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string what = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (what == "idle")
        return Idle(count > 0 ? count : 10);
    if (what == "startup")
        return Startup(count > 0 ? count : 20);
    std::fprintf(stderr, "usage: %s idle [seconds] | startup [runs]\n", argv[0]);
    return 2;
}
