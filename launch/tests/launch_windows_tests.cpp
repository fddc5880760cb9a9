// The Windows backend, on Windows or under Wine: the line reaches the tool
// unchanged, with the minimized show state, in the current directory; the
// program is found beside the running executable or on PATH, never by
// accident in the current directory.
#include "launch_test_support.h"
#include "launch_tool.h"
#include "utf16.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace veldran::launch_test;
using veldran::LaunchTool;

// Made absolute before any test changes the current directory: the path
// from the build has no drive letter.
const fs::path probePath = fs::absolute(VELDRAN_LAUNCH_PROBE_PATH);

bool stillRunning(long pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        return false;
    }
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

// Ends a stand-in that is still sleeping.
void stop(long pid)
{
    if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(process, 0);
        ::CloseHandle(process);
    }
}

// `text` as one argument of a command line, for the C runtime to split back:
// in double quotes, with backslashes doubled where a quote follows them.
std::wstring quoted(const std::wstring& text)
{
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    return result + L'"';
}

// Runs `program` with one argument, the command line for it to launch, and
// returns its exit code.
DWORD runProbe(const fs::path& program, const std::string& line)
{
    std::wstring command = L"launch_probe " + quoted(fs::path(line).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        return 255;
    }
    ::WaitForSingleObject(process.hProcess, 30000);
    DWORD code = 255;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

class LaunchArguments : public Launch, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(LaunchArguments, LineArrivesUnchangedMinimizedInTheCurrentDirectory)
{
    const std::string line = "veldran.exe d -nw " + GetParam().fileText;
    const auto result = LaunchTool(line);
    ASSERT_TRUE(result) << result.error;

    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, line);
    std::vector<std::string> expected{"d", "-nw"};
    expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(records[0].args, expected) << "split by the tool's C runtime";
    EXPECT_EQ(records[0].cwd, m_work.string());
    EXPECT_EQ(records[0].show, std::to_string(SW_SHOWMINIMIZED));
    EXPECT_TRUE(fs::equivalent(records[0].exe, m_standin.binDir() / "veldran.exe"));
    EXPECT_FALSE(fs::exists(m_work / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(FileTexts, LaunchArguments, testing::ValuesIn(FileTextCases()),
                         ArgumentCaseName);

TEST_F(Launch, ReturnsWhileTheToolRuns)
{
    m_standin.setSleepMs(20000);
    const auto result = LaunchTool("veldran.exe d piano.sf2");
    ASSERT_TRUE(result) << result.error;

    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(stillRunning(records[0].pid));
    stop(records[0].pid);
}

// Where the program is looked for. A probe in the scratch folder's "own"
// folder launches the line, so that "beside the running executable" is a
// folder the test controls.
struct SearchCase {
    const char* name;
    std::string line;
    // Folders of the scratch folder that get a copy of the stand-in as
    // veldran.exe ("." is the current directory).
    std::vector<std::string> copies;
    // PATH entries: "." as it stands, a leading '"' for an entry written in
    // quotes, anything else a folder of the scratch folder.
    std::vector<std::string> path;
    std::string expected; // the folder of the copy started; "" when none may start
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaunchSearch : public Launch, public testing::WithParamInterface<SearchCase> {};

TEST_P(LaunchSearch, StartsTheExpectedCopy)
{
    const SearchCase& c = GetParam();
    fs::create_directories(m_work / "own");
    fs::copy_file(probePath, m_work / "own" / "launch_probe.exe");
    for (const auto& folder : c.copies) {
        fs::create_directories(m_work / folder);
        fs::copy_file(veldran::standin::StandinPath(), m_work / folder / "veldran.exe",
                      fs::copy_options::overwrite_existing);
    }
    // A folder on PATH that holds a folder named like the program.
    fs::create_directories(m_work / "decoy" / "veldran.exe");

    std::string path = (m_work / "decoy").string();
    for (const auto& entry : c.path) {
        path += ';';
        if (entry == ".") {
            path += entry;
        } else if (entry.front() == '"') {
            path += '"' + (m_work / entry.substr(1)).string() + '"';
        } else {
            fs::create_directories(m_work / entry);
            path += (m_work / entry).string();
        }
    }
    ScopedEnv pathEnv("PATH", path);

    const DWORD code = runProbe(m_work / "own" / "launch_probe.exe", c.line);
    if (c.expected.empty()) {
        EXPECT_EQ(code, 1u);
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(m_standin.records().empty());
        return;
    }
    ASSERT_EQ(code, 0u);
    const auto records = m_standin.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(fs::equivalent(records[0].exe, m_work / c.expected / "veldran.exe"))
        << records[0].exe;
    EXPECT_EQ(records[0].line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchSearch,
    testing::Values(
        SearchCase{
            "beside_the_executable_first", "veldran.exe d x", {"own", "bin"}, {"bin"}, "own"},
        SearchCase{"then_along_path", "veldran.exe d x", {"bin", "later"}, {"bin", "later"}, "bin"},
        SearchCase{"quoted_path_entry", "veldran.exe d x", {"my;bin"}, {"\"my;bin"}, "my;bin"},
        SearchCase{"exe_added_to_a_bare_name", "veldran d x", {"bin"}, {"bin"}, "bin"},
        SearchCase{"never_the_current_directory_by_itself", "veldran.exe d x", {"."}, {"bin"}, ""},
        SearchCase{"current_directory_where_path_names_it", "veldran.exe d x", {"."}, {"."}, "."},
        SearchCase{
            "name_with_a_folder", "tools\\veldran.exe d x", {"tools", "bin"}, {"bin"}, "tools"},
        SearchCase{"quoted_name_with_a_blank",
                   "\"my tools\\veldran.exe\" d x",
                   {"my tools"},
                   {"bin"},
                   "my tools"}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string line;
    std::string messagePart;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaunchFailure : public Launch, public testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailure, ReportsTheFailureAndStartsNothing)
{
    // The program lies only in the current directory, which is not searched.
    fs::copy_file(veldran::standin::StandinPath(), m_work / "veldran.exe");
    fs::create_directory(m_work / "empty");
    ScopedEnv path("PATH", (m_work / "empty").string());

    const auto result = LaunchTool(GetParam().line);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find(GetParam().messagePart), std::string::npos) << result.error;
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(m_standin.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchFailure,
    testing::Values(FailureCase{"empty_line", "", "empty"},
                    FailureCase{"blank_line", " \t ", "empty"},
                    FailureCase{"empty_quoted_program", "\"\" d x", "empty"},
                    FailureCase{"nul_in_line", std::string("veldran.exe d a\0b", 17), "NUL"},
                    FailureCase{"invalid_utf8", "veldran.exe d \xff.sf2", "UTF-8"},
                    FailureCase{"only_in_the_current_directory", "veldran.exe d x", "not found"},
                    FailureCase{"missing_with_a_folder", ".\\nowhere\\veldran.exe d x",
                                "not found"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// One conversion, two policies: the launcher refuses a line that is not
// UTF-8, the windows show it with a replacement character.
TEST(Utf16, ReplacesOrRejectsWhatIsNotUtf8)
{
    using veldran::OnInvalid;
    using veldran::ToUtf16;
    using veldran::ToUtf8;
    for (const OnInvalid invalid : {OnInvalid::Reject, OnInvalid::Replace}) {
        EXPECT_EQ(ToUtf16("Flügel Ω", invalid), std::wstring(L"Fl\u00fcgel \u03a9"));
        EXPECT_EQ(ToUtf16("", invalid), std::wstring());
    }
    EXPECT_EQ(ToUtf16("a\xff", OnInvalid::Reject), std::nullopt);
    EXPECT_EQ(ToUtf16("a\xff", OnInvalid::Replace), std::wstring(L"a\ufffd"));
    EXPECT_EQ(ToUtf8(L"Fl\u00fcgel \u03a9"), "Flügel Ω");
    EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

} // namespace
