// Every record type of the 'pdta' chunk, pinned byte by byte against a bank
// assembled by hand from the SoundFont 2.04 specification's record layouts
// (section 7). The other tests read back what the writer wrote, so a field
// that reader and writer agree on wrongly (two bytes swapped, a field read
// big-endian, a wrong offset) passes them; it fails here.
//
// Each field holds a value that tells it apart from its neighbours and from
// its own bytes reversed.

#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace veldran::sf2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::ReadBank;
using testkit::WriteBank;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// A 20-byte name field: the text, then zeros.
Bytes NameField(std::string_view text)
{
    Bytes field = Text(text);
    field.resize(20, 0);
    return field;
}

Name ModelName(std::string_view text)
{
    Name name{};
    std::copy(text.begin(), text.end(), name.begin());
    return name;
}

// The RIFF framing: id, little-endian size, payload (all payloads here are even).
Bytes Chunk(std::string_view id, const Bytes& payload)
{
    return Cat({Text(id), Le32(static_cast<std::uint32_t>(payload.size())), payload});
}
Bytes List(std::string_view type, const Bytes& chunks)
{
    return Chunk("LIST", Cat({Text(type), chunks}));
}

// ----------------------------------------------------------------- records
// Layouts, from the SoundFont 2.04 technical specification:
//   sfPresetHeader  achPresetName[20] wPreset wBank wPresetBagNdx dwLibrary dwGenre dwMorphology
//   sfPresetBag / sfInstBag   wGenNdx wModNdx
//   sfModList       sfModSrcOper sfModDestOper modAmount sfModAmtSrcOper sfModTransOper
//   sfGenList       sfGenOper genAmount
//   sfInst          achInstName[20] wInstBagNdx
//   sfSample        achSampleName[20] dwStart dwEnd dwStartloop dwEndloop dwSampleRate
//                   byOriginalKey chCorrection wSampleLink sfSampleType

// clang-format off: one line a field
const Bytes kPhdr = Cat({
    NameField("Grand Piano"),
    {0x2A, 0x00,              // wPreset 42
     0x80, 0x00,              // wBank 128
     0x00, 0x00,              // wPresetBagNdx 0
     0x11, 0x22, 0x33, 0x44,  // dwLibrary 0x44332211
     0x55, 0x66, 0x77, 0x08,  // dwGenre 0x08776655
     0x99, 0xAA, 0xBB, 0x0C}, // dwMorphology 0x0CBBAA99
    NameField("EOP"),
    {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, // the terminal's bag index: the terminal bag
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
});

const Bytes kPbag = {
    0x00, 0x00, 0x00, 0x00, // zone 0: generators from 0, modulators from 0
    0x02, 0x00, 0x01, 0x00, // zone 1: generators from 2, modulators from 1
    0x03, 0x00, 0x02, 0x00, // terminal: 3 generators, 2 modulators
};

const Bytes kPmod = {
    0x02, 0x05,                               // source 0x0502: note-on velocity, negative, concave
    0x30, 0x00,                               // destination 48, initial attenuation
    0xD4, 0xFE,                               // amount -300
    0x0D, 0x01,                               // amount source 0x010D
    0x02, 0x00,                               // transform 2, absolute value
    0x81, 0x00,                               // source 0x0081 (CC1)
    0x06, 0x00,                               // destination 6 (modulation LFO to pitch)
    0x32, 0x00,                               // amount 50
    0x00, 0x00, 0x00, 0x00,                   // no amount source, linear
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, // terminal
};

const Bytes kPgen = {
    0x2B, 0x00, 0x24, 0x60, // keyRange 36-96: low byte first
    0x29, 0x00, 0x00, 0x00, // instrument 0
    0x33, 0x00, 0xFE, 0xFF, // coarseTune -2 (a zone of its own)
    0,    0,    0,    0,    // terminal
};

const Bytes kInst = Cat({
    NameField("Strings"),
    {0x00, 0x00},
    NameField("EOI"),
    {0x01, 0x00},
});

const Bytes kIbag = {
    0x00, 0x00, 0x00, 0x00, // zone 0
    0x02, 0x00, 0x01, 0x00, // terminal: 2 generators, 1 modulator
};

const Bytes kImod = {
    0x0A, 0x02,                                           // source 0x020A: CC10, bipolar
    0x11, 0x00,                                           // destination 17, pan
    0xF4, 0x01,                                           // amount 500
    0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // terminal
};

const Bytes kIgen = {
    0x2C, 0x00, 0x01, 0x7F, // velRange 1-127
    0x35, 0x00, 0x01, 0x00, // sampleID 1
    0,    0,    0,    0,    // terminal
};

const Bytes kShdr = Cat({
    NameField("Sine"),
    {0x00, 0x00, 0x00, 0x00, // dwStart 0
     0x04, 0x00, 0x00, 0x00, // dwEnd 4
     0x01, 0x00, 0x00, 0x00, // dwStartloop 1
     0x03, 0x00, 0x00, 0x00, // dwEndloop 3
     0x22, 0x56, 0x00, 0x00, // dwSampleRate 22050
     0x3C,                   // byOriginalKey 60
     0xFB,                   // chCorrection -5
     0x01, 0x00,             // wSampleLink 1
     0x02, 0x00},            // sfSampleType 2, right
    NameField("Saw"),
    {0x04, 0x00, 0x00, 0x00, // dwStart 4
     0x0A, 0x00, 0x00, 0x00, // dwEnd 10
     0x05, 0x00, 0x00, 0x00, // dwStartloop 5
     0x09, 0x00, 0x00, 0x00, // dwEndloop 9
     0x80, 0xBB, 0x00, 0x00, // dwSampleRate 48000
     0x45,                   // byOriginalKey 69
     0x0C,                   // chCorrection 12
     0x00, 0x00,             // wSampleLink 0
     0x04, 0x00},            // sfSampleType 4, left
    NameField("EOS"),
    Bytes(26, 0),
});

const Bytes kSmpl = {0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0x02, 0x00,
                     0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00};

constexpr std::string_view kInam("Layout\0\0", 8);

// clang-format on

Bytes HandAssembledBank()
{
    const Bytes info =
        List("INFO", Cat({Chunk("ifil", {0x02, 0x00, 0x04, 0x00}), Chunk("INAM", Text(kInam))}));
    const Bytes sdta = List("sdta", Chunk("smpl", kSmpl));
    const Bytes pdta =
        List("pdta", Cat({Chunk("phdr", kPhdr), Chunk("pbag", kPbag), Chunk("pmod", kPmod),
                          Chunk("pgen", kPgen), Chunk("inst", kInst), Chunk("ibag", kIbag),
                          Chunk("imod", kImod), Chunk("igen", kIgen), Chunk("shdr", kShdr)}));
    return Chunk("RIFF", Cat({Text("sfbk"), info, sdta, pdta}));
}

// The same bank as the model should hold it, field by field.
Bank ExpectedModel()
{
    Bank bank;
    bank.info = {{{'i', 'f', 'i', 'l'}, {0x02, 0x00, 0x04, 0x00}},
                 {{'I', 'N', 'A', 'M'}, Text(kInam)}};
    testkit::SetSampleData(bank, kSmpl);
    bank.presets = {
        {ModelName("Grand Piano"), 42, 128, 0, 0x44332211u, 0x08776655u, 0x0CBBAA99u},
        {ModelName("EOP"), 0, 0, 2, 0, 0, 0},
    };
    bank.presetBags = {{0, 0}, {2, 1}, {3, 2}};
    bank.presetModulators = {
        {0x0502, 48, -300, 0x010D, 2},
        {0x0081, 6, 50, 0, 0},
        {0, 0, 0, 0, 0},
    };
    bank.presetGenerators = {{43, 0x6024}, {41, 0}, {51, 0xFFFE}, {0, 0}};
    bank.instruments = {{ModelName("Strings"), 0}, {ModelName("EOI"), 1}};
    bank.instrumentBags = {{0, 0}, {2, 1}};
    bank.instrumentModulators = {{0x020A, 17, 500, 0, 0}, {0, 0, 0, 0, 0}};
    bank.instrumentGenerators = {{44, 0x7F01}, {53, 1}, {0, 0}};
    bank.samples = {
        {ModelName("Sine"), 0, 4, 1, 3, 22050, 60, -5, 1, 2},
        {ModelName("Saw"), 4, 10, 5, 9, 48000, 69, 12, 0, 4},
        {ModelName("EOS"), 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    return bank;
}

TEST(RecordLayout, ReaderFindsEveryFieldWhereTheFormatPutsIt)
{
    const Bank read = ReadBank(HandAssembledBank());
    const Bank expected = ExpectedModel();
    // One list at a time, so that a failure names the record type.
    EXPECT_EQ(read.info, expected.info);
    EXPECT_EQ(testkit::SmplBytes(read), testkit::SmplBytes(expected));
    EXPECT_FALSE(read.hasSm24);
    EXPECT_EQ(read.presets, expected.presets);
    EXPECT_EQ(read.presetBags, expected.presetBags);
    EXPECT_EQ(read.presetModulators, expected.presetModulators);
    EXPECT_EQ(read.presetGenerators, expected.presetGenerators);
    EXPECT_EQ(read.instruments, expected.instruments);
    EXPECT_EQ(read.instrumentBags, expected.instrumentBags);
    EXPECT_EQ(read.instrumentModulators, expected.instrumentModulators);
    EXPECT_EQ(read.instrumentGenerators, expected.instrumentGenerators);
    EXPECT_EQ(read.samples, expected.samples);
}

// Compared chunk by chunk, so that a failure names the record type.
TEST(RecordLayout, WriterPutsEveryFieldWhereTheFormatAsks)
{
    const Bytes written = WriteBank(ExpectedModel());
    const Bytes expected = HandAssembledBank();
    struct Part {
        const char* id;
        const Bytes& bytes;
    };
    for (const Part& part : {Part{"phdr", kPhdr}, Part{"pbag", kPbag}, Part{"pmod", kPmod},
                             Part{"pgen", kPgen}, Part{"inst", kInst}, Part{"ibag", kIbag},
                             Part{"imod", kImod}, Part{"igen", kIgen}, Part{"shdr", kShdr}}) {
        const Bytes chunk = Chunk(part.id, part.bytes);
        EXPECT_NE(std::search(written.begin(), written.end(), chunk.begin(), chunk.end()),
                  written.end())
            << "the written bank holds no '" << part.id << "' chunk of the expected bytes";
    }
    EXPECT_TRUE(written == expected) << "the written bank differs from the hand-assembled one";
}

} // namespace
} // namespace veldran::sf2
