#include "cli/audio.h"
#include "cli/ogg_tidier.h"
#include "sf2/little_endian.h"
#include "sf2/ogg.h"

#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using test::EncodeVorbis;
using test::EncodeWaveform;
using test::InstrumentInfo;
using test::LoadAudio;
using test::ReadInstrumentInfo;
using test::TempFolder;

// Points as the bank holds them: 16-bit from smpl, 24-bit with sm24.
std::vector<std::int32_t> BankPoints(const sf2::Bank& bank, std::uint32_t first, std::uint32_t end,
                                     bool bits24)
{
    const auto smpl = sf2::testkit::SmplBytes(bank), sm24 = sf2::testkit::Sm24Bytes(bank);
    std::vector<std::int32_t> points;
    for (std::uint32_t i = first; i < end; ++i) {
        const auto high = static_cast<std::int16_t>(smpl[2 * i] | smpl[2 * i + 1] << 8);
        points.push_back(bits24 ? high * 256 + sm24[i] : high);
    }
    return points;
}

struct EncodeCase {
    bool bits24;
    bool looped;
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << (c.bits24 ? "24-bit" : "16-bit") << (c.looped ? " looped" : " unlooped");
}

class Encoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, WritesTheSliceWithItsInstrumentChunk)
{
    const bool bits24 = GetParam().bits24;
    kit::BankBuilder builder;
    builder.use24bit(bits24);
    const std::int32_t amplitude = bits24 ? 3000000 : 12000;
    builder.addSample("First", kit::Saw(300, 50, amplitude), 22050, std::nullopt, 60);
    // An odd number of points: 24-bit data then needs a pad byte.
    builder.addSample("Second", kit::Sine(999, 37.5, amplitude), 32000, std::pair{100u, 900u}, 69,
                      -7);
    const sf2::Bank bank = builder.build();
    const auto& header = bank.samples[1];

    text::WaveformOut w;
    w.path = "x.wav";
    w.firstPoint = header.start;
    w.endPoint = header.end;
    w.bits24 = bits24;
    w.sampleRate = header.sampleRate;
    w.rootKey = 69;
    w.fineTune = -7;
    if (GetParam().looped)
        w.loop = std::pair{100u, 900u};

    TempFolder folder;
    const std::vector<std::uint8_t> file = EncodeWaveform(bank, w);
    test::WriteFile(folder / "x.wav", file);
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(file.size() % 2, 0u);
    EXPECT_EQ(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24, file.size() - 8);

    SF_INFO info{};
    SNDFILE* f = sf_open((folder / "x.wav").string().c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 32000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | (bits24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16));
    std::vector<int> read(static_cast<std::size_t>(info.frames));
    sf_readf_int(f, read.data(), info.frames);
    sf_close(f);
    std::vector<std::int32_t> got;
    for (int v : read)
        got.push_back(v >> (bits24 ? 8 : 16));
    EXPECT_EQ(got, BankPoints(bank, header.start, header.end, bits24));

    const InstrumentInfo inst = ReadInstrumentInfo(folder / "x.wav");
    // -7 cents from key 69, as a pitch fraction that can only go up.
    EXPECT_EQ(inst.rootKey, 68);
    EXPECT_EQ(inst.detune, 93);
    EXPECT_EQ(inst.hasLoop, GetParam().looped);
    if (GetParam().looped) {
        EXPECT_EQ(inst.loopStart, 100u);
        EXPECT_EQ(inst.loopEnd, 900u);
    }

    // And back: what a compile reads is what the bank held.
    const text::testing::Audio audio = LoadAudio(folder / "x.wav");
    EXPECT_EQ(audio.bits24, bits24);
    EXPECT_EQ(audio.sampleRate, 32000u);
    EXPECT_EQ(audio.points, BankPoints(bank, header.start, header.end, bits24));
}

INSTANTIATE_TEST_SUITE_P(Depths, Encoding,
                         testing::Values(EncodeCase{false, true}, EncodeCase{false, false},
                                         EncodeCase{true, true}, EncodeCase{true, false}));

// A waveform longer than one piece of points: the header goes out with the
// first piece, the rest follows, and a compile reads back every point.
TEST(Encoding, WritesAWaveformOfManyPiecesWhole)
{
    for (const bool bits24 : {false, true}) {
        SCOPED_TRACE(bits24 ? "24-bit" : "16-bit");
        const auto points = static_cast<std::uint32_t>(sf2::kSamplePiece / 4 + 1001);
        kit::BankBuilder builder;
        builder.use24bit(bits24);
        builder.addSample("Long", kit::Saw(points, 77, bits24 ? 3000000 : 12000), 44100,
                          std::nullopt, 60);
        const sf2::Bank bank = builder.build();
        text::WaveformOut w;
        w.path = "x.wav";
        w.firstPoint = bank.samples[0].start;
        w.endPoint = bank.samples[0].end;
        w.bits24 = bits24;
        w.sampleRate = 44100;
        const WaveformFile plan = PlanWaveform(bank, w);
        std::vector<std::uint8_t> file, buffer;
        std::size_t pieces = 0;
        WriteWaveform(
            bank, w, plan,
            [&](std::span<const std::uint8_t> piece) {
                ++pieces;
                file.insert(file.end(), piece.begin(), piece.end());
            },
            buffer);
        EXPECT_EQ(pieces, 2u);
        ASSERT_EQ(file.size(), plan.size);
        TempFolder folder;
        test::WriteFile(folder / "x.wav", file);
        const text::testing::Audio audio = LoadAudio(folder / "x.wav");
        EXPECT_EQ(audio.points, BankPoints(bank, w.firstPoint, w.endPoint, bits24));
    }
}

// The WAV file libsndfile writes for `w`'s shape, its points all zero: what
// a waveform's header was when libsndfile made it.
std::vector<std::uint8_t> LibsndfileWav(const text::WaveformOut& w, const fs::path& path)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::min<std::uint32_t>(w.sampleRate, 0x7FFFFFFF));
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (w.bits24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const int cents = std::clamp(100 * std::min<int>(w.rootKey, 127) + w.fineTune, 0, 12799);
    SF_INSTRUMENT instrument{};
    instrument.basenote = static_cast<char>(cents / 100);
    instrument.detune = static_cast<char>(cents % 100);
    if (w.loop) {
        instrument.loop_count = 1;
        instrument.loops[0].mode = SF_LOOP_FORWARD;
        instrument.loops[0].start = w.loop->first;
        instrument.loops[0].end = w.loop->second;
    }
    sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
    const std::vector<int> zeros(w.endPoint - w.firstPoint);
    sf_write_int(file, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(file);
    return test::ReadBytes(path);
}

// A waveform's header is made by hand, field for field as libsndfile made
// it, so that a decompile's files stay byte for byte what they were.
TEST(Encoding, WritesTheWavHeaderLibsndfileWrote)
{
    struct Case {
        const char* name;
        std::uint32_t points, sampleRate;
        bool bits24;
        std::uint8_t rootKey;
        std::int8_t fineTune;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
    };
    kit::BankBuilder builder;
    builder.use24bit(true);
    builder.addSample("S", kit::Sine(2000, 10), 44100, std::nullopt, 60);
    const sf2::Bank bank = builder.build();
    for (const Case& c : {
             Case{"looped", 1000, 44100, false, 60, 7, std::pair{5u, 100u}},
             Case{"flat_tuning_odd_24_bit_data", 3, 1, true, 69, -7, std::nullopt},
             Case{"highest_key_and_rate", 10, 0x7FFFFFFF, true, 255, 99, std::pair{0u, 1u}},
             Case{"rate_past_int", 10, 0xFFFFFFFF, false, 0, -50, std::pair{0u, 0u}},
             Case{"empty", 0, 22050, false, 60, 0, std::nullopt},
             Case{"empty_looped_24_bit", 0, 96000, true, 60, 0, std::pair{0u, 0u}},
         }) {
        SCOPED_TRACE(c.name);
        text::WaveformOut w;
        w.firstPoint = bank.samples[0].start;
        w.endPoint = w.firstPoint + c.points;
        w.sampleRate = c.sampleRate;
        w.bits24 = c.bits24;
        w.rootKey = c.rootKey;
        w.fineTune = c.fineTune;
        w.loop = c.loop;
        const WaveformFile plan = PlanWaveform(bank, w);
        TempFolder folder;
        std::vector<std::uint8_t> expected = LibsndfileWav(w, folder / "x.wav");
        ASSERT_GE(expected.size(), plan.header.size());
        expected.resize(plan.header.size());
        // The RIFF size of a file with points was always set after libsndfile,
        // counting the pad byte after odd data.
        if (c.points > 0)
            sf2::PutU32(expected.data() + 4, static_cast<std::uint32_t>(plan.size - 8));
        EXPECT_EQ(plan.header, expected);
    }
}

TEST(Encoding, RefusesASliceOutsideTheData)
{
    kit::BankBuilder builder;
    builder.addSample("S", kit::Sine(100, 10), 44100, std::nullopt, 60);
    const sf2::Bank bank = builder.build();
    text::WaveformOut w;
    w.sampleRate = 44100;
    w.firstPoint = 0;
    w.endPoint = static_cast<std::uint32_t>(sf2::SmplSize(bank) / 2 + 1);
    EXPECT_THROW(EncodeWaveform(bank, w), AudioError);
    w.endPoint = 10;
    w.bits24 = true; // no sm24 in this bank
    EXPECT_THROW(EncodeWaveform(bank, w), AudioError);
}

// A waveform at the end of a bank of nearly 4 GiB (never written anywhere):
// its points lie past the 2 GiB mark of smpl, and are copied from there.
TEST(Encoding, CopiesPointsFromPastTwoGiB)
{
    sf2::Bank bank = kit::MakeExampleBank();
    const auto& last = bank.samples[bank.samples.size() - 2];
    const std::uint32_t length = last.end - last.start;
    const std::uint64_t smplSize = std::uint64_t{0xF0000000};
    const auto start = static_cast<std::uint32_t>(smplSize / 2 - length - 46);
    bank.samples[bank.samples.size() - 2].start = start;
    bank.samples[bank.samples.size() - 2].end = start + length;
    const sf2::Bank read =
        sf2::testkit::ReadBank(std::make_shared<kit::SyntheticBankSource>(bank, smplSize));

    text::WaveformOut w;
    w.firstPoint = start;
    w.endPoint = start + length;
    w.sampleRate = 44100;
    const WaveformFile plan = PlanWaveform(read, w);
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer;
    WriteWaveform(
        read, w, plan,
        [&](std::span<const std::uint8_t> piece) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        },
        buffer);
    ASSERT_EQ(bytes.size(), plan.size);
    TempFolder folder;
    test::WriteFile(folder / "x.wav", bytes);
    const text::testing::Audio audio = LoadAudio(folder / "x.wav");
    ASSERT_EQ(audio.points.size(), length);
    for (std::uint32_t i = 0; i < length; i += 97) {
        const std::uint64_t at = 2 * (std::uint64_t{start} + i);
        const auto expected =
            static_cast<std::int16_t>(kit::SyntheticBankSource::SyntheticByte(at) |
                                      kit::SyntheticBankSource::SyntheticByte(at + 1) << 8);
        ASSERT_EQ(audio.points[i], expected) << i;
    }
}

// Writes `frames` with libsndfile in `format`: ints are full-scale 32-bit
// values, doubles are normalised.
template <typename T>
void WriteAudio(const fs::path& path, int format, int channels, const std::vector<T>& frames)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    // An ASCII path (a temporary folder): the narrow name is the same on
    // every platform.
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if constexpr (std::is_same_v<T, int>)
        sf_write_int(f, frames.data(), static_cast<sf_count_t>(frames.size()));
    else
        sf_write_double(f, frames.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(f);
}

// -z encodes 1 dB down, as sf3convert does, so that the coder's overshoot on
// loud samples does not clip when they are decoded: a sine comes back at
// 10^(-1/20) of its level, whatever the depth of its points.
TEST(Encoding, VorbisLowersTheLevelByOneDecibel)
{
    TempFolder folder;
    for (const bool bits24 : {false, true}) {
        SCOPED_TRACE(bits24 ? "24-bit" : "16-bit");
        const double full = bits24 ? 8388608.0 : 32768.0;
        text::testing::Audio audio;
        audio.sampleRate = 44100;
        audio.bits24 = bits24;
        for (int i = 0; i < 44100; ++i)
            audio.points.push_back(static_cast<std::int32_t>(
                std::lrint(0.5 * full * std::sin(i * 2 * std::numbers::pi * 440 / 44100))));
        const fs::path ogg = folder / (bits24 ? "b.ogg" : "a.ogg");
        test::WriteFile(ogg, EncodeVorbis(audio, 3));
        const std::vector<float> decoded = test::ReadRendering(ogg);
        ASSERT_GE(decoded.size(), audio.points.size());
        double in = 0, out = 0;
        for (std::size_t i = 4410; i + 4410 < audio.points.size(); ++i) {
            in += std::pow(audio.points[i] / full, 2);
            out += std::pow(decoded[i], 2);
        }
        EXPECT_NEAR(std::sqrt(out / in), 0.8912509381337456, 0.02);
    }
}

// The tidier takes the encoder's bytes in pieces of any size and gives back
// the same stream with its serial fixed and fresh checksums.
TEST(Encoding, TidierFixesTheSerialWhateverThePieces)
{
    const std::vector<std::uint8_t> stream = kit::OggShape(777, 44100, 50);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, stream.size()}) {
        SCOPED_TRACE(piece);
        std::vector<std::uint8_t> out;
        StreamTidier tidier(0x01020304, [&out](std::span<const std::uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
        });
        for (std::size_t at = 0; at < stream.size(); at += piece)
            tidier.Put(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
        tidier.Finish();
        EXPECT_EQ(sf2::InspectVorbis(out).points, 777u);
        ASSERT_EQ(out.size(), stream.size());
        EXPECT_EQ(sf2::ReadU32(out.data() + 14), 0x01020304u);
        EXPECT_NE(sf2::ReadU32(out.data() + 22), 0u); // a checksum made
    }
}

TEST(Loading, TakesAnyFormatLibsndfileReads)
{
    TempFolder folder;
    const std::vector<std::int32_t> points16{0, 1, -1, 8192, -16384, 32767, -32768};
    std::vector<int> frames;
    for (auto p : points16)
        frames.push_back(p * 65536);
    WriteAudio(folder / "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, frames);
    const text::testing::Audio flac = LoadAudio(folder / "a.flac");
    EXPECT_FALSE(flac.bits24);
    EXPECT_EQ(flac.sampleRate, 48000u);
    EXPECT_EQ(flac.points, points16);

    const std::vector<std::int32_t> points24{0, 1, -1, 8388607, -8388608, 12345};
    frames.clear();
    for (auto p : points24)
        frames.push_back(p * 256);
    WriteAudio(folder / "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, frames);
    const text::testing::Audio flac24 = LoadAudio(folder / "b.flac");
    EXPECT_TRUE(flac24.bits24);
    EXPECT_EQ(flac24.points, points24);

    // Floating point past full scale is clipped, not wrapped around.
    WriteAudio(folder / "c.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, std::vector{0.5, 1.5, -2.0});
    const text::testing::Audio floats = LoadAudio(folder / "c.wav");
    EXPECT_TRUE(floats.bits24);
    EXPECT_EQ(floats.points, (std::vector<std::int32_t>{4194304, 8388607, -8388608}));
}

// A WAV file of chunks: RIFF, WAVE, then each id with its bytes (and a pad
// byte after odd ones); `riffSize` in place of the true one when given.
std::vector<std::uint8_t>
Wav(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks,
    std::optional<std::uint32_t> riffSize = std::nullopt,
    std::optional<std::uint32_t> dataSize = std::nullopt)
{
    std::vector<std::uint8_t> b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto& [id, bytes] : chunks) {
        b.insert(b.end(), id.begin(), id.end());
        b.resize(b.size() + 4);
        sf2::PutU32(&b[b.size() - 4], id == "data" && dataSize
                                          ? *dataSize
                                          : static_cast<std::uint32_t>(bytes.size()));
        b.insert(b.end(), bytes.begin(), bytes.end());
        if (bytes.size() & 1)
            b.push_back(0);
    }
    sf2::PutU32(&b[4], riffSize.value_or(static_cast<std::uint32_t>(b.size() - 8)));
    return b;
}

std::vector<std::uint8_t> Fmt(std::uint16_t channels, std::uint16_t bits, std::size_t size = 16)
{
    std::vector<std::uint8_t> f(size);
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    const std::uint32_t values[] = {1, channels, 22050, 22050u * align, align, bits};
    const std::size_t widths[] = {2, 2, 4, 4, 2, 2};
    for (std::size_t i = 0, at = 0; i < 6; at += widths[i++])
        for (std::size_t k = 0; k < widths[i]; ++k)
            f[at + k] = static_cast<std::uint8_t>(values[i] >> (8 * k));
    return f;
}

// Plain 16-bit WAV files are read by hand; whatever the file, the shape is
// the one libsndfile sees in it.
TEST(Loading, AWavHeaderReadByHandGivesWhatLibsndfileGives)
{
    const std::vector<std::uint8_t> points(2000, 7);
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files{
        {"plain", Wav({{"fmt ", Fmt(1, 16)}, {"data", points}})},
        {"chunks before the data", Wav({{"fmt ", Fmt(1, 16)},
                                        {"smpl", std::vector<std::uint8_t>(60)},
                                        {"junk", {1, 2, 3}},
                                        {"data", points},
                                        {"LIST", {4, 5}}})},
        {"longer fmt", Wav({{"fmt ", Fmt(1, 16, 18)}, {"data", points}})},
        {"left open", Wav({{"fmt ", Fmt(1, 16)}, {"data", points}}, 8, 0)},
        {"data past the end", Wav({{"fmt ", Fmt(1, 16)}, {"data", points}}, std::nullopt, 4000)},
        {"24-bit", Wav({{"fmt ", Fmt(1, 24)}, {"data", std::vector<std::uint8_t>(3000)}})},
        {"header past the buffer",
         Wav({{"fmt ", Fmt(1, 16)}, {"junk", std::vector<std::uint8_t>(5000)}, {"data", points}})},
    };
    TempFolder folder;
    const fs::path path = folder / "a.wav";
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        test::WriteFile(path, bytes);
        SF_INFO info{};
        SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_close(f);
        RawPoints raw;
        const text::WaveformShape shape = ProbeAudio(path, &raw);
        EXPECT_EQ(shape.points, info.frames);
        EXPECT_EQ(shape.sampleRate, 22050u);
        EXPECT_EQ(shape.bits24, std::string(what) == "24-bit");
    }
    test::WriteFile(path, Wav({{"fmt ", Fmt(2, 16)}, {"data", points}}));
    EXPECT_THROW(ProbeAudio(path), AudioError);
}

TEST(Loading, RefusesWhatIsNotOneChannelOfAudio)
{
    TempFolder folder;
    WriteAudio(folder / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, std::vector{0, 0, 5, 5});
    test::WriteFile(folder / "junk.wav", std::string("RIFF nonsense"));
    EXPECT_THROW(LoadAudio(folder / "stereo.wav"), AudioError);
    EXPECT_THROW(LoadAudio(folder / "junk.wav"), AudioError);
    EXPECT_THROW(LoadAudio(folder / "missing.wav"), AudioError);
}

// The encoder gets the points the resampler and the Vorbis encoder get, byte
// for byte, whichever way a format is read: raw blocks (WAV, and AIFF with its bytes
// swapped), libsndfile's 16-bit conversion (FLAC), or 24-bit and float.
struct StreamCase {
    const char* name;
    int format;
    bool bits24;
    bool floating;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class Streaming : public testing::TestWithParam<StreamCase> {};

// Runs the encoder into `smpl`, keeping its low bytes in `low`.
std::vector<std::uint8_t> Encode(const std::function<void(text::SampleDataEncoder&)>& put,
                                 std::vector<std::uint8_t>* low = nullptr)
{
    std::vector<std::uint8_t> smpl;
    text::SampleDataEncoder encoder(low != nullptr, [&](std::span<const std::uint8_t> piece) {
        smpl.insert(smpl.end(), piece.begin(), piece.end());
    });
    put(encoder);
    encoder.Flush();
    if (low)
        *low = encoder.lowBytes();
    return smpl;
}

TEST_P(Streaming, GivesWhatLoadingGives)
{
    const StreamCase& c = GetParam();
    TempFolder folder;
    const fs::path path = folder / "a";
    // More points than one block of the encoder holds, so that reads cross
    // its boundary.
    constexpr int kPoints = 300001;
    if (c.floating) {
        std::vector<double> frames;
        for (int i = 0; i < kPoints; ++i)
            frames.push_back(std::sin(i * 0.001) * (i % 7 == 0 ? 1.5 : 0.9));
        WriteAudio(path, c.format, 1, frames);
    } else {
        std::vector<int> frames;
        for (int i = 0; i < kPoints; ++i)
            frames.push_back(static_cast<int>(std::sin(i * 0.001) * 2.0e9) &
                             (c.bits24 ? ~0xFF : ~0xFFFF));
        WriteAudio(path, c.format, 1, frames);
    }
    const text::testing::Audio loaded = LoadAudio(path);
    RawPoints raw;
    const text::WaveformShape shape = ProbeAudio(path, &raw);
#ifndef _WIN32
    // Read again where the probe found them only when they are plain 16-bit
    // points in the machine's order.
    EXPECT_EQ(raw.known, std::string(c.name) == "wav16");
#endif
    EXPECT_EQ(shape.points, loaded.points.size());
    EXPECT_EQ(shape.sampleRate, loaded.sampleRate);
    EXPECT_EQ(shape.bits24, c.bits24);
    EXPECT_EQ(loaded.bits24, c.bits24);

    std::vector<std::uint8_t> lowLoaded, lowStreamed;
    const auto fromLoaded = Encode(
        [&](text::SampleDataEncoder& e) { e.Put(loaded.points, loaded.bits24); }, &lowLoaded);
    for (const RawPoints* probed : {static_cast<const RawPoints*>(nullptr), &std::as_const(raw)}) {
        const auto streamed = Encode(
            [&](text::SampleDataEncoder& e) { StreamAudio(path, shape, e, probed); }, &lowStreamed);
        EXPECT_EQ(streamed.size(), 2u * kPoints);
        EXPECT_TRUE(streamed == fromLoaded);
        EXPECT_TRUE(lowStreamed == lowLoaded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Streaming,
    testing::Values(StreamCase{"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false, false},
                    StreamCase{"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, false},
                    StreamCase{"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, false},
                    StreamCase{"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true, false},
                    StreamCase{"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, true}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A file that changes between the two passes must not shift what follows
// it in the bank: it fails, having given no more points than laid out.
TEST(Streaming, AFileThatChangedSinceItWasMeasuredFails)
{
    TempFolder folder;
    const fs::path path = folder / "a.wav";
    const auto write = [&](int points, int format) {
        WriteAudio(path, SF_FORMAT_WAV | format, 1, std::vector<int>(points, 1 << 20));
    };
    write(1000, SF_FORMAT_PCM_16);
    // Where the probe found the points is no longer to be trusted either.
    RawPoints raw;
    const text::WaveformShape shape = ProbeAudio(path, &raw);
    ASSERT_EQ(shape.points, 1000u);

    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"shorter",
         [&] {
             write(999, SF_FORMAT_PCM_16);
         }},
        {"longer",
         [&] {
             write(1001, SF_FORMAT_PCM_16);
         }},
        {"deeper",
         [&] {
             write(1000, SF_FORMAT_PCM_24);
         }},
        {"gone",
         [&] {
             fs::remove(path);
         }},
        {"cut short",
         [&] {
             write(1000, SF_FORMAT_PCM_16);
             fs::resize_file(path, fs::file_size(path) - 100);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        for (const RawPoints* probed :
             {static_cast<const RawPoints*>(nullptr), &std::as_const(raw)}) {
            std::uint64_t given = 0;
            EXPECT_THROW(Encode([&](text::SampleDataEncoder& e) {
                             try {
                                 StreamAudio(path, shape, e, probed);
                             } catch (...) {
                                 given = e.written();
                                 throw;
                             }
                         }),
                         AudioError);
            EXPECT_LE(given, shape.points);
        }
    }
}

} // namespace
} // namespace veldran::cli
