// The bank operations over banks made in memory: which presets a selector
// takes, what a new bank keeps and drops, numbering and collisions, stereo
// pairs, samples that share points, equal samples stored once, SF2 beside
// SF3, 24-bit data, and listings that never touch the sample data.

#include "bank/compose.h"
#include "bank/listing.h"
#include "bank/sample_cache.h"
#include "bank/select.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace veldran::bank {
namespace {

namespace kit = sf2::testkit;
using kit::Zone;
using namespace kit::gen;

// A bank as the converter holds one: read from its bytes, the sample data
// left where it lies.
struct Stored {
    // Held through a shared pointer, so the file bytes live as long as any copy of this Stored,
    // beside the bank read from them.
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    sf2::Bank bank;
};

Stored Store(std::vector<std::uint8_t> file)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(file));
    // The bank is read through an in-memory byte source over those bytes instead of from a file.
    sf2::Bank bank = sf2::ReadBank(std::make_shared<sf2::testkit::MemorySource>(*bytes));
    return {bytes, std::move(bank)};
}

Stored Store(const sf2::Bank& built)
{
    // A round trip: the test kit writes the built records to file bytes, and they are read back,
    // so tests see what a reader sees, terminal records included.
    return Store(sf2::testkit::WriteBank(built));
}

// The new bank as a file, read back: what a player would load.
Stored Written(NewBank made, std::span<const sf2::Bank* const> sources)
{
    // A bank made without any info chunk gets one from the first source, named "New" with an empty
    // comment; sources must hold at least one bank.
    if (made.records.info.empty())
        SetInfo(made, *sources[0], "New", "");
    std::vector<std::uint8_t> file;
    // WriteBank hands the file over in pieces; appended in the order given, they make up the whole
    // file, which is then read back.
    sf2::WriteBank(made.records, DataOf(made, sources), [&](std::span<const std::uint8_t> piece) {
        file.insert(file.end(), piece.begin(), piece.end());
    });
    return Store(std::move(file));
}

std::vector<std::uint8_t> Bytes(const sf2::Bank& bank, std::uint64_t from, std::uint64_t to)
{
    // Reads the smpl bytes [from, to); from must not exceed to.
    std::vector<std::uint8_t> bytes(to - from);
    sf2::ReadSmpl(bank, from, bytes);
    return bytes;
}

// A sample's data: its points (or stream) as bytes of smpl.
std::vector<std::uint8_t> DataOf(const sf2::Bank& bank, std::size_t sample)
{
    const sf2::SampleHeader& s = bank.samples[sample];
    // start and end are scaled by 1 for a compressed sample and by 2, the bytes of one 16-bit
    // point, for a plain one: Saw's 250 points at start 0 give bytes 0 to 500.
    const std::uint64_t unit = sf2::IsCompressed(s) ? 1 : 2;
    return Bytes(bank, unit * s.start, unit * s.end);
}

std::string NameOf(const sf2::Name& name)
{
    // Stops at the first zero byte, or takes the whole array when there is none.
    return std::string(reinterpret_cast<const char*>(name.data()),
                       std::find(name.begin(), name.end(), 0) - name.begin());
}

std::vector<std::string> SampleNames(const sf2::Bank& bank)
{
    std::vector<std::string> names;
    // i + 1 < size leaves out the last record, the terminal one, and yields nothing for an empty
    // table.
    for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i)
        names.push_back(NameOf(bank.samples[i].name));
    return names;
}

std::vector<std::string> InstrumentNames(const sf2::Bank& bank)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i + 1 < bank.instruments.size(); ++i)
        names.push_back(NameOf(bank.instruments[i].name));
    return names;
}

// The sample a preset's first instrument plays first: to follow references
// through the new records.
std::size_t SampleOfPreset(const sf2::Bank& bank, std::size_t preset)
{
    // Scans the generators from the preset's first bag onward to the first instrument generator,
    // skipping ones such as Bass's global coarse tune. It then scans from that instrument's first
    // bag to its first sample id. Neither loop has an end test, so the preset must reach both.
    for (std::size_t g = bank.presetBags[bank.presets[preset].bagIndex].generatorIndex;; ++g) {
        if (bank.presetGenerators[g].oper != kInstrument)
            continue;
        const auto& inst = bank.instruments[bank.presetGenerators[g].amount];
        for (std::size_t k = bank.instrumentBags[inst.bagIndex].generatorIndex;; ++k) {
            if (bank.instrumentGenerators[k].oper == kSampleId)
                return bank.instrumentGenerators[k].amount;
        }
    }
}

// Three presets over three instruments and four samples: "Lead" plays Sine,
// "Pad" a stereo pair of which only the left side is in its zones, "Bass"
// Saw.
sf2::Bank ThreePresets()
{
    kit::BankBuilder b;
    // addSample takes a name, the kit's points, the rate, an optional loop and a key. The point
    // counts 300, 200, 200 and 250 fix the sizes the tests below expect.
    const auto sine = b.addSample("Sine", kit::Sine(300, 50), 44100, {{10, 290}}, 60);
    const auto left = b.addSample("Pad L", kit::Saw(200, 40, 9000), 32000, {{5, 195}}, 64);
    const auto right = b.addSample("Pad R", kit::Saw(200, 41, 9000), 32000, {{5, 195}}, 64);
    const auto saw = b.addSample("Saw", kit::Saw(250, 25), 22050, std::nullopt, 48);
    // Pad R is in no zone, so only this link makes a new bank that takes Pad bring it along.
    b.linkStereo(left, right);
    const auto lead = b.addInstrument("Lead", {Zone().gen(kSampleId, sine)});
    const auto pad = b.addInstrument("Pad", {Zone().signedGen(kPan, -500).gen(kSampleId, left)});
    const auto bass = b.addInstrument("Bass", {Zone().gen(kSampleModes, 1).gen(kSampleId, saw)});
    // addPreset takes the name, the program, the bank and then the zones, so these three are 0:0,
    // 0:1 and 0:2.
    b.addPreset("Lead", 0, 0, {Zone().gen(kInstrument, lead)});
    b.addPreset("Pad", 1, 0, {Zone().mod(0x0502, kAttenuation, 100).gen(kInstrument, pad)});
    // Bass starts with a global zone that holds only a coarse tune, ahead of its instrument zone.
    b.addPreset("Bass", 2, 0, {Zone().gen(kCoarseTune, 12), Zone().gen(kInstrument, bass)});
    return b.build();
}

sf2::PresetHeader Preset(std::string_view name, std::uint16_t bank, std::uint16_t program)
{
    sf2::PresetHeader p;
    p.name = kit::MakeName(name);
    p.bank = bank;
    p.preset = program;
    return p;
}

TEST(Selection, SelectorsByTable)
{
    struct Case {
        const char* selector;
        const char* name;
        std::uint16_t bank, program;
        bool matches;
    };
    // Worth tracing: "0:x" and "65536:0" are not numbers, so they are matched as names, and "0:x"
    // matches itself. "0:" has an empty program, so it is a name too. "Piano  " matches "Piano"
    // once the trailing spaces go, and "*" matches the empty name.
    const Case cases[] = {
        {"0:0", "Piano", 0, 0, true},        {"0:1", "Piano", 0, 0, false},
        {"128:0", "Standard", 128, 0, true}, {"128:*", "Room", 128, 8, true},
        {"*:5", "E.Piano", 8, 5, true},      {"*:5", "E.Piano", 8, 4, false},
        {"piano", "Piano", 0, 0, true},      {"PIANO", "piano", 0, 0, true},
        {"pia*", "Piano 2", 0, 1, true},     {"p?ano", "Piano", 0, 0, true},
        {"p?ano", "Pano", 0, 0, false},      {"*an*", "Piano", 0, 0, true},
        {"Piano", "Piano 2", 0, 1, false},   {"Piano", "Piano  ", 0, 0, true},
        {"0:x", "0:x", 0, 0, true},          {"0:", "Piano", 0, 0, false},
        {"65536:0", "Piano", 0, 0, false},   {"*", "", 0, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectorMatches(c.selector, Preset(c.name, c.bank, c.program)), c.matches)
            << c.selector << " against " << c.name;
}

TEST(Selection, PresetsInBankOrderAndFailuresNamed)
{
    kit::BankBuilder b;
    const auto s = b.addSample("S", kit::Sine(100, 20), 44100, std::nullopt, 60);
    const auto i = b.addInstrument("I", {Zone().gen(kSampleId, s)});
    // Grand Piano and Standard are both 0:0; Strings is 0:48, program 48 of bank 0.
    b.addPreset("Grand Piano", 0, 0, {Zone().gen(kInstrument, i)});
    b.addPreset("Strings", 48, 0, {Zone().gen(kInstrument, i)});
    b.addPreset("Standard", 0, 0, {Zone().gen(kInstrument, i)});
    const sf2::Bank bank = b.build();

    using List = std::vector<std::size_t>;
    const auto select = [&](std::vector<std::string> selectors) {
        return SelectPresets(bank, selectors);
    };
    EXPECT_EQ(select({}), (List{0, 1, 2}));
    // s* takes Strings and Standard, and 0:0 takes Grand Piano and Standard again; the result is
    // still 0, 1, 2.
    EXPECT_EQ(select({"s*", "0:0"}), (List{0, 1, 2})); // the bank's order, each once
    EXPECT_EQ(select({"Strings"}), (List{1}));
    // A name typed unquoted arrives in pieces.
    EXPECT_EQ(select({"grand", "piano", "0:48"}), (List{0, 1}));
    try {
        // "0:48" is consumed first; "Organ" matches nothing and has nothing after it to join with,
        // so the error names it.
        select({"0:48", "Organ"});
        FAIL() << "no error";
    } catch (const SelectionError& e) {
        EXPECT_STREQ(e.what(), "no preset matches 'Organ'");
    }
}

TEST(Selection, NumberingFromZero)
{
    // All 130 placements start at 128:5, so every number checked below comes from NumberFromZero;
    // index 128 becomes 1:0.
    std::vector<Placement> placements(130, Placement{0, 0, 128, 5});
    NumberFromZero(placements);
    EXPECT_EQ(placements[0].midiBank, 0);
    EXPECT_EQ(placements[0].program, 0);
    EXPECT_EQ(placements[127].program, 127);
    EXPECT_EQ(placements[129].midiBank, 1);
    EXPECT_EQ(placements[129].program, 1);
}

TEST(Selection, CollisionsRefusedRenumberedOrReplaced)
{
    const sf2::Bank a = Store(ThreePresets()).bank; // 0:0 Lead, 0:1 Pad, 0:2 Bass
    // Both sources are the same bank, so only their file names tell them apart in messages.
    const sf2::Bank* const sources[] = {&a, &a};
    const std::string names[] = {"a.sf2", "b.sf2"};
    std::vector<Placement> placements = AsTheyAre(sources, 0, std::vector<std::size_t>{0, 1, 2});
    placements.push_back({1, 2, 0, 0}); // Bass of b onto 0:0
    placements.push_back({1, 0, 0, 3}); // Lead of b onto a free 0:3

    try {
        ResolveCollisions(sources, names, placements, Collision::Refuse);
        FAIL() << "no error";
    } catch (const SelectionError& e) {
        EXPECT_STREQ(e.what(), "preset 0:2 \"Bass\" of b.sf2 has the numbers of 0:0 \"Lead\" of "
                               "a.sf2 (-r renumbers the later one, -l keeps it in place of the "
                               "earlier)");
    }
    // -r: the later one takes the next program no preset uses, 0:3 being
    // taken by a preset that comes after it.
    const auto renumbered = ResolveCollisions(sources, names, placements, Collision::Renumber);
    // Under Renumber, taken holds 0:0 to 0:3. Bass of b at 0:0 tries 0:1, 0:2 and 0:3, all taken,
    // and lands on 0:4, keeping its position at index 3.
    ASSERT_EQ(renumbered.size(), 5u);
    EXPECT_EQ(renumbered[3].source, 1u);
    EXPECT_EQ(renumbered[3].program, 4);
    EXPECT_EQ(renumbered[4].program, 3);
    // -l: the earlier 0:0 goes.
    const auto replaced = ResolveCollisions(sources, names, placements, Collision::LaterWins);
    // LaterWins keeps the last holder of each number, in placement order: 0:1 Pad, 0:2 Bass of a,
    // 0:0 Bass of b and 0:3 Lead of b. Lead of a is gone.
    ASSERT_EQ(replaced.size(), 4u);
    EXPECT_EQ(replaced[0].program, 1);
    EXPECT_EQ(replaced[2].source, 1u);
    EXPECT_EQ(replaced[2].preset, 2u);

    // A bank with all 128 programs taken has no room left.
    std::vector<Placement> full;
    for (std::uint16_t p = 0; p < 128; ++p)
        full.push_back({0, 0, 0, p});
    // Programs 0 to 127 of bank 0 are all taken, so the search from 0:7 wraps all the way round
    // without finding a free one.
    full.push_back({1, 0, 0, 7});
    EXPECT_THROW(ResolveCollisions(sources, names, full, Collision::Renumber), SelectionError);
}

TEST(Compose, KeepsOnlyWhatThePresetsUse)
{
    const Stored source = Store(ThreePresets());
    const sf2::Bank* const sources[] = {&source.bank};
    const std::vector<Placement> bass = AsTheyAre(sources, 0, std::vector<std::size_t>{2});
    // Only Bass is placed, and Compose gets no map of equal samples.
    NewBank made = Compose(sources, bass, nullptr);
    SetInfo(made, source.bank, "Bass", "from the test");
    const Stored out = Written(made, sources);

    EXPECT_EQ(SampleNames(out.bank), std::vector<std::string>{"Saw"});
    EXPECT_EQ(InstrumentNames(out.bank), std::vector<std::string>{"Bass"});
    // Two records: Bass and the terminal EOP.
    ASSERT_EQ(out.bank.presets.size(), 2u);
    EXPECT_EQ(NameOf(out.bank.presets[1].name), "EOP");
    EXPECT_EQ(NameOf(out.bank.samples[1].name), "EOS");
    // Both zones, the global one with its generator, and the modulator-free
    // records, as they were.
    EXPECT_EQ(out.bank.presetBags.size(), 3u);
    EXPECT_EQ(out.bank.presetGenerators[0].oper, kCoarseTune);
    // The sample's points, then 46 zero points, and nothing else.
    EXPECT_EQ(sf2::SmplSize(out.bank), 2 * (250 + kGapPoints));
    // Saw, sample 3 of the source, becomes sample 0 of the new bank with the same bytes.
    EXPECT_EQ(DataOf(out.bank, 0), DataOf(source.bank, 3));
    // Bytes 500 to 592 lie after Saw's 250 points and make up the gap.
    EXPECT_EQ(Bytes(out.bank, 500, 592), std::vector<std::uint8_t>(92, 0));
    // Unlooped: the loop fields moved with the sample.
    EXPECT_EQ(out.bank.samples[0].loopStart, 0u);
    EXPECT_EQ(out.bank.samples[0].loopEnd, 250u);
    // A plain 16-bit bank is written with version 2.1.
    EXPECT_EQ(sf2::FileVersion(out.bank), (std::pair<std::uint16_t, std::uint16_t>{2, 1}));
}

TEST(Compose, StereoPartnerComesAlongWithLinksRenumbered)
{
    const Stored source = Store(ThreePresets());
    const sf2::Bank* const sources[] = {&source.bank};
    const NewBank made =
        Compose(sources, AsTheyAre(sources, 0, std::vector<std::size_t>{1}), nullptr);
    const Stored out = Written(made, sources);

    ASSERT_EQ(SampleNames(out.bank), (std::vector<std::string>{"Pad L", "Pad R"}));
    // Each link now names the partner's index in the new bank, 1 and 0, instead of the source's 2
    // and 1.
    EXPECT_EQ(out.bank.samples[0].sampleLink, 1);
    EXPECT_EQ(out.bank.samples[1].sampleLink, 0);
    EXPECT_EQ(out.bank.samples[0].sampleType, sf2::kSampleLeft);
    // The new sample 1 is Pad R, sample 2 of the source.
    EXPECT_EQ(DataOf(out.bank, 1), DataOf(source.bank, 2));
    // Loops stay on the same points of each sample.
    for (std::size_t s = 0; s < 2; ++s)
        EXPECT_EQ(out.bank.samples[s].loopStart - out.bank.samples[s].start, 5u);
}

// Two headers over overlapping points, and a third inside the first: the
// points are copied once and every header plays what it played.
TEST(Compose, SamplesThatSharePointsKeepThem)
{
    kit::BankBuilder b;
    const auto whole = b.addSample("Whole", kit::Saw(400, 37), 44100, {{20, 380}}, 60);
    const auto tail = b.addSample("Tail", kit::Sine(10, 5), 44100, std::nullopt, 60);
    const auto inner = b.addSample("Inner", kit::Sine(10, 5), 44100, std::nullopt, 60);
    const auto other = b.addSample("Other", kit::Sine(120, 30), 44100, std::nullopt, 60);
    const auto i = b.addInstrument("I", {Zone().range(kKeyRange, 0, 40).gen(kSampleId, whole),
                                         Zone().range(kKeyRange, 41, 80).gen(kSampleId, tail),
                                         Zone().range(kKeyRange, 81, 127).gen(kSampleId, inner)});
    const auto j = b.addInstrument("J", {Zone().gen(kSampleId, other)});
    b.addPreset("P", 0, 0, {Zone().gen(kInstrument, i)});
    b.addPreset("Q", 0, 1, {Zone().gen(kInstrument, j)});
    sf2::Bank built = b.build();
    const std::uint32_t at = built.samples[whole].start;
    built.samples[tail].start = at + 300; // past Whole's end: overlaps it by 100 points
    built.samples[tail].end = at + 500;
    built.samples[tail].loopStart = at + 310;
    built.samples[tail].loopEnd = at + 490;
    built.samples[inner].start = at + 100; // inside Whole
    built.samples[inner].end = at + 200;
    const Stored source = Store(built);
    const sf2::Bank* const sources[] = {&source.bank};

    const Stored out = Written(
        Compose(sources, AsTheyAre(sources, 0, std::vector<std::size_t>{0}), nullptr), sources);
    // Other belongs only to Q, which is not placed, so three samples remain in their source order;
    // that order lets the loop below compare sample s with source sample s.
    ASSERT_EQ(SampleNames(out.bank), (std::vector<std::string>{"Whole", "Tail", "Inner"}));
    EXPECT_EQ(sf2::SmplSize(out.bank), 2 * (500 + kGapPoints)); // one region: points 0 to 500
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(DataOf(out.bank, s), DataOf(source.bank, s)) << s;
        EXPECT_EQ(out.bank.samples[s].loopEnd - out.bank.samples[s].start,
                  source.bank.samples[s].loopEnd - source.bank.samples[s].start);
    }
    // Offsets inside the copied region are kept: Whole starts at 0, so Tail starts at 300.
    EXPECT_EQ(out.bank.samples[1].start, 300u);
}

// Banks made one after another through one small cache, as a split makes
// them (stretches kept, pushed out as the ring comes round, the larger ones
// never kept), on two threads at once: each the bytes it has without.
TEST(Compose, SampleDataThroughACacheIsTheSame)
{
    kit::BankBuilder b;
    std::vector<std::uint16_t> instruments;
    for (std::size_t s = 0; s < 10; ++s) {
        const std::string name = "S" + std::to_string(s);
        // Sample s has 60 + 30s points, 120 to 660 bytes. With a 2000-byte ring, largest() is 500,
        // so samples 0 to 6 (up to 480 bytes) can be kept, and samples 7 to 9 (540 bytes and up)
        // never are.
        const auto sample =
            b.addSample(name, kit::Saw(60 + 30 * s, 20 + s), 44100, std::nullopt, 60);
        instruments.push_back(b.addInstrument(name, {Zone().gen(kSampleId, sample)}));
    }
    for (std::uint16_t p = 0; p < 10; ++p) { // preset p plays samples p, p + 1 and p + 3
        b.addPreset("P" + std::to_string(p), p, 0,
                    {Zone().gen(kInstrument, instruments[p]),
                     Zone().gen(kInstrument, instruments[(p + 1) % 10]),
                     Zone().gen(kInstrument, instruments[(p + 3) % 10])});
    }
    const Stored source = Store(b.build());
    const sf2::Bank* const sources[] = {&source.bank};
    // Makes the whole file of a one-preset bank; with a null cache, the sample data is read
    // without one.
    const auto file = [&](std::size_t preset, SampleCache* cache) {
        const auto placed = AsTheyAre(sources, 0, std::vector<std::size_t>{preset});
        NewBank made = Compose(sources, placed, nullptr);
        SetInfo(made, source.bank, "P", "");
        std::vector<std::uint8_t> bytes;
        sf2::WriteBank(made.records, DataOf(made, sources, cache),
                       [&](std::span<const std::uint8_t> piece) {
                           bytes.insert(bytes.end(), piece.begin(), piece.end());
                       });
        return bytes;
    };
    std::vector<std::vector<std::uint8_t>> expected;
    // The expected files are made without any cache, so any difference comes from going through
    // it.
    for (std::size_t p = 0; p < 10; ++p)
        expected.push_back(file(p, nullptr));

    // Samples of 120 to 660 bytes, 2100 bytes of them up to largest(): the
    // ring comes round, and the last three are never kept.
    SampleCache cache(2000);
    const auto split = [&](std::size_t first) {
        // Thirty rounds over ten presets: each thread makes every bank three times, and
        // consecutive presets share a sample, so later banks meet stretches that are already kept
        // or already pushed out.
        for (std::size_t round = 0; round < 30; ++round) {
            const std::size_t p = (first + round) % 10;
            EXPECT_EQ(file(p, &cache), expected[p]) << p;
        }
    };
    // The second thread starts at preset 5 and this one at 0, so they ask the one cache for
    // different stretches at the same time.
    std::thread other(split, 5);
    split(0);
    other.join();
}

TEST(Compose, EqualSamplesAndInstrumentsOfMergedBanksStoredOnce)
{
    const Stored a = Store(ThreePresets());
    kit::BankBuilder other; // the same names over other points
    const auto s = other.addSample("Sine", kit::Sine(300, 51), 44100, {{10, 290}}, 60);
    other.addPreset(
        "Lead 2", 0, 9,
        {Zone().gen(kInstrument, other.addInstrument("Lead", {Zone().gen(kSampleId, s)}))});
    const Stored b = Store(other.build());
    const sf2::Bank* const sources[] = {&a.bank, &a.bank, &b.bank};
    // same[s][k] names the sample that sample k of source s counts as equal to. Source 1, a copy
    // of source 0, maps its Pad R to source 0's. b's Sine maps to itself, though it shares a name
    // with a's.
    const SampleMap same = SameSamples(sources);
    EXPECT_EQ(same[1][2], (SampleRef{0, 2}));
    EXPECT_EQ(same[2][0], (SampleRef{2, 0}));

    std::vector<Placement> placements = AsTheyAre(sources, 0, std::vector<std::size_t>{0, 1, 2});
    placements.push_back({1, 1, 0, 5}); // the Pad of the second copy
    placements.push_back({2, 0, 0, 9});
    // Source 1's Pad at 0:5 and b's Lead 2 at 0:9 join a's three presets.
    const Stored out = Written(Compose(sources, placements, &same), sources);
    // Five samples: b's Sine is kept beside a's, and the second copy of Pad adds none.
    EXPECT_EQ(SampleNames(out.bank),
              (std::vector<std::string>{"Sine", "Pad L", "Pad R", "Saw", "Sine"}));
    // Four instruments: the second Pad instrument is stored once, and b's Lead is a separate one.
    EXPECT_EQ(InstrumentNames(out.bank), (std::vector<std::string>{"Lead", "Pad", "Bass", "Lead"}));
    // Preset 3, the second Pad, plays the same sample as preset 1.
    EXPECT_EQ(SampleOfPreset(out.bank, 3), SampleOfPreset(out.bank, 1));
    EXPECT_EQ(DataOf(out.bank, SampleOfPreset(out.bank, 4)), DataOf(b.bank, 0));
    // Every kept sample is followed by a gap: 1250 points plus five gaps.
    EXPECT_EQ(sf2::SmplSize(out.bank), 2 * (300 + 200 + 200 + 250 + 300 + 5 * kGapPoints));
}

TEST(Compose, PlainBesideCompressedMakesAnSf3WithBothKept)
{
    const Stored plain = Store(ThreePresets());
    kit::BankBuilder b;
    const auto ogg =
        b.addCompressedSample("Ogg", kit::OggShape(1000, 44100, 300), 44100, {100, 900}, 60);
    b.addPreset("Flute", 0, 73,
                {Zone().gen(kInstrument, b.addInstrument("Flute", {Zone().gen(kSampleId, ogg)}))});
    const Stored compressed = Store(b.build());
    // The compressed source is listed first, so its sample comes first in the new bank.
    const sf2::Bank* const sources[] = {&compressed.bank, &plain.bank};
    std::vector<Placement> placements = AsTheyAre(sources, 0, std::vector<std::size_t>{0});
    const auto rest = AsTheyAre(sources, 1, std::vector<std::size_t>{0});
    placements.insert(placements.end(), rest.begin(), rest.end());
    const SampleMap same = SameSamples(sources);
    NewBank made = Compose(sources, placements, &same);
    // One compressed sample makes the whole new bank compressed.
    ASSERT_TRUE(made.compressed);
    SetInfo(made, plain.bank, "Mixed", "merged");
    const Stored out = Written(made, sources);

    ASSERT_EQ(SampleNames(out.bank), (std::vector<std::string>{"Ogg", "Sine"}));
    EXPECT_TRUE(sf2::IsCompressed(out.bank.samples[0]));
    EXPECT_FALSE(sf2::IsCompressed(out.bank.samples[1]));
    EXPECT_EQ(DataOf(out.bank, 0), DataOf(compressed.bank, 0)); // the stream as it was
    EXPECT_EQ(out.bank.samples[0].loopStart, 100u);             // counts decoded points: unmoved
    EXPECT_EQ(DataOf(out.bank, 1), DataOf(plain.bank, 0));
    EXPECT_EQ(out.bank.samples[1].start, 0u); // plain points first, on whole points
    // The stream (315 bytes) would leave smpl odd: players then
    // refuse its plain samples.
    EXPECT_EQ(sf2::SmplSize(out.bank) % 2, 0u);
    EXPECT_EQ(sf2::FileVersion(out.bank), (std::pair<std::uint16_t, std::uint16_t>{3, 1}));
}

TEST(Compose, TwentyFourBitSamplesKeepTheirLowBytes)
{
    kit::BankBuilder b;
    // Makes the builder store low bytes that ReadSm24 reads back.
    b.use24bit();
    const auto one = b.addSample("One", kit::Sine(100, 20, 4000000), 44100, std::nullopt, 60);
    const auto two = b.addSample("Two", kit::Saw(150, 30, 3000000), 44100, std::nullopt, 60);
    b.addPreset("A", 0, 0,
                {Zone().gen(kInstrument, b.addInstrument("A", {Zone().gen(kSampleId, one)}))});
    b.addPreset("B", 0, 1,
                {Zone().gen(kInstrument, b.addInstrument("B", {Zone().gen(kSampleId, two)}))});
    const Stored source = Store(b.build());
    const sf2::Bank* const sources[] = {&source.bank};
    // Only B, which plays Two, is placed, so Two moves from second place in the source to first.
    NewBank made = Compose(sources, AsTheyAre(sources, 0, std::vector<std::size_t>{1}), nullptr);
    SetInfo(made, source.bank, "B", "");
    const Stored out = Written(made, sources);

    ASSERT_TRUE(sf2::Uses24BitSamples(out.bank));
    // A bank with 24-bit samples is written with version 2.4.
    EXPECT_EQ(sf2::FileVersion(out.bank), (std::pair<std::uint16_t, std::uint16_t>{2, 4}));
    // One low byte per point, and Two has 150 points.
    std::vector<std::uint8_t> was(150), now(150);
    sf2::ReadSm24(source.bank, source.bank.samples[1].start, was);
    sf2::ReadSm24(out.bank, out.bank.samples[0].start, now);
    EXPECT_EQ(now, was);
}

TEST(Compose, RefusesABankPastTheFormatsLimits)
{
    kit::BankBuilder b;
    const auto s = b.addSample("S", kit::Sine(100, 20), 44100, std::nullopt, 60);
    const auto i = b.addInstrument("I", {Zone().gen(kSampleId, s)});
    Zone big;
    // One zone of 33 000 pan generators plus the instrument generator makes 33 001, within the
    // limit on its own.
    for (int g = 0; g < 33000; ++g)
        big.gen(kPan, 0);
    b.addPreset("Big", 0, 0, {big.gen(kInstrument, i)});
    const Stored source = Store(b.build());
    const sf2::Bank* const sources[] = {&source.bank};
    // Twice the preset: 66 002 generators, where an index of 16 bits reaches 65 535.
    const Placement twice[] = {{0, 0, 0, 0}, {0, 0, 0, 1}};
    try {
        // The same preset is placed twice, at 0:0 and 0:1, so its generators are counted twice.
        Compose(sources, twice, nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the new bank would hold 66002 preset generators, where the "
                               "format allows 65535");
    }
}

TEST(Compose, InfoSaysWhereTheBankCameFrom)
{
    kit::BankBuilder b;
    // ISFT holds two names separated by a colon; the new bank keeps the first and puts this tool's
    // name after it.
    b.setInfo("ICOP", "Copyright A. Author").setInfo("ISFT", "Editor 1.0:Other 2.0");
    b.setInfo("ICMT", "old comment");
    const sf2::Bank source = b.build();
    NewBank made;
    // The comment given here replaces the source's ICMT, and the name goes into INAM.
    SetInfo(made, source, "New", "Extracted from a.sf2");
    std::vector<std::string> fields;
    for (const sf2::InfoChunk& chunk : made.records.info) {
        fields.push_back(
            std::string(chunk.id.begin(), chunk.id.end()) + "=" +
            std::string(chunk.data.begin(), std::find(chunk.data.begin(), chunk.data.end(), 0)));
        // Every info chunk's data has an even length.
        EXPECT_EQ(chunk.data.size() % 2, 0u);
    }
    // ifil holds binary numbers, not text, so only its id is compared.
    fields[0] = "ifil"; // binary
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "ifil", "isng=EMU8000", "INAM=New", "ICOP=Copyright A. Author",
                          "ICMT=Extracted from a.sf2", "ISFT=Editor 1.0:veldran.exe"}));
}

// A source that refuses to hand out any byte of the sample data.
class RecordsOnly : public sf2::ByteSource {
  public:
    RecordsOnly(std::vector<std::uint8_t> file, std::uint64_t from, std::uint64_t to)
        : m_file(std::move(file)), m_from(from), m_to(to)
    {
    }
    std::uint64_t size() const override { return m_file.size(); }
    void Read(std::uint64_t offset, std::span<std::uint8_t> out) const override
    {
        // Refuses any read whose range [offset, offset + size) overlaps [from, to). With from 100
        // and to 200, a 10-byte read at 90 ends at 100 and passes, while one at 95 throws.
        if (offset < m_to && offset + out.size() > m_from)
            throw std::runtime_error("sample data read");
        // Any other read copies straight from the held file.
        std::copy_n(m_file.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    }

  private:
    std::vector<std::uint8_t> m_file;
    std::uint64_t m_from, m_to;
};

TEST(Listing, TablesAndJsonFromTheRecordsAlone)
{
    std::vector<std::uint8_t> file = sf2::testkit::WriteBank(ThreePresets());
    // A normal read first, only to learn where smpl lies in the file.
    const sf2::Bank probe = Store(file).bank;
    // The bank is read again through RecordsOnly, so any read of sample data while listing would
    // throw.
    const sf2::Bank bank = sf2::ReadBank(std::make_shared<RecordsOnly>(
        file, probe.stored.smplOffset, probe.stored.smplOffset + probe.stored.smplSize));

    const std::string table = ListTable(bank, "three.sf2");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "three.sf2: SF2, 3 presets, 3 instruments, 4 samples, 2268 bytes of sample data");
    EXPECT_NE(table.find("     0    2 Bass     2 Bass\n"), std::string::npos) << table;
    // Pad L's row: 200 points, loop 5 to 195, key 64, linked to sample 2, 400 bytes.
    EXPECT_NE(table.find("  1 Pad L 32000    200  5-195  64 left of 2  pcm    400\n"),
              std::string::npos)
        << table;

    const std::string json = ListJson(bank, "three.sf2");
    // The JSON fits on one line.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_TRUE(json.starts_with("{\"file\":\"three.sf2\",\"format\":\"SF2\",\"version\":[2,1],"
                                 "\"compressed\":false,\"bits24\":false,\"sampleDataBytes\":2268,"))
        << json;
    EXPECT_NE(
        json.find("{\"bank\":0,\"program\":2,\"name\":\"Bass\",\"zones\":2,\"instruments\":[2]}"),
        std::string::npos);
    EXPECT_NE(
        json.find("{\"name\":\"Pad L\",\"rate\":32000,\"length\":200,\"loop\":[5,195],\"key\":"
                  "64,\"correction\":0,\"type\":\"left\",\"link\":2,\"compressed\":false,"
                  "\"bytes\":400}"),
        std::string::npos);
}

TEST(Listing, NamesOfAnyBytesMakeValidJson)
{
    kit::BankBuilder b;
    // A sample name holding a quote, a backslash, the control byte 0x01 and the lone byte 0xE9,
    // which is not UTF-8.
    const auto s = b.addSample("a\"b\\c\x01\xe9", kit::Sine(10, 5), 44100, std::nullopt, 60);
    b.addPreset("Caf\xc3\xa9", 0, 0,
                {Zone().gen(kInstrument, b.addInstrument("I", {Zone().gen(kSampleId, s)}))});
    const std::string json = ListJson(Store(b.build()).bank, "x.sf2");
    EXPECT_NE(json.find("\"name\":\"a\\\"b\\\\c\\u0001\xc3\xa9\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\":\"Caf\xc3\xa9\""), std::string::npos) << json;
}

} // namespace
} // namespace veldran::bank
