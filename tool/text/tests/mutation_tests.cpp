// Properties over many small corruptions: every bank the reader accepts comes
// back the same through the text, and a damaged text fails only with a
// TextError or gives a bank that reads back.

#include "round_trip.h"

#include "sf2/codec.h"
#include "sf2/ogg.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <random>

using namespace veldran;

namespace {

// Zones or generators before the first header's or bag's index belong to no
// preset or instrument; the text has no place for them.
bool HasUnreachableRecords(const sf2::Bank& bank)
{
    return bank.presets.front().bagIndex != 0 || bank.instruments.front().bagIndex != 0 ||
           bank.presetBags.front().generatorIndex != 0 ||
           bank.presetBags.front().modulatorIndex != 0 ||
           bank.instrumentBags.front().generatorIndex != 0 ||
           bank.instrumentBags.front().modulatorIndex != 0;
}

// A mutation that sets the compressed bit of a sample makes its bytes an
// "Ogg stream" that is none: the decompile writes them out as they are, but
// the compile refuses an .ogg that is not one Ogg Vorbis stream, by design.
// Such bytes beside plain data off whole points have no file at all.
bool HasBrokenStreams(const sf2::Bank& bank)
{
    for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i) {
        const sf2::SampleHeader& s = bank.samples[i];
        if (!sf2::IsCompressed(s) || (s.sampleType & sf2::kSampleRom))
            continue;
        std::vector<std::uint8_t> stream(s.end - s.start);
        sf2::ReadSmpl(bank, s.start, stream);
        try {
            sf2::InspectVorbis(stream);
        } catch (const sf2::OggError&) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(Mutations, EveryBankTheReaderAcceptsSurvivesTheText)
{
    for (const bool bits24 : {false, true}) {
        const auto original = sf2::testkit::WriteBank(bits24 ? sf2::testkit::MakeExampleBank24()
                                                             : sf2::testkit::MakeExampleBank());
        std::mt19937 random(bits24 ? 24 : 16);
        int checked = 0;
        for (int round = 0; round < 3000; ++round) {
            auto bytes = original;
            // Mostly the INFO and pdta parts, where the structure is.
            for (int edits = 1 + random() % 3; edits > 0; --edits) {
                const std::size_t at = random() % 3 == 0 ? random() % bytes.size()
                                       : random() % 2    ? random() % 200
                                                         : bytes.size() - 1 - random() % 1500;
                bytes[at] = static_cast<std::uint8_t>(random());
            }
            sf2::Bank bank;
            try {
                bank = sf2::testkit::ReadBank(bytes);
            } catch (const sf2::FormatError&) {
                continue;
            }
            if (HasUnreachableRecords(bank) || HasBrokenStreams(bank))
                continue;
            ++checked;
            // Pad bytes are not part of the model: compare with the bank as written.
            ASSERT_TRUE(sf2::testkit::WriteBank(text::testing::RoundTrip(bank)) ==
                        sf2::testkit::WriteBank(bank))
                << "round " << round << "\n"
                << text::Decompile(bank, {}, "bank").text;
        }
        EXPECT_GT(checked, 500);
    }
}

TEST(Mutations, ADamagedTextFailsWithATextErrorOnly)
{
    text::DecompileOptions all;
    all.unusedLayerGenerators = all.unusedZoneGenerators = true;
    all.unusedGlobalZoneGenerators = all.unusedGlobalLayerGenerators = true;
    all.addGlobalLayer = all.addGlobalZone = true;
    const std::string original =
        text::Decompile(sf2::testkit::MakeExampleBank24(), all, "bank").text;
    const std::string_view alphabet = "[]\"\\;=#-:. \n0123456789azZx";
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string t = original;
        for (int edits = 1 + random() % 4; edits > 0; --edits) {
            const std::size_t at = random() % (t.size() + 1);
            switch (random() % 3) {
            case 0:
                t.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            case 1:
                t.erase(std::min(at, t.size()), 1 + random() % 8);
                break;
            default:
                if (at < t.size())
                    t[at] = static_cast<char>(random());
            }
        }
        try {
            const auto parsed = text::ParseText(t);
            std::vector<text::testing::Audio> audio(parsed.waveforms.size());
            for (auto& a : audio) {
                a.sampleRate = 22050;
                a.bits24 = random() % 2;
                // Mostly long enough for the bank's loops (up to 3800
                // points), so that most texts that parse also compile.
                a.points.assign(random() % 8 == 0 ? random() % 4000 : 4000 + random() % 4000, -3);
            }
            const auto bytes = sf2::testkit::WriteBank(
                text::testing::Assemble(parsed, std::move(audio), {true, false, "b"}));
            // Whatever the text is accepted as, our own reader takes it back.
            try {
                sf2::testkit::ReadBank(bytes);
            } catch (const sf2::FormatError& e) {
                ADD_FAILURE() << "round " << round << ": " << sf2::Describe(e) << "\n" << t;
                return;
            }
        } catch (const text::TextError&) {
        }
    }
}
