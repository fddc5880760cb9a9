/*
 * Reads the bank's text in one pass, line by line, into an sf2::Bank, the list of waveform files
 * it names, and the sample data layout. Parser strips comments, tracks the current section and
 * sends each key to that section's handler, collecting samples, instruments and presets as text
 * records; each zone is checked as it closes. Sample and instrument references stay as names until
 * finish, which resolves them, completes each sample's layout, and flattens the zones into header,
 * bag, generator and modulator lists that end in terminal records. Errors carry the line they come
 * from, and the waveform callback runs at most once, at the first instrument or preset.
 */
#include "sf2/words.h"
#include "text/conversion.h"
#include "text/generators.h"
#include "text/info.h"
#include "text/layout.h"
#include "text/lexing.h"
#include "text/names.h"
#include "text/zones.h"

#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace veldran::text {

namespace {

// Counts are checked against this before they are cast to 16-bit indices in Flatten and finish.
constexpr std::size_t kMaxRecords = 65535; // indices into every record list are 16-bit

// The line without its comment: ';' starts one anywhere outside quotes.
std::string_view StripComment(std::string_view line)
{
    // A backslash inside quotes skips the next character, so an escaped quote does not end the
    // string. Example: Name = "a;b" ; note keeps "a;b" and cuts at the second ';'.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && line[i] == ';') {
            return line.substr(0, i);
        }
    }
    return line;
}

// Scans the same way as StripComment, so an '=' inside a quoted name never splits a key from its
// value. Returns npos when none stands outside quotes.
std::size_t FindOutsideQuotes(std::string_view text, char wanted)
{
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == wanted) {
            return i;
        }
    }
    return std::string_view::npos;
}

// A quoted string that must be the whole value.
std::vector<std::uint8_t> QuotedValue(std::string_view value, std::string_view what)
{
    // The value is trimmed first, so blanks around the quotes are allowed. Anything but blanks
    // after the closing quote is an error.
    value = Trim(value);
    if (value.empty() || value.front() != '"')
        throw std::invalid_argument(std::string(what) + " must be written in double quotes");
    std::size_t pos = 0;
    auto bytes = Unquote(value, pos);
    if (!Trim(value.substr(pos)).empty())
        throw std::invalid_argument("unexpected '" + std::string(Trim(value.substr(pos))) +
                                    "' after " + std::string(what));
    return bytes;
}

sf2::Name NameValue(std::string_view value, std::string_view what)
{
    const auto bytes = QuotedValue(value, what);
    // Longer names are refused rather than cut. Shorter ones leave the rest of the 20 bytes zero,
    // because name starts value-initialized.
    if (bytes.size() > 20)
        throw std::invalid_argument(std::string(what) + " is " + std::to_string(bytes.size()) +
                                    " bytes long; a bank holds at most 20");
    sf2::Name name{};
    std::copy(bytes.begin(), bytes.end(), name.begin());
    return name;
}

std::string PathValue(std::string_view value)
{
    const auto bytes = QuotedValue(value, "a file name");
    // An empty path is refused here, so no waveform entry gets an empty path.
    if (bytes.empty())
        throw std::invalid_argument("the file name is empty");
    return std::string(bytes.begin(), bytes.end());
}

enum class RefKind { Sample, Instrument };

// "Name", "Name" #2 (the second of that name), or index N.
struct Reference {
    RefKind kind = RefKind::Sample;
    sf2::Name name{};
    // Counted from 1: "Kick" #2 sets 2, and Resolve takes the second sample of that name in text
    // order.
    std::size_t occurrence = 1;
    // When set, the name and occurrence are ignored, and Resolve returns this index as written.
    std::optional<std::size_t> index;
    // Set by the caller after parsing, for Resolve's messages.
    std::size_t line = 0;
    std::string text;
};

Reference ParseReference(std::string_view value, RefKind kind)
{
    value = Trim(value);
    Reference ref;
    ref.kind = kind;
    ref.text = std::string(value);
    const auto words = Words(value);
    // The index form is matched as exactly two words, with "index" in lower case only, unlike
    // keys, which match without regard to case.
    if (words.size() == 2 && words[0] == "index") {
        ref.index = static_cast<std::size_t>(ParseInteger(words[1], 0, 65535, "the index"));
        return ref;
    }
    const char* what = kind == RefKind::Sample ? "a sample name" : "an instrument name";
    if (value.empty() || value.front() != '"')
        throw std::invalid_argument(std::string(what) + " must be written in double quotes");
    std::size_t pos = 0;
    const auto bytes = Unquote(value, pos);
    if (bytes.size() > 20)
        throw std::invalid_argument(std::string(what) + " is longer than 20 bytes");
    std::copy(bytes.begin(), bytes.end(), ref.name.begin());
    const std::string_view rest = Trim(value.substr(pos));
    if (!rest.empty()) {
        if (rest.front() != '#')
            throw std::invalid_argument("unexpected '" + std::string(rest) + "' after the name");
        // Without a '#' suffix the occurrence stays 1, the first sample or instrument of that
        // name.
        ref.occurrence =
            static_cast<std::size_t>(ParseInteger(rest.substr(1), 1, 65535, "the number after #"));
    }
    return ref;
}

// One zone as read. Each generator's line sits in generatorLines at the same position, so a
// problem that CheckZone reports by generator index can be traced to its line.
struct ZoneText {
    bool global = false;
    // Set by 'Zone verbatim'. Such a zone skips CheckZone and FormatOrder, so its generators stay
    // as written.
    bool verbatim = false;
    std::size_t line = 0;
    std::vector<sf2::Generator> generators;
    std::vector<std::size_t> generatorLines;
    // The few generators that name a sample or an instrument, by position.
    std::vector<std::pair<std::size_t, Reference>> references;
    std::vector<sf2::Modulator> modulators;
};

// Library, genre and morphology are set only for a preset, before its first zone. An instrument
// leaves them 0.
struct ListText { // an instrument or a preset
    sf2::Name name{};
    std::size_t line = 0;
    std::uint16_t preset = 0, bank = 0;
    std::uint32_t library = 0, genre = 0, morphology = 0;
    std::vector<ZoneText> zones;
};

// A sample as read, before finishSample decides between placement by a File and fixed Start and
// End. The has flags tell values that were written apart from the default of 0.
struct SampleText {
    sf2::SampleHeader header;
    SampleLayout layout;
    // Kept apart from layout.zeroPointsAfter so that finishSample knows whether the sample set its
    // own count or falls back to [Sample Data] or kFormatZeroPoints.
    std::optional<std::uint32_t> zeroPointsAfter;
    std::optional<Reference> link;
    bool hasStart = false, hasEnd = false, hasRate = false;
    // Lower-case keys already given, so a repeated key is refused whatever its case.
    std::set<std::string> keys;
};

enum class Section { None, Info, SampleData, Sample, Instrument, Preset, Terminal };

// One Parser serves one run, because finish moves the bank, the waveforms and the layout out of
// it.
class Parser {
  public:
    // Only a reference to the callback is kept, so the callback must outlive the Parser. ParseText
    // keeps both within one call.
    explicit Parser(const WaveformsNamed& named) : m_named(named) {}

    ParsedText run(std::string_view text)
    {
        // Windows editors may start a UTF-8 file with a byte order mark.
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        // Line numbers start at 1 and count every line, blank or comment, so messages match the
        // line numbers of the text.
        std::size_t number = 0;
        std::size_t pos = 0;
        // The loop uses <= so that a last line without a newline is still read. A text ending in
        // '\n' gives one more, empty line, which is skipped.
        while (pos <= text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos)
                end = text.size();
            ++number;
            m_line = number;
            // The comment is cut before trimming, so blanks before a ';' are trimmed too.
            const std::string_view line = Trim(StripComment(text.substr(pos, end - pos)));
            try {
                if (!line.empty())
                    parseLine(line);
            } catch (const std::invalid_argument& e) {
                // The handlers throw std::invalid_argument without a line number; here their
                // messages gain one.
                throw TextError(number, e.what());
            }
            pos = end + 1;
        }
        // The last zone is closed here because no later header closes it, so its checks still run.
        closeZone();
        return finish();
    }

  private:
    void parseLine(std::string_view line)
    {
        // The open zone is closed before the header changes m_section, because closeZone finds its
        // list and level from the section that is still current.
        if (line.front() == '[') {
            closeZone();
            parseSectionHeader(line);
            return;
        }
        // The search is made outside quotes, so a quoted value or name may contain '='.
        const std::size_t eq = FindOutsideQuotes(line, '=');
        // In an instrument or preset, a line without '=' can only be a zone header, such as Global
        // Zone.
        if ((m_section == Section::Instrument || m_section == Section::Preset) &&
            eq == std::string_view::npos) {
            parseZoneHeader(Words(line));
            return;
        }
        if (eq == std::string_view::npos)
            throw std::invalid_argument("expected 'key = value', a section or a zone, not '" +
                                        std::string(line) + "'");
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (key.empty())
            throw std::invalid_argument("a key is missing before '='");
        switch (m_section) {
        case Section::None:
            throw std::invalid_argument("'" + std::string(key) +
                                        "' stands before any section such as [Info]");
        case Section::Info:
            m_bank.info.push_back(ParseInfo(key, value));
            // Version is read into the ifil id, and hasVersion records that the text gave it.
            if (m_bank.info.back().id == sf2::FourCC{'i', 'f', 'i', 'l'})
                m_layout->hasVersion = true;
            break;
        case Section::SampleData:
            parseSampleData(key, value);
            break;
        case Section::Sample:
            parseSampleKey(key, value);
            break;
        case Section::Instrument:
        case Section::Preset:
            parseListKey(key, value);
            break;
        case Section::Terminal:
            parseTerminal(key, value);
            break;
        }
    }

    void parseSectionHeader(std::string_view line)
    {
        if (line.back() != ']')
            throw std::invalid_argument("a section header ends with ']'");
        // The brackets are cut off before the keyword is read, so blanks inside them, as in [ Info
        // ], are allowed.
        const std::string_view inner = Trim(line.substr(1, line.size() - 2));
        const auto words = Words(inner);
        // Because inner is trimmed, its first word starts at 0, so this yields the text after the
        // keyword, which is the quoted name.
        auto rest = [&](std::string_view word) {
            return Trim(inner.substr(word.size()));
        };
        // Sample Data and Terminal Records are tested before the bare Sample keyword; otherwise
        // [Sample Data] would reach the Sample branch and have Data read as a sample name.
        if (SameWord(inner, "Info")) {
            m_section = Section::Info;
        } else if (words.size() == 2 && SameWord(words[0], "Sample") &&
                   SameWord(words[1], "Data")) {
            m_section = Section::SampleData;
        } else if (words.size() == 2 && SameWord(words[0], "Terminal") &&
                   SameWord(words[1], "Records")) {
            m_section = Section::Terminal;
        } else if (!words.empty() && SameWord(words[0], "Sample")) {
            m_section = Section::Sample;
            SampleText s;
            s.header.name = NameValue(rest(words[0]), "the sample name");
            // Defaults for a sample that gives no RootKey or Type: key 60, mono.
            s.header.originalKey = 60;
            s.header.sampleType = sf2::kSampleMono;
            s.layout.line = m_line;
            s.layout.loopLine = m_line;
            m_samples.push_back(std::move(s));
        } else if (!words.empty() && SameWord(words[0], "Instrument")) {
            tellWaveforms();
            m_section = Section::Instrument;
            ListText list;
            list.name = NameValue(rest(words[0]), "the instrument name");
            list.line = m_line;
            m_instruments.push_back(std::move(list));
        } else if (words.size() >= 2 && SameWord(words[0], "Preset")) {
            tellWaveforms();
            m_section = Section::Preset;
            ListText list;
            // The first word after Preset is bank:number, so [Preset 0:5 "Strings"] gives bank 0
            // and preset 5.
            const std::size_t colon = words[1].find(':');
            if (colon == std::string_view::npos)
                throw std::invalid_argument("a preset is written [Preset bank:number \"name\"], "
                                            "e.g. [Preset 0:0 \"Grand Piano\"]");
            list.bank = static_cast<std::uint16_t>(
                ParseInteger(words[1].substr(0, colon), 0, 65535, "the bank number"));
            list.preset = static_cast<std::uint16_t>(
                ParseInteger(words[1].substr(colon + 1), 0, 65535, "the preset number"));
            // The name begins after that word. Because words are views into inner, the word's end
            // is found as a pointer offset into inner.
            const std::string_view afterWords =
                Trim(inner.substr(words[1].data() + words[1].size() - inner.data()));
            list.name = NameValue(afterWords, "the preset name");
            list.line = m_line;
            m_presets.push_back(std::move(list));
        } else {
            throw std::invalid_argument("unknown section [" + std::string(inner) + "]");
        }
    }

    void tellWaveforms()
    {
        // std::exchange sets the flag and returns its old value, so the callback runs at most
        // once, and not at all when m_named converts to false.
        if (m_named && !std::exchange(m_toldWaveforms, true))
            m_named(m_waveforms);
    }

    ListText& currentList()
    {
        // Valid only in an Instrument or Preset section with a list open. m_zoneOpen is set only
        // there, and every header closes the zone first, so the calls from closeZone keep to this.
        return m_section == Section::Instrument ? m_instruments.back() : m_presets.back();
    }

    sf2::Level currentLevel() const
    {
        return m_section == Section::Instrument ? sf2::Level::Instrument : sf2::Level::Preset;
    }

    void parseZoneHeader(const std::vector<std::string_view>& words)
    {
        std::size_t i = 0;
        ZoneText zone;
        zone.line = m_line;
        // Room for a usual zone's generators, taken once.
        zone.generators.reserve(8);
        zone.generatorLines.reserve(8);
        if (i < words.size() && SameWord(words[i], "Global")) {
            zone.global = true;
            ++i;
        }
        // Words are read in order: an optional Global, then Zone, then an optional verbatim, and
        // nothing after. words is never empty here, because parseLine receives only non-empty
        // lines, so words[0] in the message always exists.
        if (i >= words.size() || !SameWord(words[i], "Zone"))
            throw std::invalid_argument("expected 'Zone', 'Global Zone' or 'key = value', not '" +
                                        std::string(words[0]) + "'");
        ++i;
        if (i < words.size() && SameWord(words[i], "verbatim")) {
            zone.verbatim = true;
            ++i;
        }
        if (i < words.size())
            throw std::invalid_argument("unexpected '" + std::string(words[i]) + "' after Zone");
        // The previous zone is checked before this one joins the list, while list.zones.back()
        // still refers to it.
        closeZone();
        ListText& list = currentList();
        // A global zone after another zone is refused, so a global zone can only stand first in
        // its list.
        if (zone.global && !list.zones.empty())
            throw std::invalid_argument("only the first zone can be the global zone");
        list.zones.push_back(std::move(zone));
        m_zoneOpen = true;
    }

    void parseListKey(std::string_view key, std::string_view value)
    {
        ListText& list = currentList();
        // Before the first zone, only a preset's Library, Genre and Morphology are accepted.
        // Anything else, in either kind of list, is refused.
        if (!m_zoneOpen) {
            if (m_section == Section::Preset) {
                // return void(...) assigns and leaves in one statement, in a function that returns
                // void.
                if (SameWord(key, "Library"))
                    return void(list.library = U32(value, "Library"));
                if (SameWord(key, "Genre"))
                    return void(list.genre = U32(value, "Genre"));
                if (SameWord(key, "Morphology"))
                    return void(list.morphology = U32(value, "Morphology"));
            }
            throw std::invalid_argument("'" + std::string(key) +
                                        "' must stand in a zone: write 'Zone' or 'Global Zone' "
                                        "above it");
        }
        ZoneText& zone = list.zones.back();
        // Modulator is the only zone key that is not a generator name.
        if (SameWord(key, "Modulator"))
            zone.modulators.push_back(ParseModulator(value));
        else
            parseGenerator(zone, key, value);
    }

    void parseGenerator(ZoneText& zone, std::string_view key, std::string_view value)
    {
        // An operator that ParseGeneratorName accepts but FindGenerator does not list is read as
        // Unused, as an unsigned 16-bit amount, and is named in messages by GeneratorName.
        const auto oper = ParseGeneratorName(key);
        if (!oper)
            throw std::invalid_argument("unknown generator '" + std::string(key) + "'");
        const sf2::GeneratorInfo* info = sf2::FindGenerator(*oper);
        const sf2::AmountKind kind = info ? info->kind : sf2::AmountKind::Unused;
        // Named only in messages: made for a generator without a name alone,
        // not once for each of a bank's tens of thousands of lines.
        const std::string unnamed = info ? std::string() : GeneratorName(*oper);
        const std::string_view name = info ? info->name : unnamed;
        sf2::Generator g;
        g.oper = *oper;
        switch (kind) {
        case sf2::AmountKind::Signed:
            // The value is stored as its two's-complement bits, so -1 becomes 65535.
            g.amount = static_cast<std::uint16_t>(ParseInteger(value, -32768, 32767, name));
            break;
        case sf2::AmountKind::Unsigned:
        case sf2::AmountKind::Unused:
            g.amount = static_cast<std::uint16_t>(ParseInteger(value, 0, 65535, name));
            break;
        case sf2::AmountKind::Range: {
            // The search starts at 1 so that a leading minus is not taken as the separator. For
            // "-5-10" the split falls at the second dash, and -5 is then refused by the 0 to 255
            // range.
            const std::size_t dash = value.find('-', 1);
            if (dash == std::string_view::npos)
                throw std::invalid_argument(std::string(name) +
                                            " must be written lo-hi, e.g. 60-72, not '" +
                                            std::string(value) + "'");
            // The end is named only in the message of a faulty one: most
            // zones have a range, and the name would be made for each.
            const auto end = [&](std::string_view part, const char* which) {
                // The first try passes the plain name. Only if it fails is the call repeated with
                // the end named, so that the thrown message says which end.
                try {
                    return ParseInteger(part, 0, 255, name);
                } catch (const std::invalid_argument&) {
                    return ParseInteger(part, 0, 255, std::string(name) + which);
                }
            };
            const auto lo = end(value.substr(0, dash), " low end");
            const auto hi = end(value.substr(dash + 1), " high end");
            // The low end goes in the low byte and the high end in the high byte, so 60-72 gives
            // 60 + 72 * 256 = 18492.
            g.amount = static_cast<std::uint16_t>(lo | (hi << 8));
            break;
        }
        case sf2::AmountKind::Instrument:
        case sf2::AmountKind::Sample:
            // The position is the index this generator takes at the push below. Its amount stays 0
            // until Flatten replaces it with Resolve's index.
            zone.references.emplace_back(zone.generators.size(),
                                         ParseReference(value, kind == sf2::AmountKind::Sample
                                                                   ? RefKind::Sample
                                                                   : RefKind::Instrument));
            zone.references.back().second.line = m_line;
            break;
        }
        zone.generators.push_back(g);
        zone.generatorLines.push_back(m_line);
    }

    // Checks what can be checked before references are resolved; those are
    // checked when the whole text is read.
    void closeZone()
    {
        if (!m_zoneOpen)
            return;
        m_zoneOpen = false;
        const ZoneText& zone = currentList().zones.back();
        if (zone.verbatim)
            return;
        // References are not resolved yet, so the target count passed is the largest size_t.
        // Flatten checks the zone again with the real count.
        if (auto problem = CheckZone(zone.generators, currentLevel(), zone.global,
                                     std::numeric_limits<std::size_t>::max())) {
            // A problem tied to one generator points at that generator's line. A problem with the
            // whole zone points at the Zone line.
            throw TextError(problem->generator ? zone.generatorLines[*problem->generator]
                                               : zone.line,
                            problem->message);
        }
    }

    std::uint32_t U32(std::string_view value, std::string_view what)
    {
        // Any value from 0 to 0xFFFFFFFF is accepted, so the cast never loses bits.
        return static_cast<std::uint32_t>(ParseInteger(value, 0, 0xFFFFFFFF, what));
    }

    void parseSampleData(std::string_view key, std::string_view value)
    {
        Layout& layout = *m_layout;
        if (SameWord(key, "Depth")) {
            // The range 16 to 24 is checked first, then 17 to 23 are refused, which leaves 16 or
            // 24.
            const auto depth = ParseInteger(value, 16, 24, "Depth");
            if (depth != 16 && depth != 24)
                throw std::invalid_argument("Depth is 16 or 24");
            layout.depth24 = depth == 24;
        } else if (SameWord(key, "ZeroPointsAfter")) {
            // This is kept apart from the layout and applied in finishSample. It therefore reaches
            // every sample without its own ZeroPointsAfter, including samples written above this
            // line.
            m_zeroPointsAfter = U32(value, "ZeroPointsAfter");
        } else if (SameWord(key, "ZeroPointsBefore")) {
            layout.zeroPointsBefore = U32(value, "ZeroPointsBefore");
        } else if (SameWord(key, "ZeroBytesBefore")) {
            layout.zeroBytesBefore = U32(value, "ZeroBytesBefore");
        } else if (SameWord(key, "BankExtension")) {
            if (SameWord(value, "sf3"))
                layout.namedSf3 = true;
            else if (SameWord(value, "sf2"))
                layout.namedSf3 = false;
            else
                throw std::invalid_argument("BankExtension is 'sf2' or 'sf3'");
        } else if (SameWord(key, "PadByte")) {
            if (SameWord(value, "none"))
                layout.unpadded = true;
            else if (SameWord(value, "zero"))
                layout.unpadded = false;
            else
                throw std::invalid_argument("PadByte is 'zero' or 'none'");
        } else if (SameWord(key, "DataBefore")) {
            // DataBefore's waveform belongs to no sample, so it has no sample index.
            layout.before = addWaveform(PathValue(value), std::nullopt);
        } else if (SameWord(key, "Sm24Extra")) {
            // The bytes are taken raw from a quoted string, so any byte value can be written as
            // \xHH.
            layout.sm24Extra = QuotedValue(value, "Sm24Extra");
        } else {
            throw std::invalid_argument("unknown [Sample Data] field '" + std::string(key) + "'");
        }
    }

    std::size_t addWaveform(std::string path, std::optional<std::size_t> sample)
    {
        // The index returned is the waveform's place in ParsedText::waveforms. SampleLayout's
        // waveform and after, and Layout::before, refer to it.
        m_waveforms.push_back({std::move(path), m_line, sample, std::nullopt});
        return m_waveforms.size() - 1;
    }

    void parseSampleKey(std::string_view key, std::string_view value)
    {
        SampleText& s = m_samples.back();
        const std::string lower = Lowered(key);
        // Keys are compared in lower case, so Rate and rate given once each count as a repeat.
        if (!s.keys.insert(lower).second)
            throw std::invalid_argument(std::string(key) + " is given twice for this sample");
        // The sample's place among the samples, recorded with its File waveform.
        const std::size_t index = m_samples.size() - 1;
        if (lower == "file") {
            // A File records the path and marks the sample as placed by its file, so finishSample
            // then refuses Start and End.
            s.layout.waveform = addWaveform(PathValue(value), index);
        } else if (lower == "position") {
            s.layout.position = U32(value, "Position");
        } else if (lower == "dataafter") {
            s.layout.after = addWaveform(PathValue(value), std::nullopt);
        } else if (lower == "zeropointsafter") {
            s.zeroPointsAfter = U32(value, "ZeroPointsAfter");
        } else if (lower == "zerobytesafter") {
            s.layout.zeroBytesAfter = U32(value, "ZeroBytesAfter");
        } else if (lower == "start") {
            // Start, End and Rate each mark that they were given, because 0 may be written and
            // finishSample must tell it apart from an absent value.
            s.layout.start = U32(value, "Start");
            s.hasStart = true;
        } else if (lower == "end") {
            s.layout.end = U32(value, "End");
            s.hasEnd = true;
        } else if (lower == "rate") {
            // Rate goes into the header. For a sample with a File, finishSample also copies it
            // into the layout as the bank's rate.
            s.header.sampleRate = U32(value, "Rate");
            s.hasRate = true;
        } else if (lower == "rootkey") {
            s.header.originalKey =
                static_cast<std::uint8_t>(ParseInteger(value, 0, 255, "RootKey"));
        } else if (lower == "pitchcorrection") {
            s.header.pitchCorrection =
                static_cast<std::int8_t>(ParseInteger(value, -128, 127, "PitchCorrection"));
        } else if (lower == "type") {
            s.header.sampleType = ParseSampleType(value);
        } else if (lower == "link") {
            // The link is resolved only in finish, when every sample is known, so it may name a
            // sample written further down.
            s.link = ParseReference(value, RefKind::Sample);
            s.link->line = m_line;
        } else if (lower == "loopstart" || lower == "loopend") {
            // Loop points are relative to the sample's first point and may lie before it, so both
            // signs are accepted up to 0xFFFFFFFF.
            const auto v =
                ParseInteger(value, -std::int64_t(0xFFFFFFFF), 0xFFFFFFFF, std::string(key));
            (lower == "loopstart" ? s.layout.loopStart : s.layout.loopEnd) = v;
            // loopLine ends at the line of whichever of LoopStart and LoopEnd was given last.
            s.layout.loopLine = m_line;
        } else if (lower == "loopcheck") {
            if (SameWord(value, "off"))
                s.layout.checkLoop = false;
            else if (SameWord(value, "on"))
                s.layout.checkLoop = true;
            else
                throw std::invalid_argument("LoopCheck is 'on' or 'off'");
        } else {
            throw std::invalid_argument("unknown sample field '" + std::string(key) + "'");
        }
    }

    static std::uint16_t ParseSampleType(std::string_view value)
    {
        auto words = Words(value);
        std::uint16_t rom = 0;
        // rom and then compressed are taken off the front, in that order, and ORed in, so "rom
        // left" gives kSampleRom | kSampleLeft.
        if (!words.empty() && SameWord(words[0], "rom")) {
            rom = sf2::kSampleRom;
            words.erase(words.begin());
        }
        // compressed is taken only when exactly one word follows it.
        if (words.size() == 2 && SameWord(words[0], "compressed")) {
            rom |= sf2::kSampleCompressed;
            words.erase(words.begin());
        }
        if (words.size() == 1) {
            if (SameWord(words[0], "mono"))
                return rom | sf2::kSampleMono;
            if (SameWord(words[0], "right"))
                return rom | sf2::kSampleRight;
            if (SameWord(words[0], "left"))
                return rom | sf2::kSampleLeft;
            if (SameWord(words[0], "linked"))
                return rom | sf2::kSampleLinked;
            // A bare number is taken as the raw type, but only when no rom or compressed came
            // before it.
            if (rom == 0 && words[0].front() >= '0' && words[0].front() <= '9')
                return static_cast<std::uint16_t>(ParseInteger(words[0], 0, 65535, "Type"));
        }
        throw std::invalid_argument("Type is mono, left, right or linked, each perhaps after "
                                    "'rom' or 'compressed', not '" +
                                    std::string(value) + "'");
    }

    void parseTerminal(std::string_view key, std::string_view value)
    {
        // Each numeric field except the pitch correction is read as unsigned, capped at the width
        // of its record field.
        auto u = [&](std::int64_t max) {
            return ParseInteger(value, 0, max, key);
        };
        auto& t = m_terminals;
        // Each key overrides one field of the defaults in Terminals. Keys that are not given leave
        // their defaults.
        if (SameWord(key, "PresetName"))
            t.preset.name = NameValue(value, "PresetName");
        else if (SameWord(key, "PresetNumber"))
            t.preset.preset = static_cast<std::uint16_t>(u(65535));
        else if (SameWord(key, "PresetBank"))
            t.preset.bank = static_cast<std::uint16_t>(u(65535));
        else if (SameWord(key, "PresetLibrary"))
            t.preset.library = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "PresetGenre"))
            t.preset.genre = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "PresetMorphology"))
            t.preset.morphology = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "PresetModulator"))
            t.presetModulator = ParseModulator(value);
        else if (SameWord(key, "PresetGenerator"))
            t.presetGenerator = RawGenerator(value);
        else if (SameWord(key, "InstrumentName"))
            t.instrument.name = NameValue(value, "InstrumentName");
        else if (SameWord(key, "InstrumentModulator"))
            t.instrumentModulator = ParseModulator(value);
        else if (SameWord(key, "InstrumentGenerator"))
            t.instrumentGenerator = RawGenerator(value);
        else if (SameWord(key, "SampleName"))
            t.sample.name = NameValue(value, "SampleName");
        else if (SameWord(key, "SampleStart"))
            t.sample.start = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "SampleEnd"))
            t.sample.end = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "SampleLoopStart"))
            t.sample.loopStart = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "SampleLoopEnd"))
            t.sample.loopEnd = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "SampleRate"))
            t.sample.sampleRate = static_cast<std::uint32_t>(u(0xFFFFFFFF));
        else if (SameWord(key, "SampleRootKey"))
            t.sample.originalKey = static_cast<std::uint8_t>(u(255));
        else if (SameWord(key, "SamplePitchCorrection"))
            t.sample.pitchCorrection =
                static_cast<std::int8_t>(ParseInteger(value, -128, 127, key));
        else if (SameWord(key, "SampleLink"))
            t.sample.sampleLink = static_cast<std::uint16_t>(u(65535));
        else if (SameWord(key, "SampleType"))
            t.sample.sampleType = static_cast<std::uint16_t>(u(65535));
        else
            throw std::invalid_argument("unknown [Terminal Records] field '" + std::string(key) +
                                        "'");
    }

    static sf2::Generator RawGenerator(std::string_view value)
    {
        // Both words are plain numbers, operator then amount, not names, so any raw record can be
        // written.
        const auto words = Words(value);
        if (words.size() != 2)
            throw std::invalid_argument("a terminal generator is written 'operator amount'");
        return {static_cast<std::uint16_t>(ParseInteger(words[0], 0, 65535, "the operator")),
                static_cast<std::uint16_t>(ParseInteger(words[1], 0, 65535, "the amount"))};
    }

    // ------------------------------------------------------------ finishing

    std::uint16_t Resolve(const Reference& ref)
    {
        const bool sample = ref.kind == RefKind::Sample;
        const std::size_t count = sample ? m_samples.size() : m_instruments.size();
        // The index form skips the name lookup and is returned as written.
        if (ref.index)
            return static_cast<std::uint16_t>(*ref.index);
        // Indexed by name on first use: a search through every sample for
        // each of a bank's thousands of references is quadratic.
        auto& index = sample ? m_sampleIndex : m_instrumentIndex;
        // The index is built on first use, which comes only after the whole text is read, so it
        // sees every sample or instrument.
        if (index.empty()) {
            for (std::size_t i = 0; i < count; ++i)
                index[sample ? m_samples[i].header.name : m_instruments[i].name].push_back(i);
        }
        const auto named = index.find(ref.name);
        const std::size_t seen = named == index.end() ? 0 : named->second.size();
        // For two samples named "Kick" at 3 and 9, #2 returns 9, while #3 reports that there are
        // only 2.
        if (ref.occurrence >= 1 && ref.occurrence <= seen)
            return static_cast<std::uint16_t>(named->second[ref.occurrence - 1]);
        const std::string what = sample ? "sample" : "instrument";
        if (seen > 0)
            throw TextError(ref.line, "there " + std::string(seen == 1 ? "is" : "are") + " only " +
                                          std::to_string(seen) + " " + what +
                                          (seen == 1 ? "" : "s") + " named " + QuoteName(ref.name) +
                                          ", so #" + std::to_string(ref.occurrence) +
                                          " names none");
        // A name with no entry at all gets this message instead.
        throw TextError(ref.line, "no " + what + " is named " + QuoteName(ref.name));
    }

    template <typename Header>
    void Flatten(std::vector<ListText>& lists, sf2::Level level, std::vector<Header>& headers,
                 std::vector<sf2::Bag>& bags, std::vector<sf2::Generator>& generators,
                 std::vector<sf2::Modulator>& modulators, std::size_t targetCount)
    {
        // Each list gets a header whose bagIndex is the bag count before its zones. Each zone then
        // gets one bag holding the generator and modulator counts before that zone, so a zone's
        // records run up to the next bag's counts.
        for (ListText& list : lists) {
            Header h{};
            h.name = list.name;
            if constexpr (std::is_same_v<Header, sf2::PresetHeader>) {
                h.preset = list.preset;
                h.bank = list.bank;
                h.library = list.library;
                h.genre = list.genre;
                h.morphology = list.morphology;
            }
            // Checked before the cast, so bagIndex fits in 16 bits.
            if (bags.size() > kMaxRecords)
                throw TextError(list.line, "too many zones for one bank (at most 65535)");
            h.bagIndex = static_cast<std::uint16_t>(bags.size());
            headers.push_back(h);
            for (ZoneText& zone : list.zones) {
                // References are filled in first, so CheckZone sees real indices and can test them
                // against targetCount.
                for (const auto& [i, reference] : zone.references)
                    zone.generators[i].amount = Resolve(reference);
                if (!zone.verbatim) {
                    if (auto problem =
                            CheckZone(zone.generators, level, zone.global, targetCount)) {
                        throw TextError(problem->generator
                                            ? zone.generatorLines[*problem->generator]
                                            : zone.line,
                                        problem->message);
                    }
                    // Only checked zones are put into the format's order. Verbatim zones keep the
                    // order they were written in.
                    zone.generators = FormatOrder(zone.generators, level);
                }
                // Checked before appending, so the totals, and the start indices that later bags
                // store, stay within 65535.
                if (generators.size() + zone.generators.size() > kMaxRecords ||
                    modulators.size() + zone.modulators.size() > kMaxRecords)
                    throw TextError(zone.line, "too many generators or modulators for one "
                                               "bank (at most 65535 of each per level)");
                bags.push_back({static_cast<std::uint16_t>(generators.size()),
                                static_cast<std::uint16_t>(modulators.size())});
                generators.insert(generators.end(), zone.generators.begin(), zone.generators.end());
                modulators.insert(modulators.end(), zone.modulators.begin(), zone.modulators.end());
            }
        }
        // Headers are counted after the loop. Because headers starts empty, lists is non-empty
        // whenever the limit is passed, so lists.back() exists.
        if (headers.size() > kMaxRecords)
            throw TextError(lists.back().line, "too many records of this kind (at most 65535)");
    }

    // A sample either takes its place from its file or gives it itself.
    void finishSample(SampleText& s)
    {
        const std::size_t line = s.layout.line;
        if (s.layout.waveform) {
            if (s.hasStart || s.hasEnd)
                throw TextError(line, "a sample with a File takes its position from the "
                                      "file: remove Start and End");
            // A Rate beside a File goes into the layout as the bank's rate in place of the file's.
            // Without Rate, the layout leaves it unset.
            if (s.hasRate)
                s.layout.rate = s.header.sampleRate;
            // The sample's own count wins, then [Sample Data]'s, then kFormatZeroPoints. With
            // ZeroPointsAfter = 0 in [Sample Data] and none on the sample, the sample gets 0 and
            // ownZeroPoints is false.
            s.layout.zeroPointsAfter =
                s.zeroPointsAfter.value_or(m_zeroPointsAfter.value_or(kFormatZeroPoints));
            s.layout.ownZeroPoints = s.zeroPointsAfter.has_value();
            // A sample may give zero points or zero bytes, not both. A [Sample Data] default does
            // not count against ZeroBytesAfter.
            if (s.zeroPointsAfter && s.layout.zeroBytesAfter)
                throw TextError(line, "ZeroPointsAfter and ZeroBytesAfter: give one of them");
        } else {
            if (!s.hasStart || !s.hasEnd || !s.hasRate)
                throw TextError(line, "a sample needs a File, or else Start, End and Rate");
            // Position, DataAfter and zero padding apply only to samples placed by a File.
            if (s.layout.after || s.zeroPointsAfter || s.layout.zeroBytesAfter || s.layout.position)
                throw TextError(line, "only a sample with a File can have a Position or "
                                      "data after it");
            // Fixed positions go straight into the header. A File sample's start and end are not
            // set here.
            s.header.start = s.layout.start;
            s.header.end = s.layout.end;
        }
    }

    // The samples checked one by one, then the zones flattened into the
    // record lists and their terminal records: the order the bank needs.
    ParsedText finish()
    {
        // Checked before any link is resolved to a 16-bit index.
        if (m_samples.size() > kMaxRecords)
            throw TextError(m_samples.back().layout.line, "too many samples (at most 65535)");
        for (SampleText& s : m_samples) {
            finishSample(s);
            // Links are resolved here, once every sample header is known.
            if (s.link)
                s.header.sampleLink = Resolve(*s.link);
            m_bank.samples.push_back(s.header);
            // The layout gets one entry per sample, in the same order as the sample headers, and
            // none for the terminal.
            m_layout->samples.push_back(s.layout);
        }
        // The terminal sample record closes the list, holding either its defaults or the [Terminal
        // Records] values.
        m_bank.samples.push_back(m_terminals.sample);

        // Instrument zones are checked against the number of samples, and preset zones against the
        // number of instruments, neither counting the terminal.
        Flatten(m_instruments, sf2::Level::Instrument, m_bank.instruments, m_bank.instrumentBags,
                m_bank.instrumentGenerators, m_bank.instrumentModulators, m_samples.size());
        Flatten(m_presets, sf2::Level::Preset, m_bank.presets, m_bank.presetBags,
                m_bank.presetGenerators, m_bank.presetModulators, m_instruments.size());

        // Each terminal header's bagIndex is the bag count before the end bag is pushed, so the
        // header points at that end bag.
        auto terminal = [](auto& headers, auto header, const auto& bags) {
            header.bagIndex = static_cast<std::uint16_t>(bags.size());
            headers.push_back(header);
        };
        terminal(m_bank.instruments, m_terminals.instrument, m_bank.instrumentBags);
        terminal(m_bank.presets, m_terminals.preset, m_bank.presetBags);
        // The end bag's indices are the generator and modulator counts before the terminal
        // generator and modulator are pushed, so the bag points at them. Pushing the end bags
        // before the terminal records keeps both links right.
        auto endBags = [](auto& bags, auto& generators, auto& modulators) {
            bags.push_back({static_cast<std::uint16_t>(generators.size()),
                            static_cast<std::uint16_t>(modulators.size())});
        };
        endBags(m_bank.instrumentBags, m_bank.instrumentGenerators, m_bank.instrumentModulators);
        endBags(m_bank.presetBags, m_bank.presetGenerators, m_bank.presetModulators);
        m_bank.instrumentGenerators.push_back(m_terminals.instrumentGenerator);
        m_bank.instrumentModulators.push_back(m_terminals.instrumentModulator);
        m_bank.presetGenerators.push_back(m_terminals.presetGenerator);
        m_bank.presetModulators.push_back(m_terminals.presetModulator);

        // The bank, waveforms and layout are moved out, so the Parser cannot run again.
        ParsedText parsed;
        parsed.bank = std::move(m_bank);
        parsed.waveforms = std::move(m_waveforms);
        parsed.layout = std::move(m_layout);
        return parsed;
    }

    using Layout = ParsedText::Layout;

    // The records each list ends with. They start from sf2's kEndOf constants, and [Terminal
    // Records] may change any field.
    struct Terminals {
        sf2::PresetHeader preset{sf2::kEndOfPresets};
        sf2::InstrumentHeader instrument{sf2::kEndOfInstruments};
        sf2::SampleHeader sample{sf2::kEndOfSamples};
        sf2::Modulator presetModulator, instrumentModulator;
        sf2::Generator presetGenerator, instrumentGenerator;
    };

    // Held by reference, so the caller's callback must stay alive while the Parser runs.
    const WaveformsNamed& m_named;
    bool m_toldWaveforms = false;
    // The number of the current line, read by handlers that record where a value was set.
    std::size_t m_line = 0;
    Section m_section = Section::None;
    // True from a zone header until the next zone header, section header or the end of the text.
    bool m_zoneOpen = false;
    sf2::Bank m_bank;
    std::vector<WaveformIn> m_waveforms;
    // Created with the Parser and moved into ParsedText by finish.
    std::shared_ptr<Layout> m_layout = std::make_shared<Layout>();
    std::optional<std::uint32_t> m_zeroPointsAfter;
    std::vector<SampleText> m_samples;
    std::vector<ListText> m_instruments, m_presets;
    // Where each name stands, in order; made by Resolve once all are read.
    std::map<sf2::Name, std::vector<std::size_t>> m_sampleIndex, m_instrumentIndex;
    Terminals m_terminals;
};

} // namespace

// A new Parser is made for each call, so no state carries from one text to the next. Errors come
// out as TextError with a line number.
ParsedText ParseText(std::string_view text, const WaveformsNamed& named)
{
    return Parser(named).run(text);
}

} // namespace veldran::text
