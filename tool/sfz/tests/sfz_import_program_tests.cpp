// c with .sfz files as a user runs it: the bank and the report beside the
// SFZ file, the samples' points as the files hold them (a stereo file's two
// channels, parts of files, loops, each format and depth, Windows paths and
// UTF-8 names), the failures, each one line with nothing written.

#include "cli/program.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using kit::Zone;
using test::TempFolder;

void Put(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A PCM WAV file of `channels` interleaved channels at 16 or 24 bits; with a
// loop, a smpl chunk whose end names the loop's last point.
std::vector<std::uint8_t> Wav(int channels, int bits, const std::vector<std::int32_t>& frames,
                              std::optional<std::pair<std::uint32_t, std::uint32_t>> loop = {})
{
    const std::uint32_t width = static_cast<std::uint32_t>(bits / 8);
    const auto data = static_cast<std::uint32_t>(frames.size() * width);
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 0,   0,   0,   0,
                                   'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    Put(b, 16, 4);
    Put(b, 1, 2);
    Put(b, static_cast<std::uint32_t>(channels), 2);
    Put(b, 44100, 4);
    Put(b, 44100 * width * static_cast<std::uint32_t>(channels), 4);
    Put(b, width * static_cast<std::uint32_t>(channels), 2);
    Put(b, static_cast<std::uint32_t>(bits), 2);
    if (loop) {
        b.insert(b.end(), {'s', 'm', 'p', 'l'});
        Put(b, 36 + 24, 4);
        for (std::uint32_t v : {0u, 0u, 22676u, 60u, 0u, 0u, 0u, 1u, 0u})
            Put(b, v, 4);
        for (std::uint32_t v : {0u, 0u, loop->first, loop->second - 1, 0u, 0u})
            Put(b, v, 4);
    }
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put(b, data, 4);
    for (std::int32_t v : frames)
        Put(b, static_cast<std::uint32_t>(v), static_cast<int>(width));
    const auto size = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return b;
}

// Points that tell where they came from: point i of channel c is c*1000+i.
std::vector<std::int32_t> Marked(int channels, int count, int scale = 1)
{
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(scale * (c * 1000 + i));
    return out;
}

std::vector<std::int32_t> Range(int first, int end)
{
    std::vector<std::int32_t> out;
    for (int i = first; i < end; ++i)
        out.push_back(i);
    return out;
}

TEST(SfzImportProgram, CompilesEachRegionsPointsIntoABankBesideIt)
{
    TempFolder folder;
    fs::create_directory(folder / "samples");
    test::WriteFile(folder / "samples" / "mono.wav", Wav(1, 16, Marked(1, 600), {{100, 500}}));
    test::WriteFile(folder / "samples" / "stereo.wav", Wav(2, 16, Marked(2, 300)));
    test::WriteFile(folder / "inst.sfz", std::string("<control> default_path=samples/\n"
                                                     "<region> sample=mono.wav key=60\n"
                                                     "<region> sample=mono.wav key=61\n"
                                                     "<region> sample=mono.wav key=62 "
                                                     "offset=200 end=399 loop_mode=no_loop\n"
                                                     "<region> sample=stereo.wav key=63\n"
                                                     "<region> sample=mono.wav key=64 "
                                                     "trigger=release\n"));
    const test::RunResult o = test::RunProgram({"c", (folder / "inst.sfz").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("inst.sf2: 4 samples, 1 instrument, 1 preset, 5 regions, 1 left out, 0 "
                         "not exact (see inst-import.txt)"),
              std::string::npos)
        << o.out;
    const sf2::Bank bank = kit::ReadBank(test::ReadBytes(folder / "inst.sf2"));
    ASSERT_EQ(bank.samples.size(), 5u);
    EXPECT_EQ(kit::SamplePoints(bank, 0), Range(0, 600));
    EXPECT_EQ(bank.samples[0].loopStart - bank.samples[0].start, 100u);
    EXPECT_EQ(bank.samples[0].loopEnd - bank.samples[0].start, 500u);
    EXPECT_EQ(kit::SamplePoints(bank, 1), Range(200, 400));
    EXPECT_EQ(kit::SamplePoints(bank, 2), Range(0, 300));
    EXPECT_EQ(kit::SamplePoints(bank, 3), Range(1000, 1300));
    EXPECT_EQ(bank.presets[0].preset, 0);
    EXPECT_EQ(bank.presets[0].bank, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bank.presets[0].name.data())), "inst");
    const std::string report = test::ReadText(folder / "inst-import.txt");
    EXPECT_NE(report.find("dropped: release-trigger region: left out (a SoundFont plays nothing "
                          "at note-off)\n  1 region: inst.sfz:6\n"),
              std::string::npos)
        << report;

    // -z: every sample a Vorbis stream, in inst.sf3.
    const test::RunResult z = test::RunProgram({"c", "-z", (folder / "inst.sfz").string()});
    ASSERT_EQ(z.exitCode, 0) << z.err;
    EXPECT_NE(z.out.find("inst.sf3: 4 samples"), std::string::npos) << z.out;
    EXPECT_TRUE(sf2::IsCompressed(kit::ReadBank(test::ReadBytes(folder / "inst.sf3")).samples[3]));
}

// 24-bit data stays 24-bit, and a stereo channel is not its neighbour's.
TEST(SfzImportProgram, ReadsEachChannelAtItsDepth)
{
    TempFolder folder;
    test::WriteFile(folder / "deep.wav", Wav(2, 24, Marked(2, 100, 256)));
    test::WriteFile(folder / "deep.sfz", std::string("<region> sample=deep.wav\n"));
    const test::RunResult o = test::RunProgram({"c", (folder / "deep.sfz").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const sf2::Bank bank = kit::ReadBank(test::ReadBytes(folder / "deep.sf2"));
    ASSERT_TRUE(bank.hasSm24);
    const sf2::SampleHeader& right = bank.samples[1];
    std::vector<std::uint8_t> low(right.end - right.start);
    sf2::ReadSm24(bank, right.start, low);
    // 256 * (1000 + i): low byte 0, the rest the 16-bit point 1000 + i.
    EXPECT_EQ(std::count(low.begin(), low.end(), 0), static_cast<std::ptrdiff_t>(low.size()));
    EXPECT_EQ(kit::SamplePoints(bank, 1), Range(1000, 1100));
}

// A mono Vorbis stream played whole goes in as it is; part of one is
// decoded to plain points.
TEST(SfzImportProgram, KeepsAWholeOggStreamAndDecodesPartOfOne)
{
    TempFolder folder;
    text::testing::Audio audio;
    audio.sampleRate = 44100;
    audio.points = kit::Sine(4000, 100);
    const std::vector<std::uint8_t> stream = test::EncodeVorbis(audio, 3);
    test::WriteFile(folder / "tone.ogg", stream);
    test::WriteFile(folder / "whole.sfz", std::string("<region> sample=tone.ogg\n"));
    test::WriteFile(folder / "part.sfz", std::string("<region> sample=tone.ogg end=999\n"));
    const test::RunResult o = test::RunProgram({"c", (folder / "*.sfz").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;

    const sf2::Bank whole = kit::ReadBank(test::ReadBytes(folder / "whole.sf3"));
    ASSERT_TRUE(sf2::IsCompressed(whole.samples[0]));
    std::vector<std::uint8_t> kept(whole.samples[0].end - whole.samples[0].start);
    sf2::ReadSmpl(whole, whole.samples[0].start, kept);
    EXPECT_EQ(kept, stream);

    const sf2::Bank part = kit::ReadBank(test::ReadBytes(folder / "part.sf2"));
    ASSERT_FALSE(sf2::IsCompressed(part.samples[0]));
    const std::vector<std::int32_t> points = kit::SamplePoints(part, 0);
    ASSERT_EQ(points.size(), 1000u);
    // Lossy, but the sine's shape: its peak near the sine's.
    const auto peak = *std::max_element(points.begin(), points.end());
    EXPECT_NEAR(peak, 12000 * 0.891, 1500);
}

// An SFZ made on Windows: '\' between folders, names in UTF-8, the SFZ's own
// name too. Both regions play the same points of the same file: one sample.
TEST(SfzImportProgram, ReadsWindowsPathsAndUtf8Names)
{
    TempFolder folder;
    fs::create_directory(folder / "Klänge");
    test::WriteFile(folder / "Klänge" / PathFromUtf8("Flöte.wav"), Wav(1, 16, Marked(1, 60)));
    test::WriteFile(folder / "Orgel é.sfz", std::string("<region> sample=Klänge\\Flöte.wav key=60\n"
                                                        "<control> default_path=Klänge\\\n"
                                                        "<region> sample=Flöte.wav key=61\n"));
    const test::RunResult o = test::RunProgram({"c", Utf8(folder / "Orgel é.sfz")});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const sf2::Bank bank = kit::ReadBank(test::ReadBytes(folder / "Orgel é.sf2"));
    ASSERT_EQ(bank.samples.size(), 2u);
    EXPECT_EQ(kit::SamplePoints(bank, 0), Range(0, 60));
    EXPECT_EQ(test::ListFiles(folder.path()),
              (std::vector<std::string>{"Klänge/Flöte.wav", "Orgel é-import.txt", "Orgel é.sf2",
                                        "Orgel é.sfz"}));
}

// A mono file of `format` (type and subtype) that libsndfile writes: each
// value in the file's own unit (an integer of its depth, or a float of full
// scale 1), the rest of its 50 points zero.
void WriteAudio(const fs::path& path, int format, const std::vector<double>& values)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(Utf8(path).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    std::vector<double> points = values;
    points.resize(50);
    EXPECT_EQ(sf_writef_double(file, points.data(), 50), 50);
    sf_close(file);
}

// A mono sample's points at 24 bits: the 16-bit point and, when the bank
// has them, the low bytes.
std::vector<std::int32_t> Points24(const sf2::Bank& bank, std::size_t sample)
{
    std::vector<std::int32_t> points = kit::SamplePoints(bank, sample);
    std::vector<std::uint8_t> low(points.size());
    if (bank.hasSm24)
        sf2::ReadSm24(bank, bank.samples[sample].start, low);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = points[i] * 256 + low[i];
    return points;
}

// Each format and depth the import reads becomes 16- or 24-bit points:
// 8 and 16 bits 16, finer ones 24; 32-bit integers lose their low byte,
// floats past full scale are held at it rather than wrapped.
TEST(SfzImportProgram, ReadsEachFormatAtTheDepthItBecomes)
{
    struct Case {
        const char* name;
        int format;
        std::vector<double> in;
        bool bits24;
        std::vector<std::int32_t> out; // as 24-bit points
    };
    const Case cases[] = {
        {"u8.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
         {-128, -1, 0, 1, 127},
         false,
         {-8388608, -65536, 0, 65536, 8323072}},
        {"s32.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_32,
         {-2147483648.0, -256, 255, 256, 2147483647.0, 305419896},
         true,
         {-8388608, -1, 0, 1, 8388607, 1193046}},
        {"f32.wav",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         {0.5, -0.25, 1.0, 1.5, -1.0, -2.0},
         true,
         {4194304, -2097152, 8388607, 8388607, -8388608, -8388608}},
        {"s16.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         {-32768, -1, 1, 32767},
         false,
         {-8388608, -256, 256, 8388352}},
        {"s24.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         {-8388608, -1, 1, 8388607},
         true,
         {-8388608, -1, 1, 8388607}},
        {"s16.aiff",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
         {-32768, -1, 1, 32767},
         false,
         {-8388608, -256, 256, 8388352}},
        {"s24.aiff",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
         {-8388608, -1, 1, 8388607},
         true,
         {-8388608, -1, 1, 8388607}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        WriteAudio(folder / c.name, c.format, c.in);
        test::WriteFile(folder / (std::string(c.name) + ".sfz"),
                        "<region> sample=" + std::string(c.name) + "\n");
    }
    const test::RunResult o = test::RunProgram({"c", (folder / "*.sfz").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    for (const Case& c : cases) {
        const sf2::Bank bank =
            kit::ReadBank(test::ReadBytes(folder / (std::string(c.name) + ".sf2")));
        EXPECT_EQ(bank.hasSm24, c.bits24) << c.name;
        std::vector<std::int32_t> points = Points24(bank, 0);
        ASSERT_EQ(points.size(), 50u) << c.name;
        points.resize(c.out.size());
        EXPECT_EQ(points, c.out) << c.name;
    }
}

// What fails once the bank is being written names the region's own file,
// an #include'd one too, and its line there.
// A bank cannot hold a kept Vorbis stream beside 24-bit points: without -z
// the stream is decoded and the 24 bits stay; -z keeps the stream and
// compresses the rest.
TEST(SfzImportProgram, AStreamBeside24BitsIsDecodedUnlessAllAreCompressed)
{
    TempFolder folder;
    text::testing::Audio audio;
    audio.sampleRate = 44100;
    audio.points = kit::Sine(2000, 100);
    test::WriteFile(folder / "tone.ogg", test::EncodeVorbis(audio, 3));
    test::WriteFile(folder / "deep.wav", Wav(1, 24, Marked(1, 100, 256)));
    fs::create_directory(folder / "inc");
    test::WriteFile(folder / "inc" / "keys.sfz", std::string("// deep\n<region> sample=deep.wav "
                                                             "key=61\n"));
    test::WriteFile(folder / "inst.sfz", std::string("<region> sample=tone.ogg key=60\n"
                                                     "#include \"inc/keys.sfz\"\n"));
    const test::RunResult plain = test::RunProgram({"c", (folder / "inst.sfz").string()});
    ASSERT_EQ(plain.exitCode, kExitSuccess) << plain.err;
    const sf2::Bank bank = kit::ReadBank(test::ReadBytes(folder / "inst.sf2"));
    EXPECT_TRUE(bank.hasSm24);
    EXPECT_TRUE(std::none_of(bank.samples.begin(), bank.samples.end(), sf2::IsCompressed));
    EXPECT_NE(test::ReadText(folder / "inst-import.txt").find("Ogg Vorbis samples are decoded"),
              std::string::npos);

    const test::RunResult z = test::RunProgram({"c", "-z", "-nb", (folder / "inst.sfz").string()});
    ASSERT_EQ(z.exitCode, kExitSuccess) << z.err;
    const sf2::Bank compressed = kit::ReadBank(test::ReadBytes(folder / "inst.sf3"));
    EXPECT_TRUE(
        std::all_of(compressed.samples.begin(), compressed.samples.end() - 1, sf2::IsCompressed));
}

// A sample that fails once the bank is being written (a FLAC file cut off
// after its header promised its points) names the place of the region it
// was made for, in the #include'd file, and nothing is written.
TEST(SfzImportProgram, AFailureWhileWritingNamesTheRegionsFileAndLine)
{
    TempFolder folder;
    std::vector<double> noise(50);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<double>((i * 7919) % 60000) - 30000;
    WriteAudio(folder / "cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, noise);
    fs::resize_file(folder / "cut.flac", fs::file_size(folder / "cut.flac") - 40);
    fs::create_directory(folder / "inc");
    test::WriteFile(folder / "inc" / "keys.sfz",
                    std::string("// cut\n<region> sample=cut.flac key=61\n"));
    test::WriteFile(folder / "inst.sfz", std::string("#include \"inc/keys.sfz\"\n"));
    const test::RunResult o = test::RunProgram({"c", (folder / "inst.sfz").string()});
    EXPECT_EQ(o.exitCode, kExitSomeFailed);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("inst.sfz: inc/keys.sfz:2: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("cut.flac: the file ends early"), std::string::npos) << o.err;
    EXPECT_EQ(test::ListFiles(folder.path()),
              (std::vector<std::string>{"cut.flac", "inc/keys.sfz", "inst.sfz"}));
}

TEST(SfzImportProgram, FailsInOneLineWritingNothing)
{
    TempFolder folder;
    test::WriteFile(folder / "mono.wav", Wav(1, 16, Marked(1, 50)));
    test::WriteFile(folder / "three.wav", Wav(3, 16, Marked(3, 50)));
    struct Case {
        const char* sfz;
        const char* message;
    };
    const Case cases[] = {
        {"<region> sample=mono.wav\n\n<region> sample=gone.wav\n",
         "bad.sfz:3: the region's sample "},
        {"<region> sample=three.wav\n", "three.wav has 3 channels; a sample is mono or stereo"},
        {"<region sample=mono.wav\n", "bad.sfz:1: "},
        {"// nothing\n", "the file has no regions"},
        // A line of a megabyte is quoted in 40 bytes.
        {"<region> sample=mono.wav\n", "bad.sfz:2: expected name=value or a <header>, found "
                                       "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
    };
    for (const Case& c : cases) {
        std::string sfz = c.sfz;
        if (sfz == "<region> sample=mono.wav\n")
            sfz += std::string(1 << 20, 'x') + "\n";
        test::WriteFile(folder / "bad.sfz", sfz);
        const test::RunResult o = test::RunProgram({"c", (folder / "bad.sfz").string()});
        EXPECT_EQ(o.exitCode, kExitSomeFailed) << c.sfz;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_LT(o.err.size(), 300u);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err.substr(0, 300);
        EXPECT_EQ(test::ListFiles(folder.path()),
                  (std::vector<std::string>{"bad.sfz", "mono.wav", "three.wav"}))
            << c.sfz;
    }
}

// When no region can be played the refusal names the report, which is
// written beside the file all the same; nothing else is.
TEST(SfzImportProgram, ARefusalForWhatTheReportSaysWritesTheReport)
{
    TempFolder folder;
    test::WriteFile(folder / "mono.wav", Wav(1, 16, Marked(1, 50)));
    test::WriteFile(folder / "rel.sfz", std::string("<region> sample=mono.wav trigger=release\n"));
    const test::RunResult o = test::RunProgram({"c", (folder / "rel.sfz").string()});
    EXPECT_EQ(o.exitCode, kExitSomeFailed);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("no region of the file can be played; rel-import.txt says why"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(test::ListFiles(folder.path()),
              (std::vector<std::string>{"mono.wav", "rel-import.txt", "rel.sfz"}));
    EXPECT_NE(test::ReadText(folder / "rel-import.txt").find("release-trigger region"),
              std::string::npos);
}

// Opcode names and sample paths in whatever case a Windows author wrote
// them: a path that does not exist as written is found folder by folder
// without regard to case, and the report says so.
TEST(SfzImportProgram, FindsOpcodesAndSamplesWithoutRegardToCase)
{
    TempFolder folder;
    fs::create_directories(folder / "Samples" / "Kit");
    test::WriteFile(folder / "Samples" / "Kit" / "TIP ride 3.wav", Wav(1, 16, Marked(1, 80)));
    test::WriteFile(folder / "kit.sfz", std::string("<control> Default_Path=samples/\n"
                                                    "<region> SAMPLE=kit/Tip ride 3.wav "
                                                    "Pitch_KeyCenter=62 LoKey=60 HIKEY=64\n"));
    const test::RunResult o = test::RunProgram({"c", (folder / "kit.sfz").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const sf2::Bank bank = kit::ReadBank(test::ReadBytes(folder / "kit.sf2"));
    ASSERT_EQ(bank.samples.size(), 2u);
    EXPECT_EQ(bank.samples[0].originalKey, 62);
    EXPECT_EQ(kit::SamplePoints(bank, 0), Range(0, 80));
    const std::string report = test::ReadText(folder / "kit-import.txt");
#ifndef _WIN32 // Windows opens the path as written, whatever its case
    EXPECT_NE(report.find("Samples found by a name that differs in case, as sfizz finds them:\n"
                          "  samples/kit/Tip ride 3.wav as Samples/Kit/TIP ride 3.wav\n"),
              std::string::npos)
        << report;
#endif
    EXPECT_NE(report.find("1 carried exactly"), std::string::npos) << report;
}

} // namespace
} // namespace veldran::cli
