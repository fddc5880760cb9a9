#include "sf2/codec.h"
#include "sf2/ogg.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace veldran::sf2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::ReadBank;
using testkit::WriteBank;
using testkit::WrittenSize;

Bytes ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::uint32_t GetU32Raw(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// ------------------------------------------------------------ round trips

// Debian's banks: TimGM6mb is installed for the tests; FluidR3_GM (148 MB)
// for the benchmarks, so it is checked where it is there.
class RealBank : public testing::TestWithParam<const char*> {};

TEST_P(RealBank, ReadThenWriteGivesTheSameBytes)
{
    const Bytes file = ReadFile(GetParam());
    if (file.empty()) {
        GTEST_SKIP() << GetParam() << " is not installed";
    }
    const Bank bank = ReadBank(file);
    EXPECT_GT(bank.samples.size(), 100u);
    EXPECT_EQ(bank.presets.back().name[0], 'E'); // EOP
    const Bytes written = WriteBank(bank);
    ASSERT_EQ(written.size(), file.size());
    EXPECT_TRUE(written == file);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealBank,
                         testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2",
                                         "/usr/share/sounds/sf2/FluidR3_GM.sf2"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "TimGM6mb" : "FluidR3_GM");
                         });

// A real SF3 bank (compressed samples, an odd smpl with no pad byte), by the
// path its own package (musescore-general-soundfont-small) installs.
constexpr const char* kMuseScoreLite = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

TEST(CompressedBank, RealBankReadsAndWritesBackByteForByte)
{
    const Bytes file = ReadFile(kMuseScoreLite);
    if (file.empty()) {
        GTEST_SKIP() << kMuseScoreLite << " is not installed";
    }
    const Bank bank = ReadBank(file);
    EXPECT_EQ(FileVersion(bank), (std::pair<std::uint16_t, std::uint16_t>{3, 1}));
    EXPECT_TRUE(bank.sampleDataUnpadded);
    EXPECT_EQ(SmplSize(bank) % 2, 1u);
    // Every sample is one mono Vorbis stream; the streams follow each other
    // with no gap, and each loop lies within its decoded waveform.
    const Bytes smpl = testkit::SmplBytes(bank);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i) {
        const SampleHeader& s = bank.samples[i];
        ASSERT_TRUE(IsCompressed(s)) << i;
        EXPECT_EQ(s.start, next) << i;
        next = s.end;
        const VorbisStream stream =
            InspectVorbis(std::span(smpl).subspan(s.start, s.end - s.start));
        EXPECT_EQ(stream.channels, 1u) << i;
        EXPECT_EQ(stream.sampleRate, s.sampleRate) << i;
        EXPECT_LE(s.loopEnd, stream.points) << i;
    }
    EXPECT_EQ(next, SmplSize(bank));
    EXPECT_TRUE(WriteBank(bank) == file);
}

// Compressed samples beside plain ones, at odd byte offsets, and the odd
// smpl with and without its pad: each reads back as built and writes the
// same bytes again.
Bank Mixed(bool unpadded)
{
    testkit::BankBuilder b;
    b.leaveSampleDataUnpadded(unpadded);
    const auto c1 =
        b.addCompressedSample("Ogg 1", testkit::OggShape(900, 22050, 101), 22050, {10, 800}, 60);
    const auto p1 = b.addSample("Plain", testkit::Saw(200, 20), 11025, {{20, 180}}, 62);
    const auto c2 =
        b.addCompressedSample("Ogg 2", testkit::OggShape(500, 44100, 41), 44100, {0, 0}, 64);
    const auto i = b.addInstrument("I", {testkit::Zone().gen(testkit::gen::kSampleId, c1),
                                         testkit::Zone().gen(testkit::gen::kSampleId, p1),
                                         testkit::Zone().gen(testkit::gen::kSampleId, c2)});
    b.addPreset("P", 0, 0, {testkit::Zone().gen(testkit::gen::kInstrument, i)});
    return b.build();
}

TEST(CompressedBank, MixedBanksKeepModelAndBytes)
{
    for (const bool unpadded : {false, true}) {
        SCOPED_TRACE(unpadded ? "no pad byte" : "pad byte");
        const Bank bank = Mixed(unpadded);
        ASSERT_EQ(SmplSize(bank) % 2, 1u) << "the case needs an odd smpl";
        // The first stream ends on an odd byte; the plain sample after it
        // starts on the next whole point.
        ASSERT_EQ(bank.samples[0].end % 2, 1u);
        EXPECT_EQ(bank.samples[1].start, (bank.samples[0].end + 1) / 2);
        const Bytes bytes = WriteBank(bank);
        EXPECT_EQ(bytes.size(), WrittenSize(bank));
        // With no pad byte, the RIFF size and the sdta LIST size are odd.
        EXPECT_EQ(GetU32Raw(bytes, 4) % 2, unpadded ? 1u : 0u);
        const Bank back = ReadBank(bytes);
        EXPECT_TRUE(back == bank);
        EXPECT_TRUE(WriteBank(back) == bytes);
    }
}

TEST(CompressedBank, AStreamPastTheSampleDataIsRefused)
{
    Bank bank = Mixed(false);
    bank.samples[2].end = static_cast<std::uint32_t>(SmplSize(bank) + 1);
    try {
        ReadBank(WriteBank(bank));
        FAIL() << "read a stream past smpl";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.chunk(), "shdr");
        EXPECT_NE(Describe(e).find("compressed sample 2 spans bytes"), std::string::npos)
            << Describe(e);
    }
}

// The shape of a stream from its page headers, and what is not one stream.
TEST(Ogg, InspectsOneVorbisStreamAndRefusesAnythingElse)
{
    const Bytes good = testkit::OggShape(12345, 32000, 300);
    const VorbisStream stream = InspectVorbis(good);
    EXPECT_EQ(stream.points, 12345u);
    EXPECT_EQ(stream.sampleRate, 32000u);
    EXPECT_EQ(stream.channels, 1u);

    const auto cut = [&](std::size_t n) {
        return Bytes(good.begin(), good.end() - long(n));
    };
    Bytes twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    Bytes notVorbis = good;
    notVorbis[28 + 1] = 'V';
    Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    wav.resize(64);
    const std::vector<std::pair<Bytes, const char*>> bad{
        {wav, "not an Ogg file"},
        {cut(1), "cut off in a page"},
        {cut(good.size() - 20), "cut off in a page header"},
        {twice, "more than one stream"},
        {notVorbis, "not a Vorbis stream"},
        {{}, "empty"},
    };
    for (const auto& [bytes, says] : bad) {
        try {
            InspectVorbis(bytes);
            ADD_FAILURE() << "accepted: " << says;
        } catch (const OggError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

struct KitCase {
    const char* name;
    Bank (*make)();
};

void PrintTo(const KitCase& c, std::ostream* out)
{
    *out << c.name;
}

class KitRoundTrip : public testing::TestWithParam<KitCase> {};

TEST_P(KitRoundTrip, WriteReadWriteKeepsModelAndBytes)
{
    const Bank bank = GetParam().make();
    const Bytes bytes = WriteBank(bank);
    EXPECT_EQ(bytes.size(), WrittenSize(bank));
    const Bank read = ReadBank(bytes);
    EXPECT_TRUE(read == bank);
    EXPECT_TRUE(WriteBank(read) == bytes);
}

Bank OddInfo()
{
    testkit::BankBuilder b;
    b.setInfoRaw("INAM", {'O', 'd', 'd', 0, 0}); // 5 bytes: a pad byte follows
    b.setInfoRaw("ICMT", {'x', 0, 'y'});         // bytes after the zero survive
    b.setInfoRaw("Ixyz", {1});                   // unknown and one byte long
    b.setInfoRaw("ICRD", {});
    const auto s = b.addSample("S", testkit::Sine(300, 30), 8000, {{30, 270}}, 60);
    const auto i = b.addInstrument("I", {testkit::Zone().gen(testkit::gen::kSampleId, s)});
    b.addPreset("P", 0, 0, {testkit::Zone().gen(testkit::gen::kInstrument, i)});
    return b.build();
}

// An odd number of points: smpl stays even, sm24 gets its rounding byte.
Bank Odd24()
{
    testkit::BankBuilder b;
    b.use24bit().setTrailingZeros(3);
    b.addSample("Odd", {1, -1, 0x7fffff, -0x800000}, 44100, std::nullopt, 60);
    return b.build();
}

// Fewer zero points than the format asks, as some real banks keep.
Bank FewZeros()
{
    testkit::BankBuilder b;
    b.setTrailingZeros(8);
    b.addSample("A", testkit::Saw(100, 10), 11025, {{10, 90}}, 60);
    b.addSample("B", testkit::Saw(100, 20), 11025, {{20, 80}}, 72);
    return b.build();
}

Bank Empty()
{
    return testkit::BankBuilder().build();
}

INSTANTIATE_TEST_SUITE_P(Kit, KitRoundTrip,
                         testing::Values(KitCase{"example16", &testkit::MakeExampleBank},
                                         KitCase{"example24", &testkit::MakeExampleBank24},
                                         KitCase{"oddInfo", &OddInfo}, KitCase{"odd24", &Odd24},
                                         KitCase{"fewZeros", &FewZeros}, KitCase{"empty", &Empty}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sample data from a source instead of the bank: the same file, and a
// source that gives more or fewer bytes than it declared stops the write
// rather than shifting every record after it.
TEST(Writer, TakesSampleDataFromASourceOfExactlyItsSize)
{
    const Bank bank = testkit::MakeExampleBank24();
    const Bytes whole = WriteBank(bank);
    Bank bare = bank;
    bare.stored = {};
    const Bytes smpl = testkit::SmplBytes(bank), sm24 = testkit::Sm24Bytes(bank);
    const auto inPieces = [](const Bytes& bytes, std::size_t trim) {
        return [&bytes, trim](const ByteSink& sink) {
            const std::span<const std::uint8_t> all(bytes.data(), bytes.size() - trim);
            for (std::size_t at = 0; at < all.size(); at += 7)
                sink(all.subspan(at, std::min<std::size_t>(7, all.size() - at)));
        };
    };
    SampleData data{SmplSize(bank), Sm24Size(bank), inPieces(smpl, 0), inPieces(sm24, 0)};
    EXPECT_EQ(WrittenSize(bare, data), whole.size());
    Bytes streamed;
    const ByteSink collect = [&](std::span<const std::uint8_t> piece) {
        streamed.insert(streamed.end(), piece.begin(), piece.end());
    };
    WriteBank(bare, data, collect);
    EXPECT_TRUE(streamed == whole);

    SampleData shortSmpl = data;
    shortSmpl.smpl = inPieces(smpl, 2);
    EXPECT_THROW(WriteBank(bare, shortSmpl, collect), std::runtime_error);
    SampleData longSm24 = data;
    longSm24.sm24Size -= 1;
    EXPECT_THROW(WriteBank(bare, longSm24, collect), std::runtime_error);
}

TEST(Reader, ReadsFieldsWhereTheFormatPutsThem)
{
    testkit::BankBuilder b;
    b.use24bit().setTrailingZeros(2);
    b.addSample("Loud", {-0x800000, 0x123456}, 48000, {{0, 2}}, 255, -7);
    const Bytes bytes = WriteBank(b.build());
    const Bank bank = ReadBank(bytes);

    ASSERT_EQ(bank.samples.size(), 2u);
    const SampleHeader& s = bank.samples[0];
    EXPECT_EQ(s.start, 0u);
    EXPECT_EQ(s.end, 2u);
    EXPECT_EQ(s.loopEnd, 2u);
    EXPECT_EQ(s.sampleRate, 48000u);
    EXPECT_EQ(s.originalKey, 255);
    EXPECT_EQ(s.pitchCorrection, -7);
    // 0x800000 (negative) and 0x123456: top 16 bits in smpl, low byte in sm24.
    EXPECT_EQ(testkit::SmplBytes(bank), (Bytes{0x00, 0x80, 0x34, 0x12, 0, 0, 0, 0}));
    EXPECT_EQ(testkit::Sm24Bytes(bank), (Bytes{0x00, 0x56, 0, 0}));
    EXPECT_EQ(FileVersion(bank), std::make_pair(std::uint16_t{2}, std::uint16_t{4}));
}

// Banks are equal when their sample data holds the same bytes, wherever
// each source keeps them; one byte of smpl or sm24 makes them differ.
TEST(Bank, EqualityComparesSampleBytesNotWhereTheyLie)
{
    const Bank bank = testkit::MakeExampleBank24();
    const Bank read = ReadBank(WriteBank(bank));
    ASSERT_NE(read.stored.smplOffset, bank.stored.smplOffset);
    EXPECT_TRUE(read == bank);

    for (const bool inSm24 : {false, true}) {
        Bank changed = bank;
        testkit::EditSampleData(
            changed, [inSm24](Bytes& smpl, Bytes& sm24) { (inSm24 ? sm24 : smpl).back() ^= 1; });
        EXPECT_FALSE(changed == bank) << inSm24;
    }
    Bank shorter = bank;
    testkit::EditSampleData(shorter, [](Bytes& smpl, Bytes&) { smpl.pop_back(); });
    EXPECT_FALSE(shorter == bank);
}

TEST(Reader, AcceptsRomSamplesOutsideTheSampleData)
{
    Bank bank = testkit::MakeExampleBank();
    bank.samples[0].sampleType = 0x8001;
    bank.samples[0].start = 1'000'000;
    bank.samples[0].end = 1'000'100;
    EXPECT_TRUE(ReadBank(WriteBank(bank)) == bank);
}

TEST(Reader, Uses24BitSamplesOnlyWhenPlayersWould)
{
    EXPECT_TRUE(Uses24BitSamples(testkit::MakeExampleBank24()));
    EXPECT_FALSE(Uses24BitSamples(testkit::MakeExampleBank()));
    EXPECT_TRUE(Uses24BitSamples(Odd24())); // the rounding byte counts

    testkit::BankBuilder old;
    old.use24bit().setVersion(2, 1).addSample("S", {1, 2}, 8000, std::nullopt, 60);
    EXPECT_FALSE(Uses24BitSamples(old.build()));

    Bank wrongSize = testkit::MakeExampleBank24();
    Bytes sm24 = testkit::Sm24Bytes(wrongSize);
    sm24.resize(sm24.size() - 2);
    testkit::SetSampleData(wrongSize, testkit::SmplBytes(wrongSize), sm24);
    EXPECT_FALSE(Uses24BitSamples(wrongSize));
}

TEST(Describe, PutsChunkAndOffsetAfterTheHead)
{
    EXPECT_EQ(Describe(FormatError("truncated chunk: declares 800 bytes, 12 left", 1234, "pgen")),
              "truncated chunk 'pgen' at byte 1234: declares 800 bytes, 12 left");
    EXPECT_EQ(Describe(FormatError("not a SoundFont bank: it is a WAVE file", 8, "")),
              "not a SoundFont bank at byte 8: it is a WAVE file");
    EXPECT_EQ(Describe(FormatError("empty", 0, "RIFF")), "empty 'RIFF' at byte 0");
}

// ------------------------------------------------------- malformed banks

std::uint32_t GetU32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Where a chunk sits in a well-formed file, found independently of the reader.
struct Place {
    std::string id; // "LIST sdta" for lists
    std::size_t offset = 0;
    std::size_t size = 0;
    std::vector<std::size_t> parents; // offsets of the enclosing chunks, outermost first
};

std::vector<Place> Walk(const Bytes& b)
{
    std::vector<Place> places{{"RIFF", 0, GetU32(b, 4), {}}};
    for (std::size_t list = 12; list < b.size();) {
        const std::size_t listSize = GetU32(b, list + 4);
        places.push_back({"LIST " + std::string(b.begin() + list + 8, b.begin() + list + 12),
                          list,
                          listSize,
                          {0}});
        const std::size_t end = list + 8 + listSize;
        for (std::size_t at = list + 12; at < end;) {
            const std::size_t size = GetU32(b, at + 4);
            places.push_back(
                {std::string(b.begin() + at, b.begin() + at + 4), at, size, {0, list}});
            at += 8 + size + size % 2;
        }
        list = end + listSize % 2;
    }
    return places;
}

Place Find(const Bytes& b, const std::string& id)
{
    for (const Place& p : Walk(b)) {
        if (p.id == id) {
            return p;
        }
    }
    throw std::logic_error("no chunk " + id);
}

// Changes a chunk's declared size by `delta` and its parents' with it, as a
// writer that got one chunk wrong but the rest right would.
void Resize(Bytes& b, const Place& p, long delta)
{
    PutU32(b, p.offset + 4, static_cast<std::uint32_t>(p.size + delta));
    for (std::size_t parent : p.parents) {
        PutU32(b, parent + 4, static_cast<std::uint32_t>(GetU32(b, parent + 4) + delta));
    }
}

// Adds `n` bytes at the end of a chunk's data (an even-sized chunk).
void Grow(Bytes& b, const std::string& id, std::size_t n)
{
    const Place p = Find(b, id);
    b.insert(b.begin() + static_cast<long>(p.offset + 8 + p.size), n, 0);
    Resize(b, p, static_cast<long>(n));
}

std::size_t Record(const Bytes& b, const std::string& id, std::size_t index, std::size_t size,
                   std::size_t field = 0)
{
    return Find(b, id).offset + 8 + index * size + field;
}

// Edits the example bank at the model level and writes it out: the writer
// lays out whatever it is given, faults included.
Bytes Edited(const std::function<void(Bank&)>& edit)
{
    Bank bank = testkit::MakeExampleBank();
    edit(bank);
    return WriteBank(bank);
}

struct Malformed {
    const char* name;
    // Makes the bad file from the good one; returns the offset the error names.
    std::function<std::size_t(Bytes&)> make;
    const char* chunk;
    const char* says;
};

void PrintTo(const Malformed& m, std::ostream* out)
{
    *out << m.name;
}

class MalformedBank : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedBank, FailsWithPlaceAndReason)
{
    Bytes file = WriteBank(testkit::MakeExampleBank());
    const std::size_t offset = GetParam().make(file);
    try {
        ReadBank(file);
        FAIL() << "read a malformed bank";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.chunk(), GetParam().chunk);
        EXPECT_EQ(e.offset(), offset);
        EXPECT_NE(Describe(e).find(GetParam().says), std::string::npos) << Describe(e);
    }
}

const Malformed kMalformed[] = {
    {"notRiff",
     [](Bytes& b) {
         b[3] = 'X';
         return 0;
     },
     "", "starts with 'RIFX'"},
    {"notSoundFont",
     [](Bytes& b) {
         b[11] = 'X';
         return 8;
     },
     "", "RIFF form 'sfbX'"},
    {"tooShort",
     [](Bytes& b) {
         b.resize(10);
         return 0;
     },
     "RIFF", "file holds 10 bytes"},
    {"riffSizeTooLarge",
     [](Bytes& b) {
         PutU32(b, 4, GetU32(b, 4) + 2);
         return 0;
     },
     "RIFF", "truncated chunk 'RIFF' at byte 0: declares"},
    {"trailingBytes",
     [](Bytes& b) {
         b.push_back(0);
         b.push_back(0);
         return 0;
     },
     "RIFF", "size mismatch"},
    {"infoNotFirst",
     [](Bytes& b) {
         b[23] = 'X';
         return 12;
     },
     "LIST", "expected LIST INFO, found LIST INFX"},
    {"listTooSmall",
     [](Bytes& b) {
         const Place p = Find(b, "LIST sdta");
         PutU32(b, p.offset + 4, 2);
         return p.offset;
     },
     "LIST", "expected LIST sdta"},
    {"noVersion",
     [](Bytes& b) {
         const Place p = Find(b, "ifil");
         b[p.offset + 3] = 'X';
         const Place info = Find(b, "LIST INFO");
         return info.offset + 8 + info.size;
     },
     "INFO", "no version chunk"},
    {"versionSize",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.info[0].data.resize(6); });
         return Find(b, "ifil").offset;
     },
     "ifil", "holds 6 bytes, not 4"},
    {"infoChunkLies",
     [](Bytes& b) {
         const Place p = Find(b, "INAM");
         PutU32(b, p.offset + 4, 0xfffffff0u);
         return p.offset;
     },
     "INAM", "declares 4294967280 bytes"},
    {"listLies",
     [](Bytes& b) {
         const Place p = Find(b, "LIST pdta");
         PutU32(b, p.offset + 4, static_cast<std::uint32_t>(p.size + 8));
         return p.offset;
     },
     "LIST", "truncated chunk 'LIST'"},
    {"smplMissing",
     [](Bytes& b) {
         const Place p = Find(b, "smpl");
         b[p.offset] = 'X';
         return p.offset;
     },
     "Xmpl", "expected 'smpl'"},
    {"strangerInSdta",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.hasSm24 = true; });
         const Place p = Find(b, "sm24");
         b[p.offset + 3] = '5';
         return p.offset;
     },
     "sm25", "expected 'sm24' or the end"},
    {"pdtaOutOfOrder",
     [](Bytes& b) {
         const Place p = Find(b, "pbag");
         std::copy_n("pmod", 4, b.begin() + static_cast<long>(p.offset));
         return p.offset;
     },
     "pmod", "expected 'pbag', found 'pmod'"},
    {"pdtaGoesOn",
     [](Bytes& b) {
         Grow(b, "LIST pdta", 8);
         return Find(b, "LIST pdta").offset + 8 + Find(b, "LIST pdta").size - 8;
     },
     "pdta", "goes on after 'shdr'"},
    {"chunkAfterPdta",
     [](Bytes& b) {
         const std::size_t at = b.size();
         b.insert(b.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
         PutU32(b, 4, GetU32(b, 4) + 8);
         return at;
     },
     "JUNK", "nothing may follow"},
    {"pbagRecordSize",
     [](Bytes& b) {
         Grow(b, "pbag", 2);
         return Find(b, "pbag").offset;
     },
     "pbag", "not a whole number of 4-byte records"},
    {"shdrRecordSize",
     [](Bytes& b) {
         Grow(b, "shdr", 10);
         return Find(b, "shdr").offset;
     },
     "shdr", "not a whole number of 46-byte records"},
    {"phdrRecordSize",
     [](Bytes& b) {
         Grow(b, "phdr", 36);
         return Find(b, "phdr").offset;
     },
     "phdr", "38-byte records"},
    {"emptyModulatorChunk",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.presetModulators.clear(); });
         return Find(b, "pmod").offset;
     },
     "pmod", "missing terminal record"},
    {"missingTerminalGenerator",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.presetGenerators.pop_back(); });
         const std::size_t bags = Find(b, "pbag").size / 4;
         return Record(b, "pbag", bags - 1, 4);
     },
     "pbag", "ends with its terminal record"},
    {"missingTerminalPreset",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.presets.pop_back(); });
         const std::size_t presets = Find(b, "phdr").size / 38;
         return Record(b, "phdr", presets - 1, 38, 24);
     },
     "phdr", "bad index"},
    {"missingTerminalInstrument",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.instruments.pop_back(); });
         const std::size_t count = Find(b, "inst").size / 22;
         return Record(b, "inst", count - 1, 22, 20);
     },
     "inst", "bad index"},
    {"missingTerminalSample",
     [](Bytes& b) {
         // Without EOS the last sample becomes the terminal record, and the
         // zone that plays it names a sample that is no longer there.
         Bank bank = testkit::MakeExampleBank();
         bank.samples.pop_back();
         std::size_t gen = 0;
         for (std::size_t i = 0; i < bank.instrumentGenerators.size(); ++i) {
             if (bank.instrumentGenerators[i].oper == 53 &&
                 bank.instrumentGenerators[i].amount == bank.samples.size() - 1) {
                 gen = i;
             }
         }
         b = WriteBank(bank);
         return Record(b, "igen", gen, 4, 2);
     },
     "igen", "bad reference"},
    {"presetBagIndexDecreases",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.presets[2].bagIndex = k.presets[1].bagIndex - 1; });
         return Record(b, "phdr", 2, 38, 24);
     },
     "phdr", "less than the record before it"},
    {"generatorIndexPastEnd",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.instrumentBags[1].generatorIndex = 60000; });
         return Record(b, "ibag", 1, 4);
     },
     "ibag", "igen index 60000"},
    {"modulatorIndexPastEnd",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.presetBags[0].modulatorIndex = 500; });
         return Record(b, "pbag", 0, 4, 2);
     },
     "pbag", "pmod index 500"},
    // A record ahead of the first zone, with every index shifted past it as
    // a writer would: it belongs to no zone, and no text could carry it.
    {"presetBagBeforeTheFirstPreset",
     [](Bytes& b) {
         b = Edited([](Bank& k) {
             k.presetBags.insert(k.presetBags.begin(), k.presetBags.front());
             for (auto& p : k.presets)
                 ++p.bagIndex;
         });
         return Record(b, "phdr", 0, 38, 24);
     },
     "phdr", "records before the first zone 'phdr' at byte"},
    {"instrumentBagBeforeTheFirstInstrument",
     [](Bytes& b) {
         b = Edited([](Bank& k) {
             k.instrumentBags.insert(k.instrumentBags.begin(), k.instrumentBags.front());
             for (auto& i : k.instruments)
                 ++i.bagIndex;
         });
         return Record(b, "inst", 0, 22, 20);
     },
     "inst", "starts at ibag index 1, not 0"},
    {"generatorBeforeTheFirstZone",
     [](Bytes& b) {
         b = Edited([](Bank& k) {
             k.instrumentGenerators.insert(k.instrumentGenerators.begin(), {17, 100});
             for (auto& bag : k.instrumentBags)
                 ++bag.generatorIndex;
         });
         return Record(b, "ibag", 0, 4);
     },
     "ibag", "the first zone starts at igen index 1, not 0"},
    {"modulatorBeforeTheFirstZone",
     [](Bytes& b) {
         b = Edited([](Bank& k) {
             k.presetModulators.insert(k.presetModulators.begin(),
                                       sf2::Modulator{2, 48, 960, 0, 0});
             for (auto& bag : k.presetBags)
                 ++bag.modulatorIndex;
         });
         return Record(b, "pbag", 0, 4, 2);
     },
     "pbag", "the first zone starts at pmod index 1, not 0"},
    {"modulatorIndexDecreases",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.instrumentBags[2].modulatorIndex = 0; });
         return Record(b, "ibag", 2, 4, 2);
     },
     "ibag", "less than the record before it"},
    {"instrumentOutOfRange",
     [](Bytes& b) {
         std::size_t gen = 0;
         b = Edited([&gen](Bank& k) {
             while (k.presetGenerators[gen].oper != 41) {
                 ++gen;
             }
             k.presetGenerators[gen].amount = static_cast<std::uint16_t>(k.instruments.size() - 1);
         });
         return Record(b, "pgen", gen, 4, 2);
     },
     "pgen", "names instrument 3, but there are 3"},
    {"sampleOutOfRange",
     [](Bytes& b) {
         std::size_t gen = 0;
         b = Edited([&gen](Bank& k) {
             while (k.instrumentGenerators[gen].oper != 53) {
                 ++gen;
             }
             k.instrumentGenerators[gen].amount = 999;
         });
         return Record(b, "igen", gen, 4, 2);
     },
     "igen", "names sample 999"},
    {"compressedSamplePastData",
     [](Bytes& b) {
         // Compressed: its start and end count bytes, which must lie in smpl.
         b = Edited([](Bank& k) {
             k.samples[1].sampleType |= 0x10;
             k.samples[1].end = static_cast<std::uint32_t>(SmplSize(k) + 1);
         });
         return Record(b, "shdr", 1, 46, 20);
     },
     "shdr", "bad sample"},
    {"sampleEndPastData",
     [](Bytes& b) {
         b = Edited(
             [](Bank& k) { k.samples[2].end = static_cast<std::uint32_t>(SmplSize(k) / 2 + 1); });
         return Record(b, "shdr", 2, 46, 20);
     },
     "shdr", "bad sample"},
    {"sampleStartAfterEnd",
     [](Bytes& b) {
         b = Edited([](Bank& k) { k.samples[0].start = k.samples[0].end + 1; });
         return Record(b, "shdr", 0, 46, 20);
     },
     "shdr", "bad sample"},
    {"missingPad",
     [](Bytes& b) {
         // An odd chunk last in LIST INFO whose list left no room for the pad.
         b = Edited([](Bank& k) { k.info.push_back({{'I', 'C', 'O', 'P'}, {'c', 0, 0}}); });
         const Place cop = Find(b, "ICOP");
         const Place info = Find(b, "LIST INFO");
         b.erase(b.begin() + static_cast<long>(cop.offset + 8 + 3));
         PutU32(b, 4, GetU32(b, 4) - 1);
         PutU32(b, info.offset + 4, static_cast<std::uint32_t>(info.size - 1));
         return cop.offset;
     },
     "ICOP", "missing pad byte"},
};

INSTANTIATE_TEST_SUITE_P(Corpus, MalformedBank, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// The format asks for zero pad bytes; a bank with another value is read, and
// written back with zero.
TEST(Reader, AcceptsAnyPadByteAndWritesZero)
{
    const Bytes good = WriteBank(OddInfo());
    Bytes bad = good;
    const Place inam = Find(bad, "INAM");
    ASSERT_EQ(inam.size, 5u);
    bad[inam.offset + 8 + 5] = 0xaa;
    const Bank bank = ReadBank(bad);
    EXPECT_TRUE(bank == OddInfo());
    EXPECT_TRUE(WriteBank(bank) == good);
}

// What any malformed input must get: a FormatError that names a place inside
// the input, or else a bank that writes and reads back as itself. Never a
// crash, a hang or a different exception.
void ExpectCleanOutcome(const Bytes& input)
{
    try {
        const Bank bank = ReadBank(input);
        EXPECT_TRUE(ReadBank(WriteBank(bank)) == bank);
    } catch (const FormatError& e) {
        EXPECT_LE(e.offset(), input.size());
        EXPECT_NE(Describe(e).find(" at byte "), std::string::npos);
    }
}

// Offsets worth cutting or corrupting at: every byte outside the sample data,
// and a spread inside it.
std::vector<std::size_t> Offsets(const Bytes& b)
{
    const Place smpl = Find(b, "smpl");
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < b.size(); ++at) {
        const bool inSamples = at > smpl.offset + 8 && at < smpl.offset + 8 + smpl.size;
        if (!inSamples || at % 251 == 0) {
            offsets.push_back(at);
        }
    }
    return offsets;
}

TEST(Truncated, EveryCutFailsAtTheRightPlace)
{
    const Bytes good = WriteBank(testkit::MakeExampleBank24());
    for (std::size_t cut : Offsets(good)) {
        const Bytes raw(good.begin(), good.begin() + static_cast<long>(cut));
        // A plain cut: the RIFF header still declares the full size.
        try {
            ReadBank(raw);
            ADD_FAILURE() << "read a bank cut at " << cut;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.chunk(), "RIFF") << cut;
            EXPECT_EQ(e.offset(), 0u) << cut;
        }
        // A cut whose RIFF size was made to agree: the fault is found inside.
        if (cut >= 12) {
            Bytes patched = raw;
            PutU32(patched, 4, static_cast<std::uint32_t>(cut - 8));
            EXPECT_THROW(ReadBank(patched), FormatError) << "cut at " << cut;
            ExpectCleanOutcome(patched);
        }
    }
}

TEST(LyingSizes, EveryChunkSizeThatLiesFailsCleanly)
{
    const Bytes good = WriteBank(testkit::MakeExampleBank24());
    const std::int64_t deltas[] = {-46, -8, -4, -2, -1, 1, 2, 4, 8, 46};
    for (const Place& p : Walk(good)) {
        for (std::int64_t delta : deltas) {
            Bytes bad = good;
            PutU32(bad, p.offset + 4,
                   static_cast<std::uint32_t>(static_cast<std::int64_t>(p.size) + delta));
            ExpectCleanOutcome(bad);
        }
        for (std::uint32_t size : {0u, 0x7fffffffu, 0xfffffff8u, 0xffffffffu}) {
            Bytes bad = good;
            PutU32(bad, p.offset + 4, size);
            ExpectCleanOutcome(bad);
        }
    }
}

TEST(Corrupted, RandomByteChangesNeverCrash)
{
    const Bytes good = WriteBank(testkit::MakeExampleBank());
    const std::vector<std::size_t> offsets = Offsets(good);
    std::mt19937 random(20261213);
    for (int round = 0; round < 3000; ++round) {
        Bytes bad = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            bad[offsets[random() % offsets.size()]] = static_cast<std::uint8_t>(random());
        }
        ExpectCleanOutcome(bad);
    }
}

// A bank as large as a RIFF file can be, never written anywhere: its pdta
// lies past 4 GiB and its samples past 2 GiB of smpl, so any size or offset
// kept in 32 bits, or signed, would read the wrong bytes or none.
TEST(NearFourGiB, ReadsAndCopiesEveryByteWhereItLies)
{
    Bank bank = testkit::MakeExampleBank();
    const std::uint64_t points = SmplSize(bank) / 2;
    Bank bare = bank;
    bare.stored = {};
    const std::uint64_t smplSize = (0xFFFFFFFFull - (WrittenSize(bare) - 8)) & ~std::uint64_t{1};
    // The samples move to the end of the data.
    const auto shift = static_cast<std::uint32_t>(smplSize / 2 - points);
    for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i) {
        for (std::uint32_t* field : {&bank.samples[i].start, &bank.samples[i].end,
                                     &bank.samples[i].loopStart, &bank.samples[i].loopEnd})
            *field += shift;
    }
    const auto source = std::make_shared<testkit::SyntheticBankSource>(bank, smplSize);
    ASSERT_GE(source->size(), 0xFFFFFFFFull + 7); // the RIFF size is even

    const Bank read = ReadBank(source);
    EXPECT_EQ(SmplSize(read), smplSize);
    EXPECT_EQ(read.samples, bank.samples);
    EXPECT_EQ(read.instrumentGenerators, bank.instrumentGenerators);
    EXPECT_EQ(read.info, bank.info);
    EXPECT_EQ(WrittenSize(read), source->size());

    // The last point, bytes either side of the 2 GiB mark, and past 3 GiB.
    for (const std::uint64_t at :
         {smplSize - 2, (std::uint64_t{1} << 31) - 1, std::uint64_t{3} << 30}) {
        std::array<std::uint8_t, 2> two{};
        ReadSmpl(read, at, two);
        EXPECT_EQ(two[0], testkit::SyntheticBankSource::SyntheticByte(at)) << at;
        EXPECT_EQ(two[1], testkit::SyntheticBankSource::SyntheticByte(at + 1)) << at;
    }
    std::array<std::uint8_t, 1> past{};
    EXPECT_THROW(ReadSmpl(read, smplSize, past), std::out_of_range);

    // Written back in bounded pieces, each where the source has it.
    std::uint64_t at = 0, largest = 0, mismatches = 0;
    Bytes expected;
    WriteBank(read, [&](std::span<const std::uint8_t> piece) {
        largest = std::max<std::uint64_t>(largest, piece.size());
        // Records whole; of sample data the first bytes of each piece.
        const bool records =
            at < source->smplOffset() || at + piece.size() > source->smplOffset() + smplSize;
        const std::size_t check = records ? piece.size() : std::min<std::size_t>(piece.size(), 64);
        expected.resize(check);
        source->Read(at, expected);
        mismatches += !std::equal(expected.begin(), expected.end(), piece.begin());
        at += piece.size();
    });
    EXPECT_EQ(at, source->size());
    EXPECT_EQ(mismatches, 0u);
    EXPECT_LE(largest, kSamplePiece);
}

} // namespace
} // namespace veldran::sf2
