#pragma once

// What the shell must offer and compose, written out literally, apart from
// the catalogue the program builds its window and its lines from: the tests
// of the catalogue, of BuildCommandLine, of Form1's behaviour and of the
// windows' captions all check against these tables, so a typo in a tooltip or two switches swapped
// in the catalogue cannot pass by being compared with itself.

#include "catalogue.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::testing_tables {

struct ExpectedSwitch {
    ModeControl checkBox;
    std::string_view caption;
    std::string_view argument;
    std::string_view tooltip;
    Mode mode;
    int rank;
};

// The eleven switches, each mode's in rank order.
inline constexpr ExpectedSwitch kSwitches[] = {
    {ModeControl::Check1, "-ulg", "-ulg ", "list Unused Layer-affecting Generators",
     Mode::Decompile, 1},
    {ModeControl::Check2, "-uzg", "-uzg ", "list Unused Zone-affecting Generators", Mode::Decompile,
     2},
    {ModeControl::Check3, "-ugzg", "-ugzg ", "list Unused Global-Zone-affecting Generators",
     Mode::Decompile, 3},
    {ModeControl::Check4, "-uglg", "-uglg ", "list Unused Global-Layer-affecting Generators",
     Mode::Decompile, 4},
    {ModeControl::Check5, "-agl", "-agl ", "Add Global Layer to every preset", Mode::Decompile, 5},
    {ModeControl::Check6, "-agz", "-agz ", "Add Global Zone to every instrument", Mode::Decompile,
     6},
    {ModeControl::Check7, "-nw", "-nw ", "doN't write Waveforms", Mode::Decompile, 7},
    {ModeControl::Check10, "-i", "-i ", "compile with [Info] part (except for \"Version\")",
     Mode::Compile, 1},
    {ModeControl::Check11, "-v", "-v ", "force output version to [Info]-Version", Mode::Compile, 2},
    {ModeControl::Check8, "-pXX", "-pxx ",
     "allow Pitch rising (Portamento) by XX halftones (3 is by default)", Mode::Compile, 3},
    {ModeControl::Check9, "-nb", "-nb ", "doN't make Backup copies", Mode::Compile, 4},
};

// One Run: the mode, the boxes ticked (in the order the user ticks them),
// the file field's text and the line composed.
struct LineCase {
    const char* name;
    Mode mode;
    std::vector<ModeControl> ticked;
    std::string fileText;
    std::string line;
};

inline void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

inline const std::vector<LineCase> kLineCases = {
    {"NothingTickedDecompile", Mode::Decompile, {}, "*.sf2", "veldran.exe d *.sf2"},
    {"NothingTickedCompile", Mode::Compile, {}, "*.txt", "veldran.exe c *.txt"},
    {"RankOrderNotTickOrder",
     Mode::Decompile,
     {ModeControl::Check7, ModeControl::Check1},
     "piano.sf2",
     "veldran.exe d -ulg -nw piano.sf2"},
    {"EveryDecompileSwitch",
     Mode::Decompile,
     {ModeControl::Check1, ModeControl::Check2, ModeControl::Check3, ModeControl::Check4,
      ModeControl::Check5, ModeControl::Check6, ModeControl::Check7},
     "*.sf2",
     "veldran.exe d -ulg -uzg -ugzg -uglg -agl -agz -nw *.sf2"},
    // Compile's rank order is Check10, Check11, Check8, Check9.
    {"EveryCompileSwitch",
     Mode::Compile,
     {ModeControl::Check9, ModeControl::Check8, ModeControl::Check11, ModeControl::Check10},
     "*.txt",
     "veldran.exe c -i -v -pxx -nb *.txt"},
    {"PitchAndInfo",
     Mode::Compile,
     {ModeControl::Check8, ModeControl::Check10},
     "a.txt",
     "veldran.exe c -i -pxx a.txt"},
    {"PitchAlone", Mode::Compile, {ModeControl::Check8}, "a.txt", "veldran.exe c -pxx a.txt"},
    {"EmptyTextNothingTicked", Mode::Decompile, {}, "", "veldran.exe d "},
    {"EmptyTextEndsInTheSwitchesSpace",
     Mode::Compile,
     {ModeControl::Check9},
     "",
     "veldran.exe c -nb "},
    {"InnerSpacesAreNotQuoted", Mode::Decompile, {}, "My Bank.sf2", "veldran.exe d My Bank.sf2"},
    {"LeadingAndTrailingSpacesKept",
     Mode::Decompile,
     {ModeControl::Check2},
     "  a.sf2 ",
     "veldran.exe d -uzg   a.sf2 "},
    {"QuotesAndMetacharactersUntouched",
     Mode::Compile,
     {},
     R"("x y".txt;rm *&$(z))",
     R"(veldran.exe c "x y".txt;rm *&$(z))"},
    {"Utf8FileName", Mode::Compile, {}, "Flöte.txt", "veldran.exe c Flöte.txt"},
};

} // namespace veldran::testing_tables
