#pragma once

// Which presets a command takes, and the numbers they get in the new bank.
// Pure logic over the record model: no files.

#include "sf2/bank.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::bank {

// A preset argument that cannot be honoured (matches nothing, or numbers
// that collide); the message says which.
class SelectionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What `?` stands for in a wildcard pattern.
enum class WildcardUnit {
    Byte,         // preset names, whose encoding no bank records
    Utf8Character // file names; a byte that is not UTF-8 counts alone
};

// Whether the whole of `name` matches `pattern`, in which `*` matches any run
// and `?` exactly one unit, ASCII letters without regard to case.
bool MatchesWildcards(std::string_view pattern, std::string_view name, WildcardUnit unit);

// Whether `selector` names `preset`: "bank:program" (decimal numbers, either
// of which may be `*` for any: "128:*" is every drum kit), or
// else a name pattern in which `*` matches any run of bytes and `?` exactly
// one, ASCII letters without regard to case, matched against the whole name
// up to its first zero byte, trailing spaces ignored on both sides.
bool SelectorMatches(std::string_view selector, const sf2::PresetHeader& preset);

// The presets (indices into bank.presets, terminal record excluded, in the
// bank's order) that any of `selectors` names; every preset when there are
// none. A selector that names nothing, and does not with the ones after it
// joined by single spaces either (a name typed unquoted arrives split at its
// spaces), throws SelectionError naming it.
std::vector<std::size_t> SelectPresets(const sf2::Bank& bank,
                                       std::span<const std::string> selectors);

// One preset of the new bank: which preset of which source, and its numbers.
struct Placement {
    std::size_t source = 0;
    std::size_t preset = 0;
    std::uint16_t midiBank = 0;
    std::uint16_t program = 0;
};

// Placements with the presets' own numbers.
std::vector<Placement> AsTheyAre(std::span<const sf2::Bank* const> sources, std::size_t source,
                                 std::span<const std::size_t> presets);

// Numbers from bank 0 program 0 upward, in order (program 127 is followed
// by program 0 of the next bank).
void NumberFromZero(std::vector<Placement>& placements);

// What to do when a preset lands on the bank:program of an earlier one.
enum class Collision {
    Refuse,   // SelectionError naming both
    Renumber, // the later one moves to the next free program of its bank
    LaterWins // the earlier one is dropped
};

// Applies `rule` to placements in order; `names` are the sources' file names
// for messages. The result holds each bank:program once.
std::vector<Placement> ResolveCollisions(std::span<const sf2::Bank* const> sources,
                                         std::span<const std::string> names,
                                         std::vector<Placement> placements, Collision rule);

} // namespace veldran::bank
