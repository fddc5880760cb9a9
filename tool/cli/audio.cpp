#include "cli/audio.h"

#ifdef _WIN32
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace veldran::cli {

namespace {

// libsndfile writes into this growable buffer through its virtual I/O, so
// that the finished file can be compared with one already on disk before
// anything is written there.
struct MemoryFile {
    std::vector<std::uint8_t>& bytes;
    sf_count_t position = 0;
};

sf_count_t MemoryLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = f->position;
    else if (whence == SEEK_END)
        base = static_cast<sf_count_t>(f->bytes.size());
    if (base + offset < 0)
        return -1;
    f->position = base + offset;
    return f->position;
}

sf_count_t MemoryRead(void* destination, sf_count_t count, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->position));
    if (n > 0)
        std::memcpy(destination, f->bytes.data() + f->position, static_cast<std::size_t>(n));
    f->position += n;
    return n;
}

sf_count_t MemoryWrite(const void* source, sf_count_t count, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const auto end = static_cast<std::size_t>(f->position + count);
    if (end > f->bytes.size())
        f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->position, source, static_cast<std::size_t>(count));
    f->position += count;
    return count;
}

sf_count_t MemoryTell(void* user)
{
    return static_cast<MemoryFile*>(user)->position;
}

// Opens by the path's native form (see safe_write.cpp).
SNDFILE* OpenForReading(const std::filesystem::path& path, SF_INFO* info)
{
#ifdef _WIN32
    return sf_wchar_open(path.c_str(), SFM_READ, info);
#else
    return sf_open(path.c_str(), SFM_READ, info);
#endif
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

void WritePoints(SNDFILE* file, const sf2::Bank& bank, const text::WaveformOut& w)
{
    const std::size_t count = w.endPoint - w.firstPoint;
    const std::uint8_t* high = bank.smpl.data() + 2 * static_cast<std::size_t>(w.firstPoint);
    sf_count_t written = 0;
    if (!w.bits24 && kLittleEndianHost) {
        // smpl already holds the file's data bytes: no per-point work.
        written = sf_write_raw(file, high, static_cast<sf_count_t>(2 * count)) / 2;
    } else if (!w.bits24) {
        std::vector<short> points(count);
        for (std::size_t i = 0; i < count; ++i)
            points[i] = static_cast<short>(high[2 * i] | (high[2 * i + 1] << 8));
        written = sf_write_short(file, points.data(), static_cast<sf_count_t>(count));
    } else {
        // A 24-bit WAV point is the sm24 byte followed by the two smpl bytes:
        // interleaving them is all there is to do.
        const std::uint8_t* low = bank.sm24.data() + w.firstPoint;
        std::vector<std::uint8_t> packed(3 * count);
        for (std::size_t i = 0; i < count; ++i) {
            packed[3 * i] = low[i];
            packed[3 * i + 1] = high[2 * i];
            packed[3 * i + 2] = high[2 * i + 1];
        }
        if (kLittleEndianHost) {
            written = sf_write_raw(file, packed.data(), static_cast<sf_count_t>(packed.size())) / 3;
        } else {
            std::vector<int> points(count);
            for (std::size_t i = 0; i < count; ++i)
                points[i] = static_cast<int>(static_cast<std::uint32_t>(packed[3 * i]) << 8 |
                                             static_cast<std::uint32_t>(packed[3 * i + 1]) << 16 |
                                             static_cast<std::uint32_t>(packed[3 * i + 2]) << 24);
            written = sf_write_int(file, points.data(), static_cast<sf_count_t>(count));
        }
    }
    if (written != static_cast<sf_count_t>(count))
        throw AudioError(std::string("cannot encode the audio: ") + sf_strerror(file));
}

} // namespace

std::vector<std::uint8_t> EncodeWaveform(const sf2::Bank& bank, const text::WaveformOut& w)
{
    std::vector<std::uint8_t> file;
    EncodeWaveform(bank, w, file);
    return file;
}

void EncodeWaveform(const sf2::Bank& bank, const text::WaveformOut& w,
                    std::vector<std::uint8_t>& out)
{
    const std::size_t points = bank.smpl.size() / 2;
    if (w.firstPoint > w.endPoint || w.endPoint > points ||
        (w.bits24 && w.endPoint > bank.sm24.size()))
        throw AudioError("the waveform's points " + std::to_string(w.firstPoint) + "-" +
                         std::to_string(w.endPoint) + " lie outside the sample data");
    if (w.sampleRate == 0)
        throw AudioError("the waveform has a sample rate of 0");

    out.clear();
    out.reserve(128 + (w.bits24 ? 3 : 2) * static_cast<std::size_t>(w.endPoint - w.firstPoint));
    MemoryFile memory{out};
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::min<std::uint32_t>(w.sampleRate, 0x7FFFFFFF));
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (w.bits24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    Sndfile file(sf_open_virtual(&io, SFM_WRITE, &info, &memory));
    if (!file)
        throw AudioError(std::string("cannot encode the audio: ") + sf_strerror(nullptr));

    // The file's pitch fraction can only raise the note, so a flat tuning is
    // written as the key below plus the rest (root 69 at -7 cents is 68 at
    // +93), which is how audio editors read it.
    SF_INSTRUMENT instrument{};
    const int cents = std::clamp(100 * std::min<int>(w.rootKey, 127) + w.fineTune, 0, 12799);
    instrument.basenote = static_cast<char>(cents / 100);
    instrument.detune = static_cast<char>(cents % 100);
    instrument.velocity_lo = 0;
    instrument.velocity_hi = 127;
    instrument.key_lo = 0;
    instrument.key_hi = 127;
    if (w.loop) {
        instrument.loop_count = 1;
        instrument.loops[0].mode = SF_LOOP_FORWARD;
        instrument.loops[0].start = w.loop->first;
        instrument.loops[0].end = w.loop->second;
        instrument.loops[0].count = 0;
    }
    sf_command(file.get(), SFC_SET_INSTRUMENT, &instrument, sizeof instrument);

    WritePoints(file.get(), bank, w);
    if (sf_close(file.release()) != 0)
        throw AudioError("cannot finish the audio file");
}

text::Audio LoadAudio(const std::filesystem::path& path)
{
    SF_INFO info{};
    Sndfile file(OpenForReading(path, &info));
    if (!file)
        throw AudioError(std::string("cannot read ") + path.string() + ": " + sf_strerror(nullptr));
    if (info.channels != 1)
        throw AudioError(path.string() + " has " + std::to_string(info.channels) +
                         " channels; a sample is one channel (save each as a mono file)");
    if (info.samplerate <= 0)
        throw AudioError(path.string() + " has no valid sample rate");
    // A bank's sample positions are 32-bit; longer audio cannot go in.
    if (info.frames < 0 || info.frames > 0x7FFFFFFF)
        throw AudioError(path.string() + " is too long for a bank");

    text::Audio audio;
    audio.sampleRate = static_cast<std::uint32_t>(info.samplerate);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    audio.bits24 = !(subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 ||
                     subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_ULAW ||
                     subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_IMA_ADPCM ||
                     subtype == SF_FORMAT_MS_ADPCM || subtype == SF_FORMAT_GSM610 ||
                     subtype == SF_FORMAT_DWVW_12 || subtype == SF_FORMAT_DWVW_16);
    const auto frames = static_cast<std::size_t>(info.frames);
    // Read in pieces and appended, so that the points are written once
    // rather than zeroed first and then overwritten.
    audio.points.reserve(frames);
    constexpr sf_count_t kPiece = 16384;
    std::vector<int> piece(kPiece);
    std::vector<double> floats;
    const bool isFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    if (isFloat)
        floats.resize(kPiece);
    sf_count_t got = 0;
    while (got < info.frames) {
        const sf_count_t want = std::min(kPiece, info.frames - got);
        sf_count_t n = 0;
        if (isFloat) {
            // Scaled, rounded and clipped here: libsndfile's own conversion
            // to integers either wraps values past full scale or normalises
            // to the file's peak.
            n = sf_readf_double(file.get(), floats.data(), want);
            for (sf_count_t i = 0; i < n; ++i)
                audio.points.push_back(static_cast<std::int32_t>(
                    std::clamp(std::lrint(floats[static_cast<std::size_t>(i)] * 8388608.0),
                               -8388608L, 8388607L)));
        } else {
            // Full-scale 32-bit values; the shift keeps the sign.
            n = sf_readf_int(file.get(), piece.data(), want);
            const int shift = audio.bits24 ? 8 : 16;
            const auto end = piece.begin() + std::max<sf_count_t>(n, 0);
            for (auto it = piece.begin(); it != end; ++it)
                *it >>= shift;
            audio.points.insert(audio.points.end(), piece.begin(), end);
        }
        if (n <= 0)
            break;
        got += n;
    }
    if (got != info.frames)
        throw AudioError(path.string() + ": the file ends early (" + std::to_string(got) + " of " +
                         std::to_string(info.frames) + " points)");
    return audio;
}

InstrumentInfo ReadInstrumentInfo(const std::filesystem::path& path)
{
    SF_INFO info{};
    Sndfile file(OpenForReading(path, &info));
    if (!file)
        throw AudioError(std::string("cannot read ") + path.string());
    InstrumentInfo result;
    SF_INSTRUMENT instrument{};
    if (sf_command(file.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
        result.rootKey = instrument.basenote;
        result.detune = instrument.detune;
        if (instrument.loop_count > 0) {
            result.hasLoop = true;
            result.loopStart = instrument.loops[0].start;
            result.loopEnd = instrument.loops[0].end;
        }
    }
    return result;
}

} // namespace veldran::cli
