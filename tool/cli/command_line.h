#pragma once

// What the user asked for: the verb, its switches and the file arguments as
// typed, or the usage or the version. The file arguments are resolved later
// (wildcards, names split at spaces), against the file system. Each verb's
// letter, switches, usage and handler are one row of the table in verbs.cpp.

#include "text/conversion.h"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldran::cli {

// In the order of the verbs' table (verbs.cpp), which must hold a complete
// row for each of the kVerbCount, or the build fails.
enum class Verb { Decompile, Compile, List, Extract, Merge };
inline constexpr std::size_t kVerbCount = 5;

// What the command line asks for: work on files, or words about the program.
enum class Ask {
    Work,
    Usage,     // --help, -h, -?, /? (any case): the whole usage
    VerbUsage, // VERB --help: that verb's part
    Version,   // --version
};

struct Arguments {
    Ask ask = Ask::Work;
    Verb verb = Verb::Decompile;
    bool quiet = false; // -q, any verb: no progress line
    text::DecompileOptions decompile;
    bool noWaveforms = false;           // -nw
    bool sfz = false;                   // -sfz: an SFZ export in place of the text
    bool dls = false;                   // -dls: a DLS export in place of the text
    bool info = false;                  // -i
    bool version = false;               // -v
    bool noBackup = false;              // -nb
    std::optional<int> pitchHeadroom;   // -pN: halftones above the highest key
    std::optional<int> compressQuality; // -z[Q]: Ogg Vorbis quality, 0 to 10
    std::vector<std::string> files;     // as typed, in order

    // l, x and m; `files` holds x's BANK then its PRESETs, m's OUT then its BANKs.
    bool json = false;      // l -json
    bool each = false;      // x -each: one bank per preset
    bool fromZero = false;  // x -0: numbers from bank 0 program 0
    bool renumber = false;  // m -r: a later preset moves to a free program
    bool laterWins = false; // m -l: a later preset replaces the earlier
};

// The halftones that -p, -pxx and -pXX stand for.
inline constexpr int kDefaultPitchHeadroom = 3;
// The quality -z alone stands for: that of MuseScore's sf3convert (0.3 on
// libvorbis's scale of 0 to 1).
inline constexpr int kDefaultCompressQuality = 3;
inline constexpr int kMaxCompressQuality = 10;
// More halftones than a MIDI key range holds cannot mean anything.
inline constexpr int kMaxPitchHeadroom = 127;

// A command line that does not follow the grammar: the caller prints the
// usage text and exits with 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Switches that cannot go together: said in one line, without the usage text.
class SwitchConflict : public UsageError {
  public:
    using UsageError::UsageError;
};

// `args` excludes the program name.
Arguments ParseArguments(std::span<const std::string> args);

// The whole usage, with the exit codes.
std::string UsageText();
// One verb's synopsis and description, with the exit codes.
std::string UsageText(Verb verb);

} // namespace veldran::cli
