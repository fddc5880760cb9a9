#include "sfz/export.h"

#include "sf2/words.h"

#include "sfz/opcodes.h"
#include "sfz/region.h"
#include "text/names.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

namespace veldran::sfz {

namespace {

// What one preset met, each note with the number of regions it came from.
struct PresetReport {
    std::string file;
    std::map<Note, std::size_t> notes;
    std::vector<std::string> faults;
};

class Planner {
  public:
    Planner(const sf2::Bank& bank, std::string_view bankName, const DecodedLength& decodedLength,
            const PresetSink& sink)
        : m_bank(bank), m_bankName(bankName), m_decodedLength(decodedLength), m_sink(sink)
    {
    }

    ExportPlan Run();

  private:
    std::string PresetText(std::size_t preset, PresetReport& report);
    // The facts of the sample, or nothing (with the reason) when it cannot play.
    std::optional<SampleFacts> Facts(std::uint16_t sample, std::string& why);
    std::string Report(const std::vector<PresetReport>& reports) const;

    const sf2::Bank& m_bank;
    std::string m_bankName;
    const DecodedLength& m_decodedLength;
    const PresetSink& m_sink;
    ExportPlan m_plan;
    std::map<std::uint16_t, std::string> m_sampleNames;
    text::FileNamer m_sampleNamer, m_presetNamer;
};

std::string Name(const sf2::Name& name)
{
    return std::string(sf2::NameText(name));
}

std::optional<SampleFacts> Planner::Facts(std::uint16_t index, std::string& why)
{
    const sf2::SampleHeader& h = m_bank.samples[index];
    const std::string name = "sample " + text::QuoteName(h.name);
    if (h.sampleType & sf2::kSampleRom) {
        why = name + " lies in a sound card's ROM, which the bank does not hold";
        return std::nullopt;
    }
    if (h.sampleRate == 0) {
        why = name + " has a sample rate of 0";
        return std::nullopt;
    }
    SampleFacts facts;
    const bool compressed = sf2::IsCompressed(h);
    if (compressed) {
        const auto points = m_decodedLength(index);
        if (!points || *points == 0 || *points > 0xFFFFFFFF) {
            why = name + " holds no readable Ogg Vorbis stream";
            return std::nullopt;
        }
        facts.length = static_cast<std::uint32_t>(*points);
        facts.loopStart = h.loopStart;
        facts.loopEnd = h.loopEnd;
    } else {
        if (h.end <= h.start) {
            why = name + " holds no points";
            return std::nullopt;
        }
        facts.length = h.end - h.start;
        facts.loopStart = static_cast<std::int64_t>(h.loopStart) - h.start;
        facts.loopEnd = static_cast<std::int64_t>(h.loopEnd) - h.start;
    }
    facts.originalKey = h.originalKey;
    facts.correction = h.pitchCorrection;
    auto [at, added] = m_sampleNames.try_emplace(index);
    if (added) {
        at->second = m_sampleNamer.make(SfzStem(Name(h.name)), compressed ? ".ogg" : ".wav");
        m_plan.samples.push_back({index, at->second, compressed});
    }
    facts.path = std::string(kSampleFolder) + "/" + at->second;
    return facts;
}

// A region's opcodes packed as "name=value" pieces, each ended by '\0' (no
// name holds '=', no name or value '\0'): a preset's regions are held
// together until the opcodes they share are known, and a piano of some 1600
// regions of 80 opcodes each, so packed, takes a third of the room it would
// as strings apart (docs/measurements.md).
using PackedOpcodes = std::string;
using OpcodeView = std::pair<std::string_view, std::string_view>;

PackedOpcodes Pack(const std::vector<Opcode>& opcodes)
{
    std::size_t size = 0;
    for (const auto& [name, value] : opcodes)
        size += name.size() + value.size() + 2;
    PackedOpcodes packed;
    packed.reserve(size);
    for (const auto& [name, value] : opcodes) {
        packed += name;
        packed += '=';
        packed += value;
        packed += '\0';
    }
    return packed;
}

template <typename Visit> void ForEachOpcode(std::string_view packed, const Visit& visit)
{
    for (std::size_t at = 0; at < packed.size();) {
        const std::size_t end = packed.find('\0', at), eq = packed.find('=', at);
        visit(OpcodeView{packed.substr(at, eq - at), packed.substr(eq + 1, end - eq - 1)});
        at = end + 1;
    }
}

// The opcodes every region holds with the same value, in the first region's
// order. They are written once in a <group> header that each region
// inherits; as no region sets one of them again, each plays exactly as with
// its own copy. Found by name, with the last region that held each: a
// preset of many regions has as many opcodes as regions times forty.
std::vector<OpcodeView> Shared(const std::vector<PackedOpcodes>& regions)
{
    if (regions.size() < 2)
        return {};
    struct Held {
        std::string_view value;
        std::size_t last; // the last region, counted from 0, of a row that holds it
    };
    std::unordered_map<std::string_view, Held> held;
    ForEachOpcode(regions.front(), [&](OpcodeView o) {
        held.try_emplace(o.first, Held{o.second, 0});
    });
    for (std::size_t i = 1; i < regions.size(); ++i)
        ForEachOpcode(regions[i], [&](OpcodeView o) {
            if (const auto at = held.find(o.first);
                at != held.end() && at->second.last == i - 1 && at->second.value == o.second)
                at->second.last = i;
        });
    std::vector<OpcodeView> shared;
    ForEachOpcode(regions.front(), [&](OpcodeView o) {
        if (const Held& h = held.at(o.first); h.last == regions.size() - 1 && h.value == o.second)
            shared.push_back(o);
    });
    return shared;
}

// `header` and the opcodes of `packed` that `keep` keeps, as one line.
template <typename Keep>
void AppendLine(std::string& text, std::string_view header, std::string_view packed,
                const Keep& keep)
{
    text += header;
    ForEachOpcode(packed, [&](OpcodeView o) {
        if (!keep(o))
            return;
        text += ' ';
        text += o.first;
        text += '=';
        text += o.second;
    });
    text += '\n';
}

std::string Planner::PresetText(std::size_t preset, PresetReport& report)
{
    const sf2::PresetHeader& h = m_bank.presets[preset];
    std::string text = "// " + text::QuoteName(h.name) + ", bank " + std::to_string(h.bank) +
                       ", program " + std::to_string(h.preset) + ", from " +
                       text::Quote(m_bankName) + "\n";
    const Flattened flat = FlattenPreset(m_bank, preset);
    report.faults = flat.problems;
    std::vector<Note> notes;
    std::vector<PackedOpcodes> regions;
    Curves curves;
    for (const Region& whole : flat.regions) {
        std::string why;
        const auto facts = Facts(whole.sample, why);
        if (!facts) {
            notes.push_back({Loss::Dropped, "a zone that plays " + why + ": left out"});
            continue;
        }
        for (const Region& r : SplitRegion(whole))
            regions.push_back(Pack(RegionOpcodes(r, *facts, notes, curves)));
    }
    m_plan.regions += regions.size();
    const std::vector<OpcodeView> shared = Shared(regions);
    const std::unordered_map<std::string_view, std::string_view> byName(shared.begin(),
                                                                        shared.end());
    const auto isShared = [&byName](OpcodeView o) {
        if (byName.empty())
            return false;
        const auto at = byName.find(o.first);
        return at != byName.end() && at->second == o.second;
    };
    if (!shared.empty())
        AppendLine(text, "<group>", regions.front(), isShared);
    for (const PackedOpcodes& packed : regions)
        AppendLine(text, "<region>", packed, [&](OpcodeView o) { return !isShared(o); });
    text += curves.headers();
    for (const Note& n : notes)
        ++report.notes[n];
    return text;
}

using sf2::Plural;

std::string Planner::Report(const std::vector<PresetReport>& reports) const
{
    std::string out = "SFZ export of " + m_bankName + ": " +
                      Plural(m_plan.presets.size(), "preset", "presets") + ", " +
                      Plural(m_plan.regions, "region", "regions") + ", " +
                      Plural(m_plan.samples.size(), "waveform", "waveforms") + ".\n";
    if (m_plan.approximatedPresets == 0 && m_plan.lossyPresets == 0)
        out += "Clean: every preset is carried exactly, as sfizz plays SFZ.\n";
    else
        out += Plural(m_plan.approximatedPresets + m_plan.lossyPresets, "preset", "presets") +
               " not carried exactly (" + std::to_string(m_plan.lossyPresets) +
               " with something dropped); each is listed below with the reason. Presets not "
               "listed are carried exactly.\n";
    for (const PresetReport& r : reports) {
        if (r.notes.empty() && r.faults.empty())
            continue;
        out += "\n" + r.file + "\n";
        for (const auto& [note, count] : r.notes)
            out += std::string(note.loss == Loss::Dropped ? "  dropped: " : "  approximated: ") +
                   note.what + " (" + Plural(count, "region", "regions") + ")\n";
        for (const std::string& fault : r.faults)
            out += "  bank fault, ignored as players ignore it: " + fault + "\n";
    }
    return out;
}

ExportPlan Planner::Run()
{
    std::vector<PresetReport> reports;
    const std::size_t count = m_bank.presets.empty() ? 0 : m_bank.presets.size() - 1;
    for (std::size_t p = 0; p < count; ++p) {
        const sf2::PresetHeader& h = m_bank.presets[p];
        PresetReport report;
        report.file = m_presetNamer.make(sf2::PresetStem(h, SfzStem(Name(h.name))), ".sfz");
        m_sink({report.file, PresetText(p, report)});
        m_plan.presets.push_back(report.file);
        const bool dropped =
            std::any_of(report.notes.begin(), report.notes.end(),
                        [](const auto& n) { return n.first.loss == Loss::Dropped; });
        if (dropped)
            ++m_plan.lossyPresets;
        else if (!report.notes.empty())
            ++m_plan.approximatedPresets;
        reports.push_back(std::move(report));
    }
    m_plan.report = Report(reports);
    return std::move(m_plan);
}

} // namespace

std::string SfzStem(std::string_view name)
{
    std::string stem(name);
    for (char& c : stem)
        if (c == '=' || c == '<' || c == '>' || c == '#')
            c = '_';
    return stem;
}

ExportPlan PlanExport(const sf2::Bank& bank, std::string_view bankName,
                      const DecodedLength& decodedLength, const PresetSink& sink)
{
    return Planner(bank, bankName, decodedLength, sink).Run();
}

} // namespace veldran::sfz
