// The progress line: when it shows, what it says, that it goes away, and
// that it reaches only a terminal (or, on Windows, a console of the
// program's own), against a clock and a sink the tests drive.

#include "cli/console_progress.h"
#include "cli/program.h"
#include "cli/progress.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace veldran::cli {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Records what the progress asked for, as "show: LINE" and "erase", into a
// log that the program's standard output may share.
class RecordingSink : public ProgressSink {
  public:
    explicit RecordingSink(std::ostream& log) : m_log(log) {}
    void Show(std::string_view line) override { m_log << "show: " << line << '\n'; }
    void Erase() override { m_log << "erase\n"; }

  private:
    std::ostream& m_log;
};

class ProgressLine : public testing::Test {
  protected:
    std::vector<std::string> Take()
    {
        std::vector<std::string> lines;
        std::string line;
        for (std::istringstream in(m_log.str()); std::getline(in, line);)
            lines.push_back(line);
        m_log.str("");
        return lines;
    }

    Time m_now{};
    std::ostringstream m_log;
    RecordingSink m_sink{m_log};
    Progress m_progress{m_sink, [this] {
                            return m_now;
                        }};
};

TEST_F(ProgressLine, WaitsASecondThenShowsAtMostFourTimesASecond)
{
    m_progress.Begin("c", "bank.txt");
    m_progress.Step("compressing samples", 0, 1000);
    m_now += 900ms;
    m_progress.Step("compressing samples", 100, 1000);
    EXPECT_EQ(Take(), std::vector<std::string>{}) << "before a second";

    m_now += 100ms; // 1 s: 200 of 1000 took the stage's second, 800 take 4 more
    m_progress.Step("compressing samples", 200, 1000);
    EXPECT_EQ(Take(), std::vector<std::string>{
                          "show: c bank.txt: compressing samples 200 / 1000, 20 %, 4 s left"});

    m_now += 200ms;
    m_progress.Step("compressing samples", 240, 1000);
    EXPECT_EQ(Take(), std::vector<std::string>{}) << "within a quarter of a second";

    m_now += 50ms;
    m_progress.Step("compressing samples", 250, 1000);
    m_now += 100s;
    m_progress.Step("compressing samples", 1000, 1000);
    EXPECT_EQ(Take(), (std::vector<std::string>{
                          "show: c bank.txt: compressing samples 250 / 1000, 25 %, 4 s left",
                          "show: c bank.txt: compressing samples 1000 / 1000, 100 %"}));

    m_progress.End();
    EXPECT_EQ(Take(), std::vector<std::string>{"erase"});
}

TEST_F(ProgressLine, AQuickFileShowsAndErasesNothing)
{
    m_progress.Begin("d", "a.sf2");
    for (int i = 1; i <= 100; ++i) {
        m_now += 5ms;
        m_progress.Step("writing waveforms", i, 100);
    }
    m_progress.End();
    EXPECT_EQ(Take(), std::vector<std::string>{});
}

TEST_F(ProgressLine, EachFileAndStageStartsAfresh)
{
    m_progress.Begin("c", "slow.txt");
    m_progress.Step("compressing samples", 0, 2);
    m_now += 2s;
    m_progress.Step("compressing samples", 1, 2);
    m_progress.End();
    m_progress.Begin("c", "quick.txt");
    m_now += 500ms;
    m_progress.Step("compressing samples", 1, 2);
    m_progress.End();
    EXPECT_EQ(Take(), (std::vector<std::string>{
                          "show: c slow.txt: compressing samples 1 / 2, 50 %, 2 s left", "erase"}));

    // The time left follows the pace of the stage under way, not the file's.
    m_progress.Begin("c", "big.txt");
    m_now += 100s;
    m_progress.Step("compressing samples", 10, 10);
    m_now += 1s;
    m_progress.Step("writing samples", 0, 90);
    m_now += 1s;
    m_progress.Step("writing samples", 10, 90);
    m_progress.End();
    EXPECT_EQ(Take(), (std::vector<std::string>{
                          "show: c big.txt: compressing samples 10 / 10, 100 %",
                          "show: c big.txt: writing samples 0 / 90, 0 %",
                          "show: c big.txt: writing samples 10 / 90, 11 %, 8 s left", "erase"}));
}

TEST_F(ProgressLine, SaysMinutesForLongWork)
{
    m_progress.Begin("x", "Big Bank.sf2");
    m_progress.Step("writing banks", 0, 14);
    m_now += 10s;
    m_progress.Step("writing banks", 1, 14);
    EXPECT_EQ(Take(), std::vector<std::string>{
                          "show: x Big Bank.sf2: writing banks 1 / 14, 7 %, 2 min 10 s left"});
}

// The conversions' loops reach the file's progress through their stages,
// from any thread, and reach nothing once the file is done.
TEST_F(ProgressLine, StagesReportToTheFileUnderWay)
{
    {
        const ProgressScope file(&m_progress, "d", "a.sf2");
        m_now += 2s;
        ProgressStage stage("writing waveforms", 3);
        stage.Advance();
    }
    ProgressStage after("writing waveforms", 3);
    after.Advance();
    const ProgressScope nobody(nullptr, "d", "b.sf2");
    ProgressStage unseen("writing waveforms", 3);
    unseen.Advance();
    EXPECT_EQ(Take(),
              (std::vector<std::string>{"show: d a.sf2: writing waveforms 0 / 3, 0 %", "erase"}));
}

TEST(ProgressFit, CutsLongLinesByCharacters)
{
    EXPECT_EQ(FitToColumns("short", 10), "short");
    EXPECT_EQ(FitToColumns("0123456789", 10), "0123456789");
    EXPECT_EQ(FitToColumns("0123456789a", 10), "0123456...");
    // "Flügel Ω" is 8 characters in 11 bytes: nothing is cut inside one.
    EXPECT_EQ(FitToColumns("c Flügel Ω.txt: writing", 12), "c Flügel ...");
    EXPECT_EQ(FitToColumns("c Flügel Ω.txt: writing", 9), "c Flüg...");
    EXPECT_EQ(FitToColumns("abcdef", 2), "..");
}

// The program with a progress: c -z of a small bank reports its stages, the
// line is erased before the file's summary is printed, and -q keeps it quiet.
TEST(ProgressOfTheProgram, ShowsTheStagesAndErasesBeforeTheSummary)
{
    test::TempFolder folder;
    const std::string bank = (folder / "bank.sf2").string();
    test::WriteBankFile(bank, sf2::testkit::MakeExampleBank());
    ASSERT_EQ(test::RunProgram({"d", bank}).exitCode, 0);
    const std::string text = (folder / "bank.txt").string();

    for (const bool quiet : {false, true}) {
        std::ostringstream out, err;
        RecordingSink sink(out);
        Time now{};
        // Each look at the clock is a second on: every step shows.
        Progress progress(sink, [&now] { return now += 1s; });
        std::vector<std::string> args{"c", "-z", "-nb", text};
        if (quiet)
            args.insert(args.begin() + 1, "-Q");
        ASSERT_EQ(cli::Run(args, out, err, &progress), 0) << err.str();
        const std::string log = out.str();
        if (quiet) {
            EXPECT_EQ(log.find("show:"), std::string::npos) << log;
            continue;
        }
        EXPECT_NE(log.find("show: c bank.txt: compressing samples 1 / "), std::string::npos) << log;
        EXPECT_NE(log.find("show: c bank.txt: writing samples 1 / "), std::string::npos) << log;
        const std::size_t summary = log.find(text + " -> ");
        ASSERT_NE(summary, std::string::npos) << log;
        EXPECT_EQ(log.rfind("erase\n", summary), summary - 6) << log;
        EXPECT_EQ(log.find("show:", summary), std::string::npos) << log;
    }
}

// Standard error as a file or a pipe: no sink at all, so nothing extra
// reaches a log or a script.
TEST(ProgressConsole, NothingForAFileOrAPipe)
{
    test::TempFolder folder;
    std::FILE* file = std::fopen((folder / "log.txt").string().c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(TerminalLine(fileno(file)), nullptr);
    std::fclose(file);
#ifndef _WIN32
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(TerminalLine(ends[1]), nullptr);
    close(ends[0]);
    close(ends[1]);
#endif
}

#ifndef _WIN32
std::string ReadAvailable(int fd)
{
    std::string bytes;
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// On a terminal the line is rewritten in place, padded over a longer one,
// and blanked at the end, with the cursor back at the start of the row.
TEST(ProgressConsole, RewritesOneLineOnATerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        const auto sink = TerminalLine(terminal);
        ASSERT_NE(sink, nullptr);
        sink->Show("c a.txt: 10 %");
        sink->Show("c a.txt: 9 %");
        sink->Erase();
    }
    close(terminal);
    // The terminal turns each '\n' into "\r\n"; there is none.
    EXPECT_EQ(ReadAvailable(master), "\rc a.txt: 10 %\rc a.txt: 9 % \r            \r");
    close(master);
}
#endif

#ifdef _WIN32
std::wstring Title()
{
    wchar_t title[512];
    return {title, GetConsoleTitleW(title, 512)};
}

// Run by the test below in a console of its own, as the shell starts the
// converter: the window's title carries the line while the work runs and is
// put back after. Its own process, so that the console of whoever runs the
// tests is left alone.
TEST(ProgressConsole, DISABLED_TitleInItsOwnConsole)
{
    SetConsoleTitleW(L"Before");
    {
        const auto sink = ConsoleTitle();
        ASSERT_NE(sink, nullptr);
        sink->Show("c Flügel.txt: compressing samples 3 / 4, 75 %");
        EXPECT_EQ(Title(), L"c Flügel.txt: compressing samples 3 / 4, 75 %");
        sink->Erase();
        EXPECT_EQ(Title(), L"Before");
        sink->Show("c b.txt: writing samples 1 / 2, 50 %");
    }
    EXPECT_EQ(Title(), L"Before");
}

TEST(ProgressConsole, TitleOfAConsoleOfItsOwn)
{
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring line = L"\"" + std::wstring(self) +
                        L"\" --gtest_also_run_disabled_tests "
                        L"--gtest_filter=ProgressConsole.DISABLED_TitleInItsOwnConsole";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                               nullptr, nullptr, &startup, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
#endif

} // namespace
} // namespace veldran::cli
