#include "round_trip.h"

#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace veldran;
using text::testing::RoundTrip;

namespace {

std::vector<std::uint8_t> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(RoundTrip, TimGM6mbGivesTheSameBytes)
{
    const auto bytes = ReadFile(VELDRAN_TIMGM6MB);
    ASSERT_FALSE(bytes.empty()) << "TimGM6mb.sf2 is missing";
    const sf2::Bank bank = sf2::ReadBank(bytes);
    const sf2::Bank back = RoundTrip(bank);
    EXPECT_TRUE(sf2::WriteBank(back) == bytes);
}
