/*
 * Converts between the bank's byte fields and text: name fields and INFO chunk strings are read up
 * to their first zero, INFO and 'ifil' chunks are built in the format's byte layout, and sample
 * types, counts and preset stems are turned into the words the program shows. The functions share
 * no state; the bank form of InfoString and the header form of PresetStem each hand off to their
 * sibling.
 */
#include "sf2/words.h"

namespace veldran::sf2 {

std::string_view NameText(const Name& name)
{
    const auto* bytes = reinterpret_cast<const char*>(name.data());
    // The length runs to the first zero, or covers the whole field when it has none, so a name
    // filling every byte still reads whole; the view points into `name`.
    return {bytes, static_cast<std::size_t>(std::find(name.begin(), name.end(), 0) - name.begin())};
}

InfoChunk TextChunk(const FourCC& id, std::string_view text, std::size_t size)
{
    // size - 1 keeps room for the terminating zero: with 256, a 300-byte text keeps 255 bytes.
    text = text.substr(0, std::min(text.size(), size - 1));
    InfoChunk chunk{id, std::vector<std::uint8_t>(text.begin(), text.end())};
    // An odd length takes one zero and is then even; an even length takes a zero and a pad byte:
    // "Abc" gives 4 bytes, "Ab" also 4, 255 bytes give 256.
    chunk.data.resize(text.size() % 2 == 1 ? text.size() + 1 : text.size() + 2, 0);
    return chunk;
}

std::string InfoString(const InfoChunk& chunk)
{
    return {chunk.data.begin(), std::find(chunk.data.begin(), chunk.data.end(), 0)};
}

std::string InfoString(const Bank& bank, std::string_view id)
{
    for (const InfoChunk& chunk : bank.info) {
        // The first chunk with a matching id wins when ids repeat.
        if (std::string_view(chunk.id.data(), chunk.id.size()) == id)
            return InfoString(chunk);
    }
    return {};
}

InfoChunk VersionChunk(std::uint16_t major, std::uint16_t minor)
{
    // Two little-endian 16-bit words, major first: 2.04 gives {2, 0, 4, 0}.
    return {{'i', 'f', 'i', 'l'},
            {std::uint8_t(major), std::uint8_t(major >> 8), std::uint8_t(minor),
             std::uint8_t(minor >> 8)}};
}

std::string VersionText(std::uint16_t major, std::uint16_t minor)
{
    // Only the minor is padded, and only up to two digits: (2, 1) gives "2.01", (2, 100) gives
    // "2.100".
    return std::to_string(major) + "." + (minor < 10 ? "0" : "") + std::to_string(minor);
}

std::string SampleTypeText(std::uint16_t type, bool withCompressed)
{
    // The compressed bit alone, or with the ROM bit alone, is no type.
    const bool compressed = (type & kSampleCompressed) && (type & ~kSampleRom) != kSampleCompressed;
    // The ROM bit always goes, the compressed bit only when it counts: 0x8018 leaves 0x08,
    // "linked", while 0x10 stays 0x10 and so matches no word.
    const auto kind =
        static_cast<std::uint16_t>(type & ~kSampleRom & ~(compressed ? kSampleCompressed : 0));
    const char* word = kind == kSampleMono     ? "mono"
                       : kind == kSampleRight  ? "right"
                       : kind == kSampleLeft   ? "left"
                       : kind == kSampleLinked ? "linked"
                                               : nullptr;
    // An unknown kind prints the raw type with every bit: 0x30 gives "48".
    if (!word)
        return std::to_string(type);
    std::string text = (type & kSampleRom) ? "rom " : "";
    // The compressed bit is stripped either way, so 0x12 lists as "right" without the word.
    if (compressed && withCompressed)
        text += "compressed ";
    return text + word;
}

std::string Plural(std::size_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string PresetStem(const PresetHeader& preset, std::string_view name)
{
    return PresetStem(preset.bank, preset.preset, name);
}

std::string PresetStem(unsigned midiBank, unsigned program, std::string_view name)
{
    const auto three = [](unsigned n) {
        const std::string digits = std::to_string(n);
        // Numbers of three digits or more are left as they are: bank 128, program 5 gives
        // "128-005".
        return std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
    };
    return three(midiBank) + "-" + three(program) + " " + std::string(name);
}

} // namespace veldran::sf2
