// The generator catalogue: every generator held at both of its limits, and
// the times whose limits differ.

#include "sf2/generators.h"

#include <gtest/gtest.h>

#include <string>

using namespace veldran::sf2;

TEST(GeneratorCatalogue, ClampHoldsEveryGeneratorAtBothLimits)
{
    for (const GeneratorInfo& g : kGenerators) {
        SCOPED_TRACE(std::string(g.name));
        EXPECT_EQ(Clamp(g.oper, g.lowest), g.lowest);
        EXPECT_EQ(Clamp(g.oper, g.highest), g.highest);
        EXPECT_EQ(Clamp(g.oper, g.lowest - 1), g.lowest);
        EXPECT_EQ(Clamp(g.oper, g.highest + 1), g.highest);
        EXPECT_EQ(Clamp(g.oper, g.highest + 0.5), g.highest);
        EXPECT_EQ(Clamp(g.oper, g.lowest - 1e9), g.lowest);
    }
}

// The times a delay or a hold may last are shorter than an attack's, a
// decay's or a release's: 5000 timecents (about 18 s) against 8000 (about
// 100 s). A mapper that took one for the other wrote values players clamp.
TEST(GeneratorCatalogue, TimesEndWhereTheFormatEndsThem)
{
    struct Time {
        Gen oper;
        std::int32_t highest;
    };
    const Time times[] = {
        {kModLfoDelay, 5000},  {kVibLfoDelay, 5000}, {kModEnvDelay, 5000},   {kModEnvAttack, 8000},
        {kModEnvHold, 5000},   {kModEnvDecay, 8000}, {kModEnvRelease, 8000}, {kVolEnvDelay, 5000},
        {kVolEnvAttack, 8000}, {kVolEnvHold, 5000},  {kVolEnvDecay, 8000},   {kVolEnvRelease, 8000},
    };
    for (const Time& t : times) {
        const GeneratorInfo& g = kGenerators[t.oper];
        SCOPED_TRACE(std::string(g.name));
        EXPECT_EQ(g.lowest, -12000);
        EXPECT_EQ(g.highest, t.highest);
        EXPECT_EQ(g.instrumentDefault, -12000);
    }
}
