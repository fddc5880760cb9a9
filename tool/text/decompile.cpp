#include "text/conversion.h"
#include "text/generators.h"
#include "text/info.h"
#include "text/layout.h"
#include "text/names.h"
#include "text/zones.h"

#include <algorithm>
#include <map>

namespace veldran::text {

namespace {

constexpr std::uint32_t kGapFileRate = 44100;      // a gap has no rate of its own
constexpr std::uint32_t kMaxFileRate = 0x7FFFFFFF; // libsndfile keeps rates in an int

// How the sample data is cut into files, mirrored by Assemble.
struct Gap {
    std::uint32_t first = 0, end = 0;
    bool zero = true;
};

struct SampleCut {
    bool ownFile = false;
    std::optional<std::uint32_t> position; // when the data is not in the headers' order
    std::optional<Gap> after;              // on samples with their own file
};

struct DataCut {
    bool bits24 = false;
    std::uint32_t points = 0;
    Gap before;
    std::vector<SampleCut> samples;
    std::uint32_t commonZeroPoints = kFormatZeroPoints;
};

// Whether the points [first, end) are all zero, read in bounded pieces: the
// sample data may be gigabytes left in the bank's file.
bool AllZero(const sf2::Bank& bank, bool bits24, std::uint32_t first, std::uint32_t end)
{
    constexpr std::uint64_t kPiece = 64 * 1024;
    std::vector<std::uint8_t> buffer;
    const auto zeros = [&](auto read, std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t at = from; at < to;) {
            buffer.resize(static_cast<std::size_t>(std::min(to - at, kPiece)));
            read(bank, at, buffer);
            if (std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b != 0; }))
                return false;
            at += buffer.size();
        }
        return true;
    };
    return zeros(sf2::ReadSmpl, 2 * std::uint64_t{first}, 2 * std::uint64_t{end}) &&
           (!bits24 || zeros(sf2::ReadSm24, first, end));
}

DataCut CutData(const sf2::Bank& bank)
{
    DataCut cut;
    const std::uint64_t sm24Size = sf2::Sm24Size(bank);
    cut.points = static_cast<std::uint32_t>(sf2::SmplSize(bank) / 2);
    // sm24 holds one byte per point, its size rounded up to even.
    cut.bits24 = bank.hasSm24 && sm24Size >= cut.points && sm24Size <= std::uint64_t{cut.points} + 1;
    const std::size_t count = bank.samples.empty() ? 0 : bank.samples.size() - 1;
    cut.samples.resize(count);

    std::uint32_t cursor = 0;
    Gap* pending = &cut.before;
    auto closeGap = [&](std::uint32_t end) {
        pending->first = cursor;
        pending->end = end;
        pending->zero = AllZero(bank, cut.bits24, cursor, end);
    };
    // Data is cut in the order it lies in smpl, which is usually the order of
    // the headers. Samples whose data is in ROM, or that reuse points already
    // cut, keep fixed positions instead of a file of their own.
    std::vector<std::size_t> byStart;
    for (std::size_t i = 0; i < count; ++i) {
        const sf2::SampleHeader& s = bank.samples[i];
        if (!(s.sampleType & 0x8000) && s.start <= s.end && s.end <= cut.points)
            byStart.push_back(i);
    }
    std::stable_sort(byStart.begin(), byStart.end(), [&](std::size_t a, std::size_t b) {
        return bank.samples[a].start < bank.samples[b].start;
    });
    std::vector<std::size_t> cutOrder;
    for (std::size_t i : byStart) {
        const sf2::SampleHeader& s = bank.samples[i];
        if (s.start < cursor)
            continue;
        closeGap(s.start);
        cut.samples[i].ownFile = true;
        cut.samples[i].after.emplace();
        pending = &*cut.samples[i].after;
        cursor = s.end;
        cutOrder.push_back(i);
    }
    closeGap(cut.points);
    if (!std::is_sorted(cutOrder.begin(), cutOrder.end())) {
        for (std::size_t rank = 0; rank < cutOrder.size(); ++rank)
            cut.samples[cutOrder[rank]].position = static_cast<std::uint32_t>(rank + 1);
    }

    std::map<std::uint32_t, std::size_t> zeroRuns;
    for (const SampleCut& sc : cut.samples) {
        if (sc.after && sc.after->zero)
            ++zeroRuns[sc.after->end - sc.after->first];
    }
    std::size_t best = 0;
    for (const auto& [length, n] : zeroRuns) {
        if (n > best || (n == best && length == kFormatZeroPoints)) {
            best = n;
            cut.commonZeroPoints = length;
        }
    }
    return cut;
}

// Disambiguates duplicate names: the second "Piano" is written "Piano" #2.
std::vector<std::size_t> Occurrences(const std::vector<sf2::Name>& names)
{
    std::map<sf2::Name, std::size_t> seen;
    std::vector<std::size_t> occurrence;
    occurrence.reserve(names.size());
    for (const sf2::Name& n : names)
        occurrence.push_back(++seen[n]);
    return occurrence;
}

std::string Reference(const std::vector<sf2::Name>& names,
                      const std::vector<std::size_t>& occurrence, std::size_t index)
{
    if (index >= names.size())
        return "index " + std::to_string(index);
    std::string text = QuoteName(names[index]);
    if (occurrence[index] > 1)
        text += " #" + std::to_string(occurrence[index]);
    return text;
}

std::string SampleTypeText(std::uint16_t type)
{
    std::string prefix = (type & 0x8000) ? "rom " : "";
    switch (type & 0x7FFF) {
    case 1:
        return prefix + "mono";
    case 2:
        return prefix + "right";
    case 4:
        return prefix + "left";
    case 8:
        return prefix + "linked";
    default:
        return std::to_string(type);
    }
}

class Writer {
  public:
    Writer(const sf2::Bank& bank, const DecompileOptions& options, std::string_view baseName)
        : m_bank(bank), m_options(options), m_cut(CutData(bank))
    {
        m_folder = SafeStem(baseName.empty() ? std::string_view("bank") : baseName) + "-samples";
        for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i)
            m_sampleNames.push_back(bank.samples[i].name);
        for (std::size_t i = 0; i + 1 < bank.instruments.size(); ++i)
            m_instrumentNames.push_back(bank.instruments[i].name);
        m_sampleOccurrence = Occurrences(m_sampleNames);
        m_instrumentOccurrence = Occurrences(m_instrumentNames);
    }

    DecompileResult run()
    {
        m_out += "; A SoundFont bank as text. Values are the bank's own integers; what follows\n"
                 "; a ';' is a comment, which the compiler ignores. Loop points count from the\n"
                 "; first point of their sample.\n";
        writeInfo();
        writeSampleData();
        for (std::size_t i = 0; i < m_sampleNames.size(); ++i)
            writeSample(i);
        for (std::size_t i = 0; i + 1 < m_bank.instruments.size(); ++i)
            writeInstrument(i);
        for (std::size_t i = 0; i + 1 < m_bank.presets.size(); ++i)
            writePreset(i);
        writeTerminals();
        return {std::move(m_out), std::move(m_waveforms), m_unused};
    }

  private:
    void writeInfo()
    {
        m_out += "\n[Info]\n";
        for (const sf2::InfoChunk& chunk : m_bank.info)
            m_out += InfoLine(chunk) + "\n";
    }

    void writeSampleData()
    {
        std::string lines;
        if (m_cut.bits24)
            lines += "Depth = 24 ; the bank holds 24-bit points\n";
        else if (m_bank.hasSm24)
            lines += "; The bank's sm24 chunk (" + std::to_string(sf2::Sm24Size(m_bank)) +
                     " bytes) does not match its " + std::to_string(m_cut.points) +
                     " points; players ignore it, and so does this text.\n";
        if (m_cut.commonZeroPoints != kFormatZeroPoints)
            lines += "ZeroPointsAfter = " + std::to_string(m_cut.commonZeroPoints) +
                     " ; after each sample, unless its section says otherwise\n";
        const Gap& before = m_cut.before;
        if (before.end > before.first) {
            if (before.zero)
                lines += "ZeroPointsBefore = " + std::to_string(before.end - before.first) + "\n";
            else
                lines += "DataBefore = " +
                         gapFile(before, "data before the first sample", kGapFileRate) + "\n";
        }
        if (m_cut.bits24) {
            std::vector<std::uint8_t> extra(
                static_cast<std::size_t>(sf2::Sm24Size(m_bank) - m_cut.points));
            sf2::ReadSm24(m_bank, m_cut.points, extra);
            const std::vector<std::uint8_t> usual(m_cut.points % 2, 0);
            if (extra != usual)
                lines += "Sm24Extra = " + Quote(extra) + "\n";
        }
        if (!lines.empty())
            m_out += "\n[Sample Data]\n" + lines;
    }

    std::string gapFile(const Gap& gap, std::string_view stem, std::uint32_t rate)
    {
        WaveformOut w;
        w.path = m_folder + "/" + m_files.make(stem, ".wav");
        w.firstPoint = gap.first;
        w.endPoint = gap.end;
        w.bits24 = m_cut.bits24;
        w.sampleRate = rate != 0 && rate <= kMaxFileRate ? rate : kGapFileRate;
        m_waveforms.push_back(w);
        return Quote(w.path);
    }

    void writeSample(std::size_t i)
    {
        const sf2::SampleHeader& s = m_bank.samples[i];
        const SampleCut& cut = m_cut.samples[i];
        m_out += "\n[Sample " + QuoteName(s.name) + "]";
        if (m_sampleOccurrence[i] > 1)
            m_out += " ; referred to as " + Reference(m_sampleNames, m_sampleOccurrence, i);
        m_out += "\n";
        const std::int64_t loopStart = std::int64_t(s.loopStart) - s.start;
        const std::int64_t loopEnd = std::int64_t(s.loopEnd) - s.start;
        const std::uint32_t length = s.end >= s.start ? s.end - s.start : 0;
        if (cut.ownFile) {
            WaveformOut w;
            w.path = m_folder + "/" + m_files.make(NameText(s.name), ".wav");
            w.firstPoint = s.start;
            w.endPoint = s.end;
            w.bits24 = m_cut.bits24;
            // An audio file cannot say "0 Hz" (nor a rate past what
            // libsndfile takes): the file gets a stand-in and the text the
            // bank's own rate, so that the sample still comes back as it was.
            const bool fileHoldsRate = s.sampleRate > 0 && s.sampleRate <= kMaxFileRate;
            w.sampleRate = fileHoldsRate ? s.sampleRate : kGapFileRate;
            w.sample = i;
            w.rootKey = s.originalKey <= 127 ? s.originalKey : 60;
            w.fineTune = s.pitchCorrection;
            if (loopStart >= 0 && loopStart < loopEnd && loopEnd <= length)
                w.loop = {static_cast<std::uint32_t>(loopStart),
                          static_cast<std::uint32_t>(loopEnd)};
            m_waveforms.push_back(w);
            m_out += "File = " + Quote(w.path) + " ; " + std::to_string(s.sampleRate) + " Hz, " +
                     std::to_string(length) + " points\n";
            if (!fileHoldsRate)
                m_out += "Rate = " + std::to_string(s.sampleRate) +
                         " ; an audio file cannot hold this rate: the file says " +
                         std::to_string(kGapFileRate) + " Hz\n";
            if (cut.position)
                m_out += "Position = " + std::to_string(*cut.position) +
                         " ; the bank keeps the sample data in another order\n";
        } else {
            m_out += "Start = " + std::to_string(s.start) + " ; " +
                     ((s.sampleType & 0x8000) ? "in ROM" : "points shared with another sample") +
                     "\nEnd = " + std::to_string(s.end) +
                     "\nRate = " + std::to_string(s.sampleRate) + "\n";
        }
        m_out += "RootKey = " + std::to_string(s.originalKey) +
                 (s.originalKey == 255 ? " ; unpitched" : "") + "\n";
        if (s.pitchCorrection != 0)
            m_out += "PitchCorrection = " + std::to_string(s.pitchCorrection) + " ; cents\n";
        m_out += "Type = " + SampleTypeText(s.sampleType) + "\n";
        if (s.sampleLink != 0 || (s.sampleType & 0x7FFF) != 1)
            m_out += "Link = " + Reference(m_sampleNames, m_sampleOccurrence, s.sampleLink) + "\n";
        m_out += "LoopStart = " + std::to_string(loopStart) + "\n";
        m_out += "LoopEnd = " + std::to_string(loopEnd) + "\n";
        if (cut.ownFile && !(loopStart >= 0 && loopStart <= loopEnd && loopEnd <= length))
            m_out += "LoopCheck = off ; the bank's loop lies outside the sample\n";
        if (cut.after) {
            const Gap& gap = *cut.after;
            if (!gap.zero)
                m_out += "DataAfter = " +
                         gapFile(gap, std::string(NameText(s.name)) + " after", s.sampleRate) +
                         "\n";
            else if (gap.end - gap.first != m_cut.commonZeroPoints)
                m_out += "ZeroPointsAfter = " + std::to_string(gap.end - gap.first) + "\n";
        }
    }

    struct Analysis {
        std::vector<std::vector<std::string>> notes; // per zone, per generator
    };

    // Unused generators: those whose removal changes nothing. A generator set
    // again later in the same zone is overridden; in a local zone one equal to
    // what the global zone (or else the default) gives; in a global zone one
    // that every local zone sets again. Ranges and the zone's instrument or
    // sample select rather than set a value and are never reported.
    Analysis analyse(const std::vector<ZoneView>& zones, Level level, bool localSwitch,
                     bool globalSwitch, std::size_t& localCount, std::size_t& globalCount)
    {
        Analysis a;
        a.notes.resize(zones.size());
        for (std::size_t z = 0; z < zones.size(); ++z)
            a.notes[z].resize(zones[z].generators.size());
        const bool hasGlobal = !zones.empty() && !HasTarget(zones[0].generators, level);
        auto considered = [&](const sf2::Generator& g) {
            const GeneratorInfo* info = FindGenerator(g.oper);
            return info && (info->kind == AmountKind::Signed || info->kind == AmountKind::Unsigned);
        };
        auto setLater = [](std::span<const sf2::Generator> gens, std::size_t i) {
            for (std::size_t j = i + 1; j < gens.size(); ++j) {
                if (gens[j].oper == gens[i].oper)
                    return true;
            }
            return false;
        };
        auto lastValue = [](std::span<const sf2::Generator> gens,
                            std::uint16_t oper) -> std::optional<std::uint16_t> {
            std::optional<std::uint16_t> value;
            for (const sf2::Generator& g : gens) {
                if (g.oper == oper)
                    value = g.amount;
            }
            return value;
        };
        std::vector<std::size_t> locals;
        for (std::size_t z = hasGlobal ? 1 : 0; z < zones.size(); ++z) {
            if (HasTarget(zones[z].generators, level))
                locals.push_back(z);
        }
        if (localSwitch) {
            for (std::size_t z : locals) {
                auto gens = zones[z].generators;
                for (std::size_t i = 0; i < gens.size(); ++i) {
                    if (!considered(gens[i]))
                        continue;
                    std::string note;
                    if (setLater(gens, i)) {
                        note = "unused: set again below";
                    } else {
                        const GeneratorInfo& info = *FindGenerator(gens[i].oper);
                        auto global =
                            hasGlobal ? lastValue(zones[0].generators, gens[i].oper) : std::nullopt;
                        const std::int32_t have =
                            global ? AmountValue(&info, *global) : DefaultValue(info, level);
                        if (AmountValue(&info, gens[i].amount) == have)
                            note = global ? "unused: the global zone has the same"
                                          : "unused: the default";
                    }
                    if (!note.empty()) {
                        a.notes[z][i] = note;
                        ++localCount;
                    }
                }
            }
        }
        if (globalSwitch && hasGlobal) {
            auto gens = zones[0].generators;
            for (std::size_t i = 0; i < gens.size(); ++i) {
                if (!considered(gens[i]))
                    continue;
                std::string note;
                if (setLater(gens, i)) {
                    note = "unused: set again below";
                } else if (locals.empty()) {
                    note = "unused: no zone follows";
                } else if (std::all_of(locals.begin(), locals.end(), [&](std::size_t z) {
                               return lastValue(zones[z].generators, gens[i].oper).has_value();
                           })) {
                    note = "unused: every zone sets it again";
                }
                if (!note.empty()) {
                    a.notes[0][i] = note;
                    ++globalCount;
                }
            }
        }
        return a;
    }

    void writeZones(const std::vector<ZoneView>& zones, Level level, bool addGlobal,
                    const Analysis& analysis)
    {
        const std::size_t targets =
            level == Level::Instrument ? m_sampleNames.size() : m_instrumentNames.size();
        if (addGlobal && (zones.empty() || HasTarget(zones[0].generators, level)))
            m_out += "Global Zone\n";
        for (std::size_t z = 0; z < zones.size(); ++z) {
            const auto gens = zones[z].generators;
            const bool global = z == 0 && !HasTarget(gens, level);
            std::string header = global ? "Global Zone" : "Zone";
            auto problem = CheckZone(gens, level, global, targets);
            const auto ordered = FormatOrder(gens, level);
            const bool inOrder = std::equal(ordered.begin(), ordered.end(), gens.begin(),
                                            [](const sf2::Generator& a, const sf2::Generator& b) {
                                                return a.oper == b.oper && a.amount == b.amount;
                                            });
            if (problem)
                header += " verbatim ; " + problem->message + ": kept as the bank has it";
            else if (!inOrder)
                header += " verbatim ; out of the format's order: kept as the bank has it";
            m_out += header + "\n";
            for (std::size_t i = 0; i < gens.size(); ++i)
                writeGenerator(gens[i], level, analysis.notes[z][i]);
            for (const sf2::Modulator& m : zones[z].modulators)
                m_out += "    Modulator = " + ModulatorText(m) + "\n";
        }
    }

    void writeGenerator(const sf2::Generator& g, Level level, const std::string& unused)
    {
        const GeneratorInfo* info = FindGenerator(g.oper);
        std::string value;
        std::string note;
        const AmountKind kind = info ? info->kind : AmountKind::Unused;
        switch (kind) {
        case AmountKind::Range:
            value = std::to_string(g.amount & 0xFF) + "-" + std::to_string(g.amount >> 8);
            break;
        case AmountKind::Instrument:
            value = Reference(m_instrumentNames, m_instrumentOccurrence, g.amount);
            break;
        case AmountKind::Sample:
            value = Reference(m_sampleNames, m_sampleOccurrence, g.amount);
            break;
        default:
            value = std::to_string(AmountValue(info, g.amount));
            note = ValueNote(g.oper, AmountValue(info, g.amount), level);
        }
        std::string line = "    " + GeneratorName(g.oper) + " = " + value;
        if (!unused.empty())
            note = note.empty() ? unused : note + ", " + unused;
        if (!note.empty())
            line += " ; " + note;
        m_out += line + "\n";
    }

    void writeInstrument(std::size_t i)
    {
        const sf2::InstrumentHeader& h = m_bank.instruments[i];
        m_out += "\n[Instrument " + QuoteName(h.name) + "]";
        if (m_instrumentOccurrence[i] > 1)
            m_out += " ; referred to as " + Reference(m_instrumentNames, m_instrumentOccurrence, i);
        m_out += "\n";
        auto zones = ZonesOf(m_bank.instruments, i, m_bank.instrumentBags,
                             m_bank.instrumentGenerators, m_bank.instrumentModulators);
        auto analysis =
            analyse(zones, Level::Instrument, m_options.unusedZoneGenerators,
                    m_options.unusedGlobalZoneGenerators, m_unused.zone, m_unused.globalZone);
        writeZones(zones, Level::Instrument, m_options.addGlobalZone, analysis);
    }

    void writePreset(std::size_t i)
    {
        const sf2::PresetHeader& h = m_bank.presets[i];
        m_out += "\n[Preset " + std::to_string(h.bank) + ":" + std::to_string(h.preset) + " " +
                 QuoteName(h.name) + "]\n";
        if (h.library != 0)
            m_out += "Library = " + std::to_string(h.library) + "\n";
        if (h.genre != 0)
            m_out += "Genre = " + std::to_string(h.genre) + "\n";
        if (h.morphology != 0)
            m_out += "Morphology = " + std::to_string(h.morphology) + "\n";
        auto zones = ZonesOf(m_bank.presets, i, m_bank.presetBags, m_bank.presetGenerators,
                             m_bank.presetModulators);
        auto analysis =
            analyse(zones, Level::Preset, m_options.unusedLayerGenerators,
                    m_options.unusedGlobalLayerGenerators, m_unused.layer, m_unused.globalLayer);
        writeZones(zones, Level::Preset, m_options.addGlobalLayer, analysis);
    }

    void writeTerminals()
    {
        std::string lines;
        auto number = [&](const char* key, std::int64_t value) {
            if (value != 0)
                lines += std::string(key) + " = " + std::to_string(value) + "\n";
        };
        auto name = [&](const char* key, const sf2::Name& value, const char* usual) {
            if (value != MakeTerminalName(usual))
                lines += std::string(key) + " = " + QuoteName(value) + "\n";
        };
        auto modulator = [&](const char* key, const std::vector<sf2::Modulator>& list) {
            if (list.empty())
                return;
            const sf2::Modulator& m = list.back();
            if (m.source || m.destination || m.amount || m.amountSource || m.transform)
                lines += std::string(key) + " = " + ModulatorText(m) + "\n";
        };
        auto generator = [&](const char* key, const std::vector<sf2::Generator>& list) {
            if (!list.empty() && (list.back().oper || list.back().amount))
                lines += std::string(key) + " = " + std::to_string(list.back().oper) + " " +
                         std::to_string(list.back().amount) + "\n";
        };
        if (!m_bank.presets.empty()) {
            const sf2::PresetHeader& p = m_bank.presets.back();
            name("PresetName", p.name, "EOP");
            number("PresetNumber", p.preset);
            number("PresetBank", p.bank);
            number("PresetLibrary", p.library);
            number("PresetGenre", p.genre);
            number("PresetMorphology", p.morphology);
        }
        modulator("PresetModulator", m_bank.presetModulators);
        generator("PresetGenerator", m_bank.presetGenerators);
        if (!m_bank.instruments.empty())
            name("InstrumentName", m_bank.instruments.back().name, "EOI");
        modulator("InstrumentModulator", m_bank.instrumentModulators);
        generator("InstrumentGenerator", m_bank.instrumentGenerators);
        if (!m_bank.samples.empty()) {
            const sf2::SampleHeader& s = m_bank.samples.back();
            name("SampleName", s.name, "EOS");
            number("SampleStart", s.start);
            number("SampleEnd", s.end);
            number("SampleLoopStart", s.loopStart);
            number("SampleLoopEnd", s.loopEnd);
            number("SampleRate", s.sampleRate);
            number("SampleRootKey", s.originalKey);
            number("SamplePitchCorrection", s.pitchCorrection);
            number("SampleLink", s.sampleLink);
            number("SampleType", s.sampleType);
        }
        if (!lines.empty())
            m_out += "\n[Terminal Records] ; the list ends as the bank has them\n" + lines;
    }

    const sf2::Bank& m_bank;
    const DecompileOptions& m_options;
    DataCut m_cut;
    std::string m_folder;
    FileNamer m_files;
    std::vector<sf2::Name> m_sampleNames, m_instrumentNames;
    std::vector<std::size_t> m_sampleOccurrence, m_instrumentOccurrence;
    std::string m_out;
    std::vector<WaveformOut> m_waveforms;
    UnusedCounts m_unused;
};

} // namespace

DecompileResult Decompile(const sf2::Bank& bank, const DecompileOptions& options,
                          std::string_view baseName)
{
    return Writer(bank, options, baseName).run();
}

} // namespace veldran::text
