// The SFZ import's pure part: opcodes in, generators out, by table; the
// export's rules read backwards (a bank through the export and back); the
// samples, stereo pairs and loops; the stated rules and the report.

#include "sf2/testkit.h"
#include "sfz/catalogue.h"
#include "sfz/import.h"
#include "sfz/opcodes.h"
#include "sfz/parse.h"
#include "sfz/region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace veldran::sfz {
namespace {

namespace kit = sf2::testkit;
using kit::Zone;

// Sample files as the program would read them: 1000 points at 44100 Hz;
// "stereo.wav" has two channels, "looped.wav" a loop 100-900 of its own,
// "mono.ogg" is one Vorbis stream; any other name does not exist.
ProbedSample FakeFile(const std::string& path, const SourcePlace& where)
{
    ProbedSample f;
    f.audio.points = 1000;
    f.audio.sampleRate = 44100;
    if (path == "stereo.wav")
        f.audio.channels = 2;
    else if (path == "looped.wav")
        f.loop = {{100, 900}};
    else if (path == "mono.ogg")
        f.stream = text::WaveformShape{1000, 44100, false, std::nullopt, true, 5000};
    else if (path != "a.wav")
        throw std::runtime_error(where.file + ":" + std::to_string(where.line) + ": no " + path);
    return f;
}

ImportPlan Import(const std::string& sfz)
{
    const SfzFile file = ParseSfz(sfz, "t.sfz", [](const std::string&) { return std::nullopt; });
    return PlanImport(file, "t", FakeFile, false);
}

// Zone `zone`'s generators (after the global zone) as operator -> signed value.
std::map<std::uint16_t, std::int32_t> Generators(const sf2::Bank& bank, std::size_t zone)
{
    ++zone;
    std::map<std::uint16_t, std::int32_t> out;
    for (std::size_t g = bank.instrumentBags[zone].generatorIndex;
         g < bank.instrumentBags[zone + 1].generatorIndex; ++g)
        out[bank.instrumentGenerators[g].oper] =
            bank.instrumentGenerators[g].oper == kKeyRange ||
                    bank.instrumentGenerators[g].oper == kVelRange
                ? bank.instrumentGenerators[g].amount
                : static_cast<std::int16_t>(bank.instrumentGenerators[g].amount);
    return out;
}

// The catalogue: every opcode by its name, in any case, and by the other
// spellings sfizz reads.
TEST(SfzCatalogue, FindsOpcodesAsSfizzReadsThem)
{
    for (const OpcodeSpec& spec : kOpcodes) {
        const std::string name = spec.numbered ? Name(spec.op, 7) : std::string(spec.name);
        const auto found = FindOpcode(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->op, spec.op) << name;
    }
    struct Case {
        const char* name;
        Op op;
        int number;
    };
    const Case cases[] = {
        {"SAMPLE", Op::kSample, -1},
        {"loopMode", Op::kLoopMode, -1},
        {"pitch", Op::kTune, -1},
        {"effect1", Op::kEffect1, -1},
        {"Tune_CC41", Op::kPitchOncc, 41},
        {"gain_oncc7", Op::kVolumeOncc, 7},
        {"volume_cc7", Op::kVolumeOncc, 7},
        {"ampeg_holdcc133", Op::kAmpegHoldOncc, 133},
        {"pitchlfo_depthcc1", Op::kPitchlfoDepthOncc, 1},
        {"set_realcc20", Op::kSetHdcc, 20},
        {"eg1_time3", Op::kEg1Time, 3},
        {"amp_velcurve_64", Op::kAmpVelcurve, 64},
        {"label_cc31", Op::kLabelCc, 31},
        {"group_label", Op::kLabel, -1},
        {"hint_ram_based", Op::kLabel, -1},
    };
    for (const Case& c : cases) {
        const auto found = FindOpcode(c.name);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->op, c.op) << c.name;
        EXPECT_EQ(found->number, c.number) << c.name;
    }
    for (const char* unknown : {"volume_oncc", "delay", "xyz_cc7", "sample2", ""})
        EXPECT_FALSE(FindOpcode(unknown)) << unknown;
    EXPECT_EQ(Name(Op::kVolumeOncc, 7), "volume_oncc7");
}

TEST(SfzImport, EachOpcodeBecomesItsGenerator)
{
    struct Case {
        const char* opcodes;
        std::size_t oper;
        std::int32_t value; // 0: the generator is left at its default
    };
    const Case cases[] = {
        {"key=c5", kKeyRange, 72 | 72 << 8},
        {"key=c5", kRootKey, 72},
        {"lokey=36 hikey=48 pitch_keycenter=40", kKeyRange, 36 | 48 << 8},
        {"lokey=36 hikey=48 pitch_keycenter=40", kRootKey, 40},
        {"lovel=64 hivel=100", kVelRange, 64 | 100 << 8},
        {"lovel=1", kVelRange, 0},
        {"transpose=-2 tune=-30", kCoarseTune, -2},
        {"transpose=-2 tune=-30", kFineTune, -30},
        {"transpose=1 tune=150", kCoarseTune, 2},
        {"transpose=1 tune=150", kFineTune, 50},
        {"pitch_keytrack=50", kScaleTuning, 50},
        {"volume=-6", kAttenuation, 150},    // 6 dB at 0.04 dB per cB
        {"amplitude=50", kAttenuation, 151}, // -6.02 dB
        {"pan=-100", kPan, -500},
        {"effect1=20", kReverb, 200},
        {"effect2=50", kChorus, 500},
        {"ampeg_attack=0.5", kVolEnvAttack, -1200},
        {"ampeg_hold=2", kVolEnvHold, 1200},
        {"ampeg_hold=0.000977", kVolEnvHold, 0},       // 2^-10 s: the floor, the default, left out
        {"ampeg_decay=1.628656", kVolEnvDecay, 1200},  // 2 s of FluidSynth's line
        {"ampeg_release=0.814328", kVolEnvRelease, 0}, // 1 s
        {"ampeg_sustain=50", kVolEnvSustain, 63},      // 6.02 dB at 0.096 dB per unit
        {"ampeg_sustain=0", kVolEnvSustain, 1000},
        {"cutoff=1000", kFilterFc, 8321},
        {"cutoff=1000 resonance=3", kFilterQ, 60},
        {"cutoff=1000", kFilterQ, 30}, // sfizz's 0 dB is the Butterworth peak
        {"resonance=6", kFilterQ, 0},  // no cutoff, no filter
        {"group=3 off_by=3", kExclusiveClass, 1},
        {"group=3", kExclusiveClass, 0},
        {"pitcheg_depth=1200 pitcheg_attack=1 pitcheg_sustain=50", kModEnvToPitch, 1200},
        // Before a decay, FluidSynth's convex attack, delayed 0.39 s for the mean
        // depth of sfizz's straight one, at the top after 1 s as sfizz's
        {"pitcheg_depth=1200 pitcheg_attack=1 pitcheg_sustain=50", kModEnvDelay, -1630},
        {"pitcheg_depth=1200 pitcheg_attack=1 pitcheg_sustain=50", kModEnvAttack, -856},
        {"pitcheg_depth=1200 pitcheg_delay=0.11 pitcheg_attack=1 pitcheg_sustain=50", kModEnvDelay,
         -1200},
        {"pitcheg_depth=1200 pitcheg_sustain=25", kModEnvSustain, 750},
        {"pitcheg_depth=1200 pitcheg_decay=1", kModEnvSustain, 0}, // sfizz's default: held
        {"cutoff=500 fileg_depth=2400 fileg_sustain=0", kModEnvSustain, 1000},
        {"cutoff=500 fileg_depth=2400 fileg_decay=4.5", kModEnvToFc, 2400},
        // sfizz's e^-9 fall as FluidSynth's line of the same area: 2/9 of the time
        {"cutoff=500 fileg_depth=2400 fileg_decay=4.5", kModEnvDecay, 0},
        {"pitcheg_depth=100 pitcheg_release=9", kModEnvRelease, 1200},
        {"pitcheg_depth=100 pitcheg_hold=2", kModEnvHold, 1200},
        // A long attack held at full depth: FluidSynth's straight decay turned
        // over, from the top (500 Hz and 2400 cents, 9521) down to the cutoff.
        {"cutoff=500 fileg_depth=2400 fileg_attack=2 fileg_release=2", kFilterFc, 9521},
        {"cutoff=500 fileg_depth=2400 fileg_attack=2 fileg_release=2", kModEnvToFc, -2400},
        {"cutoff=500 fileg_depth=2400 fileg_attack=2 fileg_release=2", kModEnvAttack, 0},
        {"cutoff=500 fileg_depth=2400 fileg_attack=2 fileg_release=2", kModEnvDecay, 1200},
        {"cutoff=500 fileg_depth=2400 fileg_attack=2 fileg_release=2", kModEnvSustain, 1000},
        {"cutoff=500 fileg_depth=2400 fileg_attack=2 fileg_release=2", kModEnvRelease, 8000},
        {"cutoff=500 fileg_depth=2400 fileg_delay=0.5 fileg_attack=2 fileg_release=9", kModEnvHold,
         -1200},
        {"tune=10 pitcheg_depth=-1190 pitcheg_attack=1 pitcheg_release=1", kCoarseTune, -11},
        {"tune=10 pitcheg_depth=-1190 pitcheg_attack=1 pitcheg_release=1", kFineTune, -80},
        {"tune=10 pitcheg_depth=-1190 pitcheg_attack=1 pitcheg_release=1", kModEnvToPitch, 1190},
        // Not so when it decays to a sustain.
        {"pitcheg_depth=100 pitcheg_attack=1 pitcheg_release=1 pitcheg_sustain=50", kModEnvAttack,
         -856},
        {"cutoff=500 fileg_depth=2400 fileg_attack=2 fileg_sustain=50", kFilterFc, 7121},
        // sfizz lengthens the decay by ampeg_decaycc133 x key / 127 seconds: the
        // format's timecents per key, the same time (1 + 0.5 x 60/127 s, 0.9 of it
        // for FluidSynth's line) and growth at key 60.
        {"ampeg_decay=1 ampeg_decaycc133=0.5", kVolEnvDecay, 723},
        {"ampeg_decay=1 ampeg_decaycc133=0.5", kKeyToVolEnvDecay, -6},
        {"ampeg_hold=0.1 ampeg_hold_oncc133=12.7", kVolEnvHold, 3131},
        {"ampeg_hold=0.1 ampeg_hold_oncc133=12.7", kKeyToVolEnvHold, -28},
        {"ampeg_decay=1 ampeg_decaycc7=0.5", kKeyToVolEnvDecay, 0},
        {"pitchlfo_freq=5 pitchlfo_depth=50", kVibLfoFreq, -851},
        {"pitchlfo_freq=5 pitchlfo_depth=50", kVibLfoToPitch, 50},
        {"lfo2_freq=5 lfo2_delay=0.5 lfo2_pitch=-30", kVibLfoFreq, -851},
        {"lfo2_freq=5 lfo2_delay=0.5 lfo2_pitch=-30", kVibLfoDelay, -1200},
        {"lfo2_freq=5 lfo2_delay=0.5 lfo2_pitch=-30", kVibLfoToPitch, -30},
        // One vibrato LFO: pitchlfo's, when both are given.
        {"pitchlfo_depth=50 lfo2_pitch=-30", kVibLfoToPitch, 50},
        {"amplfo_depth=3 amplfo_delay=0.25", kModLfoToVolume, 30},
        {"amplfo_depth=3 amplfo_delay=0.25", kModLfoDelay, -2400},
        {"cutoff=500 fillfo_depth=600", kModLfoToFc, 600},
        {"loop_mode=loop_continuous", kSampleModes, 1},
        {"loop_mode=loop_sustain", kSampleModes, 3},
        {"loop_mode=no_loop", kSampleModes, 0},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = Import(std::string("<region> sample=a.wav ") + c.opcodes);
        const auto gens = Generators(plan.parsed.bank, 0);
        const auto at = gens.find(static_cast<std::uint16_t>(c.oper));
        EXPECT_EQ(at == gens.end() ? 0 : at->second, c.value) << c.opcodes << " -> " << c.oper;
    }
}

// Envelope and LFO times at the format's limits, both ways: delays and holds
// go to 5000 timecents (17.96 s), the others to 8000; a longer time is held
// there and said to be, a shorter one kept.
TEST(SfzImport, TimesStopAtTheFormatsLimitsBothWays)
{
    struct Case {
        const char* opcodes;
        std::size_t oper;
        std::int32_t value;
        bool held;
    };
    const Case cases[] = {
        {"ampeg_delay=17.9", kVolEnvDelay, 4994, false},
        {"ampeg_delay=20", kVolEnvDelay, 5000, true},
        {"ampeg_hold=20", kVolEnvHold, 5000, true},
        {"ampeg_decay=100", kVolEnvDecay, 8000, true},
        {"ampeg_release=100", kVolEnvRelease, 8000, true},
        {"pitcheg_depth=100 pitcheg_hold=17.9 pitcheg_sustain=50", kModEnvHold, 4994, false},
        {"pitcheg_depth=100 pitcheg_hold=20 pitcheg_sustain=50", kModEnvHold, 5000, true},
        {"pitcheg_depth=100 pitcheg_delay=20 pitcheg_sustain=50", kModEnvDelay, 5000, true},
        {"pitcheg_depth=100 pitcheg_decay=100 pitcheg_sustain=50", kModEnvDecay, 5369, false},
        {"pitchlfo_depth=10 pitchlfo_delay=20", kVibLfoDelay, 5000, true},
        {"amplfo_depth=1 amplfo_delay=20", kModLfoDelay, 5000, true},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = Import(std::string("<region> sample=a.wav ") + c.opcodes);
        EXPECT_EQ(Generators(plan.parsed.bank, 0)[static_cast<std::uint16_t>(c.oper)], c.value)
            << c.opcodes;
        EXPECT_EQ(plan.report.find("past what a SoundFont holds") != std::string::npos, c.held)
            << c.opcodes << "\n"
            << plan.report;
    }

    // The export: a generator past its limit plays as FluidSynth clamps it.
    struct Out {
        std::size_t oper;
        std::int16_t value;
        const char* opcode;
        double seconds;
    };
    const Out outs[] = {
        {kVolEnvDelay, 6000, "ampeg_delay", std::exp2(5000 / 1200.0)},
        {kVolEnvHold, 6000, "ampeg_hold", std::exp2(5000 / 1200.0)},
        {kVolEnvAttack, 9000, "ampeg_attack", std::exp2(8000 / 1200.0)},
        {kVolEnvDecay, 9000, "ampeg_decay", kVolumeEnvelopeTimeScale * std::exp2(8000 / 1200.0)},
        {kModEnvHold, 6000, "eg1_time2", std::exp2(5000 / 1200.0)},
        {kModEnvDelay, 6000, "eg1_time0", std::exp2(5000 / 1200.0)},
    };
    for (const Out& o : outs) {
        kit::BankBuilder b;
        const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
        const auto i = b.addInstrument("Inst", {Zone()
                                                    .signedGen(kModEnvToPitch, 100)
                                                    .signedGen(o.oper, o.value)
                                                    .gen(kit::gen::kSampleId, s)});
        b.addPreset("P", 0, 0, {Zone().gen(kit::gen::kInstrument, i)});
        SampleFacts facts;
        facts.path = "a.wav";
        facts.length = 1000;
        std::vector<Note> notes;
        Curves curves;
        const auto opcodes =
            RegionOpcodes(FlattenPreset(b.build(), 0).regions.at(0), facts, notes, curves);
        const auto at = std::find_if(opcodes.begin(), opcodes.end(),
                                     [&](const Opcode& op) { return op.first == o.opcode; });
        ASSERT_NE(at, opcodes.end()) << o.opcode;
        EXPECT_NEAR(std::stod(at->second), o.seconds, 1e-5) << o.opcode;
    }
}

// sfizz moves the keys a region answers to by note_offset plus 12 per
// octave_offset, each held within the keyboard: the range unless it is the
// whole keyboard, the root even when left at its default, the key switches.
TEST(SfzImport, NoteAndOctaveOffsetsMoveTheKeys)
{
    struct Case {
        const char* sfz;
        std::int32_t keyRange, root;
    };
    const Case cases[] = {
        {"<control> note_offset=2 <region> sample=a.wav key=60", 62 | 62 << 8, 62},
        {"<control> octave_offset=-1 <region> sample=a.wav lokey=c4 hikey=c5", 48 | 60 << 8, 48},
        {"<control> note_offset=-3 octave_offset=1 <region> sample=a.wav", 0 | 127 << 8, 69},
        {"<control> note_offset=5 <region> sample=a.wav lokey=100 pitch_keycenter=125",
         105 | 127 << 8, 127},
        // The switch that is down at the start moves with the ones it names.
        {"<control> note_offset=1 <global> sw_default=36 <region> sample=a.wav key=50 sw_last=36 "
         "<region> sample=a.wav key=70 sw_last=37",
         51 | 51 << 8, 51},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = Import(c.sfz);
        EXPECT_EQ(plan.parsed.bank.instruments.size(), 2u) << c.sfz;
        EXPECT_EQ(plan.leftOut, std::string(c.sfz).find("sw_last") != std::string::npos ? 1u : 0u)
            << c.sfz;
        auto gens = Generators(plan.parsed.bank, 0);
        EXPECT_EQ(gens[kKeyRange], c.keyRange) << c.sfz;
        EXPECT_EQ(gens.count(kRootKey) ? gens[kRootKey] : -1, c.root) << c.sfz;
        EXPECT_EQ(plan.report.find("offset"), std::string::npos) << plan.report;
    }
}

// The level of every zone: the instrument's attenuation plus the preset's,
// which takes what makes a region louder than its sample.
TEST(SfzImport, LouderThanTheSampleGoesToThePreset)
{
    const ImportPlan plan = Import("<region> sample=a.wav key=60 volume=6\n"
                                   "<region> sample=a.wav key=61 volume=-3\n");
    const sf2::Bank& bank = plan.parsed.bank;
    ASSERT_EQ(bank.presetGenerators.front().oper, kAttenuation);
    const auto preset = static_cast<std::int16_t>(bank.presetGenerators.front().amount);
    EXPECT_EQ(preset, -150);
    EXPECT_EQ(preset + Generators(bank, 0)[kAttenuation], -150);
    EXPECT_EQ(preset + Generators(bank, 1)[kAttenuation], 75);
}

// A bank through the export and back: every generator the export maps
// comes back as it was, within rounding.
TEST(SfzImport, ReadsTheExportsRulesBackwards)
{
    const std::vector<std::pair<std::uint16_t, std::int16_t>> generators = {
        {kAttenuation, 120},  {kPan, -250},          {kCoarseTune, -3},      {kFineTune, 27},
        {kScaleTuning, 50},   {kVolEnvDelay, -2400}, {kVolEnvAttack, -1200}, {kVolEnvHold, 600},
        {kVolEnvDecay, 2400}, {kVolEnvSustain, 144}, {kVolEnvRelease, 1200}, {kFilterFc, 6000},
        {kFilterQ, 120},      {kReverb, 300},        {kChorus, 150},         {kVibLfoFreq, -600},
        {kVibLfoToPitch, 40}, {kVibLfoDelay, -1200}, {kRootKey, 64},         {kSampleModes, 1},
        {kExclusiveClass, 2}, {kModEnvDelay, -3600}, {kModEnvAttack, -2400}, {kModEnvHold, -1200},
        {kModEnvDecay, 1200}, {kModEnvSustain, 400}, {kModEnvRelease, 0},    {kModEnvToPitch, 300},
        {kModEnvToFc, -1200}, {kModLfoFreq, -1200},  {kModLfoDelay, -2400},  {kModLfoToPitch, 20},
        {kModLfoToFc, 600},   {kModLfoToVolume, 30},
    };
    Zone zone;
    zone.range(kKeyRange, 40, 80).range(kVelRange, 10, 120);
    // Controllers to the modulation LFO's and envelope's depths, and to the
    // level with a falling bipolar curve.
    zone.mod(0x81, kModLfoToPitch, -10).mod(0x0D, kModLfoToPitch, 10);
    zone.mod(0x80 | 74, kModEnvToFc, 300).mod(0x80 | 0x300 | 11, kAttenuation, 200);
    for (const auto& [oper, value] : generators)
        zone.signedGen(oper, value);
    kit::BankBuilder b;
    const auto s = b.addSample("Tone", kit::Sine(1000, 50), 44100, {{100, 900}}, 60);
    const auto i = b.addInstrument("Inst", {zone.gen(kit::gen::kSampleId, s)});
    b.addPreset("P", 0, 0, {Zone().gen(kit::gen::kInstrument, i)});
    const Region before = FlattenPreset(b.build(), 0).regions.at(0);

    SampleFacts facts;
    facts.path = "a.wav";
    facts.length = 1000;
    facts.loopStart = 100;
    facts.loopEnd = 900;
    std::vector<Note> notes;
    Curves curves;
    const auto opcodes = RegionOpcodes(before, facts, notes, curves);
    // Controllers 11 and 74 start where FluidSynth starts them only when
    // the file says so; sfizz starts them at 0.
    SfzFile file;
    file.regions.push_back({{{"set_cc11", "127"}, {"set_cc74", "64"}}, {"t.sfz", 1}});
    file.regions.back().opcodes.insert(file.regions.back().opcodes.end(), opcodes.begin(),
                                       opcodes.end());
    const ImportPlan plan = PlanImport(file, "t", FakeFile, false);
    EXPECT_EQ(plan.approximated, 0u) << plan.report;
    const Region after = FlattenPreset(plan.parsed.bank, 0).regions.at(0);
    for (const Modulator& m : before.modulators) {
        const auto same = std::find_if(after.modulators.begin(), after.modulators.end(),
                                       [&](const Modulator& a) { return a.SameIdentity(m); });
        ASSERT_NE(same, after.modulators.end()) << m.source << " -> " << m.destination;
        EXPECT_EQ(same->amount, m.amount) << m.source << " -> " << m.destination;
    }
    for (const auto& [oper, value] : generators) {
        if (oper != kCoarseTune && oper != kFineTune) {
            EXPECT_NEAR(after.value[oper], before.value[oper], 1) << oper;
        }
    }
    // Tuning as transpose and tune: the same cents.
    EXPECT_EQ(100 * after.value[kCoarseTune] + after.value[kFineTune],
              100 * before.value[kCoarseTune] + before.value[kFineTune]);
    EXPECT_EQ(after.keyLo, 40);
    EXPECT_EQ(after.keyHi, 80);
    EXPECT_EQ(after.velLo, 10);
    EXPECT_EQ(after.velHi, 120);
}

TEST(SfzImport, EachPartOfAFileIsOneSampleWhateverUsesIt)
{
    const ImportPlan plan = Import("<region> sample=a.wav key=60\n"
                                   "<region> sample=a.wav key=61\n"
                                   "<region> sample=a.wav key=62 offset=100 end=599\n"
                                   "<region> sample=stereo.wav key=63\n");
    const auto& w = plan.parsed.waveforms;
    const auto& samples = plan.parsed.bank.samples;
    ASSERT_EQ(w.size(), 4u); // a.wav whole, a.wav 100-600, stereo.wav's two channels
    EXPECT_FALSE(w[0].range);
    EXPECT_EQ(w[1].range, (std::pair<std::uint32_t, std::uint32_t>{100, 600}));
    EXPECT_EQ(Generators(plan.parsed.bank, 0)[sf2::kSampleId], 0);
    EXPECT_EQ(Generators(plan.parsed.bank, 1)[sf2::kSampleId], 0);
    // The stereo file: a linked pair, each channel hard to its side.
    EXPECT_EQ(plan.read[2].channel, 0);
    EXPECT_EQ(plan.read[3].channel, 1);
    EXPECT_EQ(samples[2].sampleType, sf2::kSampleLeft);
    EXPECT_EQ(samples[3].sampleType, sf2::kSampleRight);
    EXPECT_EQ(samples[2].sampleLink, 3);
    EXPECT_EQ(samples[3].sampleLink, 2);
    EXPECT_EQ(Generators(plan.parsed.bank, 3)[kPan], -500);
    EXPECT_EQ(Generators(plan.parsed.bank, 4)[kPan], 500);
}

// A loop that lies before the offset widens the sample; another loop on the
// same points is the first's with loop offsets.
TEST(SfzImport, LoopsAndOffsetsBecomeTheSamplesPoints)
{
    const ImportPlan plan =
        Import("<region> sample=looped.wav key=60 offset=200\n"
               "<region> sample=looped.wav key=61 offset=100 loop_start=150 loop_end=849\n"
               "<region> sample=looped.wav key=62 loop_mode=no_loop offset=300 end=499\n");
    const auto& bank = plan.parsed.bank;
    ASSERT_EQ(plan.parsed.waveforms.size(), 2u);
    EXPECT_EQ(plan.parsed.waveforms[0].range, (std::pair<std::uint32_t, std::uint32_t>{100, 1000}));
    EXPECT_EQ(bank.samples[0].loopStart, 0u); // the file's loop, from the sample's first point
    EXPECT_EQ(bank.samples[0].loopEnd, 800u);
    auto z = Generators(bank, 0);
    EXPECT_EQ(z[kSampleModes], 1); // the file's loop loops
    EXPECT_EQ(z[kStartOffset], 100);
    z = Generators(bank, 1);
    EXPECT_EQ(z[kLoopStartOffset], 50);
    EXPECT_EQ(z[kLoopEndOffset], -50);
    EXPECT_EQ(Generators(bank, 1)[sf2::kSampleId], 0);
    EXPECT_EQ(plan.parsed.waveforms[1].range, (std::pair<std::uint32_t, std::uint32_t>{300, 500}));
    EXPECT_EQ(Generators(bank, 2)[kSampleModes], 0);
}

TEST(SfzImport, AnOggStreamIsKeptWholeAndDecodedInPart)
{
    const ImportPlan whole = Import("<region> sample=mono.ogg\n");
    EXPECT_TRUE(whole.keepsStreams);
    EXPECT_TRUE(whole.read[0].compressed);
    const ImportPlan part = Import("<region> sample=mono.ogg end=499\n");
    EXPECT_FALSE(part.keepsStreams);
    EXPECT_FALSE(part.read[0].compressed);
}

// A hi-hat: the closed one silences the open one, as one exclusive class.
TEST(SfzImport, AGroupSilencedByAnotherJoinsItsClass)
{
    const ImportPlan plan = Import("<region> sample=a.wav key=42 group=1\n"
                                   "<region> sample=a.wav key=46 group=2 off_by=1\n"
                                   "<region> sample=a.wav key=50 group=3\n");
    EXPECT_EQ(Generators(plan.parsed.bank, 0)[kExclusiveClass], 1);
    EXPECT_EQ(Generators(plan.parsed.bank, 1)[kExclusiveClass], 1);
    EXPECT_EQ(Generators(plan.parsed.bank, 2).count(kExclusiveClass), 0u);
}

// What a SoundFont cannot carry, by region: the stated rule, never silence.
TEST(SfzImport, WhatABankCannotCarryIsReportedByPlace)
{
    const ImportPlan plan = Import("<control> set_cc64=0\n"
                                   "<global> sw_default=36 seq_length=2\n"
                                   "<region> sample=a.wav sw_last=36 seq_position=1\n"  // 3
                                   "<region> sample=a.wav sw_last=37 seq_position=1\n"  // 4
                                   "<region> sample=a.wav sw_last=36 seq_position=2\n"  // 5
                                   "<region> sample=a.wav sw_last=36 trigger=release\n" // 6
                                   "<region> sample=a.wav sw_last=36 locc64=64\n"       // 7
                                   "<region> sample=a.wav sw_last=36 lorand=0.5\n"      // 8
                                   "<region> sample=a.wav sw_last=36 fil_type=hpf_2p cutoff=300 "
                                   "xfin_lovel=20 delay=0.5 key=x9\n" // 9
                                   "<region> sample=*pulse\n");       // 10
    EXPECT_EQ(plan.regions, 8u);
    EXPECT_EQ(plan.leftOut, 6u);
    EXPECT_EQ(plan.approximated, 2u); // the regions at lines 3 and 9
    // The global zone, two zones and the terminal.
    EXPECT_EQ(plan.parsed.bank.instrumentBags.size(), 4u);
    const std::string& r = plan.report;
    for (const char* expected : {
             "approximated: round robin: its first region plays every time\n"
             "  2 regions: t.sfz:3, t.sfz:9\n",
             "dropped: key switch other than the default: left out (the default switch's "
             "regions kept)\n  1 region: t.sfz:4\n",
             "dropped: round robin after the first: left out (the first of each round kept)\n"
             "  1 region: t.sfz:5\n",
             "dropped: release-trigger region: left out",
             "dropped: region for a controller position other than the initial: left out\n"
             "  1 region: t.sfz:7\n",
             "dropped: random layer after the first: left out (the one from 0 kept)\n"
             "  1 region: t.sfz:8\n",
             "dropped: fil_type=hpf_2p: a SoundFont's filter is a lowpass\n  1 region: t.sfz:9",
             "dropped: delay: no SoundFont generator carries it",
             "dropped: key with a value that is not a number: no SoundFont generator carries it",
             "approximated: velocity or key crossfade: in bands of at most 6",
             "dropped: generated sample of a kind sfizz has not: left out\n"
             "  1 region: t.sfz:10\n",
         })
        EXPECT_NE(r.find(expected), std::string::npos) << expected << "\n" << r;
}

// Values a controller moves are taken at its starting value (set_ccN,
// set_hdccN, else 0) where no modulator can carry it, or where FluidSynth
// would start it elsewhere; a modulator carries the rest.
TEST(SfzImport, ControllersStartWhereTheFileSetsThem)
{
    struct Case {
        const char* sfz;
        std::size_t zone;
        std::size_t oper;
        std::int32_t value; // 0: left at its default
        const char* reported;
    };
    const Case cases[] = {
        // A held note in sfizz: the sustain at 0 + 100 % of CC 103 at 127.
        {"<control> set_cc103=127 <region> sample=a.wav ampeg_sustain=0 "
         "ampeg_sustain_oncc103=100",
         0, kVolEnvSustain, 0, "ampeg_sustain_onccN: at its starting value (CC 103 = 127)"},
        {"<region> sample=a.wav ampeg_sustain=0 ampeg_sustain_oncc103=100", 0, kVolEnvSustain, 1000,
         "(CC 103 = 0)"},
        // sfizz scales the amplitude by its controllers: 50 % of 50 %, -12 dB.
        {"<control> set_hdcc20=1 <region> sample=a.wav amplitude=50 Amplitude_OnCC20=50", 0,
         kAttenuation, 301, "(CC 20 = 127)"},
        // Body percussion's tuning: a bipolar curve at the middle is no change.
        {"<control> set_cc41=63.5 <region> sample=a.wav tune_cc41=1200 tune_curvecc41=1", 0,
         kFineTune, 0, "pitch_onccN: at its starting value (CC 41 = 63.5)"},
        {"<control> set_cc41=127 <region> sample=a.wav tune_cc41=1200 tune_curvecc41=1", 0,
         kCoarseTune, 12, "(CC 41 = 127)"},
        {"<control> set_realcc41=0.25 <region> sample=a.wav pitch_oncc41=400", 0, kCoarseTune, 1,
         "(CC 41 = 31.75)"},
        // Width: both channels at the middle at 0, at their sides at 100.
        {"<region> sample=stereo.wav width=0", 0, kPan, 0, nullptr},
        {"<control> set_cc31=127 <region> sample=stereo.wav width=0 width_oncc31=100", 0, kPan,
         -500, "width_onccN: at its starting value (CC 31 = 127)"},
        {"<region> sample=stereo.wav width=50", 1, kPan, 250, nullptr},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = Import(c.sfz);
        const auto gens = Generators(plan.parsed.bank, c.zone);
        const auto at = gens.find(static_cast<std::uint16_t>(c.oper));
        EXPECT_EQ(at == gens.end() ? 0 : at->second, c.value) << c.sfz;
        if (c.reported)
            EXPECT_NE(plan.report.find(c.reported), std::string::npos) << c.sfz << plan.report;
        EXPECT_TRUE(plan.parsed.bank.instrumentModulators.size() == 3) << c.sfz;
    }
    // sfizz's velocity as a controller has no starting value.
    const ImportPlan velocity = Import("<region> sample=a.wav amplitude_oncc131=50");
    EXPECT_NE(velocity.report.find("dropped: amplitude_onccN of a controller past 127"),
              std::string::npos)
        << velocity.report;
    // The offset at CC 110's start: the sample starts there.
    const ImportPlan offset =
        Import("<control> set_cc110=95 <region> sample=a.wav offset_oncc110=127");
    EXPECT_EQ(offset.parsed.waveforms.at(0).range,
              (std::pair<std::uint32_t, std::uint32_t>{95, 1000}));
    EXPECT_NE(offset.report.find("offset_onccN: at its starting value (CC 110 = 95)"),
              std::string::npos);
    // A controller that starts at 0 in both players stays a modulator.
    const ImportPlan wheel = Import("<region> sample=a.wav pitch_oncc1=100");
    EXPECT_EQ(wheel.approximated, 0u) << wheel.report;
    ASSERT_EQ(wheel.parsed.bank.instrumentModulators.size(), 4u);
    EXPECT_EQ(wheel.parsed.bank.instrumentModulators[2].source, 0x81);
}

// A stereo file plays as loud as the same sound in mono: the pair 3.01 dB
// (75 cB of FluidSynth's attenuation) under a mono sample of one channel.
TEST(SfzImport, StereoPlaysAtTheLevelOfMono)
{
    const auto level = [](const std::string& sfz) {
        const sf2::Bank bank = Import(sfz).parsed.bank;
        const auto preset = bank.presetGenerators.front().oper == kAttenuation
                                ? static_cast<std::int16_t>(bank.presetGenerators.front().amount)
                                : 0;
        std::vector<std::int32_t> out;
        for (std::size_t z = 0; z + 2 < bank.instrumentBags.size(); ++z)
            out.push_back(preset + Generators(bank, z)[kAttenuation]);
        return out;
    };
    EXPECT_EQ(level("<region> sample=a.wav"), std::vector<std::int32_t>{0});
    EXPECT_EQ(level("<region> sample=stereo.wav"), (std::vector<std::int32_t>{75, 75}));
    EXPECT_EQ(level("<region> sample=stereo.wav volume=-6"), (std::vector<std::int32_t>{225, 225}));
    EXPECT_EQ(level("<region> sample=stereo.wav volume=6 <region> sample=a.wav"),
              (std::vector<std::int32_t>{-75, -75, 0}));
}

// Velocity and key crossfades: bands of at most 6, each at the fade's level
// at its middle, none where the fade is silent; a controller's at its
// starting value.
TEST(SfzImport, CrossfadesBecomeSteppedBands)
{
    struct Band {
        int lo, hi;
        std::int32_t attenuation;
    };
    struct Case {
        const char* opcodes;
        std::uint16_t range; // kVelRange or kKeyRange
        std::vector<Band> bands;
    };
    // A power fade out over 25-60: sqrt((60 - v) / 35) at each band's middle.
    const auto cb = [](double gain) {
        return static_cast<std::int32_t>(std::lround(-20 * std::log10(gain) / kAttenuationDb));
    };
    const Case cases[] = {
        {"xfout_lovel=25 xfout_hivel=60",
         kVelRange,
         {{0, 25, 0},
          {26, 31, cb(std::sqrt(31.5 / 35))},
          {32, 37, cb(std::sqrt(25.5 / 35))},
          {38, 43, cb(std::sqrt(19.5 / 35))},
          {44, 49, cb(std::sqrt(13.5 / 35))},
          {50, 55, cb(std::sqrt(7.5 / 35))},
          {56, 59, cb(std::sqrt(2.5 / 35))}}},
        {"xfin_lokey=60 xfin_hikey=66 xf_keycurve=gain lokey=58 hikey=70",
         kKeyRange,
         {{61, 65, cb(3.0 / 6)}, {66, 70, 0}}},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = Import(std::string("<region> sample=a.wav ") + c.opcodes);
        const sf2::Bank& bank = plan.parsed.bank;
        ASSERT_EQ(bank.instrumentBags.size(), c.bands.size() + 2) << c.opcodes;
        std::int32_t loudest = 0;
        for (std::size_t z = 0; z < c.bands.size(); ++z)
            loudest = std::min(loudest, -Generators(bank, z)[kAttenuation]);
        for (std::size_t z = 0; z < c.bands.size(); ++z) {
            auto g = Generators(bank, z);
            const std::int32_t range = g.count(c.range) ? g[c.range] : 127 << 8;
            EXPECT_EQ(range, c.bands[z].lo | c.bands[z].hi << 8) << c.opcodes << " band " << z;
            EXPECT_NEAR(g[kAttenuation], c.bands[z].attenuation, 1) << c.opcodes << " band " << z;
        }
        EXPECT_NE(plan.report.find("velocity or key crossfade"), std::string::npos);
    }
    // amp_velcurve: a power of the velocity (body percussion's soft layer,
    // v / 63) as the format's curve and a level, another in bands.
    const ImportPlan power = Import("<region> sample=a.wav hivel=63 amp_velcurve_63=1");
    ASSERT_EQ(power.parsed.bank.instrumentBags.size(), 3u);
    EXPECT_EQ(power.parsed.bank.instrumentModulators[2].amount, 480); // (v/127)^1
    EXPECT_EQ(static_cast<std::int16_t>(power.parsed.bank.presetGenerators[0].amount),
              cb(127.0 / 63));
    const ImportPlan curve = Import("<region> sample=a.wav amp_velcurve_64=0.1");
    const sf2::Bank& bank = curve.parsed.bank;
    ASSERT_EQ(bank.instrumentBags.size(), 22u + 2);
    EXPECT_EQ(Generators(bank, 0)[kVelRange], 0 | 6 << 8);
    EXPECT_EQ(Generators(bank, 0)[kAttenuation], cb(0.1 * 3.5 / 64));
    EXPECT_EQ(Generators(bank, 21)[kVelRange], 127 | 127 << 8);
    EXPECT_EQ(Generators(bank, 21).count(kAttenuation), 0u);
    EXPECT_EQ(bank.instrumentModulators[2].destination, kAttenuation); // sfizz's default curve off
    EXPECT_EQ(bank.instrumentModulators[2].amount, 0);

    const ImportPlan silent = Import("<region> sample=a.wav xfin_locc1=0 xfin_hicc1=127\n"
                                     "<region> sample=a.wav key=60");
    EXPECT_EQ(silent.leftOut, 1u);
    EXPECT_NE(silent.report.find("silent at the controllers' starting values"), std::string::npos);
}

// Which regions play: legato ones never (a note of a SoundFont starts
// alone), first ones on every note; a region with nothing between its
// offset and its end not at all.
TEST(SfzImport, TriggersAndEmptyRegionsByRule)
{
    struct Case {
        const char* sfz;
        std::size_t zones;
        const char* reported;
    };
    const Case cases[] = {
        {"<region> sample=a.wav trigger=first <region> sample=a.wav trigger=legato", 1,
         "trigger=legato: left out"},
        {"<region> sample=a.wav trigger=first", 1, "trigger=first: plays every note"},
        {"<region> sample=a.wav offset=100 end=100 <region> sample=a.wav", 1,
         "region whose end is at or before its offset: left out"},
        {"<region> sample=a.wav offset=100 end=99 <region> sample=a.wav", 1,
         "region whose end is at or before its offset"},
        {"<region> sample=a.wav offset=99 end=100", 1, nullptr},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = Import(c.sfz);
        EXPECT_EQ(plan.parsed.bank.instrumentBags.size(), c.zones + 2) << c.sfz;
        if (c.reported)
            EXPECT_NE(plan.report.find(c.reported), std::string::npos) << plan.report;
    }
}

// sfizz's generated waves as real looped samples: C4 at root key 60, the
// loop whole cycles; noise without pitch.
TEST(SfzImport, GeneratedSamplesAreLoopedWaves)
{
    const ImportPlan plan = Import("<region> sample=*sine key=60\n<region> sample=*noise key=61\n"
                                   "<region> sample=*saw key=62 pitch_keycenter=50\n");
    EXPECT_EQ(plan.approximated, 0u) << plan.report;
    const sf2::Bank& bank = plan.parsed.bank;
    ASSERT_EQ(bank.samples.size(), 4u);
    EXPECT_EQ(bank.samples[0].sampleRate, 33488u);
    EXPECT_EQ(plan.read[0].points, 2048u);
    EXPECT_EQ(bank.samples[0].loopStart, 128u);
    EXPECT_EQ(bank.samples[0].loopEnd, 1920u);
    EXPECT_EQ(Generators(bank, 0)[kSampleModes], 1);
    EXPECT_EQ(Generators(bank, 1)[kScaleTuning], 0);
    EXPECT_EQ(Generators(bank, 2)[kRootKey], 50);
    for (const char* kind : {"*sine", "*saw", "*square", "*triangle"}) {
        const std::vector<std::int32_t> points = GeneratedPoints(kind);
        ASSERT_EQ(points.size(), 2048u) << kind;
        EXPECT_NEAR(*std::max_element(points.begin(), points.end()), 32767, 250) << kind;
        EXPECT_TRUE(std::equal(points.begin(), points.end() - 128, points.begin() + 128)) << kind;
    }
    const std::vector<std::int32_t> silence = GeneratedPoints("*silence");
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](std::int32_t p) { return p == 0; }));
    EXPECT_TRUE(GeneratedPoints("*pulse").empty());
}

// Thousands of regions with the same losses: each reason once, its count,
// and its places as runs of lines.
TEST(SfzImport, TheReportGroupsRegionsByReason)
{
    std::string sfz = "<control> set_hdcc20=0.5\n<global> seq_length=2\n";
    for (int i = 0; i < 2000; ++i)
        sfz += "<region> sample=a.wav seq_position=" + std::to_string(1 + i % 2) + "\n";
    const ImportPlan plan = Import(sfz);
    EXPECT_EQ(plan.leftOut, 1000u);
    EXPECT_LT(plan.report.size(), 2000u) << plan.report;
    EXPECT_NE(plan.report.find("approximated: round robin: its first region plays every time\n"
                               "  1000 regions: t.sfz:3, t.sfz:5, t.sfz:7,"),
              std::string::npos)
        << plan.report;
    EXPECT_NE(plan.report.find(" and 988 more places\n"), std::string::npos) << plan.report;
    EXPECT_EQ(plan.report.find("set_hdcc"), std::string::npos) << plan.report;

    const ImportPlan runs = Import("<region> sample=a.wav xyz=1\n<region> sample=a.wav xyz=2\n"
                                   "<region> sample=a.wav\n<region> sample=a.wav xyz=1\n");
    EXPECT_NE(runs.report.find("dropped: xyz: no SoundFont generator carries it\n"
                               "  3 regions: t.sfz:1-2, t.sfz:4\n"),
              std::string::npos)
        << runs.report;
}

// eg1 as the export writes the modulation envelope: the attack in the pieces
// of FluidSynth's convex curve is exact, a straight one approximated; any
// other shape is dropped. pitcheg and fileg are approximated.
TEST(SfzImport, Eg1OfTheFormatsShapeIsTheModulationEnvelope)
{
    const auto envelope = [](const std::vector<std::pair<double, double>>& points, int held) {
        std::string line = "<region> sample=a.wav cutoff=1000 eg1_cutoff=2400";
        for (std::size_t i = 0; i < points.size(); ++i)
            line += " eg1_time" + std::to_string(i) + "=" + Number(points[i].first) + " eg1_level" +
                    std::to_string(i) + "=" + Number(points[i].second);
        return line + " eg1_sustain=" + std::to_string(held) + "\n";
    };
    // Delay 0, attack 1 s, hold 0, down to half over 0.5 s (a 1 s decay), release.
    std::vector<std::pair<double, double>> convex{{0, 0}};
    double done = 0;
    for (double f = kFirstAttackFraction; f < 1; f *= 2) {
        convex.emplace_back(f - done, ConvexAttackLevel(f));
        done = f;
    }
    convex.emplace_back(1 - done, 1);
    for (const auto& tail : {std::pair(0.0, 1.0), {0.5, 0.5}, {0.25, 0.0}})
        convex.push_back(tail);
    const int held = static_cast<int>(convex.size()) - 2;
    const ImportPlan pieces = Import(envelope(convex, held));
    EXPECT_EQ(pieces.approximated, 0u) << pieces.report;
    const auto g = Generators(pieces.parsed.bank, 0);
    EXPECT_NEAR(g.at(kModEnvAttack), 0, 1);
    EXPECT_NEAR(g.at(kModEnvDecay), 0, 1);
    EXPECT_EQ(g.at(kModEnvSustain), 500);
    EXPECT_EQ(g.at(kModEnvToFc), 2400);

    const ImportPlan straight =
        Import(envelope({{0, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {0.25, 0}}, 3));
    EXPECT_EQ(straight.approximated, 1u);
    EXPECT_NE(straight.report.find("eg1's attack"), std::string::npos) << straight.report;
    EXPECT_NEAR(Generators(straight.parsed.bank, 0).at(kModEnvAttack), 0, 1);

    const ImportPlan other = Import(envelope({{0, 0}, {1, 1}, {0.5, 0.2}, {0.5, 0.5}}, 3));
    EXPECT_NE(other.report.find("eg1 of another shape"), std::string::npos) << other.report;

    // pitcheg and fileg have sfizz's own curves: their times are scaled, and said to be.
    const ImportPlan sfizzCurves =
        Import("<region> sample=a.wav pitcheg_depth=1200 pitcheg_release=0.5\n");
    EXPECT_NE(sfizzCurves.report.find("pitcheg_attack, decay and release"), std::string::npos)
        << sfizzCurves.report;
}

TEST(SfzImport, NothingToPlayAndMissingSamplesAreErrors)
{
    EXPECT_THROW(Import("<control> default_path=x/\n"), std::runtime_error);
    EXPECT_THROW(Import("<region> sample=a.wav trigger=release\n"), std::runtime_error);
    try {
        Import("<region> sample=a.wav\n\n<region> sample=missing.wav\n");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "t.sfz:3: no missing.wav");
    }
}

} // namespace
} // namespace veldran::sfz
