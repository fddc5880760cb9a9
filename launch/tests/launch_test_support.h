#pragma once

// What the launch tests of both platforms share: a scratch folder to launch
// from, scoped changes of the environment and current directory, and the
// table of file texts with the arguments the converter must receive.

#include "standin_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace veldran::launch_test {

namespace fs = std::filesystem;

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value)
        : m_name(name), m_old(standin::GetEnv(name))
    {
        standin::SetEnv(name, value);
    }
    ~ScopedEnv() { standin::SetEnv(m_name, m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class ScopedCurrentDirectory {
  public:
    explicit ScopedCurrentDirectory(const fs::path& dir) : m_old(fs::current_path())
    {
        fs::current_path(dir);
    }
    ~ScopedCurrentDirectory()
    {
        std::error_code ec;
        fs::current_path(m_old, ec);
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

  private:
    fs::path m_old;
};

// Every test gets a stand-in on PATH and works in a scratch folder of the
// fixture that holds two banks, so that any wildcard expansion by a shell
// would show.
class Launch : public testing::Test {
  protected:
    void SetUp() override
    {
        m_work = fs::canonical(m_standin.root()) / "work";
        fs::create_directory(m_work);
        std::ofstream(m_work / "a.sf2") << "x";
        std::ofstream(m_work / "b.sf2") << "x";
        m_cwd.emplace(m_work);
    }
    void TearDown() override { m_cwd.reset(); }

    standin::Fixture m_standin;
    fs::path m_work;
    std::optional<ScopedCurrentDirectory> m_cwd;
};

// A file text as the user typed it, and the arguments it must become.
struct ArgumentCase {
    const char* name;
    std::string fileText;
    std::vector<std::string> args;
};

inline void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

inline std::string ArgumentCaseName(const testing::TestParamInfo<ArgumentCase>& info)
{
    return info.param.name;
}

// Split by the Microsoft C runtime's rules, never by a shell: nothing is
// substituted, redirected or expanded.
inline std::vector<ArgumentCase> FileTextCases()
{
    return {
        {"plain", "piano.sf2", {"piano.sf2"}},
        {"spaces_split", "my bank.sf2", {"my", "bank.sf2"}},
        {"quotes_group", "\"my  bank.sf2\"", {"my  bank.sf2"}},
        {"backslashes_literal", R"(C:\banks\piano.sf2)", {R"(C:\banks\piano.sf2)"}},
        {"backslash_before_quote", R"("C:\my banks\\" a\"b)", {R"(C:\my banks\)", "a\"b"}},
        {"command_separators", "a;b&c|d&&e||f", {"a;b&c|d&&e||f"}},
        {"substitutions",
         "$(touch pwned) `touch pwned` $HOME %PATH%",
         {"$(touch", "pwned)", "`touch", "pwned`", "$HOME", "%PATH%"}},
        {"redirections", ">pwned <a.sf2 2>&1", {">pwned", "<a.sf2", "2>&1"}},
        {"wildcards_unexpanded",
         "*.sf2 ?.sf2 [ab].sf2 {a,b}.sf2 ~/x.sf2",
         {"*.sf2", "?.sf2", "[ab].sf2", "{a,b}.sf2", "~/x.sf2"}},
        {"single_quotes_ordinary", "'my bank.sf2'", {"'my", "bank.sf2'"}},
        {"utf8", "\"Flügel Ω.sf2\"", {"Flügel Ω.sf2"}},
    };
}

} // namespace veldran::launch_test
