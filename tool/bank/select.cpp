/*
 * Decides which presets of a source bank a command takes and which bank:program each gets in the
 * new bank. SelectPresets runs every selector, and runs of selectors joined by spaces, through
 * SelectorMatches. SelectorMatches reads a selector as numbers through NumberPair when it has that
 * form, and otherwise as a wildcard name pattern for MatchesWildcards. AsTheyAre builds placements
 * that keep each preset's own numbers, NumberFromZero overwrites them in order, and
 * ResolveCollisions returns placements that hold each bank:program once. No state is kept between
 * calls.
 */
#include "bank/select.h"

#include "sf2/words.h"
#include "text/lexing.h"
#include "text/names.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace veldran::bank {

namespace {

// Bytes in the UTF-8 character that starts at `s[0]`; 1 for a stray byte, so
// that names which are not UTF-8 still match byte by byte.
std::size_t CharacterLength(std::string_view s)
{
    // The lead byte sets the length: 0xC0 to 0xDF gives 2, 0xE0 to 0xEF gives 3, 0xF0 and up gives
    // 4. Bytes below 0xC0, whether ASCII or a stray continuation byte, stay at 1. Callers pass a
    // non-empty view, because s[0] is read without a check.
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t length = 1;
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    // A sequence cut short by the end of the name counts as one stray byte: "\xe9" alone asks for
    // 3 bytes, but only 1 remains.
    if (length > s.size())
        return 1;
    // Each following byte must have the form 10xxxxxx, or the lead byte is taken alone; so "\xc3A"
    // is two units, not one.
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 1;
    return length;
}

// Only the space character is stripped, and only at the end, so "Piano  " equals "Piano" while
// leading spaces still count.
std::string_view TrimEnd(std::string_view s)
{
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint16_t> Number(std::string_view s)
{
    // Accepts plain decimal digits only. from_chars rejects signs and spaces, the whole text must
    // be consumed, and an out-of-range result or a value over 65535 (such as 65536) fails, so the
    // selector falls back to being a name pattern.
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "bank:program" (either may be `*`, any), or nothing when `selector` is
// not of that form.
struct Numbers {
    std::optional<std::uint16_t> midiBank, program; // none: any
};
std::optional<Numbers> NumberPair(std::string_view selector)
{
    // Splits at the first colon, so "1:2:3" leaves "2:3" as the program; that fails Number and
    // makes the whole selector a name pattern.
    const std::size_t colon = selector.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    Numbers numbers;
    const std::string_view midiBank = selector.substr(0, colon);
    const std::string_view program = selector.substr(colon + 1);
    numbers.midiBank = Number(midiBank);
    numbers.program = Number(program);
    // An empty side is neither a number nor "*", so "0:" is matched as a name, and so is "0:x".
    if ((!numbers.midiBank && midiBank != "*") || (!numbers.program && program != "*"))
        return std::nullopt;
    return numbers;
}

std::string Describe(const sf2::Bank& bank, const std::string& file, std::size_t preset)
{
    // Builds text such as 0:2 "Bass" of b.sf2 for error messages.
    const sf2::PresetHeader& p = bank.presets[preset];
    return std::to_string(p.bank) + ":" + std::to_string(p.preset) + " " +
           text::Quote(sf2::NameText(p.name)) + " of " + file;
}

} // namespace

bool MatchesWildcards(std::string_view pattern, std::string_view name, WildcardUnit unit)
{
    // Iterative matching with one backtrack point (the last `*`): linear in
    // practice and never exponential, whatever the pattern.
    const auto unitAt = [&](std::size_t at) {
        return unit == WildcardUnit::Byte ? 1 : CharacterLength(name.substr(at));
    };
    // p and n walk the pattern and the name; starP remembers the last `*`, and starN the name
    // position that star's match currently ends at.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += unitAt(n);
        } else if (p < pattern.size() && text::LowerChar(pattern[p]) == text::LowerChar(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            starN += unitAt(starN);
            n = starN;
        } else {
            return false;
        }
    }
    // Once the name is used up, only trailing stars may remain. So "*" matches the empty name, and
    // "pia" does not match "pi".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool SelectorMatches(std::string_view selector, const sf2::PresetHeader& preset)
{
    // Numbers take precedence. A side given as "*" is nullopt, and value_or puts the preset's own
    // number in its place, so that side always compares equal: "128:*" matches 128:8.
    if (const auto numbers = NumberPair(selector))
        return numbers->midiBank.value_or(preset.bank) == preset.bank &&
               numbers->program.value_or(preset.preset) == preset.preset;
    // Preset names are raw bytes in whatever code page the bank's author used,
    // not necessarily UTF-8, so `?` stands for one byte here.
    return MatchesWildcards(TrimEnd(selector), TrimEnd(sf2::NameText(preset.name)),
                            WildcardUnit::Byte);
}

std::vector<std::size_t> SelectPresets(const sf2::Bank& bank,
                                       std::span<const std::string> selectors)
{
    // Precondition: bank.presets holds at least the terminal record.
    const std::size_t count = bank.presets.size() - 1; // the terminal record is no preset
    // With no selectors every flag starts true, and the loop below does nothing.
    std::vector<bool> chosen(count, selectors.empty());
    // i advances only when a match is found; a selector that matches nothing throws before it
    // could be retried.
    for (std::size_t i = 0; i < selectors.size();) {
        bool found = false;
        std::string joined;
        // Tries selectors[i] alone, then joined with the next one, then the next two, and so on,
        // stopping at the first joined text that matches some preset; every preset it matches is
        // chosen. "grand" matches nothing alone, but "grand piano" does, so both are consumed.
        for (std::size_t last = i; last < selectors.size() && !found; ++last) {
            joined += (last == i ? "" : " ") + selectors[last];
            for (std::size_t p = 0; p < count; ++p) {
                if (SelectorMatches(joined, bank.presets[p])) {
                    chosen[p] = true;
                    found = true;
                }
            }
            // Skips every selector the join consumed; ++last runs once more, but found ends the
            // loop.
            if (found)
                i = last + 1;
        }
        // Even the join of all remaining selectors matched nothing, so the error names the first
        // of them.
        if (!found)
            throw SelectionError("no preset matches '" + selectors[i] + "'");
    }
    std::vector<std::size_t> result;
    // The output follows bank order and lists each preset once, however many selectors chose it.
    for (std::size_t p = 0; p < count; ++p) {
        if (chosen[p])
            result.push_back(p);
    }
    return result;
}

std::vector<Placement> AsTheyAre(std::span<const sf2::Bank* const> sources, std::size_t source,
                                 std::span<const std::size_t> presets)
{
    std::vector<Placement> placements;
    // One placement per index, in the given order, with the header's own bank and program.
    for (std::size_t p : presets) {
        const sf2::PresetHeader& header = sources[source]->presets[p];
        placements.push_back({source, p, header.bank, header.preset});
    }
    return placements;
}

void NumberFromZero(std::vector<Placement>& placements)
{
    for (std::size_t i = 0; i < placements.size(); ++i) {
        // 128 programs per bank: index 127 becomes 0:127, index 128 becomes 1:0 and index 129
        // becomes 1:1.
        placements[i].midiBank = static_cast<std::uint16_t>(i / 128);
        placements[i].program = static_cast<std::uint16_t>(i % 128);
    }
}

std::vector<Placement> ResolveCollisions(std::span<const sf2::Bank* const> sources,
                                         std::span<const std::string> names,
                                         std::vector<Placement> placements, Collision rule)
{
    using Key = std::pair<std::uint16_t, std::uint16_t>;
    // first keeps the lowest index for each key, because emplace does not overwrite; last keeps
    // the highest, because assignment does.
    std::map<Key, std::size_t> first; // where each bank:program is first used
    std::map<Key, std::size_t> last;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const Key key{placements[i].midiBank, placements[i].program};
        first.emplace(key, i);
        last[key] = i;
    }
    std::vector<Placement> result;
    // taken starts with every bank:program that any placement already uses, so a renumbered preset
    // never lands on numbers a later placement keeps.
    std::set<Key> taken;
    for (const auto& [key, at] : first)
        taken.insert(key);
    for (std::size_t i = 0; i < placements.size(); ++i) {
        Placement p = placements[i];
        const Key key{p.midiBank, p.program};
        // LaterWins keeps only the final placement of each key, at that placement's position; the
        // earlier ones vanish.
        if (rule == Collision::LaterWins) {
            if (last.at(key) == i)
                result.push_back(p);
            continue;
        }
        // Under Refuse and Renumber, the first holder of any key stays as it is.
        if (first.at(key) == i) {
            result.push_back(p);
            continue;
        }
        const Placement& earlier = placements[first.at(key)];
        if (rule == Collision::Refuse)
            throw SelectionError(
                "preset " + Describe(*sources[p.source], names[p.source], p.preset) +
                " has the numbers of " +
                Describe(*sources[earlier.source], names[earlier.source], earlier.preset) +
                " (-r renumbers the later one, -l keeps it in place of the earlier)");
        // Renumber: the next program of the same bank that no preset uses.
        bool moved = false;
        // Searches the programs above the current one, wrapping at 128: 0:0 with 0:1 to 0:3 taken
        // moves to 0:4. Step 128 comes back to the program itself, which is taken, so a full bank
        // leaves moved false. Each new number goes into taken, so two renumbered presets never
        // share one.
        for (unsigned step = 1; step <= 128 && !moved; ++step) {
            const auto program = static_cast<std::uint16_t>((p.program + step) % 128);
            if (taken.insert({p.midiBank, program}).second) {
                p.program = program;
                moved = true;
            }
        }
        if (!moved)
            throw SelectionError("bank " + std::to_string(p.midiBank) +
                                 " has no free program left for preset " +
                                 Describe(*sources[p.source], names[p.source], p.preset));
        result.push_back(p);
    }
    return result;
}

} // namespace veldran::bank
