// The format's facts in words and bytes that the text, the listing, the SFZ
// export and the bank tools share.

#include "sf2/words.h"

#include <gtest/gtest.h>

using namespace veldran::sf2;

// One rule for every type: the listing shows compression in a column of its
// own, the text in the words.
TEST(Words, SampleTypes)
{
    struct Case {
        std::uint16_t type;
        const char* text;
        const char* listed;
    };
    const Case cases[] = {
        {1, "mono", "mono"},
        {0x8004, "rom left", "rom left"},
        {0x12, "compressed right", "right"},
        {0x8018, "rom compressed linked", "rom linked"},
        {0x10, "16", "16"}, // the compressed bit alone is no type
        {0x8010, "32784", "32784"},
        {0x30, "48", "48"},
        {3, "3", "3"},
        {0, "0", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SampleTypeText(c.type, true), c.text) << c.type;
        EXPECT_EQ(SampleTypeText(c.type, false), c.listed) << c.type;
    }
}

TEST(Words, InfoStringsAndVersions)
{
    EXPECT_EQ(VersionText(2, 1), "2.01");
    EXPECT_EQ(VersionText(2, 10), "2.10");
    EXPECT_EQ(VersionChunk(2, 4).data, (std::vector<std::uint8_t>{2, 0, 4, 0}));
    // Zero-terminated and even: "Ab" takes a zero and a pad, "Abc" a zero.
    EXPECT_EQ(TextChunk({'I', 'N', 'A', 'M'}, "Ab").data.size(), 4u);
    EXPECT_EQ(TextChunk({'I', 'N', 'A', 'M'}, "Abc").data.size(), 4u);
    // A text too long keeps what fits the 256 bytes with its zero.
    const InfoChunk longest = TextChunk({'I', 'N', 'A', 'M'}, std::string(300, 'x'));
    EXPECT_EQ(longest.data.size(), kInfoTextSize);
    EXPECT_EQ(InfoString(longest), std::string(kInfoTextSize - 1, 'x'));
}

TEST(Words, NamesAndStems)
{
    EXPECT_EQ(NameText(MakeName("EOS")), "EOS");
    EXPECT_EQ(NameText(MakeName("exactly twenty bytes and more")), "exactly twenty bytes");
    PresetHeader preset;
    preset.bank = 128, preset.preset = 5;
    EXPECT_EQ(PresetStem(preset, "Kit"), "128-005 Kit");
    EXPECT_EQ(Plural(1, "preset", "presets"), "1 preset");
    EXPECT_EQ(Plural(0, "preset", "presets"), "0 presets");
}
