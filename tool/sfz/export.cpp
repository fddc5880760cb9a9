#include "sfz/export.h"

#include "sf2/words.h"

#include "sfz/opcodes.h"
#include "sfz/region.h"
#include "text/names.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <string_view>

namespace veldran::sfz {

namespace {

// What one preset met, each note with the number of regions it came from.
struct PresetReport {
    std::string file;
    std::map<Note, std::size_t> notes;
    std::vector<std::string> faults;
    std::size_t regions = 0;
};

// What a zone needs of the sample it plays: its facts, or why it cannot play.
struct SampleEntry {
    std::optional<SampleFacts> facts;
    std::string why;
};

std::string Name(const sf2::Name& name)
{
    return std::string(sf2::NameText(name));
}

// Opcode names and what each stands for, found by a hash of the name in a
// table of twice as many slots as names: a preset of many regions looks
// each of its opcodes up twice, and a map of strings takes several times as
// long.
template <typename T> class NameTable {
  public:
    explicit NameTable(std::size_t names) : m_slots(std::bit_ceil(2 * names + 2)) {}

    // The entry of `name`, made with `value` when there is none.
    T& emplace(std::string_view name, const T& value)
    {
        Slot& s = slot(name);
        if (!s.used)
            s = {name, value, true};
        return s.value;
    }
    T* find(std::string_view name)
    {
        Slot& s = slot(name);
        return s.used ? &s.value : nullptr;
    }

  private:
    struct Slot {
        std::string_view name;
        T value{};
        bool used = false;
    };
    Slot& slot(std::string_view name)
    {
        // Names differ in their length, their first bytes or their last (a
        // number): those mixed, in a few steps whatever the name's length.
        std::uint64_t first = 0, last = 0;
        std::memcpy(&first, name.data(), std::min<std::size_t>(name.size(), 8));
        if (name.size() > 8)
            std::memcpy(&last, name.data() + name.size() - 8, 8);
        std::uint64_t h = first * 0x9E3779B97F4A7C15u ^ (last + name.size()) * 0xC2B2AE3D27D4EB4Fu;
        h ^= h >> 29;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask)
            if (!m_slots[i].used || m_slots[i].name == name)
                return m_slots[i];
    }
    std::vector<Slot> m_slots;
};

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
    NameTable<Held> held(
        static_cast<std::size_t>(std::count(regions.front().begin(), regions.front().end(), '\0')));
    ForEachOpcode(regions.front(), [&](OpcodeView o) { held.emplace(o.first, Held{o.second, 0}); });
    for (std::size_t i = 1; i < regions.size(); ++i)
        ForEachOpcode(regions[i], [&](OpcodeView o) {
            if (Held* h = held.find(o.first); h && h->last == i - 1 && h->value == o.second)
                h->last = i;
        });
    std::vector<OpcodeView> shared;
    ForEachOpcode(regions.front(), [&](OpcodeView o) {
        if (const Held* h = held.find(o.first);
            h->last == regions.size() - 1 && h->value == o.second)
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
        // "name=value" stand together in the packed form: one piece.
        text += ' ';
        text.append(o.first.data(),
                    static_cast<std::size_t>(o.second.data() + o.second.size() - o.first.data()));
    });
    text += '\n';
}

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

struct SfzExport::Impl {
    const sf2::Bank& bank;
    std::string bankName;
    std::vector<std::string> presets;
    std::vector<SampleFile> samples;
    // Every sample a zone of a preset plays, with what the mapping needs of it.
    std::map<std::uint16_t, SampleEntry> entries;
    std::vector<PresetReport> reports;

    SampleEntry Entry(std::uint16_t sample, const DecodedLength& decodedLength,
                      text::FileNamer& namer);
    std::string Text(std::size_t preset);
    ExportPlan Plan() const;
};

// The facts of the sample, or why it cannot play; a sample that plays is
// named and listed the first time.
SampleEntry SfzExport::Impl::Entry(std::uint16_t index, const DecodedLength& decodedLength,
                                   text::FileNamer& namer)
{
    SampleEntry entry;
    const sf2::SampleHeader& h = bank.samples[index];
    const std::string name = "sample " + text::QuoteName(h.name);
    if (h.sampleType & sf2::kSampleRom) {
        entry.why = name + " lies in a sound card's ROM, which the bank does not hold";
        return entry;
    }
    if (h.sampleRate == 0) {
        entry.why = name + " has a sample rate of 0";
        return entry;
    }
    SampleFacts facts;
    const bool compressed = sf2::IsCompressed(h);
    if (compressed) {
        const auto points = decodedLength(index);
        if (!points || *points == 0 || *points > 0xFFFFFFFF) {
            entry.why = name + " holds no readable Ogg Vorbis stream";
            return entry;
        }
        facts.length = static_cast<std::uint32_t>(*points);
        facts.loopStart = h.loopStart;
        facts.loopEnd = h.loopEnd;
    } else {
        if (h.end <= h.start) {
            entry.why = name + " holds no points";
            return entry;
        }
        facts.length = h.end - h.start;
        facts.loopStart = static_cast<std::int64_t>(h.loopStart) - h.start;
        facts.loopEnd = static_cast<std::int64_t>(h.loopEnd) - h.start;
    }
    facts.originalKey = h.originalKey;
    facts.correction = h.pitchCorrection;
    const std::string file = namer.make(SfzStem(Name(h.name)), compressed ? ".ogg" : ".wav");
    samples.push_back({index, file, compressed});
    facts.path = std::string(kSampleFolder) + "/" + file;
    entry.facts = std::move(facts);
    return entry;
}

std::string SfzExport::Impl::Text(std::size_t preset)
{
    PresetReport& report = reports[preset];
    const sf2::PresetHeader& h = bank.presets[preset];
    std::string text = "// " + text::QuoteName(h.name) + ", bank " + std::to_string(h.bank) +
                       ", program " + std::to_string(h.preset) + ", from " + text::Quote(bankName) +
                       "\n";
    const Flattened flat = FlattenPreset(bank, preset);
    report.faults = flat.problems;
    std::vector<Note> notes;
    std::vector<PackedOpcodes> regions;
    PackedOpcodes scratch;
    Curves curves;
    for (const Region& whole : flat.regions) {
        const SampleEntry& entry = entries.at(whole.sample);
        if (!entry.facts) {
            notes.push_back({Loss::Dropped, "a zone that plays " + entry.why + ": left out"});
            continue;
        }
        for (const Region& r : RegionsPerKey(whole)) {
            // Made in a buffer that keeps its room, held at the size it takes.
            scratch.clear();
            AppendRegionOpcodes(r, *entry.facts, notes, curves, scratch);
            regions.emplace_back(scratch);
        }
    }
    report.regions = regions.size();
    const std::vector<OpcodeView> shared = Shared(regions);
    NameTable<std::string_view> byName(shared.size());
    for (const auto& [name, value] : shared)
        byName.emplace(name, value);
    const auto isShared = [&](OpcodeView o) {
        if (shared.empty())
            return false;
        const std::string_view* value = byName.find(o.first);
        return value && *value == o.second;
    };
    std::size_t size = text.size();
    for (const PackedOpcodes& packed : regions)
        size += packed.size() + 9; // "<region>" and a line's end
    const std::string control = curves.control();
    text.reserve(size + control.size());
    text += control;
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

ExportPlan SfzExport::Impl::Plan() const
{
    ExportPlan plan;
    plan.presets = presets;
    plan.samples = samples;
    for (const PresetReport& r : reports) {
        plan.regions += r.regions;
        const bool dropped = std::any_of(r.notes.begin(), r.notes.end(), [](const auto& n) {
            return n.first.loss == Loss::Dropped;
        });
        if (dropped)
            ++plan.lossyPresets;
        else if (!r.notes.empty())
            ++plan.approximatedPresets;
    }
    std::string& out = plan.report;
    out = "SFZ export of " + bankName + ": " + Plural(plan.presets.size(), "preset", "presets") +
          ", " + Plural(plan.regions, "region", "regions") + ", " +
          Plural(plan.samples.size(), "waveform", "waveforms") + ".\n";
    if (plan.approximatedPresets == 0 && plan.lossyPresets == 0)
        out += "Clean: every preset is carried exactly, as sfizz plays SFZ.\n";
    else
        out += Plural(plan.approximatedPresets + plan.lossyPresets, "preset", "presets") +
               " not carried exactly (" + std::to_string(plan.lossyPresets) +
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
    return plan;
}

// The names come first, in the bank's order: each preset's file, and each
// sample the first time a zone plays it. Flattening a preset costs little
// against mapping its regions, which each preset's text does again.
SfzExport::SfzExport(const sf2::Bank& bank, std::string_view bankName,
                     const DecodedLength& decodedLength)
    : m_impl(std::make_unique<Impl>(Impl{bank, std::string(bankName), {}, {}, {}, {}}))
{
    Impl& x = *m_impl;
    text::FileNamer presetNamer, sampleNamer;
    const std::size_t count = bank.presets.empty() ? 0 : bank.presets.size() - 1;
    x.reports.resize(count);
    for (std::size_t p = 0; p < count; ++p) {
        const sf2::PresetHeader& h = bank.presets[p];
        x.presets.push_back(presetNamer.make(sf2::PresetStem(h, SfzStem(Name(h.name))), ".sfz"));
        x.reports[p].file = x.presets.back();
        for (const Region& r : FlattenPreset(bank, p).regions)
            if (!x.entries.count(r.sample))
                x.entries.emplace(r.sample, x.Entry(r.sample, decodedLength, sampleNamer));
    }
}

SfzExport::~SfzExport() = default;

const std::vector<std::string>& SfzExport::presets() const
{
    return m_impl->presets;
}

const std::vector<SampleFile>& SfzExport::samples() const
{
    return m_impl->samples;
}

std::string SfzExport::PresetText(std::size_t preset)
{
    return m_impl->Text(preset);
}

ExportPlan SfzExport::Finish() const
{
    return m_impl->Plan();
}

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
    SfzExport sfz(bank, bankName, decodedLength);
    for (std::size_t p = 0; p < sfz.presets().size(); ++p)
        sink({sfz.presets()[p], sfz.PresetText(p)});
    return sfz.Finish();
}

} // namespace veldran::sfz
