/*
 * Checks veldran::SplitCommandLine against a table of command lines and the argument vectors that
 * the Microsoft C runtime builds from them. Each SplitCase becomes one parameterized test named
 * after its case. The cases cover blanks and tabs, quoted runs, backslashes before and away from
 * quotes, the program's own rules, shell characters and UTF-8 text.
 */
#include "split_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One table row: a name that is also the test's name, the line as typed, and the arguments it must
// split into.
struct SplitCase {
    const char* name;
    std::string line;
    // The expected arguments, the program first; an empty line gives no element at all, while a
    // line of only blanks gives one empty program, as "only_blanks" shows.
    std::vector<std::string> argv;
};

// GoogleTest finds this by argument-dependent lookup in this namespace, so a failing case is
// reported by its name.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, MatchesTheMicrosoftRuntime)
{
    // Compares whole vectors, so an extra or missing empty argument fails as surely as a wrong
    // character: " a b" must give {"", "a", "b"}, because the leading blank ends an empty program
    // name.
    EXPECT_EQ(veldran::SplitCommandLine(GetParam().line), GetParam().argv);
}

// Expected values follow the Universal CRT's parse_cmdline.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    testing::Values(
        SplitCase{"composed_line",
                  "veldran.exe d -ulg -nw piano.sf2",
                  {"veldran.exe", "d", "-ulg", "-nw", "piano.sf2"}},
        SplitCase{"empty", "", {}}, SplitCase{"program_only", "veldran.exe", {"veldran.exe"}},
        SplitCase{"only_blanks", " \t ", {""}},
        SplitCase{"leading_blank_empty_program", " a b", {"", "a", "b"}},
        SplitCase{"runs_of_blanks_and_trailing_blank", "a  b\t\tc \t", {"a", "b", "c"}},
        SplitCase{"tab_ends_the_program", "a\tb", {"a", "b"}},
        SplitCase{"newline_is_no_separator", "a b\nc", {"a", "b\nc"}},
        SplitCase{"quoted_run_keeps_blanks", "a \"my bank.sf2\" x", {"a", "my bank.sf2", "x"}},
        SplitCase{"quotes_inside_an_argument", "a b\"c d\"e\"f g\"", {"a", "bc def g"}},
        SplitCase{"tab_inside_quotes_kept", "a \"b\tc\" d", {"a", "b\tc", "d"}},
        SplitCase{"empty_quoted_argument", "a \"\" b \"\"", {"a", "", "b", ""}},
        SplitCase{"unterminated_quote", "a \"b c  ", {"a", "b c  "}},
        SplitCase{"backslashes_not_before_quote_literal",
                  R"(a C:\banks\\x\ y\)",
                  {"a", R"(C:\banks\\x\)", R"(y\)"}},
        SplitCase{"trailing_backslashes_literal", R"(a b\\)", {"a", R"(b\\)"}},
        SplitCase{"one_backslash_escapes_quote", R"(a \"b c)", {"a", "\"b", "c"}},
        SplitCase{"two_backslashes_then_quote_opens", R"(a \\"b c")", {"a", R"(\b c)"}},
        SplitCase{"three_backslashes_then_quote", R"(a \\\"b)", {"a", R"(\"b)"}},
        SplitCase{"four_backslashes_then_quote", R"(a \\\\"b c")", {"a", R"(\\b c)"}},
        SplitCase{
            "quoted_folder_ending_in_backslash", R"(a "C:\banks\\" x)", {"a", R"(C:\banks\)", "x"}},
        SplitCase{"escaped_quote_inside_quotes", R"(a "b \" c")", {"a", "b \" c"}},
        SplitCase{"doubled_quote_inside_quotes", R"(a "b""c" d)", {"a", "b\"c", "d"}},
        SplitCase{"escaped_quote_then_closing_quote", R"(a "b\"" c")", {"a", "b\"", "c"}},
        SplitCase{"even_backslashes_then_doubled_quote", R"(a "b\\"" c")", {"a", R"(b\" c)"}},
        SplitCase{"four_quotes_give_one", R"(a """" b)", {"a", "\"", "b"}},
        SplitCase{"three_quotes_stay_quoted", R"(a """ b)", {"a", "\" b"}},
        SplitCase{"doubled_quote_outside_quotes_is_empty", R"(a ""b)", {"a", "b"}},
        SplitCase{"quoted_program_with_blanks",
                  R"("C:\Program Files\veldran.exe" d)",
                  {R"(C:\Program Files\veldran.exe)", "d"}},
        SplitCase{
            "program_backslash_before_quote_literal", R"(C:\x\"a b" d)", {R"(C:\x\a b)", "d"}},
        SplitCase{"program_quote_in_the_middle", R"(ve"ldran x".exe d)", {"veldran x.exe", "d"}},
        SplitCase{"shell_characters_are_ordinary",
                  "v d ;&|<>$(x)`y`*?[a]~ 'q r'",
                  {"v", "d", ";&|<>$(x)`y`*?[a]~", "'q", "r'"}},
        SplitCase{
            "utf8_passes_through", "v d \"Flügel Ω.sf2\" é", {"v", "d", "Flügel Ω.sf2", "é"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

} // namespace
