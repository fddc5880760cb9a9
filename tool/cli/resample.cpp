/*
 * Turns the -pN rule into numbers and carries it out. ReadZones collects, for each preset or
 * instrument, the few generators the rule needs. HighestPitchShifts pairs every instrument zone
 * with every preset layer that reaches it and keeps each sample's highest shift in cents.
 * PlannedRates turns those shifts into a target rate per waveform, lowering the two samples of a
 * stereo pair together. Resampler then converts a waveform to its new rate piece by piece through
 * libsamplerate, and ScaledLoop moves loop points to match.
 */
#include "cli/resample.h"

#include "sf2/bank.h"
#include "sf2/zones.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace veldran::cli {

namespace {

// The generators of one zone that the rule looks at, as set (or not).
struct ZoneValues {
    // Raw 16-bit amounts. link holds the instrument index in a preset zone and the sample index in
    // an instrument zone; keyRange packs the lowest key in its low byte.
    std::optional<std::uint16_t> keyRange, keynum, coarse, fine, scale, rootKey, link;
};

ZoneValues ReadZone(std::span<const sf2::Generator> generators, sf2::Level level)
{
    ZoneValues z;
    // When a generator appears twice before the link, the later amount overwrites the earlier.
    for (const sf2::Generator& gen : generators) {
        switch (gen.oper) {
        case sf2::kKeyRange:
            z.keyRange = gen.amount;
            break;
        case sf2::kKeynum:
            z.keynum = gen.amount;
            break;
        case sf2::kCoarseTune:
            z.coarse = gen.amount;
            break;
        case sf2::kFineTune:
            z.fine = gen.amount;
            break;
        case sf2::kScaleTuning:
            z.scale = gen.amount;
            break;
        case sf2::kRootKey:
            z.rootKey = gen.amount;
            break;
        default:
            if (gen.oper == sf2::TargetOperator(level))
                z.link = gen.amount;
        }
        // Players ignore what follows the instrument or sample.
        if (gen.oper == sf2::TargetOperator(level))
            break;
    }
    return z;
}

// A preset's or instrument's zones: the global one (if any) and the others.
struct Zones {
    std::optional<ZoneValues> global;
    std::vector<ZoneValues> local;
};

std::vector<Zones> ReadZones(const sf2::Bank& bank, sf2::Level level)
{
    const std::size_t count =
        level == sf2::Level::Preset ? bank.presets.size() : bank.instruments.size();
    std::vector<Zones> result;
    // h + 1 < count skips the final record, which only ends the list; a count of 0 gives no zones.
    for (std::size_t h = 0; h + 1 < count; ++h) {
        Zones zones;
        const std::vector<sf2::ZoneView> views = sf2::ZonesOf(bank, level, h);
        for (std::size_t k = 0; k < views.size(); ++k) {
            const ZoneValues z = ReadZone(views[k].generators, level);
            // A zone with a link is a local one; a zone without one counts as global only when it
            // comes first.
            if (z.link)
                zones.local.push_back(z);
            else if (k == 0)
                zones.global = z;
            // A later zone without one is ignored by players.
        }
        result.push_back(std::move(zones));
    }
    return result;
}

std::int32_t Signed(std::uint16_t v)
{
    // Reinterprets the word as signed, so that 0xFFF6 becomes -10, for tunings and keys that may
    // be negative.
    return static_cast<std::int16_t>(v);
}

template <typename Get>
std::optional<std::uint16_t> Pick(const ZoneValues& local, const std::optional<ZoneValues>& global,
                                  Get get)
{
    if (get(local))
        return get(local);
    if (global)
        return get(*global);
    return std::nullopt;
}

struct KeySpan {
    int lo = 0, hi = 127;
};

KeySpan RangeOf(std::optional<std::uint16_t> range)
{
    if (!range)
        return {};
    // Example: 0x7F3C gives keys 60 to 127; no range at all means the whole keyboard, 0 to 127.
    return {static_cast<int>(*range & 0xFF), static_cast<int>(*range >> 8)};
}

} // namespace

// Every preset layer against every instrument zone it reaches, as a player
// combines them: the nested walk stays whole so that the rule above reads
// off it line by line.
std::vector<std::optional<double>> HighestPitchShifts(const sf2::Bank& bank, int halftones)
{
    // Dropping the terminal record; an empty sample list gives no shifts.
    const std::size_t sampleCount = bank.samples.empty() ? 0 : bank.samples.size() - 1;
    std::vector<std::optional<double>> shifts(sampleCount);
    // Without instrument zones no sample is played, so every sample is left alone.
    if (bank.instrumentBags.empty())
        return shifts;

    const auto instruments = ReadZones(bank, sf2::Level::Instrument);
    const auto presets = ReadZones(bank, sf2::Level::Preset);

    // The layers that reach each instrument, as (layer, its preset's global).
    struct Layer {
        const ZoneValues* local;
        const std::optional<ZoneValues>* global;
    };
    // Layers are sorted by the instrument they reach, so each instrument's zones are walked once
    // against all of them; a layer naming no existing instrument is dropped. The pointers stay
    // valid because presets is not changed afterwards.
    std::vector<std::vector<Layer>> layersOf(instruments.size());
    for (const auto& preset : presets)
        for (const auto& layer : preset.local)
            if (*layer.link < instruments.size())
                layersOf[*layer.link].push_back({&layer, &preset.global});
    // An empty layer and an empty global: every generator reads as unset, so only the instrument
    // zone's own values and the full keyboard count.
    const ZoneValues noLayer;
    const std::optional<ZoneValues> noGlobal;

    for (std::size_t i = 0; i < instruments.size(); ++i) {
        // A copy, so that the empty layer is added without changing layersOf.
        std::vector<Layer> layers = layersOf[i];
        if (layers.empty())
            layers.push_back({&noLayer, &noGlobal});
        for (const auto& zone : instruments[i].local) {
            const std::size_t s = *zone.link;
            if (s >= sampleCount)
                continue;
            const auto& header = bank.samples[s];
            if (header.sampleType & sf2::kSampleRom)
                continue;
            const auto& global = instruments[i].global;
            const auto rootKey = Pick(zone, global, [](const ZoneValues& z) { return z.rootKey; });
            // A root key below 0 counts as unset, and the sample's original key is used.
            const int root =
                rootKey && Signed(*rootKey) >= 0 ? Signed(*rootKey) : header.originalKey;
            // Example: an original key of 255 with no root key set.
            if (root > 127)
                continue; // unpitched
            const KeySpan zoneKeys =
                RangeOf(Pick(zone, global, [](const ZoneValues& z) { return z.keyRange; }));
            const auto keynum = Pick(zone, global, [](const ZoneValues& z) { return z.keynum; });
            const auto scale = Pick(zone, global, [](const ZoneValues& z) { return z.scale; });
            const auto coarse = Pick(zone, global, [](const ZoneValues& z) { return z.coarse; });
            const auto fine = Pick(zone, global, [](const ZoneValues& z) { return z.fine; });

            for (const auto& layer : layers) {
                const KeySpan layerKeys = RangeOf(Pick(
                    *layer.local, *layer.global, [](const ZoneValues& z) { return z.keyRange; }));
                // The keys this layer can play in this zone are where both ranges overlap.
                const int lo = std::max(zoneKeys.lo, layerKeys.lo);
                const int hi = std::min(zoneKeys.hi, layerKeys.hi);
                if (lo > hi)
                    continue; // this layer never plays the zone
                const auto offset = [&](auto get) {
                    const auto v = Pick(*layer.local, *layer.global, get);
                    return v ? Signed(*v) : 0;
                };
                // The highest key that plays the zone, or its fixed keynum, raised by N halftones.
                // Example: zone 48 to 72 and layer 60 to 127 give 60 to 72, so key 72; with -p12
                // it is 84.
                const int key = (keynum && Signed(*keynum) >= 0 ? Signed(*keynum) : hi) + halftones;
                // The zone's scale tuning, 100 cents per key when unset, plus the layer's offset.
                const double scaleTuning = (scale ? Signed(*scale) : 100) +
                                           offset([](const ZoneValues& z) { return z.scale; });
                // Example: root 60, key 84, scale 100, no coarse, fine or correction: 100 * 24 =
                // 2400 cents, four times the sample's rate.
                const double cents =
                    scaleTuning * (key - root) +
                    100.0 * ((coarse ? Signed(*coarse) : 0) +
                             offset([](const ZoneValues& z) { return z.coarse; })) +
                    (fine ? Signed(*fine) : 0) +
                    offset([](const ZoneValues& z) { return z.fine; }) + header.pitchCorrection;
                // The highest shift over every zone and layer that plays the sample is kept.
                if (!shifts[s] || cents > *shifts[s])
                    shifts[s] = cents;
            }
        }
    }
    return shifts;
}

std::uint32_t HighestRateUnderCeiling(double cents)
{
    // Example: 2400 cents gives a factor of 4, and 176400 / 4 = 44100 Hz, which plays exactly at
    // the ceiling and is allowed.
    const double factor = std::exp2(cents / 1200.0);
    // The cap at 4e9 keeps the cast within 32 bits when a very low shift asks for a huge rate.
    auto rate = static_cast<std::uint32_t>(std::min(std::floor(kPitchCeilingHz / factor), 4.0e9));
    // Steps down one by one while rounding leaves the rate just over the ceiling; the rate never
    // drops below 1.
    while (rate > 1 && rate * factor > kPitchCeilingHz)
        --rate;
    return std::max<std::uint32_t>(rate, 1);
}

std::vector<std::optional<std::uint32_t>>
PlannedRates(const text::ParsedText& parsed, const std::vector<text::WaveformShape>& shapes,
             int halftones)
{
    const auto& samples = parsed.bank.samples;
    const auto shifts = HighestPitchShifts(parsed.bank, halftones);

    // The rate each sample gets under the rule, from its waveform's own rate.
    std::vector<std::optional<std::size_t>> waveformOf(shifts.size());
    // Maps each sample to its waveform; a later waveform for the same sample replaces an earlier
    // one, and waveforms without a shape are not considered.
    for (std::size_t w = 0; w < parsed.waveforms.size() && w < shapes.size(); ++w)
        if (const auto s = parsed.waveforms[w].sample; s && *s < shifts.size())
            waveformOf[*s] = w;
    std::vector<std::optional<std::uint32_t>> limit(shifts.size());
    for (std::size_t s = 0; s < shifts.size(); ++s)
        if (shifts[s] && waveformOf[s])
            limit[s] = HighestRateUnderCeiling(*shifts[s]);

    std::vector<std::optional<std::uint32_t>> rates(shapes.size());
    for (std::size_t s = 0; s < shifts.size(); ++s) {
        if (!waveformOf[s])
            continue;
        const std::size_t w = *waveformOf[s];
        std::optional<std::uint32_t> target = limit[s];
        // A stereo pair must keep one rate, or its channels drift apart.
        const auto type = samples[s].sampleType & ~sf2::kSampleRom;
        const std::size_t partner = samples[s].sampleLink;
        // The partner must be another sample in range, with its own limit and a waveform at the
        // same rate; then both take the lower limit. Example: limits of 44100 and 22050 give 22050
        // to each.
        if ((type == sf2::kSampleLeft || type == sf2::kSampleRight) && partner < shifts.size() &&
            partner != s && limit[partner] && waveformOf[partner] &&
            shapes[*waveformOf[partner]].sampleRate == shapes[w].sampleRate)
            target = target ? std::min(*target, *limit[partner]) : limit[partner];
        // Rates only go down: a waveform already at or under its target keeps its own, and a
        // waveform shared by several samples takes the lowest target.
        if (target && shapes[w].sampleRate > *target)
            rates[w] = rates[w] ? std::min(*rates[w], *target) : *target;
    }
    return rates;
}

Resampler::Resampler(std::uint32_t fromRate, std::uint32_t toRate, bool bits24)
    : m_ratio(fromRate == 0 ? 0 : static_cast<double>(toRate) / fromRate),
      m_scale(bits24 ? 8388608.0f : 32768.0f), m_max(bits24 ? 8388607 : 32767)
{
    if (fromRate == 0 || toRate == 0)
        throw std::runtime_error("cannot resample audio with a rate of 0");
    int error = 0;
    // One channel: each waveform is converted as mono.
    m_state = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
    if (!m_state)
        throw std::runtime_error(std::string("resampling failed: ") + src_strerror(error));
}

Resampler::~Resampler()
{
    src_delete(static_cast<SRC_STATE*>(m_state));
}

void Resampler::Put(std::span<const std::int32_t> points, const PointSink& out)
{
    Run(points, false, out);
}

void Resampler::Finish(const PointSink& out)
{
    Run({}, true, out);
}

void Resampler::Run(std::span<const std::int32_t> points, bool last, const PointSink& out)
{
    // The output goes through buffers of 16384 points that are reused on every call.
    constexpr std::size_t kOut = 16384;
    m_in.resize(points.size());
    // Integers become floats by dividing by 2^15 or 2^23, the range libsamplerate works in.
    std::transform(points.begin(), points.end(), m_in.begin(),
                   [this](std::int32_t p) { return static_cast<float>(p) / m_scale; });
    m_out.resize(kOut);
    m_points.resize(kOut);
    SRC_DATA data{};
    data.src_ratio = m_ratio;
    data.end_of_input = last ? 1 : 0;
    const float* in = m_in.data();
    long left = static_cast<long>(m_in.size());
    // A call may stop when its output buffer fills before it has used all the input, so the loop
    // repeats until the input is used up; at the end of input it keeps calling until nothing more
    // comes out.
    for (;;) {
        data.data_in = in;
        data.input_frames = left;
        data.data_out = m_out.data();
        data.output_frames = static_cast<long>(kOut);
        if (const int error = src_process(static_cast<SRC_STATE*>(m_state), &data))
            throw std::runtime_error(std::string("resampling failed: ") + src_strerror(error));
        in += data.input_frames_used;
        left -= data.input_frames_used;
        const auto n = static_cast<std::size_t>(data.output_frames_gen);
        for (std::size_t i = 0; i < n; ++i) {
            const long v = std::lrint(static_cast<double>(m_out[i]) * m_scale);
            // Rounded and clipped to the depth: a float of 1.0 at 16 bits gives 32768, clipped to
            // 32767.
            m_points[i] = static_cast<std::int32_t>(std::clamp<long>(v, -m_max - 1, m_max));
        }
        if (n > 0)
            out(std::span(m_points).first(n));
        m_produced += n;
        // Input left, or at the end of the input anything still to come.
        if (left == 0 && (!last || n == 0))
            break;
    }
}

std::pair<std::uint32_t, std::uint32_t> ScaledLoop(std::pair<std::uint32_t, std::uint32_t> loop,
                                                   double ratio, std::uint64_t length)
{
    // Example: a loop point of 1000 at ratio 0.5 becomes 500; no point lands past length.
    const auto scaled = [&](std::uint32_t p) {
        return static_cast<std::uint32_t>(
            std::min(std::round(p * ratio), static_cast<double>(length)));
    };
    return {scaled(loop.first), scaled(loop.second)};
}

} // namespace veldran::cli
