#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace veldran::sf2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kRealBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

Bytes ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ------------------------------------------------------------ round trips

TEST(RealBank, ReadThenWriteGivesTheSameBytes)
{
    const Bytes file = ReadFile(kRealBank);
    if (file.empty()) {
        GTEST_SKIP() << kRealBank << " is not installed (Debian package timgm6mb-soundfont)";
    }
    const Bank bank = ReadBank(file);
    EXPECT_GT(bank.samples.size(), 100u);
    EXPECT_EQ(bank.presets.back().name[0], 'E'); // EOP
    const Bytes written = WriteBank(bank);
    ASSERT_EQ(written.size(), file.size());
    EXPECT_TRUE(written == file);
}

struct KitCase {
    const char* name;
    Bank (*make)();
};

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
                                         KitCase{"oddInfo", &OddInfo},
                                         KitCase{"odd24", &Odd24},
                                         KitCase{"fewZeros", &FewZeros},
                                         KitCase{"empty", &Empty}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace veldran::sf2
