/*
 * Builds a complete bank from parsed text and in-memory audio, for tests. Each waveform becomes a
 * shape: its point count, rate, width and loop, and for a compressed stream also its byte size.
 * LayOut places the shapes, and StreamSampleData then asks for each waveform's data in the
 * laid-out order. The encoded smpl and sm24 pieces are gathered into byte vectors and attached to
 * a copy of the laid-out bank.
 */
#include "assemble.h"

#include "sf2/ogg.h"
#include "sf2/testkit.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace veldran::text::testing {

sf2::Bank Assemble(const ParsedText& parsed, std::vector<Audio> audio,
                   const CompileOptions& options)
{
    // Audio is matched to waveforms by index, so a count mismatch, or a parse with no layout, is
    // rejected before any shape is built.
    if (!parsed.layout || audio.size() != parsed.waveforms.size())
        throw std::invalid_argument("Assemble needs one Audio for each waveform of the text");
    std::vector<WaveformShape> shapes;
    shapes.reserve(audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const Audio& a = audio[i];
        if (a.stream) {
            sf2::VorbisStream stream;
            try {
                // A stream that fails inspection is reported as a TextError on that waveform's
                // text line, the same line a File error would carry.
                stream = sf2::InspectVorbis(*a.stream);
            } catch (const sf2::OggError& e) {
                throw TextError(parsed.waveforms[i].line,
                                "not one Ogg Vorbis stream: " + std::string(e.what()));
            }
            // Counts are clamped to the 32-bit range rather than wrapped; a stream records both
            // its decoded point count and its byte size.
            shapes.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                  stream.points, std::numeric_limits<std::uint32_t>::max())),
                              a.sampleRate, false, a.loop, true,
                              static_cast<std::uint32_t>(std::min<std::size_t>(
                                  a.stream->size(), std::numeric_limits<std::uint32_t>::max()))});
            continue;
        }
        shapes.push_back({static_cast<std::uint32_t>(std::min<std::size_t>(
                              a.points.size(), std::numeric_limits<std::uint32_t>::max())),
                          a.sampleRate, a.bits24, a.loop});
    }
    const LaidOutBank laid = LayOut(parsed, shapes, options);
    const sf2::SampleData data = StreamSampleData(
        laid, [&audio](std::size_t index, std::uint32_t, SampleDataEncoder& encoder) {
            if (audio[index].stream)
                encoder.PutBytes(*audio[index].stream);
            else
                encoder.Put(audio[index].points, audio[index].bits24);
        });
    sf2::Bank bank = laid.bank;
    // Concatenates every piece a producer hands out into one vector, after reserving the size it
    // announced.
    const auto collect = [](const auto& produce, std::uint64_t size) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(size));
        produce([&bytes](std::span<const std::uint8_t> piece) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        });
        return bytes;
    };
    std::vector<std::uint8_t> smpl = collect(data.smpl, data.smplSize);
    std::vector<std::uint8_t> sm24;
    // sm24 is collected only when the layout gave the bank one; otherwise it is passed on empty.
    if (bank.hasSm24)
        sm24 = collect(data.sm24, data.sm24Size);
    sf2::testkit::SetSampleData(bank, std::move(smpl), std::move(sm24));
    return bank;
}

} // namespace veldran::text::testing
