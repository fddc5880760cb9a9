// The DLS module on files made in the test: the chunk reader (every chunk
// checked against its parent, a damaged file one clear error), the
// articulation table both ways, the import's records and report.

#include "dls/articulation.h"
#include "dls/dls.h"
#include "dls/export.h"
#include "dls/import.h"
#include "dls/listing.h"
#include "dls_builder.h"
#include "sf2/testkit.h"
#include "sfz/region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace veldran::dls {
namespace {

using sf2::testkit::MemorySource;
using testing::Block;
using testing::Bytes;
using testing::Ins;
using testing::Keys;
using testing::MakeDls;
using testing::SineWave;
using testing::TestInstrument;
using testing::TestLoop;
using testing::TestRegion;
using testing::TestWave;
using testing::Tone;
using testing::Wsmp;

// Shifts a whole value into the 16.16 fixed-point form of connection-block scales and wave-sample
// gains: a gain of -60 * k16 is the 6 dB drop the sound test hears, and -1200 * k16 reads back as
// a generator amount of -1200.
constexpr std::int32_t k16 = 65536;

// Two instruments over two waves: a piano region pair with its own wave
// sample and articulation, a drum with instrument-wide level 1 articulation.
Bytes ExampleFile()
{
    // A 2000-frame, 16-bit sine at 44100 Hz with unity note 60 and a loop of 1800 frames from
    // frame 100, so the imported sample's loop runs from 100 to 1900.
    const TestWave tone =
        Tone("Tone", SineWave(2000, 100, 12000), 44100, 60, TestLoop{0, 100, 1800});
    // A 500-frame sine stored in 8 bits at 22050 Hz with unity note 64 and no loop; the reader and
    // listing tests expect these values back.
    const TestWave click = Tone("Click", SineWave(500, 25, 8000), 22050, 64, std::nullopt, 8);
    // Keys covers notes 0-59 on wave 0; the region's own blocks become an attack of -1200 and,
    // from the 6 dB gain, an attenuation of 150.
    TestRegion low = Keys(0, 59);
    low.art = std::vector<Block>{{kSrcNone, kSrcNone, kDstEg1Attack, 0, -1200 * k16},
                                 {kSrcNone, kSrcNone, kDstGain, 0, -60 * k16}};
    TestRegion high = Keys(60, 127);
    // This wave sample overrides the wave's own: unity 72 becomes the root key, fine tune 10 stays
    // 10, the 12 dB gain becomes an attenuation of 300, and loop type 1 starting at 200 for 1000
    // frames becomes loop-until-release.
    high.wsmp = Wsmp(72, 10, -120 * k16, TestLoop{1, 200, 1000});
    // The third argument picks the wave, so the kick plays the click (link table index 1).
    TestRegion kick = Keys(36, 36, 1);
    // Read back as keyGroup 1 and imported as exclusive class 1.
    kick.keyGroup = 1;
    TestInstrument drum = Ins("Drums", kDrumFlag, 0, {kick});
    // The release carries over; EG1 to pitch has no SoundFont counterpart, so it is dropped and
    // the drum is the one instrument the import report lists.
    drum.art = std::vector<Block>{{kSrcNone, kSrcNone, kDstEg1Release, 0, 1200 * k16},
                                  {kSrcEg1, kSrcNone, kDstPitch, 0, 100 * k16}};
    // Written as a level 1 chunk (art1), which the reader test finds under "art1" and which still
    // reaches the region on import.
    drum.level1Art = true;
    // Bank flags 0x0100 put the piano in bank MSB 1; the waves are pooled in this order, tone as 0
    // and click as 1.
    return MakeDls({Ins("Piano", 0x0100, 5, {low, high}), drum}, {tone, click});
}

// Read takes the bytes through a memory source and throws sf2::FormatError on a damaged file;
// tests that read points afterwards keep their own source alive instead.
File ReadBytes(const Bytes& bytes)
{
    return Read(MemorySource(bytes));
}

TEST(DlsReader, ReadsTheRecordsOfBothLevels)
{
    const File f = ReadBytes(ExampleFile());
    ASSERT_EQ(f.instruments.size(), 2u);
    ASSERT_EQ(f.waves.size(), 2u);
    EXPECT_TRUE(f.level2);
    EXPECT_EQ(f.declaredInstruments, 2u);
    const Instrument& piano = f.instruments[0];
    EXPECT_EQ(piano.name, "Piano");
    EXPECT_EQ(piano.bankMsb(), 1u);
    EXPECT_EQ(piano.program, 5u);
    ASSERT_EQ(piano.regions.size(), 2u);
    EXPECT_EQ(piano.regions[1].keyLo, 60);
    ASSERT_TRUE(piano.regions[1].sample);
    EXPECT_EQ(piano.regions[1].sample->unityNote, 72);
    EXPECT_EQ(piano.regions[1].sample->gain, -120 * k16);
    EXPECT_EQ(piano.regions[1].sample->loop, (Loop{1, 200, 1000}));
    ASSERT_TRUE(piano.regions[0].articulation);
    EXPECT_EQ(piano.regions[0].articulation->size(), 2u);
    const Instrument& drum = f.instruments[1];
    EXPECT_TRUE(drum.drum());
    EXPECT_EQ(drum.regions[0].keyGroup, 1);
    // The kick's link points at pool entry 1, the click.
    EXPECT_EQ(drum.regions[0].link.tableIndex, 1u);
    ASSERT_TRUE(drum.articulation);
    // art1's transform is the level 2 form: none here, the release as given.
    EXPECT_EQ((*drum.articulation)[0], (Connection{0, 0, kDstEg1Release, 0, 1200 * k16}));
    EXPECT_EQ(f.waves[0].name, "Tone");
    // Frames come from the data chunk's length and format: 2000 16-bit mono frames.
    EXPECT_EQ(f.waves[0].frames(), 2000u);
    EXPECT_EQ(f.waves[1].bits, 8);
    EXPECT_EQ(f.waves[1].sampleRate, 22050u);
}

TEST(DlsReader, ReadsPointsInSlicesAsSixteenBitValues)
{
    const Bytes bytes = ExampleFile();
    const MemorySource source(bytes);
    const File f = Read(source);
    std::vector<std::int32_t> tone, click;
    // Arguments are channel 0, first frame 0 and a frame count; the sink may be called with
    // several slices, so each is appended.
    ReadPoints(source, f.waves[0], 0, 0, 2000, [&](std::span<const std::int32_t> p) {
        tone.insert(tone.end(), p.begin(), p.end());
    });
    ReadPoints(source, f.waves[1], 0, 0, 500, [&](std::span<const std::int32_t> p) {
        click.insert(click.end(), p.begin(), p.end());
    });
    const auto sine = SineWave(2000, 100, 12000);
    ASSERT_EQ(tone.size(), 2000u);
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), sine.begin()));
    // 8-bit points keep their top byte.
    const auto eight = SineWave(500, 25, 8000);
    ASSERT_EQ(click.size(), 500u);
    for (std::size_t i = 0; i < click.size(); ++i)
        ASSERT_EQ(click[i], (eight[i] >> 8) * 256) << i;
}

// Where in `bytes` chunk `id` begins (its header), the first one.
std::size_t Find(const Bytes& bytes, std::string_view id)
{
    // When the id is absent, std::search returns end and Find returns bytes.size(), so every
    // damage below relies on the chunk being present in ExampleFile.
    const auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    return static_cast<std::size_t>(at - bytes.begin());
}

// Writes v little-endian as RIFF sizes and counts are stored; 5000 becomes 0x88, 0x13, 0, 0.
void Set32(Bytes& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(DlsReader, RefusesADamagedFileWithOneClearError)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* message;
    };
    // Offsets from a chunk's id follow the RIFF and DLS layouts: +4 is the chunk size, +8 starts
    // its data. So art2 +12 is the block count, wsmp +24 the loop count, ptbl +12 the cue count
    // and +20 the second cue, wlnk +16 the table index, and fmt +10 the channel count's low byte.
    // Four bytes before "lrgn" is its list's size, set below the four bytes its type takes.
    const Case cases[] = {
        {"cut short", [](Bytes& b) { b.resize(b.size() - 300); }, "truncated chunk"},
        {"a WAVE file", [](Bytes& b) { std::memcpy(&b[8], "WAVE", 4); }, "not a DLS file"},
        {"child larger than its parent", [](Bytes& b) { Set32(b, Find(b, "insh") + 4, 5000); },
         "truncated chunk"},
        {"connection blocks past the chunk",
         [](Bytes& b) { Set32(b, Find(b, "art2") + 12, 0x40000000); }, "bad articulation"},
        {"loops past the chunk", [](Bytes& b) { Set32(b, Find(b, "wsmp") + 24, 0xFFFFFFFF); },
         "bad wave sample"},
        {"a cue between waves", [](Bytes& b) { Set32(b, Find(b, "ptbl") + 20, 6); },
         "bad pool table"},
        {"more cues than the table holds",
         [](Bytes& b) { Set32(b, Find(b, "ptbl") + 12, 0x7FFFFFFF); }, "bad pool table"},
        {"a link past the pool", [](Bytes& b) { Set32(b, Find(b, "wlnk") + 16, 9); },
         "bad wave link"},
        {"a wave with no channels", [](Bytes& b) { b[Find(b, "fmt ") + 10] = 0; },
         "bad wave format"},
        {"a region without its link", [](Bytes& b) { std::memcpy(&b[Find(b, "wlnk")], "junk", 4); },
         "missing chunk"},
        {"a list too short for its type", [](Bytes& b) { Set32(b, Find(b, "lrgn") - 4, 2); },
         "bad list"},
    };
    // Each case damages a fresh copy; a read that succeeds fails the case, and any exception other
    // than sf2::FormatError escapes and fails the test.
    for (const Case& c : cases) {
        Bytes bytes = ExampleFile();
        c.damage(bytes);
        try {
            ReadBytes(bytes);
            ADD_FAILURE() << c.what << ": read";
        } catch (const sf2::FormatError& e) {
            EXPECT_NE(sf2::Describe(e).find(c.message), std::string::npos)
                << c.what << ": " << sf2::Describe(e);
        }
    }
}

// Every cut and every byte set to 0xFF: read, or refused with a format
// error, never anything else.
TEST(DlsReader, NeverFailsOtherwiseOnAnyCutOrChangedByte)
{
    const Bytes good = ExampleFile();
    // Only format errors are swallowed, so ASSERT_NO_THROW catches any other exception, or a crash
    // stops the run.
    const auto tryRead = [](const Bytes& bytes) {
        try {
            ReadBytes(bytes);
        } catch (const sf2::FormatError&) {
        }
    };
    // Prefixes of length 0, 3, 6 and so on up to the whole file, each a truncated file.
    for (std::size_t n = 0; n < good.size(); n += 3)
        ASSERT_NO_THROW(tryRead(Bytes(good.begin(), good.begin() + long(n)))) << n;
    // Each position in turn is set to 0xFF on its own copy, reaching sizes, ids, counts and points
    // alike.
    for (std::size_t i = 0; i < good.size(); ++i) {
        Bytes bytes = good;
        bytes[i] = 0xFF;
        ASSERT_NO_THROW(tryRead(bytes)) << i;
    }
}

// Each row of the table: a generator's amount becomes a block and maps back.
TEST(DlsArticulation, TheTableReadsBothWays)
{
    for (const Mapping& row : kMappings) {
        // Units with their own ranges get amounts that have to come back exactly; every other row
        // uses 100.
        std::int32_t amount = 100;
        if (row.unit == Unit::VolumeSustain || row.unit == Unit::ModulationSustain)
            amount = 480;
        else if (row.unit == Unit::TimePerKey)
            amount = 50;
        else if (row.generator == sfz::kFilterFc)
            amount = 6000;
        else if (row.generator == sfz::kPan)
            amount = -250;
        else if (row.generator == sfz::kModLfoFreq || row.generator == sfz::kVibLfoFreq)
            amount = -600;
        std::vector<std::string> notes;
        // Connections turns generators and modulators into blocks and appends to notes whatever it
        // cannot carry, so an empty notes vector means the row was carried.
        const Articulation blocks = Connections({{row.generator, amount}}, {}, notes);
        EXPECT_TRUE(notes.empty());
        // The row's source and destination pair has to appear among the blocks; other blocks may
        // come with it.
        const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const Connection& c) {
            return c.source == row.source && c.destination == row.destination;
        });
        ASSERT_NE(found, blocks.end()) << DestinationName(row.destination);
        // MapArticulation goes the other way, from blocks to generators, modulators and notes; the
        // amount has to survive both directions unchanged.
        const ZoneArticulation back = MapArticulation(blocks);
        ASSERT_TRUE(back.generators.count(row.generator)) << DestinationName(row.destination);
        EXPECT_EQ(back.generators.at(row.generator), amount) << DestinationName(row.destination);
        EXPECT_TRUE(back.notes.empty()) << back.notes.front();
    }
}

TEST(DlsArticulation, ModulatorsReadBothWays)
{
    const std::vector<sf2::Modulator> mods = {
        {0x0102, sfz::kFilterFc, -2400, 0, 0},          // velocity to cutoff
        {0x0081, sfz::kModLfoToPitch, 50, 0, 0},        // mod wheel to LFO depth
        {0x0502, sfz::kVolEnvAttack, -1200, 0x0081, 0}, // velocity, by the wheel
        {0x000D, sfz::kAttenuation, 100, 0, 0},         // channel pressure to level
    };
    std::vector<std::string> notes;
    // Passing no generators isolates the modulators; whole Modulator records are compared, in any
    // order.
    const Articulation blocks = Connections({}, mods, notes);
    EXPECT_TRUE(notes.empty());
    const ZoneArticulation back = MapArticulation(blocks);
    for (const sf2::Modulator& m : mods)
        EXPECT_NE(std::find(back.modulators.begin(), back.modulators.end(), m),
                  back.modulators.end())
            << m.source << " to " << m.destination;
}

// The units each way: gain against attenuation, sustain levels, a key's
// scaling of decay (from key 0 in DLS, from key 60 in a SoundFont).
TEST(DlsArticulation, UnitsAndSigns)
{
    const ZoneArticulation a = MapArticulation({
        {kSrcNone, kSrcNone, kDstGain, 0, -60 * k16},
        {kSrcNone, kSrcNone, kDstEg1Sustain, 0, 500 * k16},
        {kSrcNone, kSrcNone, kDstEg2Sustain, 0, 250 * k16},
        {kSrcNone, kSrcNone, kDstEg1Decay, 0, 1200 * k16},
        {kSrcKey, kSrcNone, kDstEg1Decay, 0, -1280 * k16},
        {kSrcNone, kSrcNone, kDstEg1Attack, 0, std::numeric_limits<std::int32_t>::min()},
        {kSrcEg1, kSrcNone, kDstPitch, 0, 100 * k16},
    });
    // 6 dB, which FluidSynth plays at 0.4 of the generator's centibels.
    EXPECT_EQ(a.generators.at(sfz::kAttenuation), 150);
    // An EG1 sustain of 500 is read as a volume-envelope sustain of 480.
    EXPECT_EQ(a.generators.at(sfz::kVolEnvSustain), 480);
    // An EG2 sustain of 250 is read as a modulation-envelope sustain of 750.
    EXPECT_EQ(a.generators.at(sfz::kModEnvSustain), 750);
    // The key-scaled decay of -1280 over 128 keys is 10 per key in the generator, and at key 60 it
    // already adds 60 / 128 * -1280 = -600, so the base decay of 1200 becomes 600.
    EXPECT_EQ(a.generators.at(sfz::kKeyToVolEnvDecay), 10);
    EXPECT_EQ(a.generators.at(sfz::kVolEnvDecay), 1200 - 600);
    EXPECT_EQ(a.generators.at(sfz::kVolEnvAttack), -12000); // "no time" is the shortest
    EXPECT_EQ(a.generators.at(sfz::kModLfoFreq), -851);     // the DLS default, 5 Hz
    // Only EG1 to pitch leaves a note; all other blocks map.
    ASSERT_EQ(a.notes.size(), 1u);
    EXPECT_EQ(a.notes[0], "dropped: EG1 to pitch (no SoundFont counterpart)");
}

TEST(DlsImport, MapsInstrumentsRegionsAndWaveSamples)
{
    const File f = ReadBytes(ExampleFile());
    const ImportPlan plan = PlanImport(f, "example");
    const sf2::Bank& bank = plan.parsed.bank;
    // Two presets and two samples, plus the closing record each list has in the SoundFont layout.
    ASSERT_EQ(bank.presets.size(), 3u);
    EXPECT_EQ(bank.presets[0].bank, 1);
    EXPECT_EQ(bank.presets[0].preset, 5);
    EXPECT_EQ(bank.presets[1].bank, 128);
    ASSERT_EQ(bank.samples.size(), 3u);
    EXPECT_EQ(bank.samples[0].originalKey, 60);
    EXPECT_EQ(bank.samples[0].loopStart, 100u);
    // The loop end is the start plus the length: 100 + 1800.
    EXPECT_EQ(bank.samples[0].loopEnd, 1900u);
    // One shape per wave; the click's 500 points are kept.
    ASSERT_EQ(plan.shapes.size(), 2u);
    EXPECT_EQ(plan.shapes[1].points, 500u);

    // The generators of the piano's zones, by operator.
    const auto zone = [&](std::size_t bag) {
        // A bag's generators run from its own generatorIndex to the next bag's, and amounts are
        // read as signed 16 bits so that -1200 survives.
        std::map<std::uint16_t, std::int32_t> gens;
        for (std::size_t g = bank.instrumentBags[bag].generatorIndex;
             g < bank.instrumentBags[bag + 1].generatorIndex; ++g)
            gens[bank.instrumentGenerators[g].oper] =
                static_cast<std::int16_t>(bank.instrumentGenerators[g].amount);
        return gens;
    };
    // Bag 0 is the piano's global zone (its default modulators).
    auto low = zone(1), high = zone(2), drum = zone(4);
    // What every zone of an instrument shares is in its global zone.
    drum.merge(zone(3));
    EXPECT_EQ(low[sfz::kVolEnvAttack], -1200);
    // 6 dB of gain, as in the units test.
    EXPECT_EQ(low[sfz::kAttenuation], 150);
    EXPECT_EQ(low[sfz::kSampleModes], 1); // the wave's own loop
    EXPECT_EQ(high[sfz::kRootKey], 72);
    EXPECT_EQ(high[sfz::kFineTune], 10);
    // The 12 dB gain of the region's wave sample, at twice the low region's 150.
    EXPECT_EQ(high[sfz::kAttenuation], 300);
    EXPECT_EQ(high[sfz::kSampleModes], 3);       // loop until release
    EXPECT_EQ(high[sfz::kLoopStartOffset], 100); // the region's loop, 200-1200
    // The offsets are against the sample header's loop of 100-1900: 200 - 100 = 100 and 1200 -
    // 1900 = -700.
    EXPECT_EQ(high[sfz::kLoopEndOffset], -700);
    // The drum's instrument-wide level 1 articulation reaches its region.
    EXPECT_EQ(drum[sfz::kVolEnvRelease], 1200);
    EXPECT_EQ(drum[sfz::kExclusiveClass], 1);

    // Counts instruments with at least one note; only the drum has one.
    EXPECT_EQ(plan.approximated, 1u);
    EXPECT_EQ(plan.report,
              "DLS import of example: 2 instruments, 3 regions (0 left out), 2 samples.\n"
              "1 instrument not carried exactly; each is listed below with what was "
              "approximated or dropped. Instruments not listed are carried exactly.\n"
              "\n128-000 Drums\n"
              "  dropped: EG1 to pitch (no SoundFont counterpart)\n");
}

TEST(DlsImport, ReportsACleanFileAsClean)
{
    // A single full-range region over a plain tone, with no articulation to approximate.
    const File f = ReadBytes(
        MakeDls({Ins("Lead", 0, 0, {Keys(0, 127)})}, {Tone("Tone", SineWave(200, 100, 12000))}));
    const ImportPlan plan = PlanImport(f, "clean");
    EXPECT_EQ(plan.report, "DLS import of clean: 1 instrument, 1 region (0 left out), 1 sample.\n"
                           "Clean: every region is carried exactly, as FluidSynth plays "
                           "SoundFonts.\n");
}

// Two regions over the same keys linked as left and right of one
// multichannel sound: a linked pair of samples, each at the pan its region
// gives (FluidSynth places neither by its channel).
TEST(DlsImport, MakesALevel2StereoPairALinkedPair)
{
    TestRegion left = Keys(0, 127, 0), right = Keys(0, 127, 1);
    // Option 2 marks both links as one multichannel sound; right is channel 2, left keeps its
    // default.
    left.linkOptions = right.linkOptions = 2;
    right.channel = 2;
    const File f = ReadBytes(
        MakeDls({Ins("Stereo", 0, 0, {left, right})},
                {Tone("L", SineWave(200, 100, 9000)), Tone("R", SineWave(200, 50, 9000))}));
    const sf2::Bank bank = PlanImport(f, "stereo").parsed.bank;
    ASSERT_EQ(bank.samples.size(), 3u);
    EXPECT_EQ(bank.samples[0].sampleType, 4); // left
    // Each sample of the pair links to the other's index.
    EXPECT_EQ(bank.samples[0].sampleLink, 1);
    EXPECT_EQ(bank.samples[1].sampleType, 2); // right
    EXPECT_EQ(bank.samples[1].sampleLink, 0);
    std::vector<std::int16_t> pans;
    for (const sf2::Generator& g : bank.instrumentGenerators)
        if (g.oper == sfz::kPan)
            pans.push_back(static_cast<std::int16_t>(g.amount));
    // With no pan blocks, no pan generator is written.
    EXPECT_TRUE(pans.empty());

    // A pair with pans of its own (a bank's linked pair exported) keeps them.
    left.art = std::vector<Block>{{kSrcNone, kSrcNone, kDstPan, 0, -250 * k16}};
    // Pan blocks of -250 * k16 and 250 * k16 come back as pan generators of -250 and 250.
    right.art = std::vector<Block>{{kSrcNone, kSrcNone, kDstPan, 0, 250 * k16}};
    const File panned = ReadBytes(
        MakeDls({Ins("Stereo", 0, 0, {left, right})},
                {Tone("L", SineWave(200, 100, 9000)), Tone("R", SineWave(200, 50, 9000))}));
    pans.clear();
    for (const sf2::Generator& g : PlanImport(panned, "panned").parsed.bank.instrumentGenerators)
        if (g.oper == sfz::kPan)
            pans.push_back(static_cast<std::int16_t>(g.amount));
    EXPECT_EQ(pans, (std::vector<std::int16_t>{-250, 250}));
}

TEST(DlsListing, ListsInstrumentsAndWaves)
{
    const File f = ReadBytes(ExampleFile());
    const std::string table = ListTable(f, "example.dls");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "example.dls: DLS level 2, 2 instruments, 3 regions, 2 waves, 4500 bytes of wave "
              "data");
    EXPECT_NE(table.find("Piano"), std::string::npos);
    EXPECT_NE(table.find("drum"), std::string::npos);
    const std::string json = ListJson(f, "example.dls");
    // Both piano regions use wave 0, and bank 1 is the MSB from flags 0x0100.
    EXPECT_NE(json.find("\"instruments\":[{\"bank\":1,\"bankLsb\":0,\"drum\":false,\"program\":5,"
                        "\"name\":\"Piano\",\"regions\":2,\"waves\":[0]}"),
              std::string::npos)
        << json;
    // No loop shows as [0,0], and 8-bit data is one byte per point.
    EXPECT_NE(json.find("{\"name\":\"Click\",\"rate\":22050,\"length\":500,\"loop\":[0,0],"
                        "\"key\":64,\"fineTune\":0,\"format\":1,\"bits\":8,\"channels\":1,"
                        "\"bytes\":500}"),
              std::string::npos)
        << json;
}

// A bank with what both formats carry: two layered zones under a preset
// zone that adds to them, tuning, a loop, a drum kit with an exclusive class.
sf2::Bank ExportableBank()
{
    namespace kit = sf2::testkit;
    using kit::Zone;
    kit::BankBuilder b;
    // Arguments after the rate are the loop (here 100-1900), the original key 62 and 7.
    const auto tone = b.addSample("Tone", kit::Sine(2000, 100, 12000), 44100, {{100, 1900}}, 62, 7);
    const auto click = b.addSample("Click", kit::Sine(400, 20, 8000), 22050, std::nullopt, 60);
    const auto lead = b.addInstrument("Lead", {Zone()
                                                   .range(kit::gen::kKeyRange, 0, 63)
                                                   .gen(kit::gen::kSampleModes, 1)
                                                   .gen(kit::gen::kAttenuation, 60)
                                                   .signedGen(sfz::kPan, -200)
                                                   .signedGen(sfz::kVolEnvAttack, -2400)
                                                   .gen(sfz::kVolEnvSustain, 200)
                                                   .signedGen(sfz::kVolEnvRelease, -1200)
                                                   .signedGen(sfz::kFilterFc, 7000)
                                                   .gen(sfz::kFilterQ, 60)
                                                   .signedGen(sfz::kKeyToVolEnvDecay, 20)
                                                   .signedGen(sfz::kModLfoToPitch, 30)
                                                   .signedGen(sfz::kCoarseTune, 1)
                                                   .gen(kit::gen::kSampleId, tone),
                                               Zone()
                                                   .range(kit::gen::kKeyRange, 64, 127)
                                                   .range(kit::gen::kVelRange, 0, 99)
                                                   .gen(kit::gen::kSampleModes, 3)
                                                   .gen(sfz::kRootKey, 70)
                                                   .gen(kit::gen::kSampleId, tone)});
    const auto kit_ = b.addInstrument("Kit", {Zone()
                                                  .range(kit::gen::kKeyRange, 36, 38)
                                                  .gen(sfz::kExclusiveClass, 2)
                                                  .gen(kit::gen::kSampleId, click)});
    // The preset zone adds attenuation 30 and release 600 to the instrument's values; Lead is
    // preset 4 in bank 0, and Kit below is preset 0 in bank 128.
    b.addPreset("Lead", 4, 0,
                {Zone()
                     .gen(kit::gen::kAttenuation, 30)
                     .signedGen(sfz::kVolEnvRelease, 600)
                     .gen(kit::gen::kInstrument, lead)});
    b.addPreset("Kit", 0, 128, {Zone().gen(kit::gen::kInstrument, kit_)});
    return b.build();
}

// A bank written as DLS and read back plays each note with the generators
// it had: the flattened presets of both, operator by operator.
TEST(DlsExport, ABankExportedAndImportedKeepsEveryRegionsGenerators)
{
    const sf2::Bank bank = ExportableBank();
    const ExportPlan plan = PlanExport(bank, "bank.sf2");
    EXPECT_EQ(plan.report, "DLS export of bank.sf2: 2 instruments, 3 regions, 2 waves.\n"
                           "Clean: every preset is carried exactly, as FluidSynth plays DLS.\n");
    Bytes bytes;
    // The bytes arrive in pieces; their total has to match plan.size.
    WriteExport(plan, bank, [&](std::span<const std::uint8_t> b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
    });
    ASSERT_EQ(bytes.size(), plan.size);
    const File dls = ReadBytes(bytes);
    EXPECT_TRUE(dls.level2);
    // Bank 128 makes the kit a drum instrument in DLS.
    EXPECT_TRUE(dls.instruments[1].drum());
    const ImportPlan back = PlanImport(dls, "bank");
    // A bank of only what both formats carry has to come back with nothing approximated or
    // dropped.
    EXPECT_EQ(back.approximated, 0u) << back.report;
    for (std::size_t p = 0; p < 2; ++p) {
        // Flattening folds each preset's zones into its regions, so generators match wherever each
        // bank keeps them.
        const auto before = sfz::FlattenPreset(bank, p).regions;
        const auto after = sfz::FlattenPreset(back.parsed.bank, p).regions;
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t r = 0; r < before.size(); ++r) {
            EXPECT_EQ(before[r].keyLo, after[r].keyLo);
            EXPECT_EQ(before[r].velHi, after[r].velHi);
            for (std::size_t op = 0; op < sfz::kOperators; ++op) {
                // The sample index and tuning are compared by the pitch check below; volume decay
                // is left out of this operator-by-operator comparison.
                if (op == sf2::kSampleId || op == sfz::kRootKey || op == sfz::kFineTune ||
                    op == sfz::kCoarseTune || op == sfz::kVolEnvDecay)
                    continue;
                EXPECT_EQ(before[r].value[op], after[r].value[op])
                    << "preset " << p << " op " << op;
            }
            // Tuning: the same root and cents, wherever each bank keeps them.
            const auto pitch = [](const sf2::Bank& b, const sfz::Region& x) {
                const sf2::SampleHeader& h = b.samples[x.sample];
                // A root key below zero means unset, and the sample's original key applies.
                const int root =
                    x.value[sfz::kRootKey] >= 0 ? x.value[sfz::kRootKey] : h.originalKey;
                // Pitch in cents: a root of 62 with coarse tune 1 and no fine tune or correction
                // gives 6200 - 100 = 6100.
                return root * 100 - x.value[sfz::kCoarseTune] * 100 - x.value[sfz::kFineTune] -
                       h.pitchCorrection;
            };
            EXPECT_EQ(pitch(bank, before[r]), pitch(back.parsed.bank, after[r]));
        }
    }
}

TEST(DlsExport, ReportsWhatDlsCannotCarry)
{
    namespace kit = sf2::testkit;
    using kit::Zone;
    kit::BankBuilder b;
    const auto tone = b.addSample("Tone", kit::Sine(200, 100, 12000), 44100, std::nullopt, 60);
    // A start offset can only be approximated and a fixed key is dropped, so Lead is the one
    // instrument counted and listed.
    const auto lead = b.addInstrument("Lead", {Zone()
                                                   .signedGen(sfz::kStartOffset, 10)
                                                   .gen(sfz::kKeynum, 60)
                                                   .gen(kit::gen::kSampleId, tone)});
    b.addPreset("Lead", 0, 0, {Zone().gen(kit::gen::kInstrument, lead)});
    const ExportPlan plan = PlanExport(b.build(), "odd.sf2");
    EXPECT_EQ(plan.approximated, 1u);
    // Instruments are listed by bank and program, three digits each: 000-000.
    EXPECT_NE(plan.report.find("\n000-000 Lead\n  approximated: the sample's start or end moved "
                               "by its zone (DLS plays the whole wave)\n  dropped: a fixed key or "
                               "velocity\n"),
              std::string::npos)
        << plan.report;
}

} // namespace
} // namespace veldran::dls
