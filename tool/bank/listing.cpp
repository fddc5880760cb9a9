/*
 * Describes a bank from its records alone, as aligned text tables (ListTable) or as one line of
 * JSON (ListJson). Both listings get each sample's length, loop and byte count from FactsOf, and
 * pass every name through Utf8Text. Table then sizes its columns with Width. Each record vector
 * ends in the format's closing record, which is never listed; a header's zone count is the next
 * header's bagIndex minus its own. Sizes of sample data come from SmplSize and Sm24Size, so the
 * sample data itself is never read.
 */
#include "bank/listing.h"

#include "sf2/codec.h"
#include "sf2/words.h"
#include "sf2/zones.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace veldran::bank {

namespace {

// ---- facts shared by both forms ----

struct SampleFacts {
    std::optional<std::uint64_t> length; // points; unknown for an Ogg stream short of decoding it
    std::int64_t loopStart = 0, loopEnd = 0; // from the sample's first point
    std::uint64_t bytes = 0;                 // of sample data, sm24 included
    std::string type;
};

SampleFacts FactsOf(const sf2::Bank& bank, const sf2::SampleHeader& s)
{
    SampleFacts f;
    f.type = sf2::SampleTypeText(s.sampleType, false);
    // Clamped so that a header whose end precedes its start shows length 0 rather than a wrapped
    // huge number.
    const std::uint64_t span = s.end >= s.start ? s.end - s.start : 0;
    // A plain sample's loop is shown relative to its start: start 1000 and loopStart 1200 give
    // 200. A compressed sample's loop values are shown as stored.
    const std::int64_t base = sf2::IsCompressed(s) ? 0 : s.start;
    f.loopStart = std::int64_t{s.loopStart} - base;
    f.loopEnd = std::int64_t{s.loopEnd} - base;
    // For an Ogg stream the span counts bytes of the stream, not points, so the length stays
    // unset. A ROM sample's points are not in the file, so its bytes stay 0. A 24-bit bank stores
    // 3 bytes a point across smpl and sm24: a span of 100 gives 300.
    if (sf2::IsCompressed(s)) {
        f.bytes = span;
    } else {
        f.length = span;
        if (!(s.sampleType & sf2::kSampleRom))
            f.bytes = span * (sf2::Uses24BitSamples(bank) ? 3 : 2);
    }
    return f;
}

// ifil and iver hold a version as two 16-bit words; every other INFO chunk is taken as text.
bool IsStringChunk(const sf2::InfoChunk& chunk)
{
    const std::string_view id(chunk.id.data(), 4);
    return id != "ifil" && id != "iver";
}

// An INFO field's value as text: a version as major.minor (2.01), a string
// up to its first zero.
std::string InfoValue(const sf2::InfoChunk& chunk)
{
    if (!IsStringChunk(chunk)) {
        // A version chunk of any size but 4 shows as an empty value.
        if (chunk.data.size() != 4)
            return {};
        // Little-endian words: bytes 2,0,1,0 give major 2 and minor 1.
        return sf2::VersionText(static_cast<std::uint16_t>(chunk.data[0] | chunk.data[1] << 8),
                                static_cast<std::uint16_t>(chunk.data[2] | chunk.data[3] << 8));
    }
    return sf2::InfoString(chunk);
}

std::string Format(const sf2::Bank& bank)
{
    // Decided by the major version alone; JSON reports compressed samples separately through
    // AnyCompressed.
    return sf2::FileVersion(bank).first >= 3 ? "SF3" : "SF2";
}

bool AnyCompressed(const sf2::Bank& bank)
{
    // end() - 1 leaves out the closing sample record.
    return std::any_of(bank.samples.begin(), bank.samples.end() - 1,
                       [](const sf2::SampleHeader& s) { return sf2::IsCompressed(s); });
}

// ---- text ----

// Characters, not bytes, for aligning columns.
std::size_t Width(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte é
        // counts as one. This holds because Utf8Text has already made the text valid.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string Name(const sf2::Name& name)
{
    return Utf8Text(sf2::NameText(name));
}

} // namespace

std::string ListTable(const sf2::Bank& bank, std::string_view file)
{
    // Each count leaves out its vector's closing record.
    const std::size_t presets = bank.presets.size() - 1, instruments = bank.instruments.size() - 1,
                      samples = bank.samples.size() - 1;
    std::string out =
        std::string(file) + ": " + Format(bank) + ", " + std::to_string(presets) + " presets, " +
        std::to_string(instruments) + " instruments, " + std::to_string(samples) + " samples, " +
        std::to_string(sf2::SmplSize(bank) + sf2::Sm24Size(bank)) + " bytes of sample data\n";
    std::vector<std::vector<std::string>> rows{{"field", "value"}};
    for (const sf2::InfoChunk& chunk : bank.info)
        rows.push_back({Utf8Text({chunk.id.data(), 4}), Utf8Text(InfoValue(chunk))});
    out += "INFO\n" + Table(rows, "");

    rows = {{"bank", "prog", "name", "zones", "instruments"}};
    for (std::size_t p = 0; p < presets; ++p) {
        const sf2::PresetHeader& h = bank.presets[p];
        std::vector<std::string> names;
        for (std::uint16_t i : sf2::TargetsOf(bank, sf2::Level::Preset, p))
            names.push_back(Name(bank.instruments[i].name));
        rows.push_back({std::to_string(h.bank), std::to_string(h.preset), Name(h.name),
                        std::to_string(bank.presets[p + 1].bagIndex - h.bagIndex), Join(names)});
    }
    out += "Presets\n" + Table(rows, "rr-r");

    rows = {{"#", "name", "zones", "samples"}};
    for (std::size_t i = 0; i < instruments; ++i) {
        const sf2::InstrumentHeader& h = bank.instruments[i];
        std::vector<std::string> names;
        for (std::uint16_t s : sf2::TargetsOf(bank, sf2::Level::Instrument, i))
            names.push_back(Name(bank.samples[s].name));
        rows.push_back({std::to_string(i), Name(h.name),
                        std::to_string(bank.instruments[i + 1].bagIndex - h.bagIndex),
                        Join(names)});
    }
    out += "Instruments\n" + Table(rows, "r-r");

    rows = {{"#", "name", "rate", "length", "loop", "key", "type", "data", "bytes"}};
    for (std::size_t i = 0; i < samples; ++i) {
        const sf2::SampleHeader& s = bank.samples[i];
        const SampleFacts f = FactsOf(bank, s);
        std::string type = f.type;
        // A stereo sample's type names its partner's index.
        if ((s.sampleType & sf2::kSampleStereo) != 0)
            type += " of " + std::to_string(s.sampleLink);
        rows.push_back({std::to_string(i), Name(s.name), std::to_string(s.sampleRate),
                        f.length ? std::to_string(*f.length) : "-",
                        std::to_string(f.loopStart) + "-" + std::to_string(f.loopEnd),
                        std::to_string(s.originalKey), type,
                        sf2::IsCompressed(s)               ? "ogg"
                        : (s.sampleType & sf2::kSampleRom) ? "rom"
                                                           : "pcm",
                        std::to_string(f.bytes)});
    }
    // Numeric columns are right-aligned; the name, type and data columns are not.
    return out + "Samples\n" + Table(rows, "r-rrrr--r");
}

namespace {

std::string JsonList(const std::vector<std::uint16_t>& items)
{
    // Indices as a JSON array with no spaces: {3,7} gives [3,7].
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + std::to_string(items[i]);
    return out + "]";
}

std::string SampleJson(const sf2::Bank& bank, std::size_t index)
{
    const sf2::SampleHeader& s = bank.samples[index];
    const SampleFacts f = FactsOf(bank, s);
    // The link is written only for stereo samples and is null otherwise.
    const bool stereo = (s.sampleType & sf2::kSampleStereo) != 0;
    return "{\"name\":" + Json(Name(s.name)) + ",\"rate\":" + std::to_string(s.sampleRate) +
           ",\"length\":" + (f.length ? std::to_string(*f.length) : "null") + ",\"loop\":[" +
           std::to_string(f.loopStart) + "," + std::to_string(f.loopEnd) +
           "],\"key\":" + std::to_string(s.originalKey) +
           ",\"correction\":" + std::to_string(s.pitchCorrection) + ",\"type\":" + Json(f.type) +
           ",\"link\":" + (stereo ? std::to_string(s.sampleLink) : "null") +
           ",\"compressed\":" + (sf2::IsCompressed(s) ? "true" : "false") +
           ",\"bytes\":" + std::to_string(f.bytes) + "}";
}

} // namespace

std::string ListJson(const sf2::Bank& bank, std::string_view file)
{
    const auto [major, minor] = sf2::FileVersion(bank);
    std::string out =
        "{\"file\":" + Json(Utf8Text(file)) + ",\"format\":\"" + Format(bank) + "\",\"version\":[" +
        std::to_string(major) + "," + std::to_string(minor) +
        "],\"compressed\":" + (AnyCompressed(bank) ? "true" : "false") +
        ",\"bits24\":" + (sf2::Uses24BitSamples(bank) ? "true" : "false") +
        ",\"sampleDataBytes\":" + std::to_string(sf2::SmplSize(bank) + sf2::Sm24Size(bank)) +
        ",\"info\":{";
    for (std::size_t i = 0; i < bank.info.size(); ++i)
        out += (i ? "," : "") + Json(Utf8Text({bank.info[i].id.data(), 4})) + ":" +
               Json(Utf8Text(InfoValue(bank.info[i])));
    out += "},\"presets\":[";
    // The same bound as ListTable: the closing record is skipped.
    for (std::size_t p = 0; p + 1 < bank.presets.size(); ++p) {
        const sf2::PresetHeader& h = bank.presets[p];
        out += std::string(p ? "," : "") + "{\"bank\":" + std::to_string(h.bank) +
               ",\"program\":" + std::to_string(h.preset) + ",\"name\":" + Json(Name(h.name)) +
               ",\"zones\":" + std::to_string(bank.presets[p + 1].bagIndex - h.bagIndex) +
               ",\"instruments\":" + JsonList(sf2::TargetsOf(bank, sf2::Level::Preset, p)) + "}";
    }
    out += "],\"instruments\":[";
    for (std::size_t i = 0; i + 1 < bank.instruments.size(); ++i) {
        const sf2::InstrumentHeader& h = bank.instruments[i];
        out += std::string(i ? "," : "") + "{\"name\":" + Json(Name(h.name)) +
               ",\"zones\":" + std::to_string(bank.instruments[i + 1].bagIndex - h.bagIndex) +
               ",\"samples\":" + JsonList(sf2::TargetsOf(bank, sf2::Level::Instrument, i)) + "}";
    }
    out += "],\"samples\":[";
    for (std::size_t s = 0; s + 1 < bank.samples.size(); ++s)
        out += (s ? "," : "") + SampleJson(bank, s);
    return out + "]}";
}

std::string Utf8Text(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // A lead byte gives the sequence length. A stray continuation byte, or a byte of 0xF8 and
        // up, gets 0 and is treated as Latin-1.
        std::size_t n = b < 0x80           ? 1
                        : (b >> 5) == 0x6  ? 2
                        : (b >> 4) == 0xE  ? 3
                        : (b >> 3) == 0x1E ? 4
                                           : 0;
        // A sequence cut off by the end of the input, or one with a bad continuation byte, falls
        // through to the Latin-1 path.
        bool valid = n > 0 && i + n <= bytes.size();
        for (std::size_t k = 1; valid && k < n; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        // The byte is encoded as a two-byte UTF-8 sequence: 0xE9 becomes C3 A9. Only this one byte
        // is consumed, so the next byte is examined afresh.
        out += static_cast<char>(0xC0 | b >> 6);
        out += static_cast<char>(0x80 | (b & 0x3F));
        ++i;
    }
    return out;
}

std::string Table(const std::vector<std::vector<std::string>>& rows, std::string_view right)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length, so the widths grow to fit the longest row.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], Width(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Never negative, because widths[c] is at least every cell's width in column c.
            const std::string pad(widths[c] - Width(row[c]), ' ');
            const bool last = c + 1 == row.size();
            line += ' ';
            // Each cell is preceded by a space, and the line starts with one, so cells begin two
            // spaces in. A left-aligned last cell is not padded, which leaves no trailing spaces.
            line += c < right.size() && right[c] == 'r' ? pad + row[c] : row[c] + (last ? "" : pad);
        }
        // Done after padding: a control byte is one character in Width, so replacing it with a
        // space keeps the alignment. The unsigned cast keeps bytes of multibyte characters (0x80
        // and up) untouched.
        for (char& ch : line) {
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                ch = ' ';
        }
        out += line + "\n";
    }
    return out;
}

std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string Json(std::string_view utf8)
{
    std::string out = "\"";
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            static const char* const hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace veldran::bank
