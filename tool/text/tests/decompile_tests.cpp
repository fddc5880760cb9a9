#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "text/conversion.h"

#include <gtest/gtest.h>

using namespace veldran;

TEST(Decompile, ExampleBankHasEverySection)
{
    const auto result = text::Decompile(sf2::testkit::MakeExampleBank(), {}, "bank");
    EXPECT_NE(result.text.find("[Info]"), std::string::npos);
    EXPECT_NE(result.text.find("[Sample "), std::string::npos);
    EXPECT_NE(result.text.find("[Instrument "), std::string::npos);
    EXPECT_NE(result.text.find("[Preset "), std::string::npos);
    EXPECT_FALSE(result.waveforms.empty());
}
