// The SFZ export's pure parts: generators in, opcodes out; the flattening
// rules; the plan's names and report.

#include "sf2/testkit.h"
#include "sfz/export.h"
#include "sfz/opcodes.h"
#include "sfz/parse.h"
#include "sfz/region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <random>

namespace veldran::sfz {
namespace {

namespace kit = sf2::testkit;
using kit::Zone;

// A bank of one preset over one instrument over one looped sample of 1000
// points (loop 100-900, root 60), with the zones given.
sf2::Bank OnePreset(Zone instrument, Zone preset = {}, std::vector<Zone> instrumentGlobal = {},
                    std::vector<Zone> presetGlobal = {})
{
    kit::BankBuilder b;
    const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    std::vector<Zone> iz = instrumentGlobal;
    iz.push_back(instrument.gen(kit::gen::kSampleId, s));
    const auto i = b.addInstrument("Inst", iz);
    std::vector<Zone> pz = presetGlobal;
    pz.push_back(preset.gen(kit::gen::kInstrument, i));
    b.addPreset("Preset", 0, 0, pz);
    return b.build();
}

SampleFacts Facts()
{
    SampleFacts f;
    f.path = "samples/Tone.wav";
    f.length = 1000;
    f.loopStart = 100;
    f.loopEnd = 900;
    return f;
}

// The opcodes of every region of the bank's first preset, name -> value.
std::vector<std::map<std::string, std::string>>
Regions(const sf2::Bank& bank, std::vector<Note>* notes = nullptr, Curves* curves = nullptr)
{
    std::vector<Note> ignored;
    Curves unused;
    std::vector<std::map<std::string, std::string>> out;
    for (const Region& r : FlattenPreset(bank, 0).regions) {
        for (const Region& one : RegionsPerKey(r)) {
            const auto opcodes =
                RegionOpcodes(one, Facts(), notes ? *notes : ignored, curves ? *curves : unused);
            out.emplace_back(opcodes.begin(), opcodes.end());
        }
    }
    return out;
}

std::map<std::string, std::string>
OnlyRegion(const sf2::Bank& bank, std::vector<Note>* notes = nullptr, Curves* curves = nullptr)
{
    const auto regions = Regions(bank, notes, curves);
    EXPECT_EQ(regions.size(), 1u);
    return regions.empty() ? std::map<std::string, std::string>{} : regions.front();
}

struct GeneratorCase {
    std::vector<std::pair<std::uint16_t, std::int16_t>> generators; // at instrument level
    std::vector<std::pair<std::string, std::string>> opcodes;       // expected among the output
};

TEST(SfzMapping, GeneratorsBecomeOpcodes)
{
    const GeneratorCase cases[] = {
        // FluidSynth plays 0.4 of initialAttenuation: 10 dB become 4 dB.
        {{{48, 100}}, {{"volume", "-4"}}},
        {{{17, -250}}, {{"pan", "-50"}}},
        {{{51, 2}, {52, -30}}, {{"transpose", "1"}, {"tune", "70"}}},
        {{{58, 64}}, {{"pitch_keycenter", "64"}}},
        {{{56, 50}}, {{"pitch_keytrack", "50"}}},
        // Times: the dB slope of a 96 dB line over 1 s, as sfizz's e^-9 curve.
        {{{36, 0}, {38, 1200}}, {{"ampeg_decay", "0.814302"}, {"ampeg_release", "1.628604"}}},
        {{{38, -12000}}, {{"ampeg_release", "0.012723"}}}, // FluidSynth's floor of 16 ms
        {{{34, -1200}, {35, 0}, {33, 1200}},
         {{"ampeg_attack", "0.5"}, {"ampeg_hold", "1"}, {"ampeg_delay", "2"}}},
        // At the format's floor a hold lasts 1 ms: FluidSynth holds one block
        // before the decay, which falls that much later all the way.
        {{{35, -12000}}, {{"ampeg_hold", "0.000977"}}},
        {{{35, -11000}}, {{"ampeg_hold", "0.00174"}}},
        // 50 dB of sustain attenuation is 48 dB in FluidSynth.
        {{{37, 500}}, {{"ampeg_sustain", "0.398107"}}},
        {{{37, 1000}}, {{"ampeg_sustain", "0"}}},
        {{{8, 6000}}, {{"fil_type", "lpf_2p"}, {"cutoff", "261.632"}}},
        // FluidSynth's Q is over a Butterworth response, its passband half the peak down.
        {{{8, 6000}, {9, 100}}, {{"resonance", "6.99"}, {"volume", "-5"}}},
        {{{8, 6000}}, {{"resonance", "-3.01"}}},
        {{{57, 3}}, {{"group", "3"}, {"off_by", "3"}}},
        {{{54, 1}}, {{"loop_mode", "loop_continuous"}, {"loop_start", "100"}, {"loop_end", "899"}}},
        {{{54, 3}}, {{"loop_mode", "loop_sustain"}}},
        {{{54, 0}}, {{"loop_mode", "no_loop"}}},
        {{{54, 2}}, {{"loop_mode", "no_loop"}}},
        {{{0, 10}, {1, -100}, {54, 1}, {2, 5}, {3, -5}},
         {{"offset", "10"}, {"end", "899"}, {"loop_start", "105"}, {"loop_end", "894"}}},
        {{{6, 30}, {24, 0}, {23, -1200}},
         {{"lfo2_pitch", "30"},
          {"lfo2_freq", "8.176"},
          {"lfo2_delay", "0.5"},
          {"lfo2_pitch_oncc1", "50"}}},
        {{{13, 60}, {5, -20}, {22, 1200}},
         {{"lfo1_volume", "6"}, {"lfo1_pitch", "-20"}, {"lfo1_freq", "16.352"}}},
        {{{16, 250}, {15, 1000}}, {{"effect1", "25"}, {"effect2", "100"}}},
        // The modulation envelope in straight segments: 1 s of decay for the whole
        // way down reaches a sustain of half in 0.5 s. The 0.5 s attack is
        // FluidSynth's convex curve in pieces over doublings of its time from
        // 1/127: 0.123 at 1/127 of it, 0.876 at 64/127, full at its end.
        {{{7, 1200}, {29, 500}, {28, 0}, {26, -1200}},
         {{"eg1_pitch", "1200"},
          {"eg1_time1", "0.003937"},
          {"eg1_level1", "0.123415"},
          {"eg1_time7", "0.125984"},
          {"eg1_level7", "0.87599"},
          {"eg1_time8", "0.248031"},
          {"eg1_level8", "1"},
          {"eg1_time10", "0.5"},
          {"eg1_level10", "0.5"},
          {"eg1_sustain", "10"},
          {"eg1_level11", "0"}}},
        // An attack under 10 ms keeps one segment.
        {{{7, 1200}, {26, -8000}}, {{"eg1_level1", "1"}, {"eg1_sustain", "3"}}},
        // At the format's floor a hold lasts 1 ms (FluidSynth holds a block),
        // an attack none (FluidSynth is at full within its first block), and a
        // delay none (FluidSynth rounds it down).
        {{{7, 1200}}, {{"eg1_time0", "0"}, {"eg1_time1", "0"}, {"eg1_time2", "0.000977"}}},
        {{{7, 1200}, {25, -12000}, {26, -12000}, {27, -12000}},
         {{"eg1_time0", "0"}, {"eg1_time1", "0"}, {"eg1_time2", "0.000977"}}},
        {{{7, 1200}, {27, -11000}}, {{"eg1_time2", "0.00174"}}},
        {{{8, 6000}, {11, -600}}, {{"eg1_cutoff", "-600"}}},
        // FluidSynth clips what an envelope or LFO moves to 12000 cents (960 cB).
        {{{8, 6000}, {11, 15000}}, {{"eg1_cutoff", "12000"}}},
        {{{7, -13000}, {5, 12500}, {6, 20000}, {13, -1000}},
         {{"eg1_pitch", "-12000"},
          {"lfo1_pitch", "12000"},
          {"lfo2_pitch", "12000"},
          {"lfo1_volume", "-96"}}},
        // It holds the cutoff at 1500 cents once the envelope or the LFO has
        // moved it: a lower cutoff they move starts where it is; one nothing
        // moves is held.
        {{{8, 1000}, {11, 6000}}, {{"cutoff", "14.567976"}, {"eg1_cutoff", "6000"}}},
        {{{8, 1000}, {10, 1200}}, {{"cutoff", "14.567976"}, {"lfo1_cutoff", "1200"}}},
        {{{8, 1000}}, {{"cutoff", "19.445915"}}},
        {{{8, 14000}, {11, -1200}}, {{"cutoff", "19912.616698"}}},
        // A fixed key plays every key at its pitch; a fixed velocity at its level.
        {{{46, 72}}, {{"pitch_keytrack", "0"}, {"transpose", "12"}}},
        {{{47, 127}}, {{"amp_veltrack", "0"}}},
    };
    for (const GeneratorCase& c : cases) {
        Zone zone;
        for (const auto& [oper, amount] : c.generators)
            zone.signedGen(oper, amount);
        const auto region = OnlyRegion(OnePreset(zone));
        for (const auto& [name, value] : c.opcodes) {
            const auto found = region.find(name);
            ASSERT_NE(found, region.end())
                << name << " missing for generator " << c.generators.front().first;
            EXPECT_EQ(found->second, value)
                << name << " for generator " << c.generators.front().first;
        }
    }
}

TEST(SfzMapping, DefaultsCarryNothingExtraAndNoNotes)
{
    std::vector<Note> notes;
    const auto regions = Regions(OnePreset(Zone()), &notes);
    EXPECT_TRUE(notes.empty());
    // One region: FluidSynth has no default velocity-to-cutoff modulator.
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].count("fil_type"), 0u);
    const auto& region = regions[0];
    for (const char* absent : {"volume", "pan", "transpose", "tune", "amp_veltrack", "bend_up",
                               "group", "offset", "end", "lfo1_freq", "eg1_pitch"})
        EXPECT_EQ(region.count(absent), 0u) << absent;
    EXPECT_EQ(region.at("lokey"), "0");
    EXPECT_EQ(region.at("hikey"), "127");
    EXPECT_EQ(region.at("pitch_keycenter"), "60");
    EXPECT_EQ(region.at("loop_mode"), "no_loop");
}

struct ModulatorCase {
    kit::Zone zone;
    std::vector<std::pair<std::string, std::string>> opcodes;
    std::optional<Loss> loss; // the note expected, if any
};

TEST(SfzMapping, OneSourceModulatorsByTheirCurve)
{
    const ModulatorCase cases[] = {
        // CC2, positive unipolar linear, to attenuation: volume falls 10 dB.
        {Zone().mod(0x0082, 48, 100), {{"volume_oncc2", "-10"}}, {}},
        {Zone().mod(0x0182, 48, 100), {{"volume_oncc2", "-10"}, {"volume_curvecc2", "2"}}, {}},
        {Zone().mod(0x0282, 17, 250), {{"pan_oncc2", "50"}, {"pan_curvecc2", "1"}}, {}},
        {Zone().mod(0x0385, 52, 50), {{"pitch_oncc5", "50"}, {"pitch_curvecc5", "3"}}, {}},
        {Zone().mod(0x0084, 51, 2), {{"pitch_oncc4", "200"}}, {}},
        {Zone().mod(0x0081, 6, 100), {{"lfo2_pitch_oncc1", "100"}}, {}},
        {Zone().mod(0x0086, 9, 60).signedGen(8, 7000), {{"resonance_oncc6", "6"}}, {}},
        // Concave, convex and switch: by the file's own curve, exactly.
        {Zone().mod(0x0482, 48, 100), {{"volume_oncc2", "-10"}, {"volume_curvecc2", "7"}}, {}},
        {Zone().mod(0x0C02, 17, 250), {{"pan_oncc131", "50"}, {"pan_curvecc131", "7"}}, {}},
        // A curve type the format does not define: a straight line, said so.
        {Zone().mod(0x1082, 48, 100), {{"volume_oncc2", "-10"}}, Loss::Approximated},
        // Amount sources, transforms and sources SFZ has no opcode for.
        {Zone().mod(0x0082, 48, 100, 0x0083), {}, Loss::Dropped},
        {Zone().mod(0x0082, 48, 100, 0, 2), {}, Loss::Dropped},
        {Zone().mod(0x000E, 17, 100), {}, Loss::Dropped},
        // Velocity and key as sfizz's controllers 131 and 133.
        {Zone().mod(0x0002, 17, 100), {{"pan_oncc131", "20"}}, {}},
        {Zone().mod(0x0203, 8, 1200), {{"cutoff_oncc133", "1200"}, {"cutoff_curvecc133", "1"}}, {}},
        {Zone().mod(0x0002, 11, 2400), {{"eg1_cutoff_oncc131", "2400"}, {"eg1_sustain", "3"}}, {}},
        {Zone().mod(0x0003, 13, 30), {{"lfo1_volume_oncc133", "3"}, {"lfo1_freq", "8.176"}}, {}},
        {Zone().mod(0x0082, 34, 100), {}, Loss::Dropped},
        // Default modulators at other amounts.
        {Zone().mod(0x0502, 48, 0), {{"amp_veltrack", "0"}}, {}},
        {Zone().mod(0x0502, 48, 480),
         {{"amp_velcurve_1", "0.007874"},
          {"amp_velcurve_64", "0.503937"},
          {"amp_velcurve_127", "1"}},
         Loss::Approximated},
        {Zone().mod(0x0587, 48, 480), {}, Loss::Dropped},
        {Zone().mod(0x020E, 52, 6350, 0x0010), {{"bend_up", "100"}, {"bend_down", "-100"}}, {}},
        // The format's default velocity-to-cutoff, which FluidSynth leaves out,
        // set by a bank: one modulator of its own.
        {Zone().mod(0x0102, 8, -1200),
         {{"cutoff_oncc131", "-1200"}, {"cutoff_curvecc131", "2"}},
         {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<Note> notes;
        const auto region = OnlyRegion(OnePreset(cases[i].zone), &notes);
        for (const auto& [name, value] : cases[i].opcodes) {
            ASSERT_EQ(region.count(name), 1u) << "case " << i << ": " << name;
            EXPECT_EQ(region.at(name), value) << "case " << i << ": " << name;
        }
        // The plan counts the same note once.
        notes.erase(std::unique(notes.begin(), notes.end(),
                                [](const Note& a, const Note& b) { return a.what == b.what; }),
                    notes.end());
        if (cases[i].loss) {
            ASSERT_EQ(notes.size(), 1u) << "case " << i;
            EXPECT_EQ(notes.front().loss, *cases[i].loss)
                << "case " << i << ": " << notes.front().what;
        } else {
            EXPECT_TRUE(notes.empty()) << "case " << i << ": " << notes.front().what;
        }
    }
}

// What the key alone decides is fixed once a region plays one key: FluidSynth
// evaluates the key (over 127) at note-on like a generator.
// The value of a <curve> header's point, e.g. "v064", or "" when it has none.
std::string CurvePoint(const std::string& header, const std::string& point)
{
    const auto at = header.find(" " + point + "=");
    if (at == std::string::npos)
        return "";
    const auto from = at + point.size() + 2;
    return header.substr(from, header.find_first_of(" \n", from) - from);
}

TEST(SfzMapping, ShapedSourcesBecomeCurvesAsFluidSynthShapesThem)
{
    struct Case {
        std::uint16_t source;
        std::vector<std::pair<std::string, std::string>> points;
    };
    // Concave: -(40/96) log10(1 - x) over x = v/127; convex its mirror; the
    // bipolar ones each half over twice the speed, negative below 64.
    const Case cases[] = {
        {0x0482,
         {{"v000", "0"},
          {"v001", "0.00143049"},
          {"v064", "0.126859655"},
          {"v126", "0.876584884"},
          {"v127", "1"}}},
        {0x0582, {{"v000", "1"}, {"v064", "0.124009895"}, {"v127", "0"}}},
        {0x0682,
         {{"v000", "-1"},
          {"v063", "-0.00143049"},
          {"v064", "0.00143049"},
          {"v096", "0.129755013"},
          {"v127", "1"}}},
        {0x0782, {{"v000", "1"}, {"v064", "-0.00143049"}, {"v127", "-1"}}},
        {0x0882, {{"v000", "0"}, {"v001", "0.123415116"}, {"v096", "0.949361463"}, {"v127", "1"}}},
        {0x0A82,
         {{"v000", "-1"}, {"v032", "-0.873140345"}, {"v064", "0.123415116"}, {"v127", "1"}}},
        // A switch steps at 64, where FluidSynth's x = v/127 reaches 0.5.
        {0x0C82, {{"v000", "0"}, {"v063", "0"}, {"v064", "1"}, {"v127", "1"}}},
        {0x0D82, {{"v063", "1"}, {"v064", "0"}}},
        {0x0E82, {{"v000", "-1"}, {"v063", "-1"}, {"v064", "1"}}},
    };
    for (const Case& c : cases) {
        Curves curves;
        std::vector<Note> notes;
        const auto region = OnlyRegion(OnePreset(Zone().mod(c.source, 48, 100)), &notes, &curves);
        EXPECT_EQ(region.at("volume_curvecc2"), "7") << c.source;
        EXPECT_TRUE(notes.empty()) << c.source << ": " << notes.front().what;
        const std::string header = curves.headers();
        ASSERT_EQ(header.rfind("<curve> curve_index=7 v000=", 0), 0u) << header;
        EXPECT_EQ(std::count(header.begin(), header.end(), '='), 129) << header;
        EXPECT_EQ(header.find('\n'), header.size() - 1) << header;
        for (const auto& [point, value] : c.points)
            EXPECT_EQ(CurvePoint(header, point), value) << c.source << " " << point;
    }
}

TEST(SfzMapping, KeyModulatorsAreConstantsPerKey)
{
    // Key, positive unipolar, to attackVolEnv: 1270 timecents at key 127,
    // 600 at key 60. Each key its own region, each its own attack.
    auto regions =
        Regions(OnePreset(Zone().range(43, 60, 61).signedGen(34, -1200).mod(0x0003, 34, 1270)));
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].at("ampeg_attack"), "0.707107"); // -600 timecents
    EXPECT_EQ(regions[1].at("ampeg_attack"), "0.711203"); // -590
    // A one-key region (a drum's) folds what SFZ could carry too; to
    // attenuation a modulator counts in full, not at the generator's 0.4.
    EXPECT_EQ(OnlyRegion(OnePreset(Zone().range(43, 60, 60).mod(0x0003, 48, 127))).at("volume"),
              "-6");
    // CC2 scaled by the key: CC2 alone, the key's share in its amount.
    std::vector<Note> notes;
    regions = Regions(OnePreset(Zone().range(43, 60, 61).mod(0x0082, 48, 127, 0x0003)), &notes);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].at("volume_oncc2"), "-6");
    EXPECT_EQ(regions[1].at("volume_oncc2"), "-6.1");
    EXPECT_TRUE(notes.empty()) << notes.front().what;
    // A key-to-pitch modulator SFZ carries as it is splits nothing.
    EXPECT_EQ(OnlyRegion(OnePreset(Zone().mod(0x0003, 52, 127))).at("pitch_oncc133"), "127");
}

TEST(SfzMapping, VelocityMovesVolumeEnvelopeTimesInBands)
{
    // Velocity, positive unipolar, to releaseVolEnv, 1200 timecents: two
    // bands of 600; in each sfizz's straight line meets the curve at its ends.
    std::vector<Note> notes;
    const auto regions = Regions(OnePreset(Zone().signedGen(38, 0).mod(0x0002, 38, 1200)), &notes);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].at("lovel"), "0");
    EXPECT_EQ(regions[0].at("hivel"), "63");
    EXPECT_EQ(regions[0].at("ampeg_release"), "0.813441");
    EXPECT_EQ(regions[0].at("ampeg_vel2release"), "0.675354");
    EXPECT_EQ(regions[1].at("lovel"), "64");
    EXPECT_EQ(regions[1].at("ampeg_release"), "0.673362");
    EXPECT_EQ(regions[1].at("ampeg_vel2release"), "0.955242");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().loss, Loss::Approximated);
    // To a modulation envelope time: a flex segment has one time, the
    // band's middle velocity's (32: -302 timecents; 95: -898), here the
    // attack's last piece, 63/127 of it.
    notes.clear();
    const auto modulation = Regions(
        OnePreset(Zone().signedGen(7, 100).signedGen(26, 0).mod(0x0002, 26, -1200)), &notes);
    ASSERT_EQ(modulation.size(), 2u);
    EXPECT_EQ(modulation[0].at("eg1_time8"), "0.416656");
    EXPECT_EQ(modulation[1].at("eg1_time8"), "0.295302");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().loss, Loss::Approximated);
    // One velocity: the time itself. Velocity scaled by the key, one key: the same.
    const auto one = OnlyRegion(OnePreset(Zone()
                                              .range(44, 127, 127)
                                              .range(43, 127, 127)
                                              .signedGen(34, 0)
                                              .mod(0x0002, 34, -1200, 0x0003)));
    EXPECT_EQ(one.at("ampeg_attack"), "0.5");
    EXPECT_EQ(one.count("ampeg_vel2attack"), 0u);
}

TEST(SfzMapping, ResonanceMovedByVelocity)
{
    // Q of 6 dB, velocity taking 16 dB off it: FluidSynth's passband is
    // 3 dB down at velocity 0 and level from velocity 48 up, where its
    // resonance stays at 0 while sfizz's would go on down: the region splits there.
    const auto regions =
        Regions(OnePreset(Zone().signedGen(8, 6000).signedGen(9, 60).mod(0x0002, 9, -160)));
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].at("hivel"), "47");
    EXPECT_EQ(regions[0].at("resonance"), "2.99");
    EXPECT_EQ(regions[0].at("resonance_oncc131"), "-16");
    EXPECT_EQ(regions[1].at("lovel"), "48");
    EXPECT_EQ(regions[1].at("resonance"), "-3.01");
    EXPECT_EQ(regions[1].count("resonance_oncc131"), 0u);
    for (const auto& region : regions) {
        EXPECT_EQ(region.count("volume"), 0u);
        EXPECT_EQ(region.at("amp_velcurve_1"), "0.000044"); // (1/127)^2, 2.94 dB down
        EXPECT_EQ(region.at("amp_velcurve_16"), "0.012619");
        EXPECT_EQ(region.at("amp_velcurve_127"), "1");
    }
}

TEST(SfzMapping, CorrectionScalesWithTheKeys)
{
    // FluidSynth scales the distance from a root the correction has moved.
    Zone zone;
    zone.signedGen(56, 50);
    SampleFacts facts = Facts();
    facts.correction = -20;
    std::vector<Note> notes;
    Curves curves;
    for (const Region& r : FlattenPreset(OnePreset(zone), 0).regions) {
        const auto opcodes = RegionOpcodes(r, facts, notes, curves);
        const std::map<std::string, std::string> region(opcodes.begin(), opcodes.end());
        EXPECT_EQ(region.at("tune"), "-10");
        EXPECT_EQ(region.at("pitch_keytrack"), "50");
    }
}

TEST(SfzFlatten, PresetValuesAddToInstrumentValuesOverGlobalZones)
{
    // Instrument: global 30 cB, local 40 (replaces it); preset: global 20,
    // local none: 60 cB in all, which FluidSynth plays as 2.4 dB.
    const auto bank = OnePreset(Zone().signedGen(48, 40), Zone(), {Zone().signedGen(48, 30)},
                                {Zone().signedGen(48, 20)});
    EXPECT_EQ(OnlyRegion(bank).at("volume"), "-2.4");
    // Below zero in all, the note is louder, as FluidSynth plays it.
    EXPECT_EQ(OnlyRegion(OnePreset(Zone(), Zone(), {}, {Zone().signedGen(48, -200)})).at("volume"),
              "8");
    // Coarse tune: 3 at the instrument plus -1 in the preset.
    EXPECT_EQ(
        OnlyRegion(OnePreset(Zone().signedGen(51, 3), Zone().signedGen(51, -1))).at("transpose"),
        "2");
    // A generator the preset level may not hold is ignored there.
    EXPECT_EQ(OnlyRegion(OnePreset(Zone(), Zone().signedGen(54, 1))).at("loop_mode"), "no_loop");
    // A preset's root key is not the format's: only the instrument's counts.
    EXPECT_EQ(OnlyRegion(OnePreset(Zone(), Zone().signedGen(58, 72))).at("pitch_keycenter"), "60");
}

TEST(SfzFlatten, RangesIntersectAndEmptyIntersectionsPlayNothing)
{
    const auto regions = Regions(OnePreset(Zone().range(43, 40, 80).range(44, 0, 100),
                                           Zone().range(43, 60, 100).range(44, 50, 127)));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].at("lokey"), "60");
    EXPECT_EQ(regions[0].at("hikey"), "80");
    EXPECT_EQ(regions[0].at("lovel"), "50");
    EXPECT_EQ(regions[0].at("hivel"), "100");
    EXPECT_TRUE(Regions(OnePreset(Zone().range(43, 0, 40), Zone().range(43, 41, 127))).empty());
    EXPECT_TRUE(Regions(OnePreset(Zone().range(44, 0, 40), Zone().range(44, 41, 127))).empty());
    // The instrument's global range applies under its local zones.
    EXPECT_EQ(OnlyRegion(OnePreset(Zone(), Zone(), {Zone().range(43, 10, 20)})).at("hikey"), "20");
}

TEST(SfzFlatten, ModulatorsReplaceWithinALevelAndAddAcrossLevels)
{
    // Instrument global CC2->attenuation 100, local 200 replaces it; the
    // preset's 50 adds: 250 cB.
    const auto bank = OnePreset(Zone().mod(0x0082, 48, 200), Zone().mod(0x0082, 48, 50),
                                {Zone().mod(0x0082, 48, 100)});
    EXPECT_EQ(OnlyRegion(bank).at("volume_oncc2"), "-25");
    // A preset modulator identical to a default one adds to it: 960 + -960 = 0.
    EXPECT_EQ(OnlyRegion(OnePreset(Zone(), Zone().mod(0x0502, 48, -960))).at("amp_veltrack"), "0");
}

TEST(SfzFlatten, KeyTrackedTimesSplitByKey)
{
    // keynumToVolEnvDecay 100: an octave down doubles the decay.
    auto regions = Regions(OnePreset(Zone().range(43, 48, 60).signedGen(40, 100).signedGen(36, 0)));
    ASSERT_EQ(regions.size(), 13u);
    EXPECT_EQ(regions.front().at("lokey"), "48");
    EXPECT_EQ(regions.front().at("hikey"), "48");
    EXPECT_EQ(regions.front().at("ampeg_decay"), "1.628604");
    EXPECT_EQ(regions.back().at("ampeg_decay"), "0.814302");
}

TEST(SfzFlatten, ZonesWithoutTargetAfterTheFirstAreReported)
{
    kit::BankBuilder b;
    const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    const auto i = b.addInstrument("Inst", {Zone().gen(53, s), Zone().signedGen(48, 10)});
    b.addPreset("Preset", 0, 0, {Zone().gen(41, i)});
    const Flattened flat = FlattenPreset(b.build(), 0);
    EXPECT_EQ(flat.regions.size(), 1u);
    ASSERT_EQ(flat.problems.size(), 1u);
    EXPECT_NE(flat.problems.front().find("'Inst' zone 2"), std::string::npos);
}

std::optional<std::uint64_t> NoStreams(std::size_t)
{
    return std::nullopt;
}

// The plan with the presets' files it handed over, in the order it did.
struct PlanAndFiles {
    ExportPlan plan;
    std::vector<PresetFile> files;
};

PlanAndFiles Plan(const sf2::Bank& bank)
{
    PlanAndFiles out;
    out.plan = PlanExport(bank, "bank.sf2", NoStreams,
                          [&](const PresetFile& f) { out.files.push_back(f); });
    return out;
}

// Numbers are written as to_chars rounds them to 6 places, trailing zeros
// and a lone "-" of zero dropped, whatever way the writer takes to them:
// values near a half of the last place, tiny and large ones, seconds,
// levels and Hz as the mapping makes them.
// Regions of one preset write the velocity response each has, though the
// export makes a response once for the regions that share it.
TEST(SfzMapping, EachRegionKeepsItsOwnVelocityResponse)
{
    kit::BankBuilder b;
    const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    std::vector<Zone> zones;
    for (const std::int16_t depth : {480, 480, 960, 720, 480})
        zones.push_back(Zone()
                            .range(43, static_cast<std::uint8_t>(zones.size() * 10),
                                   static_cast<std::uint8_t>(zones.size() * 10 + 9))
                            .gen(53, s)
                            .mod(0x0502, 48, depth));
    const auto i = b.addInstrument("Inst", zones);
    b.addPreset("Preset", 0, 0, {Zone().gen(41, i)});
    const auto regions = Regions(b.build());
    ASSERT_EQ(regions.size(), 5u);
    // (64/127)^(A/480): A = 480 is the line, 720 its power 1.5; 960 is sfizz's own.
    const std::string expected[] = {"0.503937", "0.503937", "", "0.357737", "0.503937"};
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const auto found = regions[r].find("amp_velcurve_64");
        EXPECT_EQ(found == regions[r].end() ? "" : found->second, expected[r]) << r;
    }
}

TEST(SfzMapping, NumbersAreWrittenAsToCharsRoundsThem)
{
    const auto reference = [](double value) {
        char buffer[64];
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6).ptr;
        std::string s(buffer, end);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
        return s == "-0" ? std::string("0") : s;
    };
    std::vector<double> values = {
        0.0,       -0.0,        0.5,       -0.5,
        1e-7,      -4e-7,       5e-7,      0.0000015,
        2.0000005, 0.123415,    19.445915, 1e9 + 0.5,
        4e9,       123456789.1, -3.01,     8.176 * std::exp2(13500 / 1200.0)};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 200000; ++i) {
        const double magnitude = std::pow(10.0, 12 * unit(random) - 7);
        values.push_back((i % 2 ? -1 : 1) * magnitude * unit(random));
        // Near a half of the last place, where rounding is decided.
        values.push_back(std::round(magnitude * 1e6) / 1e6 +
                         5e-7 * (1 + (unit(random) - 0.5) * 1e-9));
    }
    for (const double v : values)
        ASSERT_EQ(Number(v), reference(v)) << v;
}

TEST(SfzPlan, NamesAreSafeUniqueAndNumbered)
{
    kit::BankBuilder b;
    const auto s = b.addSample("../CON=x", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    const auto t = b.addSample("../con=X", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    const auto i = b.addInstrument(
        "Inst", {Zone().range(43, 0, 60).gen(53, s), Zone().range(43, 61, 127).gen(53, t)});
    b.addPreset("Lead<1>", 7, 1, {Zone().gen(41, i)});
    b.addPreset("Lead<1>", 7, 1, {Zone().gen(41, i)});
    b.addPreset("AUX", 0, 128, {Zone().gen(41, i)});
    const auto [plan, files] = Plan(b.build());
    ASSERT_EQ(plan.presets.size(), 3u);
    EXPECT_EQ(plan.presets[0], "001-007 Lead_1_.sfz");
    EXPECT_NE(plan.presets[1], plan.presets[0]);
    EXPECT_EQ(plan.presets[2], "128-000 AUX.sfz");
    ASSERT_EQ(files.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].name, plan.presets[i]);
    ASSERT_EQ(plan.samples.size(), 2u); // each once, though three presets play them
    for (const SampleFile& f : plan.samples) {
        EXPECT_EQ(f.name.find('/'), std::string::npos) << f.name;
        EXPECT_EQ(f.name.find('='), std::string::npos) << f.name;
        EXPECT_EQ(f.name.find(".."), std::string::npos) << f.name;
    }
    EXPECT_NE(plan.samples[0].name, plan.samples[1].name);
    EXPECT_NE(files[0].text.find("sample=samples/" + plan.samples[0].name + "\n"),
              std::string::npos);
    EXPECT_NE(plan.report.find("Clean"), std::string::npos) << plan.report;
}

// The program makes the presets' files on several threads, in any order:
// every name is known before any text, and the texts, the waveforms' names
// and the report are those of the export in order. Two presets play the
// samples in opposite orders and one drops a ROM sample, which the report names.
TEST(SfzPlan, PresetsMadeInAnyOrderGiveTheSameFiles)
{
    kit::BankBuilder b;
    const auto s = b.addSample("First", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    const auto t = b.addSample("Second", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    const auto rom = b.addSample("Rom", kit::Sine(100, 50), 44100, {{10, 90}}, 60, 0,
                                 sf2::kSampleMono | sf2::kSampleRom);
    const auto up = b.addInstrument(
        "Up", {Zone().range(43, 0, 60).gen(53, s), Zone().range(43, 61, 127).gen(53, t)});
    const auto down = b.addInstrument("Down", {Zone().range(43, 0, 60).gen(53, t),
                                               Zone().range(43, 61, 90).gen(53, s),
                                               Zone().range(43, 91, 127).gen(53, rom)});
    b.addPreset("Up", 0, 0, {Zone().gen(41, up)});
    b.addPreset("Down", 0, 1, {Zone().gen(41, down).signedGen(8, -2000)});
    const sf2::Bank bank = b.build();
    const auto [plan, files] = Plan(bank);
    SfzExport sfz(bank, "bank.sf2", NoStreams);
    ASSERT_EQ(sfz.presets(), plan.presets);
    ASSERT_EQ(sfz.samples().size(), 2u);
    EXPECT_EQ(sfz.samples()[0].name, "First.wav");
    for (std::size_t p = sfz.presets().size(); p-- > 0;)
        EXPECT_EQ(sfz.PresetText(p), files[p].text) << sfz.presets()[p];
    const ExportPlan again = sfz.Finish();
    EXPECT_EQ(again.report, plan.report);
    EXPECT_EQ(again.regions, plan.regions);
    EXPECT_EQ(again.lossyPresets, 1u);
    EXPECT_NE(again.report.find(" Down.sfz\n  dropped: a zone that plays sample \"Rom\""),
              std::string::npos)
        << again.report;
}

TEST(SfzPlan, SharedOpcodesGoToTheGroupAndEveryRegionStillHoldsThemAll)
{
    kit::BankBuilder b;
    const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    // Both zones share the release and the sample; only the ranges and the
    // attack differ.
    const auto i =
        b.addInstrument("Inst", {Zone().range(43, 0, 60).gen(38, 1200).gen(34, -1200).gen(53, s),
                                 Zone().range(43, 61, 127).gen(38, 1200).gen(34, 0).gen(53, s)});
    b.addPreset("Two", 0, 0, {Zone().gen(41, i)});
    const auto [plan, files] = Plan(b.build());
    ASSERT_EQ(files.size(), 1u);
    const std::string& text = files[0].text;
    const auto group = text.find("<group>");
    ASSERT_NE(group, std::string::npos) << text;
    EXPECT_LT(group, text.find("<region>")) << text;
    // Written once, in the group.
    EXPECT_EQ(text.find("ampeg_release="), text.rfind("ampeg_release=")) << text;
    EXPECT_LT(text.find("ampeg_release="), text.find("<region>")) << text;
    const SfzFile parsed = ParseSfz(text, "x.sfz", [](const std::string&) { return std::nullopt; });
    ASSERT_EQ(parsed.regions.size(), 2u);
    for (const SfzRegion& r : parsed.regions) {
        EXPECT_EQ(r.Find("ampeg_release"), parsed.regions[0].Find("ampeg_release"));
        EXPECT_TRUE(r.Find("ampeg_release"));
        EXPECT_TRUE(r.Find("ampeg_attack"));
        EXPECT_TRUE(r.Find("sample"));
    }
    EXPECT_NE(parsed.regions[0].Find("ampeg_attack"), parsed.regions[1].Find("ampeg_attack"));
}

TEST(SfzPlan, EachCurveOnceAtTheEndOfItsPresetsFile)
{
    kit::BankBuilder b;
    const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    // The low zone: CC2 concave to the volume, CC3 convex bipolar to the
    // pan; the high one CC2 concave again, to the pitch, on the same curve.
    const auto i = b.addInstrument(
        "Inst", {Zone().range(43, 0, 60).gen(53, s).mod(0x0482, 48, 100).mod(0x0A83, 17, 250),
                 Zone().range(43, 61, 127).gen(53, s).mod(0x0482, 51, 2)});
    const auto linear = b.addInstrument("Linear", {Zone().gen(53, s).mod(0x0182, 48, 100)});
    b.addPreset("Curves", 0, 0, {Zone().gen(41, i)});
    b.addPreset("Straight", 0, 1, {Zone().gen(41, linear)});
    const auto [plan, files] = Plan(b.build());
    ASSERT_EQ(files.size(), 2u);
    const std::string& text = files[0].text;
    EXPECT_NE(text.find("volume_curvecc2=7"), std::string::npos) << text;
    EXPECT_NE(text.find("pan_curvecc3=8"), std::string::npos) << text;
    EXPECT_NE(text.find("pitch_curvecc2=7"), std::string::npos) << text;
    // Two headers, after the last region, in the order first used.
    const auto seven = text.find("\n<curve> curve_index=7 v000=0 ");
    const auto eight = text.find("\n<curve> curve_index=8 v000=-1 ");
    ASSERT_NE(seven, std::string::npos) << text;
    EXPECT_GT(seven, text.rfind("<region>"));
    EXPECT_GT(eight, seven);
    EXPECT_EQ(text.find("<curve>"), seven + 1);
    EXPECT_EQ(text.find("<curve>", eight + 2), std::string::npos);
    EXPECT_EQ(text.find("v127=1\n", eight), text.size() - 7);
    // Carried exactly; a file of straight lines keeps sfizz's own curves.
    EXPECT_NE(plan.report.find("Clean"), std::string::npos) << plan.report;
    EXPECT_EQ(files[1].text.find("<curve>"), std::string::npos);
    EXPECT_NE(files[1].text.find("volume_curvecc2=2"), std::string::npos) << files[1].text;
    // The reader passes over the headers and keeps both regions.
    const SfzFile parsed = ParseSfz(text, "x.sfz", [](const std::string&) { return std::nullopt; });
    EXPECT_EQ(parsed.regions.size(), 2u);
    // The same bank, the same text.
    EXPECT_EQ(Plan(b.build()).files[0].text, text);
}

// A controller the regions follow starts in sfizz where FluidSynth starts
// it, by a <control> header after the first line; one that both players
// start alike, or that no region follows, is left to sfizz.
TEST(SfzPlan, ControllersStartWhereFluidSynthStartsThem)
{
    struct Case {
        std::vector<std::uint16_t> sources; // each to the attenuation
        const char* control;
    };
    const Case cases[] = {
        {{0x80 | 74}, "<control> set_cc74=64\n"},
        {{0x80 | 79, 0x80 | 70, 0x80 | 79}, "<control> set_cc70=64 set_cc79=64\n"},
        {{0x80 | 8}, "<control> set_cc8=64\n"},    // balance
        {{0x80 | 43}, "<control> set_cc43=127\n"}, // expression's low byte
        {{0x80 | 2, 0x80 | 74}, "<control> set_cc74=64\n"},
        {{0x80 | 7, 0x80 | 0x200 | 10, 0x80 | 0x300 | 11}, ""}, // sfizz starts them alike
        {{0x80 | 1, 0x80 | 69, 0x80 | 80}, ""},
        {{0x0D, 0x02}, ""}, // pressure and velocity: not MIDI controllers
    };
    for (const Case& c : cases) {
        Zone zone;
        for (const std::uint16_t source : c.sources)
            zone.mod(source, 48, 100);
        const std::string text = Plan(OnePreset(zone)).files.at(0).text;
        const auto second = text.find('\n') + 1;
        EXPECT_EQ(text.substr(second, text.find("<region>") - second), c.control) << text;
    }
    // A modulator the file does not carry follows nothing.
    const std::string dropped =
        Plan(OnePreset(Zone().mod(0x80 | 74, 48, 100, 0x80 | 2))).files.at(0).text;
    EXPECT_EQ(dropped.find("<control>"), std::string::npos) << dropped;
    // The reader gives the starting values to every region.
    const std::string text = Plan(OnePreset(Zone().mod(0x80 | 74, 48, 100))).files.at(0).text;
    const SfzFile parsed = ParseSfz(text, "x.sfz", [](const std::string&) { return std::nullopt; });
    ASSERT_EQ(parsed.regions.size(), 1u);
    EXPECT_EQ(parsed.regions[0].Find("set_cc74"), "64");
}

TEST(SfzPlan, ReportNamesThePresetAndTheReasonAndRomSamplesAreLeftOut)
{
    kit::BankBuilder b;
    const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    const auto rom = b.addSample("Rom", kit::Sine(100, 50), 44100, {{10, 90}}, 60, 0,
                                 sf2::kSampleMono | sf2::kSampleRom);
    const auto i =
        b.addInstrument("Inst", {Zone().range(43, 0, 60).gen(53, s).mod(0x0082, 48, 10, 0, 2),
                                 Zone().range(43, 61, 127).gen(53, rom)});
    b.addPreset("Lossy", 0, 0, {Zone().gen(41, i)});
    const ExportPlan plan = Plan(b.build()).plan;
    EXPECT_EQ(plan.lossyPresets, 1u);
    EXPECT_EQ(plan.regions, 1u);
    ASSERT_EQ(plan.samples.size(), 1u);
    EXPECT_EQ(plan.samples[0].name, "Tone.wav");
    const std::string& report = plan.report;
    EXPECT_NE(report.find("000-000 Lossy.sfz\n"), std::string::npos) << report;
    EXPECT_NE(report.find("dropped: a zone that plays sample \"Rom\" lies in a sound card's ROM"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("absolute value"), std::string::npos) << report;
    EXPECT_EQ(report.find("Clean"), std::string::npos) << report;
}

} // namespace
} // namespace veldran::sfz
