// Decompile, parse and assemble must give back the bank byte for byte: for a
// real bank, and for small banks that hold the layout details real banks vary in.

#include "round_trip.h"

#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

using namespace veldran;
using namespace veldran::sf2::testkit;
using text::testing::RoundTrip;

namespace {

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty vector, which the
// TimGM6mb test turns into a clear message instead of a reader failure.
std::vector<std::uint8_t> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Takes an explicit size so that literals with zero bytes inside, such as "C\0junk\0", keep every
// byte. Building a string_view from such a literal would stop at the first zero.
std::vector<std::uint8_t> Bytes(const char* text, std::size_t size)
{
    return {text, text + size};
}

// Copies the view's bytes without a terminating zero. Bytes("odd") gives three bytes, which is how
// OddInfo gets a sub-chunk of odd size.
std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// A bank with two samples, one instrument and one preset, to vary.
BankBuilder Small(bool bits24 = false)
{
    BankBuilder b;
    b.use24bit(bits24);
    // Under 24 bits Alpha gets a different third Sine argument, so the 24-bit bank has its own
    // waveform. Its loop is 30-270 and its root key is 60.
    const auto a =
        b.addSample("Alpha", Sine(300, 30, bits24 ? 3000000 : 9000), 44100, {{30, 270}}, 60);
    const auto c = b.addSample("Beta", Saw(201, 67), 22050, std::nullopt, 72, -7);
    // The keys are split at 64/65 by two local zones and there is no global zone. EditedText
    // relies on the second zone's text being exactly "keyRange = 65-127" followed by sampleID
    // "Beta".
    const auto i =
        b.addInstrument("Keys", {Zone().range(gen::kKeyRange, 0, 64).gen(gen::kSampleId, a),
                                 Zone().range(gen::kKeyRange, 65, 127).gen(gen::kSampleId, c)});
    b.addPreset("Keys", 0, 0, {Zone().gen(gen::kInstrument, i)});
    return b;
}

// `point` counts points, not bytes, so the value goes to bytes 2*point and 2*point+1, low byte
// first. For example, 1234 is written as 0xD2 then 0x04.
void PutPoint(sf2::Bank& bank, std::uint32_t point, std::int16_t value)
{
    sf2::testkit::EditSampleData(bank, [&](auto& smpl, auto&) {
        smpl[2 * point] = static_cast<std::uint8_t>(value);
        smpl[2 * point + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
    });
}

// Adds `count` points of `value` before the first sample and moves every
// sample with them.
void InsertLeadingData(sf2::Bank& bank, std::uint32_t count, std::int16_t value)
{
    // Each point is pushed as two little-endian bytes, matching smpl's layout. For value 77 every
    // point is 0x4D, 0x00.
    std::vector<std::uint8_t> lead;
    for (std::uint32_t i = 0; i < count; ++i) {
        lead.push_back(static_cast<std::uint8_t>(value));
        lead.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
    }
    sf2::testkit::EditSampleData(
        bank, [&](auto& smpl, auto&) { smpl.insert(smpl.begin(), lead.begin(), lead.end()); });
    // `i + 1` stops before the terminal header, which keeps its own fields. Every other header
    // moves by `count`, so each still points at the same sound.
    for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i) {
        auto& s = bank.samples[i];
        s.start += count, s.end += count, s.loopStart += count, s.loopEnd += count;
    }
}

// Inserts before the terminal record so that it stays the last header.
void AddSampleHeader(sf2::Bank& bank, sf2::SampleHeader header)
{
    bank.samples.insert(bank.samples.end() - 1, header);
}

struct Case {
    const char* name;
    std::function<sf2::Bank()> make;
};

const Case kCases[] = {
    {"ExampleBank",
     [] {
         return MakeExampleBank();
     }},
    {"ExampleBank24",
     [] {
         return MakeExampleBank24();
     }},
    {"ThirtyTwoZeroPoints",
     [] {
         // The layout test leaves 46 zero points unnoted, so runs of 32 and of 0 must be written
         // into the text and read back.
         return Small().setTrailingZeros(32).build();
     }},
    {"NoZeroPoints",
     [] {
         return Small().setTrailingZeros(0).build();
     }},
    {"OneSampleWithFewerZeroPoints",
     [] {
         // Zero runs of 46, then one of 10: only the odd one is written.
         auto bank = Small().build();
         // Removes 2 * 36 bytes because each point takes two bytes in smpl; only the run after
         // Beta, the last one, gets shorter.
         sf2::testkit::EditSampleData(bank,
                                      [](auto& smpl, auto&) { smpl.resize(smpl.size() - 2 * 36); });
         return bank;
     }},
    {"OddInfo",
     [] {
         BankBuilder b = Small();
         b.setInfoRaw("ICMT", Bytes("odd"));             // odd size, no terminating zero
         b.setInfoRaw("ICOP", Bytes("C\0junk\0", 7));    // bytes after the zero
         b.setInfoRaw("IENG", Bytes("ab\0", 3));         // terminated, not padded
         b.setInfoRaw("IPRD", Bytes("x\0\0\0\0\0", 6));  // padded more than needed
         b.setInfoRaw("abcd", Bytes("\x01\x02\xff", 3)); // unknown sub-chunk
         b.setInfoRaw("iver", Bytes("\x01\x00\x07\x00", 4));
         // The quote and backslash in this value must be escaped in the text and unescaped when it
         // is read.
         b.setInfo("irom", "ROM \"1\"\\x");
         return b.build();
     }},
    {"InfoOrderAndVersion",
     [] {
         BankBuilder b = Small();
         // Removing and re-adding ifil moves it to the end of INFO. The text therefore has to keep
         // the sub-chunks' order rather than impose a fixed one.
         b.removeInfo("ifil");
         b.setInfoRaw("ifil", Bytes("\x02\x00\x00\x01", 4)); // 2.256, last in the list
         b.removeInfo("isng");
         b.removeInfo("INAM"); // the format asks for one, but a bank without it must survive
         b.setInfoRaw("iver", Bytes("\x02\x00\x00", 3)); // a version of the wrong size
         return b.build();
     }},
    {"NamesThatNeedEscapes",
     [] {
         auto bank = Small().build();
         bank.samples[0].name = MakeName("Qu\"ote\\d\x01\xe9");
         bank.samples[1].name = MakeName("12345678901234567890"); // no terminating zero
         bank.instruments[0].name = MakeName("Keys");
         bank.instruments[0].name[10] = 'x'; // a byte after the terminating zero
         // A name shaped like a path and a device name must still come back unchanged as a quoted
         // name.
         bank.presets[0].name = MakeName("../../CON");
         return bank;
     }},
    {"DuplicateNames",
     [] {
         // Two samples share a name exactly, a third differs only in case, and the instruments and
         // presets are duplicated too. References must still reach the right record; the presets
         // also point at the instruments in reverse order.
         BankBuilder b;
         const auto s1 = b.addSample("Same", Sine(100, 10), 44100, std::nullopt, 60);
         const auto s2 = b.addSample("Same", Saw(100, 10), 44100, std::nullopt, 61);
         const auto s3 = b.addSample("same", Saw(100, 20), 44100, std::nullopt, 62);
         const auto i1 = b.addInstrument("Twin", {Zone().gen(gen::kSampleId, s2)});
         const auto i2 = b.addInstrument(
             "Twin", {Zone().gen(gen::kSampleId, s1), Zone().gen(gen::kSampleId, s3)});
         b.addPreset("Twin", 0, 0, {Zone().gen(gen::kInstrument, i2)});
         b.addPreset("Twin", 0, 0, {Zone().gen(gen::kInstrument, i1)});
         return b.build();
     }},
    {"GapsWithContent",
     [] {
         auto bank = Small().build();
         // `end + 3` falls in the zero run after Alpha, so that gap is no longer all zeros.
         PutPoint(bank, bank.samples[0].end + 3, 1234); // inside the zeros after a sample
         PutPoint(bank, static_cast<std::uint32_t>(sf2::SmplSize(bank) / 2 - 1), -1); // the end
         // This call comes after both PutPoint calls, so the edited points move together with the
         // headers that were used to place them.
         InsertLeadingData(bank, 5, 77);
         return bank;
     }},
    {"LeadingZeros",
     [] {
         auto bank = Small().build();
         InsertLeadingData(bank, 8, 0);
         return bank;
     }},
    {"SharedAndOverlappingData",
     [] {
         auto bank = Small().build();
         // This copy of Alpha is narrowed by 10 points at each end and loops over its whole slice,
         // so two headers read the same data.
         sf2::SampleHeader shared = bank.samples[0];
         shared.name = MakeName("Alpha part");
         shared.start += 10, shared.end -= 10, shared.loopStart = shared.start;
         shared.loopEnd = shared.end;
         AddSampleHeader(bank, shared);
         sf2::SampleHeader across = bank.samples[1];
         across.name = MakeName("Across");
         // Starts 5 points before Alpha's end and runs into Beta, crossing the zero run between
         // them.
         across.start = bank.samples[0].end - 5; // from the end of Alpha into Beta
         across.loopStart = across.start, across.loopEnd = across.end;
         AddSampleHeader(bank, across);
         return bank;
     }},
    {"SamplesOutOfDataOrder",
     [] {
         auto bank = Small().build();
         // Swapping the two headers and flipping bit 0 of each sampleID keeps every zone on the
         // same sound: 0 becomes 1 and 1 becomes 0. This works only because Small has exactly two
         // samples.
         std::swap(bank.samples[0], bank.samples[1]);
         for (auto& g : bank.instrumentGenerators) {
             if (g.oper == gen::kSampleId)
                 g.amount ^= 1;
         }
         return bank;
     }},
    {"RomSample",
     [] {
         auto bank = Small().build();
         sf2::SampleHeader rom{};
         rom.name = MakeName("Rom Piano");
         // The start and end lie far past Small's few hundred points of data, and the type carries
         // the ROM bit. The header numbers must pass through the text unchanged.
         rom.start = 1000, rom.end = 90000, rom.loopStart = 2000, rom.loopEnd = 80000;
         rom.sampleRate = 22050, rom.originalKey = 60, rom.sampleType = 0x8001;
         AddSampleHeader(bank, rom);
         return bank;
     }},
    {"LoopsOutsideTheSample",
     [] {
         auto bank = Small().build();
         // Beta's data follows Alpha's, so a loop at 0-0 lies before Beta's start.
         bank.samples[1].loopStart = 0, bank.samples[1].loopEnd = 0; // before the start
         bank.samples[0].loopEnd = bank.samples[0].end + 40;         // past the end
         return bank;
     }},
    {"StereoAndOddTypes",
     [] {
         BankBuilder b = Small();
         const auto l = b.addSample("L", Sine(64, 16), 48000, {{0, 64}}, 60, 0);
         const auto r = b.addSample("R", Sine(64, 16), 48000, {{0, 64}}, 60, 0);
         // L and R are linked as a stereo pair. The following three samples carry link indices and
         // types that do not match any pair, and each must come back exactly.
         b.linkStereo(l, r);
         b.addSample("Linked", Sine(10, 5), 8000, std::nullopt, 255, 0, sf2::kSampleLinked, 2);
         b.addSample("Odd type", Sine(10, 5), 8000, std::nullopt, 0, 99, 0x20, 0);
         b.addSample("Mono linked", Sine(10, 5), 8000, std::nullopt, 0, 0, sf2::kSampleMono, 7);
         return b.build();
     }},
    {"GeneratorsAsRealBanksHoldThem",
     [] {
         BankBuilder b;
         const auto s = b.addSample("S", Sine(100, 10), 44100, std::nullopt, 60);
         const auto i = b.addInstrument(
             "Odd",
             {Zone().gen(gen::kSampleModes, 1).gen(99, 5), // unknown operator in the global zone
              Zone()
                  .range(gen::kVelRange, 0, 100) // velRange before keyRange
                  .range(gen::kKeyRange, 0, 60)
                  .signedGen(gen::kPan, 20)
                  .signedGen(gen::kPan, -900) // twice, and out of the documented range
                  .gen(gen::kSampleId, s),
              Zone().gen(gen::kSampleId, s).signedGen(gen::kCoarseTune, 3),   // after sampleID
              Zone(),                                                         // empty
              Zone().range(gen::kKeyRange, 70, 60).gen(gen::kSampleId, s),    // reversed
              Zone().gen(42, 1).gen(14, 2).gen(60, 3).gen(gen::kSampleId, s), // reserved ones
              Zone().signedGen(gen::kPan, 5)}); // after the global zone, no sample
         b.addPreset("Odd", 0, 0,
                     {Zone().gen(gen::kSampleModes, 1).gen(gen::kInstrument, i), // wrong level
                      Zone().gen(gen::kInstrument, i).gen(gen::kSampleId, s),
                      Zone().range(gen::kKeyRange, 0, 200).gen(gen::kInstrument, i)});
         b.addPreset("No zones", 1, 0, {});
         b.addPreset("Global only", 2, 0, {Zone().signedGen(gen::kCoarseTune, 1)});
         b.addInstrument("No zones", {});
         return b.build();
     }},
    // Every generator that holds a value at its lowest in a global zone and
    // at its highest in a local one, at both levels.
    {"EveryGeneratorAtBothLimits",
     [] {
         BankBuilder b;
         const auto s = b.addSample("S", Sine(100, 10), 44100, std::nullopt, 60);
         Zone low[2], high[2]; // instrument, preset
         // Range generators get the same bound in both bytes. Signed and unsigned values go
         // through uint16, so a negative lowest keeps its bit pattern. Generators of any other
         // kind are left out, and sampleID and instrument are added below.
         for (const sf2::GeneratorInfo& g : sf2::kGenerators) {
             if (g.kind == sf2::AmountKind::Range) {
                 const auto lo = static_cast<std::uint8_t>(g.lowest);
                 const auto hi = static_cast<std::uint8_t>(g.highest);
                 for (int level : {0, 1}) {
                     // Level 0 is the instrument and level 1 the preset; a generator goes into a
                     // level only where the table allows it.
                     if (level == 0 ? g.atInstrument : g.atPreset) {
                         low[level].range(g.oper, lo, lo);
                         high[level].range(g.oper, hi, hi);
                     }
                 }
             } else if (g.kind == sf2::AmountKind::Signed || g.kind == sf2::AmountKind::Unsigned) {
                 for (int level : {0, 1}) {
                     if (level == 0 ? g.atInstrument : g.atPreset) {
                         low[level].gen(g.oper, static_cast<std::uint16_t>(g.lowest));
                         high[level].gen(g.oper, static_cast<std::uint16_t>(g.highest));
                     }
                 }
             }
         }
         // low has no sampleID or instrument and so becomes the global zone; high ends in the
         // reference and becomes the local zone.
         const auto i = b.addInstrument("Limits", {low[0], high[0].gen(gen::kSampleId, s)});
         b.addPreset("Limits", 0, 0, {low[1], high[1].gen(gen::kInstrument, i)});
         return b.build();
     }},
    {"ModulatorsOfEveryForm",
     [] {
         BankBuilder b;
         const auto s = b.addSample("S", Sine(100, 10), 44100, std::nullopt, 60);
         const auto i = b.addInstrument(
             "Mods", {Zone()
                          .mod(0x0502, 48, 960)
                          .mod(0xFFFF, 0x8001, -32768, 0x0081, 2) // every bit set, linked
                          .mod(0x0005, 99, 1, 0x7C00, 7)          // unknown source and curve
                          .mod(0, 0, 0)
                          .gen(gen::kSampleId, s)});
         b.addPreset("Mods", 0, 0, {Zone().mod(0x020E, 51, 12, 0x0010, 0).gen(41, i)});
         return b.build();
     }},
    {"PresetHeaderFields",
     [] {
         auto bank = Small().build();
         // Preset header fields with no generator behind them; the text must carry their values as
         // they are, including all bits set in genre.
         bank.presets[0].library = 1, bank.presets[0].genre = 0xFFFFFFFF;
         bank.presets[0].morphology = 42;
         return bank;
     }},
    {"TerminalRecordsWithContent",
     [] {
         auto bank = Small().build();
         // Terminal records are given content in every list, and each piece of that content must
         // survive the text.
         bank.presets.back().preset = 255, bank.presets.back().bank = 255;
         bank.presets.back().name = MakeName("EOP\0x");
         bank.presets.back().name[5] = 'x';
         bank.presetModulators.back().transform = 1;
         bank.instrumentModulators.back() = {1, 2, -3, 4, 5};
         bank.presetGenerators.back() = {7, 65535};
         bank.instrumentGenerators.back() = {60, 1};
         bank.instruments.back().name = MakeName("end");
         auto& eos = bank.samples.back();
         eos.name = MakeName("");
         eos.start = 1, eos.end = 2, eos.loopStart = 3, eos.loopEnd = 4, eos.sampleRate = 5;
         eos.originalKey = 6, eos.pitchCorrection = -7, eos.sampleLink = 8, eos.sampleType = 9;
         return bank;
     }},
    {"TwentyFourBitOddPointCount",
     [] {
         auto bank = Small(true).setTrailingZeros(45).build();
         // Small's two samples with runs of 45 zeros give an odd point count. sm24 holds one byte
         // per point, so its size comes out even only with a pad byte.
         EXPECT_EQ(sf2::Sm24Size(bank) % 2, 0u);
         return bank;
     }},
    {"TwentyFourBitWithContentInThePadByte",
     [] {
         auto bank = Small(true).setTrailingZeros(45).build();
         // Puts content into that pad byte, so the round trip must write the exact byte rather
         // than a zero.
         sf2::testkit::EditSampleData(bank, [](auto&, auto& sm24) { sm24.back() = 0x5A; });
         return bank;
     }},
    {"TwentyFourBitUnderVersion201",
     [] {
         // 24-bit data in a bank whose version is 2.1.
         return Small(true).setVersion(2, 1).build();
     }},
    // Rates no audio file can hold: the files get a stand-in, the text the
    // bank's own rate.
    {"RatesNoAudioFileHolds",
     [] {
         auto bank = Small().build();
         // Rates of 0 and 0xFFFFFFFF; per the case comment, the text must still hold the bank's
         // own rate.
         bank.samples[0].sampleRate = 0;
         bank.samples[1].sampleRate = 0xFFFFFFFF;
         return bank;
     }},
    // Compressed samples: streams by themselves (as SF3 banks hold them, the
    // odd smpl with or without its pad byte), beside plain samples at odd
    // byte offsets, and with zero bytes of their own after them.
    {"CompressedOnlyNoPadByte",
     [] {
         BankBuilder b;
         // Without the pad, the compressed streams' total length leaves smpl at an odd byte count,
         // which the check below confirms.
         b.leaveSampleDataUnpadded();
         const auto x = b.addCompressedSample("X", OggShape(900, 22050, 101), 22050, {10, 800}, 60);
         const auto y = b.addCompressedSample("Y", OggShape(400, 44100, 40), 44100, {0, 0}, 62);
         const auto i =
             b.addInstrument("I", {Zone().gen(gen::kSampleId, x), Zone().gen(gen::kSampleId, y)});
         b.addPreset("P", 0, 0, {Zone().gen(gen::kInstrument, i)});
         auto bank = b.build();
         EXPECT_EQ(sf2::SmplSize(bank) % 2, 1u);
         return bank;
     }},
    {"CompressedBesidePlain",
     [] {
         BankBuilder b;
         const auto x = b.addCompressedSample("X", OggShape(900, 22050, 101), 22050, {10, 800}, 60);
         const auto p = b.addSample("Plain", Saw(200, 20), 11025, {{20, 180}}, 62);
         const auto y =
             b.addCompressedSample("Y", OggShape(300, 8000, 3), 8000, {5, 7}, 64, sf2::kSampleLeft);
         const auto i =
             b.addInstrument("I", {Zone().gen(gen::kSampleId, x), Zone().gen(gen::kSampleId, p),
                                   Zone().gen(gen::kSampleId, y)});
         b.addPreset("P", 0, 0, {Zone().gen(gen::kInstrument, i)});
         return b.build();
     }},
    {"CompressedWithZerosAfterAndALoopPastItsEnd",
     [] {
         BankBuilder b;
         const auto p = b.addSample("Plain", Saw(100, 20), 11025, {{20, 80}}, 62);
         const auto x = b.addCompressedSample("X", OggShape(90, 22050, 10), 22050, {10, 800}, 60);
         const auto i =
             b.addInstrument("I", {Zone().gen(gen::kSampleId, p), Zone().gen(gen::kSampleId, x)});
         b.addPreset("P", 0, 0, {Zone().gen(gen::kInstrument, i)});
         auto bank = b.build();
         // Five zero bytes after the last stream belong to smpl rather than to the stream.
         sf2::testkit::EditSampleData(bank,
                                      [](auto& smpl, auto&) { smpl.insert(smpl.end(), 5, 0); });
         return bank;
     }},
    {"NoSamplesAtAll",
     [] {
         BankBuilder b;
         // No samples: the instrument zone has only a pan, and the preset has no zones at all.
         b.addInstrument("Empty", {Zone().signedGen(gen::kPan, 3)});
         b.addPreset("Empty", 0, 0, {});
         return b.build();
     }},
    {"NoSamples24",
     [] {
         BankBuilder b;
         b.use24bit();
         return b.build();
     }},
};

class RoundTripCase : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(RoundTripCase, GivesTheSameBytes)
{
    // `make` runs here, so each instance builds its own bank.
    const sf2::Bank bank = GetParam().make();
    const auto before = sf2::testkit::WriteBank(bank);
    // Only banks that the reader accepts are worth the comparison.
    ASSERT_NO_THROW(sf2::testkit::ReadBank(before));
    // Compares the written bytes rather than the Bank values, so order, padding and terminal
    // records all count.
    const auto after = sf2::testkit::WriteBank(RoundTrip(bank));
    EXPECT_TRUE(after == before) << text::Decompile(bank, {}, "bank").text;
}

INSTANTIATE_TEST_SUITE_P(Banks, RoundTripCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTrip, TimGM6mbGivesTheSameBytes)
{
    // The macro is used as the path of the bank file.
    const auto bytes = ReadFile(VELDRAN_TIMGM6MB);
    ASSERT_FALSE(bytes.empty()) << "TimGM6mb.sf2 is missing";
    const sf2::Bank bank = sf2::testkit::ReadBank(bytes);
    // Compares with the file's own bytes rather than with a rewrite of the bank read from it, so
    // the writer must reproduce the file exactly.
    EXPECT_TRUE(sf2::testkit::WriteBank(RoundTrip(bank)) == bytes);
}

TEST(RoundTrip, AllSwitchesTogetherStillCompile)
{
    // The comments of the unused-generator switches are ignored by the reader;
    // only the added empty global zones change the bank.
    text::DecompileOptions all;
    // The add-global-zone switches stay off; the switches turned on here only add comments, so the
    // bytes must not change.
    all.unusedLayerGenerators = all.unusedZoneGenerators = true;
    all.unusedGlobalZoneGenerators = all.unusedGlobalLayerGenerators = true;
    const sf2::Bank bank = MakeExampleBank();
    const sf2::Bank back = RoundTrip(bank, all);
    EXPECT_TRUE(sf2::testkit::WriteBank(back) == sf2::testkit::WriteBank(bank));
}

TEST(EditedText, CompilesToABankWithTheEdits)
{
    const sf2::Bank bank = Small().build();
    const auto decompiled = text::Decompile(bank, {}, "bank");
    std::string edited = decompiled.text;
    // Replaces only the first match. A missing `from` fails the test, and ASSERT_NE returns from
    // the lambda only.
    auto replace = [&edited](std::string_view from, std::string_view to) {
        const auto at = edited.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        edited.replace(at, from.size(), to);
    };
    // A changed value, a removed zone, and another audio file for Beta.
    replace("keyRange = 0-64", "keyRange = 0-127\n    pan = -250 ; added");
    // Deletes Beta's whole zone, leaving the instrument with one zone.
    replace("Zone\n    keyRange = 65-127\n    sampleID = \"Beta\"\n", "");
    // Only Beta's audio path changes, so Beta is still named as a waveform; the parse below
    // expects two.
    replace("bank-samples/Beta.wav", "other/Beta.flac");

    const auto parsed = text::ParseText(edited);
    ASSERT_EQ(parsed.waveforms.size(), 2u);
    ASSERT_EQ(parsed.waveforms[1].path, "other/Beta.flac");
    text::testing::Audio flac;
    flac.sampleRate = 48000;
    flac.points.assign(1000, 321);
    // The audio follows the order of parsed.waveforms: Alpha cut from the bank's own data, Beta
    // from the 1000 points of 321.
    std::vector<text::testing::Audio> audio{text::testing::Slice(bank, decompiled.waveforms[0]),
                                            flac};
    const sf2::Bank back = text::testing::Assemble(parsed, audio, {true, true, "bank"});

    ASSERT_EQ(back.instrumentBags.size(), 2u); // one zone and the terminal record
    const std::vector<sf2::Generator> zone(back.instrumentGenerators.begin(),
                                           back.instrumentGenerators.end() - 1);
    ASSERT_EQ(zone.size(), 3u);
    EXPECT_EQ(zone[0].oper, gen::kKeyRange);
    // keyRange stores the low key in the low byte and the high key in the high byte, so 0-127 is
    // 127 << 8 = 32512.
    EXPECT_EQ(zone[0].amount, 127 << 8);
    EXPECT_EQ(zone[1].oper, gen::kPan);
    EXPECT_EQ(static_cast<std::int16_t>(zone[1].amount), -250);
    EXPECT_EQ(zone[2].oper, gen::kSampleId);
    const auto& beta = back.samples[1];
    EXPECT_EQ(beta.sampleRate, 48000u);
    // Beta's length now follows the new audio's 1000 points rather than its old 201.
    EXPECT_EQ(beta.end - beta.start, 1000u);
    EXPECT_EQ(beta.loopEnd - beta.start, 201u); // the text's loop, still inside the sample
    const auto smpl = sf2::testkit::SmplBytes(bank), backSmpl = sf2::testkit::SmplBytes(back);
    // The first byte of Beta's data is the low byte of 321, which is 0x41.
    EXPECT_EQ(backSmpl[2 * beta.start], 321 & 0xFF);
    // Everything else is as it was.
    EXPECT_EQ(back.presets.size(), bank.presets.size());
    EXPECT_EQ(back.info.size(), bank.info.size());
    // Everything before Beta's old start, which is Alpha's data and the zeros after it, must be
    // unchanged byte for byte.
    EXPECT_TRUE(
        std::equal(smpl.begin(), smpl.begin() + 2 * bank.samples[1].start, backSmpl.begin()));
}
