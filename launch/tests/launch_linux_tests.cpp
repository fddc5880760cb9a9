#include "launch_test_support.h"
#include "launch_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veldran::LaunchTool;
using namespace veldran::launch_test;
using veldran::standin::Fixture;
using veldran::standin::Record;

// A process as /proc shows it.
struct ProcessInfo {
    // These defaults stay when the stat line cannot be parsed.
    char state = '?';
    long ppid = 0;
    long session = 0;
};

// Returns nullopt once the process is gone and its stat file can no longer be read; callers take
// that as the process having ended.
std::optional<ProcessInfo> processInfo(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) {
        return std::nullopt;
    }
    // The command name may hold blanks and parentheses; the fields after it
    // start behind the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    ProcessInfo info;
    long pgrp = 0;
    // After the name come the state, parent pid, process group and session; the group is read only
    // to reach the session.
    fields >> info.state >> info.ppid >> pgrp >> info.session;
    return info;
}

std::vector<std::pair<long, char>> childrenOfThisProcess()
{
    std::vector<std::pair<long, char>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self" that are not process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const long pid = std::stol(name);
        // A process that ends between listing and reading gives nullopt and is skipped.
        if (auto info = processInfo(pid); info && info->ppid == ::getpid()) {
            children.emplace_back(pid, info->state);
        }
    }
    return children;
}

std::string exeOf(long pid)
{
    std::error_code ec;
    // The error_code overload gives an empty path instead of throwing when the process has ended,
    // so a late read fails the comparison rather than aborting the test.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Returns the value of a "Name:\tvalue" line of /proc/<pid>/status.
std::string statusField(long pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 is a prefix test. For "SigIgn:\t0000000000000000" the blanks after
        // the colon are skipped and "0000000000000000" is returned.
        if (line.rfind(field + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
        }
    }
    return {};
}

// Stops a stand-in this test started and that is still sleeping, so that no
// sleeper keeps ctest's output pipes open after the test.
void stop(long pid)
{
    ::kill(static_cast<pid_t>(pid), SIGTERM);
}

// Polls every 5 ms for up to 10 s; a zombie counts as ended.
bool waitUntilGoneOrZombie(long pid)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto info = processInfo(pid);
        if (!info || info->state == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void copyExecutable(const fs::path& from, const fs::path& to,
                    fs::perms perms = fs::perms::owner_all)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Permissions are set after copying, so a copy given only read and write is found by the
    // launcher but reported as not executable.
    fs::permissions(to, perms);
}

class LaunchArguments : public Launch, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(LaunchArguments, ToolReceivesTheWindowsArgumentsInTheCurrentDirectory)
{
    // The fixed arguments d and -nw come first, followed by whatever the case's file text splits
    // into.
    const auto result = LaunchTool("veldran.exe d -nw " + GetParam().fileText);
    ASSERT_TRUE(result) << result.error;

    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> expected{"d", "-nw"};
    expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(records[0].args, expected);
    // The tool inherits the current directory, which must be the scratch folder.
    EXPECT_EQ(records[0].cwd, m_work.string());
    // A shell would have run the substitutions or redirections in these texts.
    EXPECT_FALSE(fs::exists(m_work / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(FileTexts, LaunchArguments, testing::ValuesIn(FileTextCases()),
                         ArgumentCaseName);

TEST_F(Launch, ReturnsWhileTheToolRunsDetachedWithOnlyTheStandardStreams)
{
    m_standin.setSleepMs(5000);
    // Set up state the tool must not inherit: a descriptor without
    // close-on-exec, an ignored signal and a blocked one.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // The descriptor must be 3 or above, the range the launcher marks close-on-exec; 0 to 2 are
    // inherited on purpose.
    ASSERT_GE(leaky, 3);
    struct sigaction ignore {};
    struct sigaction oldPipe {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t usr1;
    sigset_t oldMask;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);

    const auto result = LaunchTool("veldran.exe d piano.sf2");

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::close(leaky);
    ASSERT_TRUE(result) << result.error;
    // The intermediate was reaped inside LaunchTool, and the tool, a grandchild, is not a child of
    // this process.
    EXPECT_TRUE(childrenOfThisProcess().empty()) << "the intermediate process was not reaped";

    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const long pid = records[0].pid;
    const auto info = processInfo(pid);
    ASSERT_TRUE(info) << "the tool should still be sleeping";
    EXPECT_NE(info->state, 'Z');
    // The tool was adopted by another process and runs in a session of its own.
    EXPECT_NE(info->ppid, ::getpid());
    EXPECT_NE(info->session, static_cast<long>(::getsid(0)));

    std::set<std::string> fds;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.insert(entry.path().filename().string());
    }
    for (const char* standard : {"0", "1", "2"}) {
        fds.erase(standard);
    }
    // The message is built only when the expectation fails, that is when fds is non-empty, so
    // dereferencing begin() is valid there.
    EXPECT_TRUE(fds.empty()) << "descriptors leaked into the tool, e.g. " << *fds.begin();
    // Sixteen zero hex digits mean no signal is ignored or blocked, although this process ignored
    // SIGPIPE and blocked SIGUSR1 during the launch.
    EXPECT_EQ(statusField(pid, "SigIgn"), "0000000000000000");
    EXPECT_EQ(statusField(pid, "SigBlk"), "0000000000000000");
    stop(pid);
}

TEST_F(Launch, TwoLaunchesInARowStartTwoProcesses)
{
    m_standin.setSleepMs(2000);
    ASSERT_TRUE(LaunchTool("veldran.exe d first.sf2"));
    ASSERT_TRUE(LaunchTool("veldran.exe c second.txt"));

    const auto records = m_standin.waitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        stop(record.pid);
    }
    EXPECT_NE(records[0].pid, records[1].pid);
    // Compared as a set because the two records may arrive in either order.
    std::set<std::vector<std::string>> args{records[0].args, records[1].args};
    EXPECT_EQ(args, (std::set<std::vector<std::string>>{{"d", "first.sf2"}, {"c", "second.txt"}}));
}

TEST_F(Launch, NoZombieRemainsAfterTheToolExits)
{
    ASSERT_TRUE(LaunchTool("veldran.exe d piano.sf2"));
    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(waitUntilGoneOrZombie(records[0].pid));
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

// Where the program is looked for. The stand-in sleeps so that /proc tells
// which copy was started.
struct SearchCase {
    const char* name;
    std::string line;
    // PATH relative to the scratch folder; "" leaves the fixture's PATH.
    std::string path;
    // Relative to the scratch folder: file name -> usable copy of the stand-in?
    std::vector<std::pair<std::string, bool>> copies;
    std::string expectedExe; // relative to the scratch folder; "" for the fixture's
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaunchSearch : public Launch, public testing::WithParamInterface<SearchCase> {};

TEST_P(LaunchSearch, StartsTheExpectedCopy)
{
    const auto& param = GetParam();
    for (const auto& [file, usable] : param.copies) {
        fs::create_directories((m_work / file).parent_path());
        copyExecutable(veldran::standin::StandinPath(), m_work / file,
                       usable ? fs::perms::owner_all
                              : fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string path = param.path;
    std::optional<ScopedEnv> pathEnv;
    // An empty case PATH keeps the fixture's PATH.
    if (!path.empty()) {
        std::string absolute;
        // Each entry is made absolute under the scratch folder, except empty entries and "." which
        // stay as written. For example, ":p1" becomes ":<work>/p1", and "." stays ".".
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t end = std::min(path.find(':', start), path.size());
            const std::string entry = path.substr(start, end - start);
            const bool keep = entry.empty() || entry == ".";
            absolute += (start ? ":" : "") + (keep ? entry : (m_work / entry).string());
            start = end + 1;
        }
        // The fixture's own folder comes last, so its copy is found only when no earlier entry has
        // one.
        absolute += ":" + m_standin.binDir().string();
        pathEnv.emplace("PATH", absolute);
    }
    m_standin.setSleepMs(5000);

    const auto result = LaunchTool(param.line);
    ASSERT_TRUE(result) << result.error;
    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    // Read before stopping, because the exe link disappears with the process.
    const std::string exe = exeOf(records[0].pid);
    stop(records[0].pid);
    const fs::path expected =
        param.expectedExe.empty() ? m_standin.binDir() / "veldran.exe" : m_work / param.expectedExe;
    EXPECT_EQ(exe, expected.string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchSearch,
    testing::Values(
        SearchCase{
            "current_directory_not_searched", "veldran.exe d x", "", {{"veldran.exe", true}}, ""},
        SearchCase{"current_directory_when_path_names_it",
                   "veldran.exe d x",
                   ".",
                   {{"veldran.exe", true}},
                   "veldran.exe"},
        SearchCase{"empty_path_entry_is_not_current_directory",
                   "veldran.exe d x",
                   ":p1",
                   {{"veldran.exe", true}, {"p1/veldran.exe", true}},
                   "p1/veldran.exe"},
        SearchCase{"path_order",
                   "veldran.exe d x",
                   "p1:p2",
                   {{"p1/veldran.exe", true}, {"p2/veldran.exe", true}},
                   "p1/veldran.exe"},
        SearchCase{"unusable_match_does_not_hide_a_later_one",
                   "veldran.exe d x",
                   "p1:p2",
                   {{"p1/veldran.exe", false}, {"p2/veldran.exe", true}},
                   "p2/veldran.exe"},
        SearchCase{"name_with_slash_used_as_given",
                   "sub/tool.bin d x",
                   "",
                   {{"sub/tool.bin", true}},
                   "sub/tool.bin"},
        SearchCase{"quoted_path_with_blank",
                   "\"my tools/veldran.exe\" d x",
                   "",
                   {{"my tools/veldran.exe", true}},
                   "my tools/veldran.exe"}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string line;
    // Sets up the scratch folder; the PATH is the scratch folder's "empty"
    // folder, then "bad" (so no usable veldran.exe is on it).
    void (*prepare)(const fs::path& work);
    std::string messagePart;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaunchFailure : public Launch, public testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailure, ReportsTheFailureAndStartsNothing)
{
    fs::create_directory(m_work / "empty");
    fs::create_directory(m_work / "bad");
    GetParam().prepare(m_work);
    // Only the "empty" and "bad" folders are on PATH, so the fixture's copy cannot be found.
    ScopedEnv path("PATH", (m_work / "empty").string() + ":" + (m_work / "bad").string());

    const auto result = LaunchTool(GetParam().line);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find(GetParam().messagePart), std::string::npos) << result.error;
    // No intermediate may be left behind either.
    EXPECT_TRUE(childrenOfThisProcess().empty());
    // The result was final: nothing turns up afterwards either.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(m_standin.records().empty());
}

// Preparation for cases that need no files.
void nothing(const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchFailure,
    testing::Values(
        FailureCase{"empty_line", "", nothing, "empty"},
        FailureCase{"blank_line", " \t ", nothing, "empty"},
        FailureCase{"empty_quoted_program", "\"\" d x", nothing, "empty"},
        FailureCase{"nul_in_line", std::string("veldran.exe d a\0b", 17), nothing, "NUL"},
        FailureCase{"not_found", "veldran.exe d x", nothing, "not found"},
        FailureCase{"only_in_current_directory", "veldran.exe d x",
                    [](const fs::path& work) {
                        // A usable copy only in the current directory, which this PATH does not
                        // name, must stay unfound.
                        copyExecutable(veldran::standin::StandinPath(), work / "veldran.exe");
                    },
                    "not found"},
        FailureCase{"not_executable", "veldran.exe d x",
                    [](const fs::path& work) {
                        copyExecutable(veldran::standin::StandinPath(), work / "bad/veldran.exe",
                                       fs::perms::owner_read | fs::perms::owner_write);
                    },
                    "not an executable"},
        FailureCase{"directory", "veldran.exe d x",
                    [](const fs::path& work) { fs::create_directory(work / "bad/veldran.exe"); },
                    "not an executable"},
        // execvp would hand such a file to /bin/sh; no shell is ever used.
        FailureCase{"exec_fails_no_shell_fallback", "veldran.exe d x",
                    [](const fs::path& work) {
                        // A text file with the execute bit and no interpreter line: execve refuses
                        // it, while a shell fallback would run it and create pwned.
                        std::ofstream(work / "bad/veldran.exe") << "touch pwned\n";
                        fs::permissions(work / "bad/veldran.exe", fs::perms::owner_all);
                    },
                    "cannot execute"},
        FailureCase{"missing_with_slash", "./nowhere/veldran.exe d x", nothing, "not found"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Launch, ProgramBesideTheRunningExecutableComesBeforePath)
{
    // The launcher looks beside its own executable, which it learns from /proc/self/exe. This test
    // process cannot be moved, so a probe copied into this folder does the launch in a process of
    // its own.
    const fs::path own = m_work / "installed";
    fs::create_directory(own);
    copyExecutable(VELDRAN_LAUNCH_PROBE_PATH, own / "launch_probe");
    copyExecutable(veldran::standin::StandinPath(), own / "veldran.exe");
    m_standin.setSleepMs(5000);

    char program[] = "launch_probe";
    char line[] = "veldran.exe d piano.sf2";
    // posix_spawn takes non-const char pointers, hence the writable arrays.
    char* argv[] = {program, line, nullptr};
    pid_t probe = 0;
    const std::string probePath = (own / "launch_probe").string();
    ASSERT_EQ(::posix_spawn(&probe, probePath.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    // Only the probe is waited for; the tool it starts is detached from it.
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const std::string exe = exeOf(records[0].pid);
    stop(records[0].pid);
    // The copy beside the probe is chosen ahead of any copy on PATH.
    EXPECT_EQ(exe, (own / "veldran.exe").string());
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"d", "piano.sf2"}));
}

} // namespace
