#pragma once

// The format's small facts in bytes and in words, for every part of the
// program that makes or describes records: name fields and the terminal
// records' names, INFO strings and versions, sample types, counts, and the
// file stem of a preset.

#include "sf2/bank.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldran::sf2 {

// A name field holding `text`, cut at 20 bytes, zeros after it.
constexpr Name MakeName(std::string_view text)
{
    Name name{};
    for (std::size_t i = 0; i < std::min(text.size(), name.size()); ++i)
        name[i] = static_cast<std::uint8_t>(text[i]);
    return name;
}

// The names of the terminal records that end the three header lists.
inline constexpr Name kEndOfPresets = MakeName("EOP");
inline constexpr Name kEndOfInstruments = MakeName("EOI");
inline constexpr Name kEndOfSamples = MakeName("EOS");

// A name field's text: its bytes up to the first zero.
std::string_view NameText(const Name& name);

// INFO strings: at most 256 bytes with their terminating zero, but for the
// comment.
constexpr std::size_t kInfoTextSize = 256;
constexpr std::size_t kInfoCommentSize = 65536;

// A string INFO chunk as the format asks: `text` cut to fit `size` bytes
// with its zero, then zero-padded to an even size.
InfoChunk TextChunk(const FourCC& id, std::string_view text, std::size_t size = kInfoTextSize);
// An INFO chunk's string: its bytes up to the first zero.
std::string InfoString(const InfoChunk& chunk);
// The string of the bank's INFO chunk with this id; empty without one.
std::string InfoString(const Bank& bank, std::string_view id);

// The 'ifil' chunk of a version.
InfoChunk VersionChunk(std::uint16_t major, std::uint16_t minor);
// A version as it is written, the minor in two digits at least: "2.01".
std::string VersionText(std::uint16_t major, std::uint16_t minor);

// A sample type in words: "mono", "right", "left" or "linked", after "rom "
// for a ROM sample and, when `withCompressed`, "compressed " for a
// compressed one; any other type as its number.
std::string SampleTypeText(std::uint16_t type, bool withCompressed);

// Counts as the program says them: "1 preset", "3 presets".
std::string Plural(std::size_t n, std::string_view one, std::string_view many);

// A preset's file stem: its MIDI bank and program in three digits each,
// then `name` ("008-004 Chorused Piano").
std::string PresetStem(const PresetHeader& preset, std::string_view name);
std::string PresetStem(unsigned midiBank, unsigned program, std::string_view name);

} // namespace veldran::sf2
