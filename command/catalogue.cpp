#include "catalogue.h"

#include <array>

namespace veldran {
namespace {

using namespace std::string_view_literals;

// The order within each mode is the rank order; the command line follows it,
// never the numbering of the check boxes.
constexpr std::array<Switch, 11> kSwitches{{
    {"Check1", "-ulg", "-ulg ", "list Unused Layer-affecting Generators", Mode::Decompile, 1},
    {"Check2", "-uzg", "-uzg ", "list Unused Zone-affecting Generators", Mode::Decompile, 2},
    {"Check3", "-ugzg", "-ugzg ", "list Unused Global-Zone-affecting Generators", Mode::Decompile,
     3},
    {"Check4", "-uglg", "-uglg ", "list Unused Global-Layer-affecting Generators", Mode::Decompile,
     4},
    {"Check5", "-agl", "-agl ", "Add Global Layer to every preset", Mode::Decompile, 5},
    {"Check6", "-agz", "-agz ", "Add Global Zone to every instrument", Mode::Decompile, 6},
    {"Check7", "-nw", "-nw ", "doN't write Waveforms", Mode::Decompile, 7},
    {"Check10", "-i", "-i ", R"(compile with [Info] part (except for "Version"))", Mode::Compile,
     1},
    {"Check11", "-v", "-v ", "force output version to [Info]-Version", Mode::Compile, 2},
    // The caption shows the placeholder in capitals; the tool is always given
    // the lower-case letters and never a number.
    {"Check8", "-pXX", "-pxx ",
     "allow Pitch rising (Portamento) by XX halftones (3 is by default)", Mode::Compile, 3},
    {"Check9", "-nb", "-nb ", "doN't make Backup copies", Mode::Compile, 4},
}};

constexpr std::size_t kDecompileCount = 7;

constexpr std::array kDecompileFrames{"Frame1"sv};
constexpr std::array kCompileFrames{"Frame2"sv, "Frame3"sv};

const ModeInfo kDecompile{
    Mode::Decompile, "veldran.exe d ", "DecompileBox", "*.sf2", kDecompileFrames,
    std::span<const Switch>(kSwitches).first(kDecompileCount)};
const ModeInfo kCompile{
    Mode::Compile, "veldran.exe c ", "CompileBox", "*.txt", kCompileFrames,
    std::span<const Switch>(kSwitches).subspan(kDecompileCount)};

} // namespace

const ModeInfo& modeInfo(Mode mode) { return mode == Mode::Decompile ? kDecompile : kCompile; }

std::span<const Switch> allSwitches() { return kSwitches; }

} // namespace veldran
