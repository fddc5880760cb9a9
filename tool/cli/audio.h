#pragma once

// Audio files: the waveforms a decompile writes (plain WAV files, made here)
// and the ones a compile reads (any that libsndfile knows).

#include "sf2/bank.h"
#include "sf2/ogg.h"
#include "text/conversion.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldran::cli {

// An audio file that cannot be read or written; the message says why.
class AudioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A waveform as a file to be written: the points of `waveform` from the
// bank's sample data as a complete mono WAV file (16-bit or 24-bit as the
// bank holds them), with an instrument chunk carrying root key, fine tune and
// loop so that audio editors show them. The header is made first, the points
// follow straight from the bank in bounded pieces, so that no waveform is
// ever held whole, however long.
struct WaveformFile {
    std::uint64_t size = 0;           // of the whole file
    std::vector<std::uint8_t> header; // everything before the points
    std::uint64_t dataBytes = 0;      // the points' bytes; a pad byte follows when odd
};
// Throws AudioError when the slice lies outside the sample data or the file
// would pass the 4 GiB a WAV file can hold.
WaveformFile PlanWaveform(const sf2::Bank& bank, const text::WaveformOut& waveform);
// Hands the file's bytes to `sink`, `buffer` being reused from one waveform to
// the next. Throws what reading the bank's sample data throws.
void WriteWaveform(const sf2::Bank& bank, const text::WaveformOut& waveform,
                   const WaveformFile& file, const sf2::ByteSink& sink,
                   std::vector<std::uint8_t>& buffer);

// Where the points of a plain 16-bit file lie, as its probe found them, so
// that they can be read later without parsing its header again (a compile
// of a thousand waveforms would otherwise spend a fifth of its time on the
// second parse). Valid while the file is the one probed: same file, size and
// modification time. Found only where the system tells those apart finely.
struct RawPoints {
    bool known = false;
    std::uint32_t points = 0;
    std::uint64_t offset = 0; // of the first point's first byte
    std::uint64_t size = 0, device = 0, inode = 0;
    std::int64_t modified = 0; // nanoseconds
};

// A compile reads any mono file libsndfile knows, in two passes, so that no
// waveform is held in memory: the shape of the file (point count, rate,
// depth) from its header, checked to be one channel a bank can hold, and
// with `raw` where its plain 16-bit points lie...
text::WaveformShape ProbeAudio(const std::filesystem::path& path, RawPoints* raw = nullptr);
// An SFZ import's sample file, mono or stereo (any other channel count is
// refused), with the loop its instrument chunk gives, [start, end).
struct AudioFileFacts {
    text::WaveformShape shape; // `channels` as the file has them
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
};
AudioFileFacts ProbeAudioFile(const std::filesystem::path& path);
// ...and later its points (of the shape's channel), straight into the encoder. 8- and 16-bit data
// becomes 16-bit points; 24-bit, 32-bit and floating-point data becomes
// 24-bit points, the most a bank holds (floating point is scaled, clipped
// and rounded). A file that no longer has the shape it was laid out with
// (changed or cut short in between) throws AudioError, having given the
// encoder no more than `expected.points` points. Points the probe placed in
// `raw` are read from there while the file is unchanged.
void StreamAudio(const std::filesystem::path& path, const text::WaveformShape& expected,
                 text::SampleDataEncoder& encoder, const RawPoints* raw = nullptr);

// The same points as 16-bit or 24-bit values, sign-extended, handed over in
// pieces (for resampling).
void StreamAudioPoints(const std::filesystem::path& path, const text::WaveformShape& expected,
                       const std::function<void(std::span<const std::int32_t>)>& sink);

// Compressed samples. A file named *.ogg is an Ogg Vorbis stream that goes
// into the bank as it is: its shape (compressed, its size in bytes, rate and
// decoded length) from its page headers, checked to be one mono Vorbis
// stream...
bool IsStreamFile(const std::string& path);
text::WaveformShape ProbeStream(const std::filesystem::path& path);
// ...and later its bytes, copied into the encoder in pieces. A file whose
// size changed in between throws AudioError.
void CopyStream(const std::filesystem::path& path, const text::WaveformShape& expected,
                text::SampleDataEncoder& encoder);

// Encodes mono points (16- or 24-bit) as one Ogg Vorbis stream through
// libsndfile, at `quality` from 0 to 10 (libvorbis's 0.0 to 1.0), with the
// stream's serial number fixed so that the same input gives the same bytes.
// The points come from `produce` in pieces and the stream goes to `sink` page
// by page, so that neither is held whole.
// Samples are encoded 1 dB down, as sf3convert encodes them by default: a
// Vorbis stream decodes with some overshoot past its input's peaks, which the
// headroom keeps from clipping; renders come out closer to the original with
// it (docs/measurements.md).
constexpr double kVorbisGain = 0.8912509381337456; // 10^(-1/20)
using PointSink = std::function<void(std::span<const std::int32_t>)>;
using PointProducer = std::function<void(const PointSink&)>;
void EncodeVorbis(std::uint32_t sampleRate, bool bits24, int quality, const PointProducer& produce,
                  const sf2::ByteSink& sink);

// Decodes one Ogg Vorbis stream of `size` bytes as FluidSynth does (through
// libsndfile, as 16-bit points), handing the points to `sink` in pieces;
// returns how many there were. Throws AudioError when it is not one mono
// stream.
std::uint64_t DecodeVorbis(std::uint64_t size, const sf2::ReadAt& read,
                           const std::function<void(std::span<const std::int16_t>)>& sink);

} // namespace veldran::cli
