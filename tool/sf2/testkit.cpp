/*
 * Builds small SoundFont banks in memory for tests and reads their sample data back. Zone collects
 * generators and modulators, and BankBuilder gathers info chunks, samples, instruments and
 * presets. build() lays the samples into one smpl byte array (plus an sm24 array in 24-bit mode),
 * then flattens the zones into bag, generator and modulator lists with their terminal records. A
 * bank's sample data lives in a MemorySource set by SetSampleData, and StoredData, WriteBank and
 * the smpl/sm24 readers all read through it. Example banks, waveform generators and an Ogg-shaped
 * stream feed the tests, and SyntheticBankSource serves a written bank whose smpl bytes are
 * generated on read rather than stored.
 */
#include "sf2/testkit.h"

#include "sf2/codec.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace veldran::sf2::testkit {

namespace {

// Converts a four-character chunk id to a FourCC. Any other length throws, so a short id such as
// "INA" fails at once instead of producing a malformed chunk.
FourCC MakeId(std::string_view id)
{
    if (id.size() != 4) {
        throw std::invalid_argument("a chunk id has four characters");
    }
    return {id[0], id[1], id[2], id[3]};
}

// Encodes two 16-bit values little-endian, low byte first: U16Pair(2, 1) gives 02 00 01 00, the
// layout of a version record.
std::vector<std::uint8_t> U16Pair(std::uint16_t a, std::uint16_t b)
{
    return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8)};
}

// Narrows a record count or index to the 16 bits that bag and header fields hold; 65535 passes and
// 65536 throws.
std::uint16_t Count16(std::size_t n)
{
    if (n > 0xffff) {
        throw std::length_error("more records than a 16-bit index reaches");
    }
    return static_cast<std::uint16_t>(n);
}

} // namespace

Zone& Zone::gen(std::uint16_t oper, std::uint16_t amount)
{
    generators.push_back({oper, amount});
    return *this;
}

// The amount is stored as its two's-complement bit pattern, so -200 becomes 65336.
Zone& Zone::signedGen(std::uint16_t oper, std::int16_t amount)
{
    return gen(oper, static_cast<std::uint16_t>(amount));
}

// Packs a byte range with lo in the low byte: range(op, 36, 40) stores 36 | 40 << 8 = 10276.
Zone& Zone::range(std::uint16_t oper, std::uint8_t lo, std::uint8_t hi)
{
    return gen(oper, static_cast<std::uint16_t>(lo | (hi << 8)));
}

Zone& Zone::mod(std::uint16_t source, std::uint16_t destination, std::int16_t amount,
                std::uint16_t amountSource, std::uint16_t transform)
{
    modulators.push_back({source, destination, amount, amountSource, transform});
    return *this;
}

BankBuilder::BankBuilder()
{
    // The default version is 2.01. Clearing m_versionSet afterwards lets build() raise it to 2.04
    // for 24-bit data or to 3.01 for compressed samples, unless the test writes ifil itself.
    setInfoRaw("ifil", U16Pair(2, 1));
    setInfo("isng", "EMU8000");
    setInfo("INAM", "Test Bank");
    m_versionSet = false; // the default follows use24bit until a test sets its own
}

BankBuilder& BankBuilder::setInfo(std::string_view id, std::string_view value)
{
    std::vector<std::uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    // Info strings end with a NUL and are padded to an even length: "abc" becomes four bytes, and
    // "ab" is also four (a, b, NUL, pad).
    if (data.size() % 2 != 0) {
        data.push_back(0);
    }
    return setInfoRaw(id, std::move(data));
}

BankBuilder& BankBuilder::setInfoRaw(std::string_view id, std::vector<std::uint8_t> data)
{
    const FourCC key = MakeId(id);
    // Any write of ifil, whether through setVersion or setInfoRaw, pins the version so that
    // build() leaves it as given.
    if (key == FourCC{'i', 'f', 'i', 'l'}) {
        m_versionSet = true;
    }
    // An existing chunk with the same id keeps its position and takes the new data; otherwise the
    // chunk is appended, so chunk order follows first use.
    auto it = std::find_if(m_info.begin(), m_info.end(),
                           [&key](const InfoChunk& c) { return c.id == key; });
    if (it != m_info.end()) {
        it->data = std::move(data);
    } else {
        m_info.push_back({key, std::move(data)});
    }
    return *this;
}

BankBuilder& BankBuilder::removeInfo(std::string_view id)
{
    const FourCC key = MakeId(id);
    // Removes every chunk with this id. After ifil is removed, build() has no version record to
    // adjust.
    std::erase_if(m_info, [&key](const InfoChunk& c) { return c.id == key; });
    return *this;
}

BankBuilder& BankBuilder::setVersion(std::uint16_t major, std::uint16_t minor)
{
    return setInfoRaw("ifil", U16Pair(major, minor));
}

BankBuilder& BankBuilder::use24bit(bool on)
{
    m_24bit = on;
    return *this;
}

BankBuilder& BankBuilder::setTrailingZeros(std::uint32_t count)
{
    m_trailingZeros = count;
    return *this;
}

std::uint16_t BankBuilder::addSample(std::string_view name, std::vector<std::int32_t> points,
                                     std::uint32_t rate,
                                     std::optional<std::pair<std::uint32_t, std::uint32_t>> loop,
                                     std::uint8_t rootKey, std::int8_t correction,
                                     std::uint16_t type, std::uint16_t link)
{
    SampleEntry entry;
    entry.header.name = MakeName(name);
    entry.header.sampleRate = rate;
    entry.header.originalKey = rootKey;
    entry.header.pitchCorrection = correction;
    entry.header.sampleType = type;
    entry.header.sampleLink = link;
    entry.points = std::move(points);
    // Points stay 32-bit here, and build() decides how to store them. A loop given here counts
    // from the sample's first point and is shifted by the sample's start in build().
    entry.loop = loop;
    m_samples.push_back(std::move(entry));
    // Returns the new sample's index, the value a zone's sample id generator takes.
    return Count16(m_samples.size() - 1);
}

std::uint16_t BankBuilder::addCompressedSample(std::string_view name,
                                               std::vector<std::uint8_t> stream, std::uint32_t rate,
                                               std::pair<std::uint32_t, std::uint32_t> loop,
                                               std::uint8_t rootKey, std::uint16_t type)
{
    SampleEntry entry;
    entry.header.name = MakeName(name);
    entry.header.sampleRate = rate;
    entry.header.originalKey = rootKey;
    // The compressed flag is ORed into the given type. The stream bytes are stored as they are,
    // and build() copies the loop into the header unshifted.
    entry.header.sampleType = static_cast<std::uint16_t>(type | kSampleCompressed);
    entry.loop = loop;
    entry.stream = std::move(stream);
    m_samples.push_back(std::move(entry));
    return Count16(m_samples.size() - 1);
}

BankBuilder& BankBuilder::leaveSampleDataUnpadded(bool on)
{
    m_unpadded = on;
    return *this;
}

BankBuilder& BankBuilder::linkStereo(std::uint16_t left, std::uint16_t right)
{
    // Overrides the type and link that addSample set and pairs the two samples in both directions;
    // at() throws on an index that has not been added.
    m_samples.at(left).header.sampleType = kSampleLeft;
    m_samples.at(left).header.sampleLink = right;
    m_samples.at(right).header.sampleType = kSampleRight;
    m_samples.at(right).header.sampleLink = left;
    return *this;
}

std::uint16_t BankBuilder::addInstrument(std::string_view name, std::vector<Zone> zones)
{
    // Instruments have no preset or bank number, so both numeric fields are filled with zeros.
    m_instruments.push_back({MakeName(name), 0, 0, std::move(zones)});
    return Count16(m_instruments.size() - 1);
}

std::uint16_t BankBuilder::addPreset(std::string_view name, std::uint16_t preset,
                                     std::uint16_t bank, std::vector<Zone> zones)
{
    m_presets.push_back({MakeName(name), preset, bank, std::move(zones)});
    return Count16(m_presets.size() - 1);
}

Bank BankBuilder::build() const
{
    Bank bank;
    bank.info = m_info;
    // Only an existing ifil chunk is rewritten; if the test removed ifil, no version is added.
    if (m_24bit && !m_versionSet) {
        for (InfoChunk& chunk : bank.info) {
            if (chunk.id == FourCC{'i', 'f', 'i', 'l'}) {
                chunk.data = U16Pair(2, 4);
            }
        }
    }

    bool compressed = false;
    for (const SampleEntry& s : m_samples)
        compressed = compressed || s.stream;
    // This runs after the 24-bit check, so a bank with both compressed samples and 24-bit data
    // gets 3.01.
    if (compressed && !m_versionSet) {
        for (InfoChunk& chunk : bank.info) {
            if (chunk.id == FourCC{'i', 'f', 'i', 'l'})
                chunk.data = U16Pair(3, 1);
        }
    }
    bank.sampleDataUnpadded = m_unpadded;

    // Plain points are laid out in bytes of smpl beside compressed streams,
    // and start on a whole point.
    std::size_t bytes = 0;
    // place advances bytes past one sample. Streams are packed byte by byte, while plain points
    // first round up to an even offset and are followed by m_trailingZeros zero points. A 5-byte
    // stream followed by 3 points with no trailing zeros moves bytes from 5 to 6 to 12, so the
    // points start at point 3.
    const auto place = [&](const SampleEntry& s) {
        if (s.stream)
            return bytes += s.stream->size();
        bytes += bytes % 2;
        return bytes += 2 * (s.points.size() + m_trailingZeros);
    };
    for (const SampleEntry& s : m_samples)
        place(s);
    // total counts whole points, so an odd byte count left by a final stream is rounded down.
    const std::size_t total = bytes / 2;
    std::vector<std::uint8_t> smpl(bytes, 0);
    std::vector<std::uint8_t> sm24;
    if (m_24bit) {
        bank.hasSm24 = true;
        // sm24 holds one byte per point, padded to an even length: 3 points give 4 bytes.
        sm24.assign(total + total % 2, 0);
    }
    // The second pass repeats the same placement, so each header's offsets match the layout the
    // first pass used to size the buffers.
    bytes = 0;
    for (const SampleEntry& s : m_samples) {
        SampleHeader h = s.header;
        if (s.stream) {
            // Compressed samples are addressed in bytes of smpl, not in points, and their loop is
            // stored as given rather than offset by start.
            h.start = static_cast<std::uint32_t>(bytes);
            h.end = static_cast<std::uint32_t>(bytes + s.stream->size());
            h.loopStart = s.loop->first;
            h.loopEnd = s.loop->second;
            std::copy(s.stream->begin(), s.stream->end(), smpl.begin() + bytes);
            place(s);
            bank.samples.push_back(h);
            continue;
        }
        // Rounds up to an even byte and converts it to a point index, the same step place takes
        // before it adds the points.
        std::size_t at = (bytes + bytes % 2) / 2;
        h.start = static_cast<std::uint32_t>(at);
        h.end = static_cast<std::uint32_t>(at + s.points.size());
        // Without a loop the loop fields span the sample: FluidSynth warns
        // about loop points outside it.
        h.loopStart = s.loop ? h.start + s.loop->first : h.start;
        h.loopEnd = s.loop ? h.start + s.loop->second : h.end;
        for (std::int32_t v : s.points) {
            // 24-bit points keep their top 16 bits in smpl, their low byte in sm24.
            const auto u = static_cast<std::uint32_t>(v);
            // With 24-bit on, 3072077 (12000 * 256 + 77) stores 12000 in smpl and 77 in sm24. A
            // negative value keeps its sign in the top bits through the unsigned shift. Without
            // 24-bit, the low 16 bits are stored, so -1 becomes FF FF.
            const std::uint32_t high = m_24bit ? u >> 8 : u;
            smpl[2 * at] = static_cast<std::uint8_t>(high);
            smpl[2 * at + 1] = static_cast<std::uint8_t>(high >> 8);
            if (m_24bit) {
                sm24[at] = static_cast<std::uint8_t>(u);
            }
            ++at;
        }
        // Trailing zero points keep the buffer's initial zeros and fall after h.end, outside the
        // sample.
        place(s);
        bank.samples.push_back(h);
    }
    // Only the name of the terminal sample header is set.
    SampleHeader eos;
    eos.name = kEndOfSamples;
    bank.samples.push_back(eos);
    // Both buffers are moved into one memory source, with smpl first and sm24 directly after it.
    SetSampleData(bank, std::move(smpl), std::move(sm24));

    // Zones become bags; each list's terminal record points one past the last
    // real record of the list it indexes.
    auto lay = [](const std::vector<Zone>& zones, std::vector<Bag>& bags,
                  std::vector<Generator>& gens, std::vector<Modulator>& mods) {
        for (const Zone& zone : zones) {
            // Each bag records where its zone's generators and modulators begin. Zones with 3 and
            // 2 generators get bags that start at 0 and 3, and the terminal bag added afterwards
            // starts at 5.
            bags.push_back({Count16(gens.size()), Count16(mods.size())});
            gens.insert(gens.end(), zone.generators.begin(), zone.generators.end());
            mods.insert(mods.end(), zone.modulators.begin(), zone.modulators.end());
        }
    };
    for (const Entry& e : m_instruments) {
        bank.instruments.push_back({e.name, Count16(bank.instrumentBags.size())});
        lay(e.zones, bank.instrumentBags, bank.instrumentGenerators, bank.instrumentModulators);
    }
    // The terminal instrument points at the terminal bag pushed next. That bag points at the zero
    // generator and modulator records pushed after it, so every index in the chain stays in range.
    bank.instruments.push_back({kEndOfInstruments, Count16(bank.instrumentBags.size())});
    bank.instrumentBags.push_back(
        {Count16(bank.instrumentGenerators.size()), Count16(bank.instrumentModulators.size())});
    bank.instrumentGenerators.push_back({});
    bank.instrumentModulators.push_back({});

    // Presets use the same layout as instruments and also carry their preset and bank numbers.
    for (const Entry& e : m_presets) {
        PresetHeader p;
        p.name = e.name;
        p.preset = e.preset;
        p.bank = e.bank;
        p.bagIndex = Count16(bank.presetBags.size());
        bank.presets.push_back(p);
        lay(e.zones, bank.presetBags, bank.presetGenerators, bank.presetModulators);
    }
    PresetHeader eop;
    eop.name = kEndOfPresets;
    eop.bagIndex = Count16(bank.presetBags.size());
    bank.presets.push_back(eop);
    bank.presetBags.push_back(
        {Count16(bank.presetGenerators.size()), Count16(bank.presetModulators.size())});
    bank.presetGenerators.push_back({});
    bank.presetModulators.push_back({});
    return bank;
}

// Decodes a plain sample's points from smpl as signed 16-bit little-endian values. sm24 is not
// read, so in a 24-bit bank this returns the top 16 bits of each point. The point offset is
// widened to 64 bits before it is doubled, so a start above 2^31 points does not wrap.
std::vector<std::int32_t> SamplePoints(const Bank& bank, std::size_t sample)
{
    const SampleHeader& h = bank.samples[sample];
    std::vector<std::uint8_t> bytes(2 * (h.end - h.start));
    ReadSmpl(bank, 2 * std::uint64_t{h.start}, bytes);
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
}

// Makes a bank with one sample, one instrument and one preset: 2000 sine points with a period of
// 100, looped from point 100 to point 1900, under a single instrument zone that spans every key.
Bank MakeLeadBank()
{
    BankBuilder b;
    const auto looped = b.addSample("Tone", Sine(2000, 100, 20000), 44100, {{100, 1900}}, 60);
    const auto i = b.addInstrument("Lead", {Zone()
                                                .range(gen::kKeyRange, 0, 127)
                                                .gen(gen::kSampleModes, 1)
                                                .gen(gen::kAttenuation, 60)
                                                .signedGen(gen::kPan, -200)
                                                .signedGen(gen::kVolEnvAttack, -2400)
                                                .signedGen(gen::kVolEnvDecay, 0)
                                                .gen(gen::kVolEnvSustain, 200)
                                                .signedGen(gen::kVolEnvRelease, -1200)
                                                .signedGen(gen::kFilterFc, 7000)
                                                .gen(gen::kFilterQ, 60)
                                                .gen(gen::kSampleId, looped)});
    b.addPreset("Lead", 0, 0, {Zone().gen(gen::kInstrument, i)});
    return b.build();
}

// Rounds amplitude * sin(2πi / period) to the nearest integer. With a period of 200 and an
// amplitude of 12000, point 50 is 12000 and point 100 is 0. The period is a double, so fractional
// periods work.
std::vector<std::int32_t> Sine(std::size_t count, double period, std::int32_t amplitude)
{
    std::vector<std::int32_t> points(count);
    for (std::size_t i = 0; i < count; ++i) {
        points[i] = static_cast<std::int32_t>(std::lround(
            amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period)));
    }
    return points;
}

// Ramps from -amplitude toward +amplitude over each period and then jumps back. With a period of
// 100 and an amplitude of 1000, point 0 is -1000, point 50 is 0 and point 99 is 980. The period is
// used as a modulus, so it must be nonzero.
std::vector<std::int32_t> Saw(std::size_t count, std::size_t period, std::int32_t amplitude)
{
    std::vector<std::int32_t> points(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double phase = static_cast<double>(i % period) / static_cast<double>(period);
        points[i] = static_cast<std::int32_t>(std::lround(amplitude * (2 * phase - 1)));
    }
    return points;
}

namespace {

// A short decaying tone, for unlooped drum samples.
std::vector<std::int32_t> Hit(std::size_t count, double period, std::int32_t amplitude)
{
    // Scales the sine by exp(-5i / count), so at the last point the tone is down to about e^-5 of
    // the sine, which is under one percent.
    std::vector<std::int32_t> points = Sine(count, period, amplitude);
    for (std::size_t i = 0; i < count; ++i) {
        points[i] = static_cast<std::int32_t>(
            std::lround(points[i] * std::exp(-5.0 * static_cast<double>(i) / count)));
    }
    return points;
}

// Builds the shared example bank in 16-bit or 24-bit form. The two forms differ in the 24-bit flag
// and in the amplitudes of the pad and drum samples; the structure is the same.
Bank Example(bool bits24)
{
    // 24-bit data uses the full range and low bits that 16 bits cannot hold.
    const std::int32_t amp = bits24 ? 12000 * 256 + 77 : 12000;

    BankBuilder b;
    b.use24bit(bits24);
    b.setInfo("INAM", "Example Bank");
    b.setInfo("ICRD", "2026");
    b.setInfo("IENG", "Testkit");
    b.setInfo("ICMT", "Made for the converter's tests.");
    b.setInfo("ISFT", "veldran testkit");

    // Periods are whole numbers of points so that the loops are seamless.
    const auto sine = b.addSample("Sine C4", Sine(4000, 200), 44100, {{400, 3800}}, 60);
    const auto saw = b.addSample("Saw A3", Saw(3000, 100), 22050, {{300, 2800}}, 57, -5);
    const auto padL = b.addSample("Pad L", Sine(3000, 150, amp * 3 / 4), 32000, {{150, 2850}}, 64);
    const auto padR = b.addSample("Pad R", Saw(3000, 150, amp / 2), 32000, {{150, 2850}}, 64);
    // Linking replaces the types the two pad samples were added with.
    b.linkStereo(padL, padR);
    // The drum samples have no loop, so build() spans their loop fields over the whole sample.
    const auto kick = b.addSample("Kick", Hit(2500, 400, amp), 44100, std::nullopt, 36);
    const auto snare = b.addSample("Snare", Hit(1800, 37, amp), 44100, std::nullopt, 255);

    using namespace gen;
    // The first zone of Sine Lead carries no sample id. The two zones after it split the keyboard
    // at 71/72, and the upper zone also limits velocity to 0-100.
    const auto lead = b.addInstrument(
        "Sine Lead", {Zone()
                          .signedGen(kVolEnvRelease, -2000)
                          .gen(kAttenuation, 30)
                          .mod(0x0502, kAttenuation, 960, 0, 0),
                      Zone().range(kKeyRange, 0, 71).gen(kSampleModes, 1).gen(kSampleId, sine),
                      Zone()
                          .range(kKeyRange, 72, 127)
                          .range(kVelRange, 0, 100)
                          .gen(kSampleModes, 1)
                          .signedGen(kCoarseTune, -12)
                          .gen(kSampleId, saw)});
    const auto pad = b.addInstrument(
        "Stereo Pad", {Zone().signedGen(kPan, -500).gen(kSampleModes, 1).gen(kSampleId, padL),
                       Zone()
                           .signedGen(kPan, 500)
                           .gen(kSampleModes, 1)
                           .gen(kRootKey, 64)
                           .mod(0x00db, 16, 200)
                           .gen(kSampleId, padR)});
    // The kick zone answers key 36 alone. The snare zone covers keys 38 to 40 and sets the root
    // key generator to 38.
    const auto drums = b.addInstrument(
        "Drums", {Zone().signedGen(kVolEnvRelease, 1000),
                  Zone().range(kKeyRange, 36, 36).gen(57, 1).gen(kSampleId, kick),
                  Zone().range(kKeyRange, 38, 40).gen(kRootKey, 38).gen(kSampleId, snare)});

    b.addPreset("Lead", 0, 0,
                {Zone().gen(kAttenuation, 10).mod(0x0081, 6, 50), Zone().gen(kInstrument, lead)});
    // Layered stacks two instrument zones over the same keys, with the pad zone transposed up 12
    // semitones.
    b.addPreset("Layered", 1, 0,
                {Zone().range(kKeyRange, 0, 127).range(kVelRange, 0, 127).gen(kInstrument, lead),
                 Zone().signedGen(kCoarseTune, 12).gen(kInstrument, pad)});
    b.addPreset("Standard Kit", 0, 128, {Zone().gen(kInstrument, drums)});
    return b.build();
}

} // namespace

// Produces a three-page Ogg stream in the shape a compressed sample takes. The first page is
// flagged as the start of the stream and holds a 30-byte identification packet with the rate. The
// second holds a comment packet. The last page is flagged as the end of the stream, has the point
// count as its granule position, and has a body of fill filler bytes.
std::vector<std::uint8_t> OggShape(std::uint64_t points, std::uint32_t rate, std::size_t fill)
{
    std::vector<std::uint8_t> out;
    std::uint32_t sequence = 0;
    const auto page = [&](std::uint8_t flags, std::uint64_t granule,
                          const std::vector<std::uint8_t>& body) {
        const std::size_t start = out.size();
        out.insert(out.end(), {'O', 'g', 'g', 'S', 0, flags});
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(granule >> (8 * i)));
        out.insert(out.end(), {0x44, 0x4C, 0x45, 0x56}); // serial
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
        ++sequence;
        out.insert(out.end(), {0, 0, 0, 0}); // checksum: not computed
        std::vector<std::uint8_t> lacing;
        // Lacing splits the body into 255-byte segments plus one final shorter segment. A body of
        // exactly 255 bytes gets 255 then 0, and an empty body gets a single 0, so each packet
        // ends on a segment under 255.
        for (std::size_t left = body.size();; left -= 255) {
            lacing.push_back(static_cast<std::uint8_t>(left < 255 ? left : 255));
            if (left < 255)
                break;
        }
        out.push_back(static_cast<std::uint8_t>(lacing.size()));
        out.insert(out.end(), lacing.begin(), lacing.end());
        out.insert(out.end(), body.begin(), body.end());
        return start;
    };
    // Identification packet: type 1, the codec name, a zero 32-bit version, one channel, then the
    // rate little-endian. Resizing to 30 bytes zeroes the remaining fields, and byte 29 is the
    // framing flag.
    std::vector<std::uint8_t> id{1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        id.push_back(static_cast<std::uint8_t>(rate >> (8 * i)));
    id.resize(30, 0);
    id[29] = 1;
    page(0x02, 0, id);
    // Comment packet: type 3, the codec name, a zero vendor length, a zero comment count, then the
    // framing flag.
    page(0, 0, {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1});
    std::vector<std::uint8_t> body(fill);
    // Filler bytes follow i * 37 + 11 modulo 256: 11, 48, 85 and so on, wrapping at i = 7 to 14.
    for (std::size_t i = 0; i < fill; ++i)
        body[i] = static_cast<std::uint8_t>(i * 37 + 11);
    page(0x04, points, body);
    return out;
}

void MemorySource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    // The check is written so that offset plus size never overflows: an offset past the end fails
    // first, then the length is compared with what remains. A zero-length read at the very end
    // succeeds.
    if (offset > m_bytes.size() || out.size() > m_bytes.size() - offset)
        throw std::out_of_range("read past the end of the bytes");
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
}

Bank ReadBank(std::span<const std::uint8_t> file)
{
    // Copies the span into an owned buffer, so the source does not depend on the caller's memory.
    return ReadBank(std::make_shared<MemorySource>(std::vector(file.begin(), file.end())));
}

// Wraps the bank's stored smpl and sm24 data as two producers that stream it to a sink in pieces
// of at most kSamplePiece bytes, reusing one buffer for each call. The producers capture the bank
// by reference, so the bank must outlive the returned SampleData. A size of zero allocates nothing
// and never calls the sink.
SampleData StoredData(const Bank& bank)
{
    SampleData data;
    data.smplSize = SmplSize(bank);
    data.sm24Size = Sm24Size(bank);
    const auto copy = [&bank](bool sm24, std::uint64_t size, const ByteSink& sink) {
        std::vector<std::uint8_t> buffer(
            static_cast<std::size_t>(std::min<std::uint64_t>(size, kSamplePiece)));
        for (std::uint64_t done = 0; done < size;) {
            const std::span piece = std::span(buffer).first(
                static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size())));
            (sm24 ? ReadSm24 : ReadSmpl)(bank, done, piece);
            sink(piece);
            done += piece.size();
        }
    };
    data.smpl = [copy, size = data.smplSize](const ByteSink& sink) {
        copy(false, size, sink);
    };
    data.sm24 = [copy, size = data.sm24Size](const ByteSink& sink) {
        copy(true, size, sink);
    };
    return data;
}

std::uint64_t WrittenSize(const Bank& bank)
{
    return WrittenSize(bank, StoredData(bank));
}

void WriteBank(const Bank& bank, const ByteSink& sink)
{
    WriteBank(bank, StoredData(bank), sink);
}

std::vector<std::uint8_t> WriteBank(const Bank& bank)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(WrittenSize(bank));
    // Appends every piece the sink receives, in order, to one vector.
    WriteBank(bank, [&bytes](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    });
    return bytes;
}

std::vector<std::uint8_t> SmplBytes(const Bank& bank)
{
    // Reads the whole smpl chunk into memory at once, unlike StoredData, which streams it.
    std::vector<std::uint8_t> bytes(SmplSize(bank));
    ReadSmpl(bank, 0, bytes);
    return bytes;
}

std::vector<std::uint8_t> Sm24Bytes(const Bank& bank)
{
    std::vector<std::uint8_t> bytes(Sm24Size(bank));
    ReadSm24(bank, 0, bytes);
    return bytes;
}

void SetSampleData(Bank& bank, std::vector<std::uint8_t> smpl, std::vector<std::uint8_t> sm24)
{
    // smpl sits at offset 0 and sm24 directly after it in one buffer; an empty sm24 has size 0 at
    // the end of smpl.
    StoredSampleData& stored = bank.stored;
    stored.smplOffset = 0;
    stored.smplSize = smpl.size();
    stored.sm24Offset = smpl.size();
    stored.sm24Size = sm24.size();
    smpl.insert(smpl.end(), sm24.begin(), sm24.end());
    stored.source = std::make_shared<MemorySource>(std::move(smpl));
}

void EditSampleData(Bank& bank, const std::function<void(std::vector<std::uint8_t>& smpl,
                                                         std::vector<std::uint8_t>& sm24)>& edit)
{
    // Copies both chunks out, lets the callback change them, including their lengths, and stores
    // the result. Sample headers are left as they were, so their offsets must still fit the edited
    // data.
    std::vector<std::uint8_t> smpl = SmplBytes(bank), sm24 = Sm24Bytes(bank);
    edit(smpl, sm24);
    SetSampleData(bank, std::move(smpl), std::move(sm24));
}

Bank MakeExampleBank()
{
    return Example(false);
}

Bank MakeExampleBank24()
{
    return Example(true);
}

// Writes the bank's records without sample data, then splits the bytes around the smpl chunk
// header so that Read can place smplSize generated bytes between the two parts. Clearing stored
// and hasSm24 means no stored bytes and no sm24 chunk are written.
SyntheticBankSource::SyntheticBankSource(const Bank& bank, std::uint64_t smplSize)
    : m_smplSize(smplSize)
{
    Bank records = bank;
    records.stored = {};
    records.hasSm24 = false;
    std::vector<std::uint8_t> bytes = WriteBank(records);
    // The sizes of RIFF, LIST sdta and smpl grow by the sample data.
    const auto grow = [&bytes](std::size_t at, std::uint64_t by) {
        // Reads the 32-bit little-endian size at the given offset, adds to it and writes it back;
        // a total beyond 32 bits throws.
        std::uint64_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
        v += by;
        if (v > 0xFFFFFFFF)
            throw std::invalid_argument("no RIFF file holds that much sample data");
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::string_view sdta = "sdta", smpl = "smpl";
    // The smpl chunk is the first "smpl" after the first "sdta". The LIST size field sits in the
    // four bytes before its "sdta" type.
    const auto list = std::search(bytes.begin(), bytes.end(), sdta.begin(), sdta.end());
    const auto chunk = std::search(list, bytes.end(), smpl.begin(), smpl.end());
    const auto at = static_cast<std::size_t>(chunk - bytes.begin());
    // RIFF and LIST grow by the padded size, while smpl's own size grows by the exact size. With
    // smplSize 5 they grow by 6, 6 and 5, and a zero pad byte is placed at the front of the tail.
    const std::uint64_t padded = smplSize + (smplSize & 1);
    grow(4, padded);
    grow(static_cast<std::size_t>(list - bytes.begin()) - 4, padded);
    grow(at + 4, smplSize);
    // The head ends just after the smpl id and size, which is where the generated data starts.
    m_head.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    m_tail.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), bytes.end());
    if (smplSize & 1)
        m_tail.insert(m_tail.begin(), 0);
}

std::uint64_t SyntheticBankSource::size() const
{
    // The pad byte for an odd smplSize is counted through m_tail.
    return m_head.size() + m_smplSize + m_tail.size();
}

void SyntheticBankSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    // Uses the same overflow-free bound check as MemorySource::Read, and the loop below may cross
    // from the head into the data and from the data into the tail within one read.
    if (offset > size() || out.size() > size() - offset)
        throw std::out_of_range("read past the end of the synthetic bank");
    const std::uint64_t dataEnd = m_head.size() + m_smplSize;
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t at = offset + done;
        std::size_t n = 0;
        if (at < m_head.size()) {
            n = static_cast<std::size_t>(
                std::min<std::uint64_t>(out.size() - done, m_head.size() - at));
            std::copy_n(m_head.begin() + static_cast<std::ptrdiff_t>(at), n,
                        out.begin() + static_cast<std::ptrdiff_t>(done));
        } else if (at < dataEnd) {
            const std::uint64_t i = at - m_head.size();
            // Data bytes come in runs that end at the next 65536-byte boundary of the data. Each
            // run is filled with the single value SyntheticByte gives for its first data offset.
            // With a 100-byte head, a 10-byte read at offset 65630 gets 6 bytes for data offset
            // 65530, then 4 bytes for offset 65536.
            const std::uint64_t runEnd = std::min(dataEnd, m_head.size() + (((i >> 16) + 1) << 16));
            n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, runEnd - at));
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), n, SyntheticByte(i));
        } else {
            // Past the data, the offset maps into the tail, which starts with the pad byte when
            // smplSize is odd.
            const auto t = static_cast<std::size_t>(at - dataEnd);
            n = std::min(out.size() - done, m_tail.size() - t);
            std::copy_n(m_tail.begin() + static_cast<std::ptrdiff_t>(t), n,
                        out.begin() + static_cast<std::ptrdiff_t>(done));
        }
        done += n;
    }
}

} // namespace veldran::sf2::testkit
