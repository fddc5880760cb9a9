#pragma once

// What the shell must offer and compose, written out literally, apart from
// the catalogue the program builds its window and its lines from: the tests
// of the catalogue, of BuildCommandLine and of the window's Run button all
// check against these tables, so a typo in a tooltip or two switches swapped
// in the catalogue cannot pass by being compared with itself.

#include "catalogue.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::testing_tables {

struct ExpectedSwitch {
    std::string_view checkBox;
    std::string_view caption;
    std::string_view argument;
    std::string_view tooltip;
    Mode mode;
    int rank;
};

// The eleven switches, each mode's in rank order.
inline constexpr ExpectedSwitch kSwitches[] = {
    {"Check1", "-ulg", "-ulg ", "list Unused Layer-affecting Generators", Mode::Decompile, 1},
    {"Check2", "-uzg", "-uzg ", "list Unused Zone-affecting Generators", Mode::Decompile, 2},
    {"Check3", "-ugzg", "-ugzg ", "list Unused Global-Zone-affecting Generators", Mode::Decompile,
     3},
    {"Check4", "-uglg", "-uglg ", "list Unused Global-Layer-affecting Generators", Mode::Decompile,
     4},
    {"Check5", "-agl", "-agl ", "Add Global Layer to every preset", Mode::Decompile, 5},
    {"Check6", "-agz", "-agz ", "Add Global Zone to every instrument", Mode::Decompile, 6},
    {"Check7", "-nw", "-nw ", "doN't write Waveforms", Mode::Decompile, 7},
    {"Check10", "-i", "-i ", "compile with [Info] part (except for \"Version\")", Mode::Compile, 1},
    {"Check11", "-v", "-v ", "force output version to [Info]-Version", Mode::Compile, 2},
    {"Check8", "-pXX", "-pxx ", "allow Pitch rising (Portamento) by XX halftones (3 is by default)",
     Mode::Compile, 3},
    {"Check9", "-nb", "-nb ", "doN't make Backup copies", Mode::Compile, 4},
};

// One Run: the mode, the boxes ticked (in the order the user ticks them),
// the file field's text, the line composed, and the arguments the converter
// receives once the line is split as Windows splits it.
struct LineCase {
    const char* name;
    Mode mode;
    std::vector<std::string_view> ticked;
    std::string fileText;
    std::string line;
    std::vector<std::string> args;
};

inline void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

inline const std::vector<LineCase> kLineCases = {
    {"NothingTickedDecompile", Mode::Decompile, {}, "*.sf2", "veldran.exe d *.sf2", {"d", "*.sf2"}},
    {"NothingTickedCompile", Mode::Compile, {}, "*.txt", "veldran.exe c *.txt", {"c", "*.txt"}},
    {"RankOrderNotTickOrder",
     Mode::Decompile,
     {"Check7", "Check1"},
     "piano.sf2",
     "veldran.exe d -ulg -nw piano.sf2",
     {"d", "-ulg", "-nw", "piano.sf2"}},
    {"EveryDecompileSwitch",
     Mode::Decompile,
     {"Check1", "Check2", "Check3", "Check4", "Check5", "Check6", "Check7"},
     "*.sf2",
     "veldran.exe d -ulg -uzg -ugzg -uglg -agl -agz -nw *.sf2",
     {"d", "-ulg", "-uzg", "-ugzg", "-uglg", "-agl", "-agz", "-nw", "*.sf2"}},
    // Compile's rank order is Check10, Check11, Check8, Check9.
    {"EveryCompileSwitch",
     Mode::Compile,
     {"Check9", "Check8", "Check11", "Check10"},
     "*.txt",
     "veldran.exe c -i -v -pxx -nb *.txt",
     {"c", "-i", "-v", "-pxx", "-nb", "*.txt"}},
    {"PitchAndInfo",
     Mode::Compile,
     {"Check8", "Check10"},
     "a.txt",
     "veldran.exe c -i -pxx a.txt",
     {"c", "-i", "-pxx", "a.txt"}},
    {"PitchAlone",
     Mode::Compile,
     {"Check8"},
     "a.txt",
     "veldran.exe c -pxx a.txt",
     {"c", "-pxx", "a.txt"}},
    {"EmptyTextNothingTicked", Mode::Decompile, {}, "", "veldran.exe d ", {"d"}},
    {"EmptyTextEndsInTheSwitchesSpace",
     Mode::Compile,
     {"Check9"},
     "",
     "veldran.exe c -nb ",
     {"c", "-nb"}},
    {"InnerSpacesAreNotQuoted",
     Mode::Decompile,
     {},
     "My Bank.sf2",
     "veldran.exe d My Bank.sf2",
     {"d", "My", "Bank.sf2"}},
    {"LeadingAndTrailingSpacesKept",
     Mode::Decompile,
     {"Check2"},
     "  a.sf2 ",
     "veldran.exe d -uzg   a.sf2 ",
     {"d", "-uzg", "a.sf2"}},
    {"QuotesAndMetacharactersUntouched",
     Mode::Compile,
     {},
     R"("x y".txt;rm *&$(z))",
     R"(veldran.exe c "x y".txt;rm *&$(z))",
     {"c", "x y.txt;rm", "*&$(z)"}},
    {"Utf8FileName", Mode::Compile, {}, "Flöte.txt", "veldran.exe c Flöte.txt", {"c", "Flöte.txt"}},
};

} // namespace veldran::testing_tables
