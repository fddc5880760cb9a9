// Reading text and assembling a bank: errors with their lines, the order of
// generators, the -i/-v rules and the layout of the audio.

#include "assemble.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "text/conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace veldran;

namespace {

// Info chunk ids the switch tests expect; the first is the version chunk, read as two
// little-endian 16-bit numbers.
constexpr sf2::FourCC kIfil{'i', 'f', 'i', 'l'};
constexpr sf2::FourCC kIsng{'i', 's', 'n', 'g'};
constexpr sf2::FourCC kInam{'I', 'N', 'A', 'M'};
constexpr sf2::FourCC kIcop{'I', 'C', 'O', 'P'};

// Two lines that every case below starts with.
const std::string kSample = "[Sample \"A\"]\n"
                            "File = \"w/A.wav\"\n";

// One parse failure: the text, the line its TextError must report, and a fragment the message must
// contain; name becomes the test's suffix.
struct ErrorCase {
    const char* name;
    std::string text;
    std::size_t line;
    const char* message; // a part of the message
};

const ErrorCase kErrors[] = {
    {"UnknownGenerator", kSample + "[Instrument \"I\"]\nZone\npanning = 3\nsampleID = \"A\"\n", 5,
     "unknown generator 'panning'"},
    {"ValueThatCannotBeStored", kSample + "[Instrument \"I\"]\nZone\npan = 40000\n", 5,
     "out of range"},
    {"ValueThatIsNoNumber", kSample + "[Instrument \"I\"]\nZone\npan = loud\n", 5, "whole number"},
    {"KeyRangeWithoutDash", kSample + "[Instrument \"I\"]\nZone\nkeyRange = 60\n", 5, "lo-hi"},
    {"KeyRangeReversed",
     kSample + "[Instrument \"I\"]\nZone\npan = 1\nkeyRange = 70-60\nsampleID = \"A\"\n", 6,
     "70-60"},
    {"KeyRangePastTheKeys",
     kSample + "[Instrument \"I\"]\nZone\nvelRange = 0-128\nsampleID = \"A\"\n", 5, "0-128"},
    {"MissingSample", kSample + "[Instrument \"I\"]\nZone\nsampleID = \"B\"\n", 5,
     "no sample is named \"B\""},
    {"MissingInstrument",
     kSample + "[Instrument \"I\"]\nZone\nsampleID = \"A\"\n[Preset 0:0 \"P\"]\nZone\n"
               "instrument = \"X\"\n",
     8, "no instrument is named \"X\""},
    {"MissingDuplicate", kSample + "[Instrument \"I\"]\nZone\nsampleID = \"A\" #2\n", 5,
     "there is only 1 sample named \"A\", so #2 names none"},
    {"ZoneWithoutSampleAfterGlobal",
     kSample + "[Instrument \"I\"]\nGlobal Zone\npan = 1\nZone\npan = 2\n", 6,
     "must name a sample"},
    {"PresetZoneWithoutInstrument", kSample + "[Preset 0:0 \"P\"]\nZone\npan = 2\n", 4,
     "must name an instrument"},
    {"GlobalZoneNotFirst", kSample + "[Instrument \"I\"]\nZone\nsampleID = \"A\"\nGlobal Zone\n", 6,
     "only the first zone"},
    {"GlobalZoneNamingASample", kSample + "[Instrument \"I\"]\nGlobal Zone\nsampleID = \"A\"\n", 5,
     "global zone cannot name a sample"},
    {"GeneratorOutsideAZone", kSample + "[Instrument \"I\"]\npan = 1\n", 4, "must stand in a zone"},
    {"GeneratorSetTwice",
     kSample + "[Instrument \"I\"]\nZone\npan = 1\npan = 2\nsampleID = \"A\"\n", 6, "set twice"},
    {"InstrumentGeneratorInAPreset",
     kSample + "[Instrument \"I\"]\nZone\nsampleID = \"A\"\n[Preset 0:0 \"P\"]\nZone\n"
               "sampleModes = 1\ninstrument = \"I\"\n",
     8, "cannot stand in a preset zone"},
    {"ReservedGenerator", kSample + "[Instrument \"I\"]\nZone\nreserved1 = 0\nsampleID = \"A\"\n",
     5, "not a generator the format defines"},
    {"BadModulator", kSample + "[Instrument \"I\"]\nZone\nModulator = CC7 -> pan\n", 5,
     "a modulator is written"},
    {"BadModulatorSource",
     kSample + "[Instrument \"I\"]\nZone\nModulator = CC7 up unipolar linear -> pan, 1, none, "
               "linear\n",
     5, "direction"},
    {"UnknownSection", kSample + "[Samples]\n", 3, "unknown section"},
    {"UnknownSampleField", kSample + "Volume = 3\n", 3, "unknown sample field 'Volume'"},
    {"SampleFieldTwice", kSample + "RootKey = 60\nrootkey = 61\n", 4, "given twice"},
    {"SampleWithoutData", kSample + "[Sample \"B\"]\nRootKey = 60\n", 3, "needs a File"},
    {"SampleWithFileAndStart", kSample + "Start = 0\n", 1, "remove Start"},
    {"RootKeyTooHigh", kSample + "RootKey = 256\n", 3, "RootKey"},
    {"UnknownType", kSample + "Type = quad\n", 3, "Type is mono"},
    {"LoopStartNoNumber", kSample + "LoopStart = soon\n", 3, "LoopStart"},
    {"NameTooLong", "[Sample \"123456789012345678901\"]\n", 1, "at most 20"},
    {"UnknownEscape", "[Sample \"a\\q\"]\n", 1, "unknown escape"},
    {"UnclosedQuote", "[Sample \"abc]\n", 1, "no closing quote"},
    {"PresetWithoutBankNumber", "[Preset 0 \"P\"]\n", 1, "bank:number"},
    {"KeyBeforeAnySection", "; a comment\nName = \"x\"\n", 2, "before any section"},
    {"UnknownInfoField", "[Info]\nColour = \"red\"\n", 2, "unknown [Info] field"},
    {"VersionWithoutDot", "[Info]\nVersion = 2\n", 2, "major.minor"},
    {"InfoWithoutQuotes", "[Info]\nName = My Bank\n", 2, "double quotes"},
    {"ZoneWithSomethingAfter", kSample + "[Instrument \"I\"]\nZone 3\n", 4, "after Zone"},
    {"LineWithoutEquals", kSample + "RootKey 60\n", 3, "key = value"},
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

text::ParsedText Parse(const std::string& text)
{
    return text::ParseText(text);
}

// A text with samples A (a file) and B, C (fixed data) and one instrument.
std::string TwoSampleText(std::string_view zone)
{
    return "[Info]\nVersion = 2.03\nName = \"Text name\"\nSoundEngine = \"E-mu 10K1\"\n"
           "Copyright = \"me\"\n"
           "[Sample \"A\"]\nFile = \"w/A.wav\"\nRootKey = 60\nLoopStart = 10\nLoopEnd = 90\n"
           "[Sample \"B\"]\nFile = \"w/B.wav\"\nZeroPointsAfter = 4\nRootKey = 62\n"
           "[Instrument \"I\"]\nZone\n" +
           std::string(zone) + "\n[Preset 0:0 \"P\"]\nZone\ninstrument = \"I\"\n";
}

// The points cycle through seven values, (i % 7) times a negative step plus 5, so point 1 is -296
// at 16 bits. The 24-bit step pushes values well past the 16-bit range, reaching -420001.
text::testing::Audio Tone(std::size_t count, bool bits24, std::uint32_t rate = 44100)
{
    text::testing::Audio a;
    a.sampleRate = rate;
    a.bits24 = bits24;
    for (std::size_t i = 0; i < count; ++i)
        a.points.push_back(static_cast<std::int32_t>(i % 7) * (bits24 ? -70001 : -301) + 5);
    return a;
}

// Returns the raw bytes of the first chunk with this id, padding included, or "(none)", so a
// missing chunk fails comparisons visibly.
std::string InfoText(const sf2::Bank& bank, sf2::FourCC id)
{
    for (const auto& chunk : bank.info) {
        if (chunk.id == id)
            return std::string(chunk.data.begin(), chunk.data.end());
    }
    return "(none)";
}

} // namespace

TEST_P(ParseErrors, NameTheLineAndWhatIsWrong)
{
    const ErrorCase& c = GetParam();
    // Parsing must throw a TextError; reaching FAIL means the text was accepted. The message only
    // needs to contain the case's fragment.
    try {
        Parse(c.text);
        FAIL() << "no error for:\n" << c.text;
    } catch (const text::TextError& e) {
        EXPECT_EQ(e.line(), c.line) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// Each case's name becomes the test name, so names must be unique and valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Texts, ParseErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseText, CommentsAndLayoutAreFree)
{
    // The text mixes a leading mark, a tab, a CRLF ending, an upper-case key with no spaces, and ;
    // inside quotes. Only a ; outside quotes starts a comment.
    const auto parsed = Parse("\xEF\xBB\xBF  ; a byte order mark and a leading comment\n"
                              "[Sample \"A;B\"]   ; a comment after a section\n"
                              "\tFile = \"w/a;b.wav\" ; the ; inside quotes is kept\r\n"
                              "ROOTKEY=61;no space needed\n"
                              "type = Left\n"
                              "Link = \"A;B\"\n");
    ASSERT_EQ(parsed.waveforms.size(), 1u);
    EXPECT_EQ(parsed.waveforms[0].path, "w/a;b.wav");
    EXPECT_EQ(parsed.waveforms[0].line, 3u);
    EXPECT_EQ(parsed.waveforms[0].sample, 0u);
    EXPECT_EQ(parsed.bank.samples[0].originalKey, 61);
    // type = Left is accepted in lower case and stored as sample type 4.
    EXPECT_EQ(parsed.bank.samples[0].sampleType, 4);
    // Checks only that the ; inside the quoted name survived.
    EXPECT_EQ(parsed.bank.samples[0].name[1], ';');
}

TEST(ParseText, GeneratorsAreReorderedAsTheFormatRequires)
{
    // The written order sampleID, velRange, pan, keyRange, coarseTune comes out as follows:
    // keyRange (43, amount 10 | 20 << 8 = 5130), velRange (44), pan (17, -5), coarseTune (51), and
    // sampleID (53) last, holding B's index 1.
    const auto parsed = Parse(TwoSampleText("sampleID = \"B\"\nvelRange = 0-100\npan = -5\n"
                                            "keyRange = 10-20\ncoarseTune = 2"));
    const auto& g = parsed.bank.instrumentGenerators;
    ASSERT_EQ(g.size(), 6u); // five and the terminal record
    EXPECT_EQ(g[0].oper, 43);
    EXPECT_EQ(g[0].amount, 10 | (20 << 8));
    EXPECT_EQ(g[1].oper, 44);
    EXPECT_EQ(g[2].oper, 17);
    EXPECT_EQ(static_cast<std::int16_t>(g[2].amount), -5);
    EXPECT_EQ(g[3].oper, 51);
    EXPECT_EQ(g[4].oper, 53);
    EXPECT_EQ(g[4].amount, 1);
}

TEST(ParseText, VerbatimZonesKeepTheirOrderAndOddities)
{
    // The first zone, a normal one, gives g[0]. The verbatim zone follows exactly as written:
    // sampleID A at g[1] rather than last, the reversed 70-60 range, both pans and generator 99.
    // g[6] is the terminal record.
    const auto parsed = Parse(TwoSampleText("sampleID = \"B\"\n"
                                            "Zone verbatim\n"
                                            "sampleID = \"A\"\nkeyRange = 70-60\npan = 2\n"
                                            "pan = 3\ngenerator99 = 7\n"
                                            "Zone verbatim\n"));
    const auto& g = parsed.bank.instrumentGenerators;
    ASSERT_EQ(g.size(), 7u);
    EXPECT_EQ(g[1].oper, 53);
    EXPECT_EQ(g[2].amount, 70 | (60 << 8));
    EXPECT_EQ(g[4].amount, 3);
    EXPECT_EQ(g[5].oper, 99);
    EXPECT_EQ(parsed.bank.instrumentBags.size(), 4u); // three zones, the last one empty
}

TEST(ParseText, DuplicateNamesAreTakenInTheirOrder)
{
    // Three samples share a name. #n picks the n-th in text order, counting from 1, so #2 is index
    // 1 and #3 is index 2; a bare name takes the first. The third sample uses Start/End/Rate, so
    // only two waveforms come from files.
    const auto parsed = Parse("[Sample \"Same\"]\nFile = \"a.wav\"\n"
                              "[Sample \"Same\"]\nFile = \"b.wav\"\n"
                              "[Sample \"Same\"]\nStart = 0\nEnd = 10\nRate = 8000\n"
                              "Link = \"Same\" #2\n"
                              "[Instrument \"I\"]\nZone\nsampleID = \"Same\" #3\n"
                              "Zone\nsampleID = \"Same\"\n");
    EXPECT_EQ(parsed.bank.samples[2].sampleLink, 1);
    EXPECT_EQ(parsed.bank.instrumentGenerators[0].amount, 2);
    EXPECT_EQ(parsed.bank.instrumentGenerators[1].amount, 0);
    EXPECT_EQ(parsed.bank.instrumentBags.size(), 3u);
}

TEST(ParseText, ModulatorsReadBack)
{
    // Two written modulators give three records, so a closing record follows. The second line
    // tries the less common spellings: a modulator as destination, an amount source and the
    // absolute transform.
    const auto parsed = Parse(TwoSampleText(
        "Modulator = noteOnVelocity negative unipolar concave -> initialAttenuation, 960, "
        "none, linear\n"
        "Modulator = CC1 positive bipolar switch -> modulator2, -5, pitchWheel positive "
        "unipolar convex, absolute\n"
        "sampleID = \"A\""));
    const auto& m = parsed.bank.instrumentModulators;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].source, 0x0502);
    EXPECT_EQ(m[0].destination, 48);
    EXPECT_EQ(m[0].amount, 960);
    EXPECT_EQ(m[1].source, 0x0C00 | 0x0200 | 0x0080 | 1);
    EXPECT_EQ(m[1].destination, 0x8002);
    EXPECT_EQ(m[1].amount, -5);
    EXPECT_EQ(m[1].amountSource, 0x0800 | 14);
    EXPECT_EQ(m[1].transform, 2);
}

// ------------------------------------------------------------- Assemble

struct InfoCase {
    // info and version are the two CompileOptions switches, and bits24 makes the first tone
    // 24-bit. ids is the expected chunk order; version_ and name_ are the expected ifil and INAM.
    const char* name;
    bool info, version, bits24;
    std::vector<sf2::FourCC> ids;
    std::string version_; // the ifil bytes as "major.minor"
    std::string name_;    // INAM
};

class InfoRules : public ::testing::TestWithParam<InfoCase> {};

const InfoCase kInfoCases[] = {
    {"Plain", false, false, false, {kIfil, kIsng, kInam}, "2.1", "bank"},
    {"Plain24", false, false, true, {kIfil, kIsng, kInam}, "2.4", "bank"},
    {"VersionOnly", false, true, false, {kIfil, kIsng, kInam}, "2.3", "bank"},
    {"InfoOnly", true, false, false, {kIfil, kInam, kIsng, kIcop}, "2.1", "Text name"},
    {"InfoOnly24", true, false, true, {kIfil, kInam, kIsng, kIcop}, "2.4", "Text name"},
    {"InfoAndVersion", true, true, true, {kIfil, kInam, kIsng, kIcop}, "2.3", "Text name"},
};

TEST_P(InfoRules, FollowTheSwitches)
{
    const InfoCase& c = GetParam();
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    // Built positionally: the info switch, the version switch, then the name used when info is
    // off.
    text::CompileOptions options{c.info, c.version, "bank"};
    const auto bank =
        text::testing::Assemble(parsed, {Tone(100, c.bits24), Tone(50, false)}, options);
    std::vector<sf2::FourCC> ids;
    for (const auto& chunk : bank.info)
        ids.push_back(chunk.id);
    EXPECT_EQ(ids, c.ids);
    const auto& v = bank.info[0].data;
    ASSERT_EQ(v.size(), 4u);
    // ifil is four bytes: major, then minor, each a little-endian 16-bit number.
    EXPECT_EQ(std::to_string(v[0] | v[1] << 8) + "." + std::to_string(v[2] | v[3] << 8),
              c.version_);
    // INAM ends in one or two zero bytes, so its length comes out even: "bank" (4 bytes) gets 2
    // and "Text name" (9) gets 1.
    EXPECT_EQ(InfoText(bank, kInam), c.name_ + std::string(c.name_.size() % 2 ? 1 : 2, '\0'));
    if (!c.info) {
        // Without info the engine is not the text's "E-mu 10K1" but a fixed eight-byte value,
        // padding included.
        EXPECT_EQ(InfoText(bank, kIsng), std::string("EMU8000\0", 8));
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, InfoRules, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InfoRules, WithInfoTheTextsFieldsGoInAsWrittenAndTheVersionFirstWhenMissing)
{
    const auto parsed = Parse("[Info]\nCopyright = \"c\"\nChunk \"abcd\" = bytes \"\\x01\"\n");
    const auto bank = text::testing::Assemble(parsed, {}, {true, true, "fallback"});
    // The text has no version, so ifil is put first. The text's two fields follow in written
    // order, and no name or engine is added.
    ASSERT_EQ(bank.info.size(), 3u);
    EXPECT_EQ(bank.info[0].id, kIfil);
    EXPECT_EQ(bank.info[1].id, kIcop);
    EXPECT_EQ(bank.info[2].id, (sf2::FourCC{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(bank.info[2].data, std::vector<std::uint8_t>{1});
}

TEST(Assemble, LaysTheAudioOutAsTheTextSays)
{
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    // A is now 120 points long, whatever it was when the text was written.
    const auto bank = text::testing::Assemble(
        parsed, {Tone(120, false, 32000), Tone(50, false, 8000)}, {true, true, "bank"});
    const auto& a = bank.samples[0];
    const auto& b = bank.samples[1];
    EXPECT_EQ(a.start, 0u);
    EXPECT_EQ(a.end, 120u);
    EXPECT_EQ(a.loopStart, 10u);
    EXPECT_EQ(a.loopEnd, 90u);
    EXPECT_EQ(a.sampleRate, 32000u);
    EXPECT_EQ(b.start, 120u + 46u); // the format's 46 zero points follow A
    EXPECT_EQ(b.end, b.start + 50);
    EXPECT_EQ(b.sampleRate, 8000u);
    EXPECT_EQ(b.originalKey, 62);
    // B ends at 166 + 50 = 216; four zero points after it make 220 points, or 440 bytes.
    EXPECT_EQ(sf2::SmplSize(bank), 2u * (b.end + 4)); // B asks for 4 zero points
    EXPECT_FALSE(bank.hasSm24);
    // Points are 16-bit little-endian; the zero points are zero.
    const auto smpl = sf2::testkit::SmplBytes(bank);
    EXPECT_EQ(static_cast<std::int16_t>(smpl[2] | smpl[3] << 8), -301 + 5);
    // Byte 260 is point 130, inside the zero run between A's end at 120 and B's start at 166.
    EXPECT_EQ(smpl[2 * 130], 0);
}

// The layout comes from the waveforms' shapes alone; their points follow
// while the bank is written, and a waveform that gives other than its
// laid-out count stops the write.
TEST(Assemble, LaysOutFromShapesAndStreamsOnlyTheLaidOutPoints)
{
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    const std::vector<text::testing::Audio> audio{Tone(100, true), Tone(51, false)};
    const text::CompileOptions options{false, false, "bank"};
    const sf2::Bank assembled = text::testing::Assemble(parsed, audio, options);

    std::vector<text::WaveformShape> shapes;
    for (const auto& a : audio)
        shapes.push_back({static_cast<std::uint32_t>(a.points.size()), a.sampleRate, a.bits24, {}});
    const text::LaidOutBank laid = text::LayOut(parsed, shapes, options);
    // The laid-out bank carries no sample data yet, only headers and positions.
    EXPECT_EQ(sf2::SmplSize(laid.bank) + sf2::Sm24Size(laid.bank), 0u);
    sf2::Bank withoutData = assembled;
    // Clearing the stored data makes the comparison cover only headers and layout.
    withoutData.stored = {};
    EXPECT_EQ(laid.bank, withoutData);
    // laid.points counts every 16-bit point in smpl, A's and B's and all zero points.
    EXPECT_EQ(2 * laid.points, sf2::SmplSize(assembled));

    // The exact count, one point short, then one zero too many. Only the exact count writes a file
    // identical to the assembled bank; the other two must throw while writing.
    for (const int extra : {0, -1, +1}) {
        SCOPED_TRACE(extra);
        const sf2::SampleData data = text::StreamSampleData(
            laid, [&](std::size_t w, std::uint32_t points, text::SampleDataEncoder& encoder) {
                // The callback receives the laid-out count for waveform w, which must match its
                // audio.
                EXPECT_EQ(points, audio[w].points.size());
                auto given = std::span(audio[w].points);
                if (extra < 0)
                    given = given.first(given.size() - 1);
                encoder.Put(given, audio[w].bits24);
                if (extra > 0)
                    encoder.Zeros(1);
            });
        std::vector<std::uint8_t> file;
        const auto write = [&] {
            sf2::testkit::WriteBank(laid.bank, data, [&](std::span<const std::uint8_t> piece) {
                file.insert(file.end(), piece.begin(), piece.end());
            });
        };
        if (extra == 0) {
            write();
            EXPECT_TRUE(file == sf2::testkit::WriteBank(assembled));
        } else {
            EXPECT_THROW(write(), std::runtime_error);
        }
    }
}

TEST(Assemble, TwentyFourBitAudioMakesSm24AndSixteenBitFillsItWithZeros)
{
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    const auto a = Tone(100, true), b = Tone(51, false);
    const auto bank = text::testing::Assemble(parsed, {a, b}, {false, false, "bank"});
    ASSERT_TRUE(bank.hasSm24);
    const std::size_t points = sf2::SmplSize(bank) / 2;
    // sm24 has one byte per point, plus one pad byte when the count is odd; for example, 243
    // points give 244 bytes.
    EXPECT_EQ(sf2::Sm24Size(bank), points + points % 2);
    const auto smpl = sf2::testkit::SmplBytes(bank), sm24 = sf2::testkit::Sm24Bytes(bank);
    for (std::uint32_t p = 0; p < 100; ++p) {
        const std::int32_t hi = static_cast<std::int16_t>(smpl[2 * p] | smpl[2 * p + 1] << 8);
        // A 24-bit value splits into a signed high part in smpl and an unsigned low byte in sm24.
        // Point 1, -69996, is stored as -274 and 148, since -274 * 256 + 148 = -69996.
        ASSERT_EQ(hi * 256 + sm24[p], a.points[p]) << p;
    }
    const auto start = bank.samples[1].start;
    for (std::uint32_t p = 0; p < 51; ++p) {
        ASSERT_EQ(static_cast<std::int16_t>(smpl[2 * (start + p)] | smpl[2 * (start + p) + 1] << 8),
                  b.points[p]);
        // A 16-bit waveform's points sit whole in smpl, and its sm24 bytes stay zero.
        ASSERT_EQ(sm24[start + p], 0);
    }
}

TEST(Assemble, ALoopPastTheEndOfItsAudioIsAnErrorOnItsLine)
{
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    try {
        text::testing::Assemble(parsed, {Tone(80, false), Tone(50, false)}, {});
        FAIL() << "no error";
    } catch (const text::TextError& e) {
        EXPECT_EQ(e.line(), 10u); // LoopEnd = 90
        EXPECT_NE(std::string(e.what()).find("80 points"), std::string::npos) << e.what();
    }
}

TEST(Assemble, TheProgramsLoopReplacesTheTextsAfterResampling)
{
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    auto a = Tone(40, false);
    // The program's 5-36 loop replaces the text's 10-90, which would not fit in 40 points.
    a.loop = {{5, 36}};
    const auto bank = text::testing::Assemble(parsed, {a, Tone(50, false)}, {});
    EXPECT_EQ(bank.samples[0].loopStart, 5u);
    EXPECT_EQ(bank.samples[0].loopEnd, 36u);
}

TEST(Assemble, LoopCheckOffKeepsALoopOutsideTheSample)
{
    // LoopCheck = off lets LoopEnd 900 stand against 10 points, with no error and no clamping.
    const auto parsed = Parse("[Sample \"A\"]\nFile = \"a.wav\"\nLoopStart = 2\nLoopEnd = 900\n"
                              "LoopCheck = off\n");
    const auto bank = text::testing::Assemble(parsed, {Tone(10, false)}, {});
    EXPECT_EQ(bank.samples[0].start, 0u);
    EXPECT_EQ(bank.samples[0].loopEnd, 900u);
}

// An .ogg waveform goes in as the compressed stream it is: placed by bytes,
// its loop counted in decoded points and checked against them, the version
// raised to 3.1, and a plain sample after it put on a whole point.
text::testing::Audio Stream(std::uint64_t points)
{
    text::testing::Audio ogg;
    ogg.sampleRate = 22050;
    ogg.stream = sf2::testkit::OggShape(points, 22050, 51);
    return ogg;
}

TEST(Assemble, AStreamGoesInAsItIsAndItsLoopCountsDecodedPoints)
{
    const text::testing::Audio ogg = Stream(100);
    // The stream has an odd byte count, so the next sample's start must round up to a whole 16-bit
    // point.
    ASSERT_EQ(ogg.stream->size() % 2, 1u);
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    const auto bank = text::testing::Assemble(parsed, {ogg, Tone(50, false)}, {});
    const sf2::SampleHeader& a = bank.samples[0];
    EXPECT_TRUE(sf2::IsCompressed(a));
    EXPECT_EQ(a.start, 0u);
    // For a compressed sample, start and end count bytes, but the loop keeps the text's 10 and 90,
    // counted in decoded points.
    EXPECT_EQ(a.end, ogg.stream->size());
    EXPECT_EQ(a.loopStart, 10u);
    EXPECT_EQ(a.loopEnd, 90u);
    const auto smpl = sf2::testkit::SmplBytes(bank);
    EXPECT_TRUE(std::equal(ogg.stream->begin(), ogg.stream->end(), smpl.begin()));
    // (end + 1) / 2 rounds bytes up to points; for example, 101 bytes would put B at point 51.
    EXPECT_EQ(bank.samples[1].start, (a.end + 1) / 2);
    EXPECT_FALSE(sf2::IsCompressed(bank.samples[1]));
    EXPECT_EQ(sf2::FileVersion(bank), (std::pair<std::uint16_t, std::uint16_t>{3, 1}));
    EXPECT_FALSE(bank.hasSm24);
}

TEST(Assemble, StreamErrorsNameTheirLine)
{
    const auto parsed = Parse(TwoSampleText("sampleID = \"A\""));
    text::testing::Audio notOgg = Stream(100);
    (*notOgg.stream)[0] = 'X';
    const std::vector<std::tuple<text::testing::Audio, std::size_t, const char*>> cases{
        {Stream(85), 10, "85 decoded points"},    // LoopEnd = 90
        {notOgg, 7, "not one Ogg Vorbis stream"}, // File = ...
    };
    for (const auto& [audio, line, says] : cases) {
        try {
            text::testing::Assemble(parsed, {audio, Tone(50, false)}, {});
            ADD_FAILURE() << "no error: " << says;
        } catch (const text::TextError& e) {
            EXPECT_EQ(e.line(), line);
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
    // A 24-bit plain waveform cannot share the bank with a stream.
    EXPECT_THROW(text::testing::Assemble(parsed, {Stream(100), Tone(50, true)}, {}),
                 text::TextError);
}
