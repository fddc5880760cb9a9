#include "cli/audio.h"

#include "cli/input_file.h"
#include "cli/ogg_tidier.h"
#include "cli/utf8_path.h"
#include "sf2/little_endian.h"

#ifdef _WIN32
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace veldran::cli {

namespace {

using sf2::AppendU16;
using sf2::AppendU32;
using sf2::PutU32;
using sf2::ReadU16;
using sf2::ReadU32;

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// An audio file read through a buffer of our own rather than by libsndfile
// itself, which parses a header in a few dozen reads and seeks of 2 and 4
// bytes, each a system call: with a thousand waveforms opened twice, those
// calls cost more than the audio data. Here the header comes in one read,
// and large reads of the data go straight to the caller's buffer.
class ReadFile {
  public:
    explicit ReadFile(const std::filesystem::path& path)
    {
        m_file = OpenFile(path, "rb");
        if (m_file)
            std::setvbuf(m_file, nullptr, _IONBF, 0); // buffered here instead
    }
    ~ReadFile()
    {
        m_sndfile.reset(); // before the stream it reads from
        if (m_file)
            std::fclose(m_file);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Null when the file cannot be opened or read as audio.
    SNDFILE* Open(SF_INFO* info)
    {
        if (!m_file)
            return nullptr;
        m_sndfile.reset(sf_open_virtual(&kIo, SFM_READ, info, this));
        return m_sndfile.get();
    }
    SNDFILE* get() const { return m_sndfile.get(); }
    // Up to `out.size()` bytes from the start of the file; libsndfile, if it
    // opens the file later, finds them in the buffer.
    std::size_t ReadHead(std::span<std::uint8_t> out)
    {
        if (!m_file)
            return 0;
        m_position = 0;
        const auto n = Read(out.data(), static_cast<sf_count_t>(out.size()));
        m_position = 0;
        return static_cast<std::size_t>(n);
    }
    std::uint64_t length() { return m_file ? static_cast<std::uint64_t>(size()) : 0; }
#ifndef _WIN32
    // The file's status, asked once.
    const struct stat& status()
    {
        size();
        return m_status;
    }
#endif
    // Where libsndfile reads next.
    sf_count_t position() const
    {
        return m_position;
    }

  private:
    static constexpr std::size_t kBuffer = 8192;

    // Asked of the open file, not by its path: a compile opens a thousand
    // waveforms twice, and a lookup of the path each time costs more.
    sf_count_t size()
    {
        if (m_size < 0) {
#ifdef _WIN32
            const bool known = _fstat64(_fileno(m_file), &m_status) == 0;
#else
            const bool known = fstat(fileno(m_file), &m_status) == 0;
#endif
            m_size = known ? static_cast<sf_count_t>(m_status.st_size) : 0;
        }
        return m_size;
    }

    // Moves the stream to `position` when it is not there already.
    bool Place(sf_count_t position)
    {
        if (m_filePosition == position)
            return true;
#ifdef _WIN32
        const bool ok = _fseeki64(m_file, position, SEEK_SET) == 0;
#else
        const bool ok = fseeko(m_file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
        m_filePosition = ok ? position : -1;
        return ok;
    }

    sf_count_t Read(std::uint8_t* destination, sf_count_t count)
    {
        sf_count_t done = 0;
        while (done < count) {
            if (m_position >= m_bufferStart &&
                m_position < m_bufferStart + static_cast<sf_count_t>(m_buffer.size())) {
                const auto at = static_cast<std::size_t>(m_position - m_bufferStart);
                const auto n = static_cast<std::size_t>(std::min<sf_count_t>(
                    count - done, static_cast<sf_count_t>(m_buffer.size() - at)));
                std::memcpy(destination + done, m_buffer.data() + at, n);
                done += static_cast<sf_count_t>(n);
                m_position += static_cast<sf_count_t>(n);
                continue;
            }
            if (!Place(m_position))
                break;
            if (count - done >= static_cast<sf_count_t>(kBuffer)) {
                const std::size_t n = std::fread(destination + done, 1,
                                                 static_cast<std::size_t>(count - done), m_file);
                m_filePosition += static_cast<sf_count_t>(n);
                m_position += static_cast<sf_count_t>(n);
                done += static_cast<sf_count_t>(n);
                break;
            }
            m_buffer.resize(kBuffer);
            const std::size_t n = std::fread(m_buffer.data(), 1, kBuffer, m_file);
            m_buffer.resize(n);
            m_bufferStart = m_position;
            m_filePosition += static_cast<sf_count_t>(n);
            if (n == 0)
                break;
        }
        return done;
    }

    static sf_count_t Length(void* user)
    {
        return static_cast<ReadFile*>(user)->size();
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user)
    {
        auto* f = static_cast<ReadFile*>(user);
        const sf_count_t base = whence == SEEK_CUR   ? f->m_position
                                : whence == SEEK_END ? f->size()
                                                     : 0;
        if (base + offset < 0)
            return -1;
        f->m_position = base + offset;
        return f->m_position;
    }
    static sf_count_t Read(void* destination, sf_count_t count, void* user)
    {
        return static_cast<ReadFile*>(user)->Read(static_cast<std::uint8_t*>(destination), count);
    }
    static sf_count_t Write(const void*, sf_count_t, void*)
    {
        return 0;
    }
    static sf_count_t Tell(void* user)
    {
        return static_cast<ReadFile*>(user)->m_position;
    }
    static inline SF_VIRTUAL_IO kIo{Length, Seek, Read, Write, Tell};

    std::FILE* m_file = nullptr;
    sf_count_t m_size = -1; // asked when first needed
#ifdef _WIN32
    struct _stat64 m_status {};
#else
    struct stat m_status {};
#endif
    sf_count_t m_position = 0;     // where libsndfile reads next
    sf_count_t m_filePosition = 0; // where the stream stands
    sf_count_t m_bufferStart = 0;  // file position of m_buffer's first byte
    std::vector<std::uint8_t> m_buffer;
    Sndfile m_sndfile;
};

void AppendTag(std::vector<std::uint8_t>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

// The smpl chunk of a waveform's file: root key, tuning and loop, so that
// audio editors show them.
void AppendSmpl(std::vector<std::uint8_t>& out, const text::WaveformOut& w, std::uint32_t rate)
{
    // The file's pitch fraction can only raise the note, so a flat tuning is
    // written as the key below plus the rest (root 69 at -7 cents is 68 at
    // +93), which is how audio editors read it. The fraction is of 2^32,
    // rounded; the loop's end names its last point.
    const int cents = std::clamp(100 * std::min<int>(w.rootKey, 127) + w.fineTune, 0, 12799);
    AppendTag(out, "smpl");
    AppendU32(out, w.loop ? 60 : 36);
    AppendU32(out, 0);                                                          // manufacturer
    AppendU32(out, 0);                                                          // product
    AppendU32(out, static_cast<std::uint32_t>(static_cast<int>(1.0e9 / rate))); // ns per point
    AppendU32(out, static_cast<std::uint32_t>(cents / 100));
    AppendU32(out, static_cast<std::uint32_t>((cents % 100) * (0x40000000 / 25.0) + 0.5));
    AppendU32(out, 0); // SMPTE format
    AppendU32(out, 0); // SMPTE offset
    AppendU32(out, w.loop ? 1 : 0);
    AppendU32(out, 0); // sampler data
    if (w.loop) {
        AppendU32(out, 0); // cue point
        AppendU32(out, 0); // forward
        AppendU32(out, w.loop->first);
        AppendU32(out, w.loop->second - 1);
        AppendU32(out, 0); // fraction
        AppendU32(out, 0); // play count: for ever
    }
}

// A waveform's WAV header: a mono PCM fmt chunk, the smpl chunk, and the
// data chunk's own header. Laid out field for
// field as libsndfile writes it (which tests check), so that a decompile's
// files stay byte for byte what they were when libsndfile made them; it
// made a thousand headers a run at a sixth of a decompile's work.
// The two sizes are left at 0 for the caller.
std::vector<std::uint8_t> WavHeader(const text::WaveformOut& w)
{
    const std::uint32_t rate = std::min<std::uint32_t>(w.sampleRate, 0x7FFFFFFF);
    const std::uint16_t width = w.bits24 ? 3 : 2;
    std::vector<std::uint8_t> h;
    h.reserve(112);
    AppendTag(h, "RIFF");
    AppendU32(h, 0);
    AppendTag(h, "WAVE");
    AppendTag(h, "fmt ");
    AppendU32(h, 16);
    AppendU16(h, 1); // PCM
    AppendU16(h, 1); // channels
    AppendU32(h, rate);
    AppendU32(h, rate * width); // bytes per second, as a 32-bit field holds it
    AppendU16(h, width);
    AppendU16(h, static_cast<std::uint16_t>(8 * width));
    AppendSmpl(h, w, rate);
    AppendTag(h, "data");
    AppendU32(h, 0);
    return h;
}

} // namespace

WaveformFile PlanWaveform(const sf2::Bank& bank, const text::WaveformOut& w)
{
    const std::uint64_t points = sf2::SmplSize(bank) / 2;
    if (w.firstPoint > w.endPoint || w.endPoint > points ||
        (w.bits24 && w.endPoint > sf2::Sm24Size(bank)))
        throw AudioError("the waveform's points " + std::to_string(w.firstPoint) + "-" +
                         std::to_string(w.endPoint) + " lie outside the sample data");
    if (w.sampleRate == 0)
        throw AudioError("the waveform has a sample rate of 0");

    WaveformFile plan;
    plan.header = WavHeader(w);
    plan.dataBytes = (w.bits24 ? 3 : 2) * std::uint64_t{w.endPoint - w.firstPoint};
    plan.size = plan.header.size() + plan.dataBytes + (plan.dataBytes & 1);
    if (plan.size - 8 > 0xFFFFFFFF)
        throw AudioError("the waveform's " + std::to_string(w.endPoint - w.firstPoint) +
                         " points do not fit a WAV file (4 GiB at most)");
    // An empty file keeps the RIFF size libsndfile leaves in one: that of
    // the fmt chunk alone.
    const std::uint64_t riffSize = plan.dataBytes == 0 ? 36 : plan.size - 8;
    PutU32(plan.header.data() + 4, static_cast<std::uint32_t>(riffSize));
    PutU32(plan.header.data() + plan.header.size() - 4, static_cast<std::uint32_t>(plan.dataBytes));
    return plan;
}

void WriteWaveform(const sf2::Bank& bank, const text::WaveformOut& w, const WaveformFile& plan,
                   const sf2::ByteSink& sink, std::vector<std::uint8_t>& buffer)
{
    // The header goes out with the first piece of points, so that a waveform
    // shorter than a piece (most of them) is one write. smpl already holds
    // the file's data bytes (16-bit little-endian), and a 24-bit WAV point is
    // the sm24 byte followed by the two smpl bytes, packed from a scratch
    // part of the buffer after the data part.
    const std::size_t head = plan.header.size();
    const std::size_t perPiece = sf2::kSamplePiece / 4;
    const std::size_t width = w.bits24 ? 3 : 2;
    buffer.resize(head + width * perPiece + 1 + (w.bits24 ? 3 * perPiece : 0));
    std::copy(plan.header.begin(), plan.header.end(), buffer.begin());
    const std::span data = std::span(buffer).subspan(head, width * perPiece + 1);
    const std::span scratch = std::span(buffer).subspan(head + data.size());
    std::size_t from = 0; // the header goes with the first piece only
    std::uint64_t at = w.firstPoint;
    do {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(w.endPoint - at, perPiece));
        if (!w.bits24) {
            sf2::ReadSmpl(bank, 2 * at, data.first(2 * n));
        } else {
            const std::span high = scratch.first(2 * n), low = scratch.subspan(2 * n, n);
            sf2::ReadSmpl(bank, 2 * at, high);
            sf2::ReadSm24(bank, at, low);
            for (std::size_t i = 0; i < n; ++i) {
                data[3 * i] = low[i];
                data[3 * i + 1] = high[2 * i];
                data[3 * i + 2] = high[2 * i + 1];
            }
        }
        at += n;
        std::size_t bytes = width * n;
        if (at == w.endPoint && (plan.dataBytes & 1))
            data[bytes++] = 0; // the pad byte after odd data
        sink(std::span(buffer).subspan(from, head - from + bytes));
        from = head;
    } while (at < w.endPoint);
}

namespace {

// Opens an audio file and checks that a bank can take it: one channel, or
// with `channels`, that many (0: one or two, a stereo file's two samples).
void OpenAudio(ReadFile& file, const std::filesystem::path& path, SF_INFO& info, int channels = 1)
{
    info = SF_INFO{};
    {
        // libsndfile keeps the reason an open failed in one place for the
        // whole process; files are opened from several threads.
        static std::mutex opening;
        const std::lock_guard lock(opening);
        if (!file.Open(&info))
            throw AudioError(std::string("cannot read ") + Utf8(path) + ": " +
                             sf_strerror(nullptr));
    }
    if (channels == 0 && (info.channels < 1 || info.channels > 2))
        throw AudioError(Utf8(path) + " has " + std::to_string(info.channels) +
                         " channels; a sample is mono or stereo");
    if (channels != 0 && info.channels != channels)
        throw AudioError(Utf8(path) + " has " + std::to_string(info.channels) +
                         " channels; a sample is one channel (save each as a mono file)");
    if (info.samplerate <= 0)
        throw AudioError(Utf8(path) + " has no valid sample rate");
    // A bank's sample positions are 32-bit; longer audio cannot go in.
    if (info.frames < 0 || info.frames > 0x7FFFFFFF)
        throw AudioError(Utf8(path) + " is too long for a bank");
}

// 8- and 16-bit data becomes 16-bit points, and so does lossy data, whose
// noise lies far above 16 bits' (and which may then go beside compressed
// samples); everything finer 24-bit ones.
bool Is24Bit(const SF_INFO& info)
{
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    return !(subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_VORBIS ||
             subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_PCM_S8 ||
             subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_ULAW ||
             subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_IMA_ADPCM ||
             subtype == SF_FORMAT_MS_ADPCM || subtype == SF_FORMAT_GSM610 ||
             subtype == SF_FORMAT_DWVW_12 || subtype == SF_FORMAT_DWVW_16);
}

// Floating-point data, and lossy data that decodes to it.
bool IsFloat(const SF_INFO& info)
{
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ||
           subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS;
}

constexpr sf_count_t kPiece = 16384;

// Reads up to `want` frames (at most kPiece) as points of the file's depth
// into `points`, of the file's channel `channel`. Floating point is scaled,
// rounded and clipped here: libsndfile's own conversion to integers either
// wraps values past full scale or normalises to the file's peak.
sf_count_t ReadPoints(SNDFILE* file, const SF_INFO& info, sf_count_t want, std::vector<int>& points,
                      std::vector<double>& floats, int channel = 0)
{
    const auto channels = static_cast<std::size_t>(info.channels);
    points.resize(kPiece * channels);
    sf_count_t n = 0;
    if (IsFloat(info)) {
        floats.resize(kPiece * channels);
        n = sf_readf_double(file, floats.data(), want);
        const long top = Is24Bit(info) ? 8388608L : 32768L;
        for (sf_count_t i = 0; i < n; ++i)
            points[static_cast<std::size_t>(i)] = static_cast<int>(std::clamp(
                std::lrint(floats[static_cast<std::size_t>(i) * channels + channel] * top), -top,
                top - 1));
    } else {
        // Full-scale 32-bit values; the shift keeps the sign.
        n = sf_readf_int(file, points.data(), want);
        const int shift = Is24Bit(info) ? 8 : 16;
        for (sf_count_t i = 0; i < n; ++i)
            points[static_cast<std::size_t>(i)] =
                points[static_cast<std::size_t>(i) * channels + channel] >> shift;
    }
    return n;
}

AudioError EndsEarly(const std::filesystem::path& path, sf_count_t got, sf_count_t frames)
{
    return AudioError(Utf8(path) + ": the file ends early (" + std::to_string(got) + " of " +
                      std::to_string(frames) + " points)");
}

// The bank was laid out from the file's shape in an earlier pass; a file that
// no longer has it would shift every record after its sample.
void RequireShape(const std::filesystem::path& path, const SF_INFO& info,
                  const text::WaveformShape& expected)
{
    if (static_cast<std::uint32_t>(info.frames) != expected.points ||
        info.channels != expected.channels ||
        static_cast<std::uint32_t>(info.samplerate) != expected.sampleRate ||
        Is24Bit(info) != expected.bits24)
        throw AudioError(Utf8(path) + " changed while the bank was being written");
}

// Plain 16-bit data read in large blocks straight into the encoder's
// buffer: libsndfile's converting reads go through a small buffer of its
// own, a system call every few KiB. Returns the points read.
sf_count_t StreamRaw16(SNDFILE* file, sf_count_t frames, text::SampleDataEncoder& encoder)
{
    sf_count_t got = 0;
    const bool swap = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    while (got < frames) {
        const std::span<std::int16_t> room = encoder.Room();
        const sf_count_t want =
            std::min<sf_count_t>(static_cast<sf_count_t>(room.size()), frames - got);
        const sf_count_t n = sf_read_raw(file, room.data(), 2 * want) / 2;
        if (n <= 0)
            break;
        if (swap) {
            for (sf_count_t i = 0; i < n; ++i) {
                const auto u = static_cast<std::uint16_t>(room[static_cast<std::size_t>(i)]);
                room[static_cast<std::size_t>(i)] =
                    static_cast<std::int16_t>(static_cast<std::uint16_t>(u << 8 | u >> 8));
            }
        }
        encoder.Commit(static_cast<std::size_t>(n));
        got += n;
    }
    return got;
}

struct PlainWav {
    std::uint32_t points = 0, sampleRate = 0;
    std::uint64_t offset = 0; // of the data
};

// The shape of a plain 16-bit mono WAV file, read from its header here: for
// such a file libsndfile spends more on opening it than a compile on copying
// its points, and a decompile writes a thousand of them. Anything out of the
// ordinary (another format, an extensible header, sizes that do not add up,
// a header longer than the buffer) is left to libsndfile: nullopt.
std::optional<PlainWav> ReadPlainWav(ReadFile& file)
{
    std::array<std::uint8_t, 1024> h;
    const std::size_t n = file.ReadHead(h);
    const std::uint64_t size = file.length();
    if (n < 12 || !std::equal(h.begin(), h.begin() + 4, "RIFF") ||
        !std::equal(h.begin() + 8, h.begin() + 12, "WAVE") || ReadU32(&h[4]) + 8ull != size)
        return std::nullopt;
    std::optional<std::uint32_t> rate;
    for (std::uint64_t at = 12; at + 8 <= n;) {
        const std::uint8_t* chunk = &h[static_cast<std::size_t>(at)];
        const std::uint32_t length = ReadU32(chunk + 4);
        if (std::equal(chunk, chunk + 4, "fmt ")) {
            if (rate || (length != 16 && length != 18) || at + 8 + length > n)
                return std::nullopt;
            const std::uint8_t* f = chunk + 8; // tag, channels, rate, byte rate, align, depth
            if (ReadU16(f) != 1 || ReadU16(f + 2) != 1 || ReadU16(f + 12) != 2 ||
                ReadU16(f + 14) != 16 || ReadU32(f + 4) == 0 || ReadU32(f + 4) > 0x7FFFFFFF)
                return std::nullopt;
            rate = ReadU32(f + 4);
        } else if (std::equal(chunk, chunk + 4, "data")) {
            if (!rate || (length & 1) || at + 8 + length > size)
                return std::nullopt;
            return PlainWav{length / 2, *rate, at + 8};
        }
        at += 8 + std::uint64_t{length} + (length & 1);
    }
    return std::nullopt;
}

// Plain 16-bit data in a container that holds it as it is.
bool IsPlain16(const SF_INFO& info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
           (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF ||
            major == SF_FORMAT_W64 || major == SF_FORMAT_RF64);
}

#ifndef _WIN32
// The file's identity, size and modification time into `raw`.
void Stamp(const struct stat& st, RawPoints& raw)
{
    raw.size = static_cast<std::uint64_t>(st.st_size);
    raw.device = static_cast<std::uint64_t>(st.st_dev);
    raw.inode = static_cast<std::uint64_t>(st.st_ino);
    raw.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Where an open file's points lie when they are plain 16-bit values in the
// machine's order: where libsndfile goes for the first point.
RawPoints FindRawPoints(ReadFile& file, const SF_INFO& info)
{
    RawPoints raw;
    if (!IsPlain16(info) ||
        sf_command(file.get(), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE ||
        sf_seek(file.get(), 0, SEEK_SET) != 0)
        return {};
    Stamp(file.status(), raw);
    raw.points = static_cast<std::uint32_t>(info.frames);
    raw.offset = static_cast<std::uint64_t>(file.position());
    raw.known = raw.offset + 2 * std::uint64_t{raw.points} <= raw.size;
    return raw;
}

// Reads up to `count` bytes at `offset`; returns how many there were.
std::size_t ReadAt(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The points where the probe found them, straight into the encoder, when the
// file is still the one probed; false, the encoder untouched, when it is not.
bool StreamRawPoints(const std::filesystem::path& path, const RawPoints& raw,
                     text::SampleDataEncoder& encoder)
{
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                close(fd);
        }
    } const file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0)
        return false; // the full read says why
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    RawPoints now = raw;
    Stamp(st, now);
    if (now.size != raw.size || now.device != raw.device || now.inode != raw.inode ||
        now.modified != raw.modified)
        return false;
    std::uint32_t got = 0;
    while (got < raw.points) {
        const std::span<std::int16_t> room = encoder.Room();
        const std::size_t want = std::min<std::size_t>(room.size(), raw.points - got);
        const std::size_t n = ReadAt(fd, reinterpret_cast<std::uint8_t*>(room.data()), 2 * want,
                                     raw.offset + 2 * std::uint64_t{got}) /
                              2;
        encoder.Commit(n);
        got += static_cast<std::uint32_t>(n);
        if (n < want)
            throw EndsEarly(path, got, raw.points);
    }
    return true;
}
#endif

} // namespace

text::WaveformShape ProbeAudio(const std::filesystem::path& path, RawPoints* raw)
{
    ReadFile file(path);
    if (const auto plain = ReadPlainWav(file)) {
#ifndef _WIN32
        if (raw) {
            *raw = RawPoints{};
            Stamp(file.status(), *raw);
            raw->known = std::endian::native == std::endian::little;
            raw->points = plain->points;
            raw->offset = plain->offset;
        }
#endif
        return {plain->points, plain->sampleRate, false, std::nullopt};
    }
#ifdef _WIN32
    (void)raw;
#endif
    SF_INFO info;
    OpenAudio(file, path, info);
#ifndef _WIN32
    // Windows gives modification times in whole seconds: too coarse to tell
    // that a file is still the one probed.
    if (raw)
        *raw = FindRawPoints(file, info);
#endif
    return {static_cast<std::uint32_t>(info.frames), static_cast<std::uint32_t>(info.samplerate),
            Is24Bit(info), std::nullopt};
}

AudioFileFacts ProbeAudioFile(const std::filesystem::path& path)
{
    SF_INFO info;
    ReadFile file(path);
    OpenAudio(file, path, info, 0);
    AudioFileFacts facts;
    facts.shape = {static_cast<std::uint32_t>(info.frames),
                   static_cast<std::uint32_t>(info.samplerate), Is24Bit(info), std::nullopt};
    facts.shape.channels = static_cast<std::uint16_t>(info.channels);
    SF_INSTRUMENT instrument{};
    if (sf_command(file.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
        instrument.loop_count > 0 && instrument.loops[0].end > instrument.loops[0].start)
        facts.loop = {instrument.loops[0].start, instrument.loops[0].end};
    return facts;
}

void StreamAudio(const std::filesystem::path& path, const text::WaveformShape& expected,
                 text::SampleDataEncoder& encoder, const RawPoints* raw)
{
#ifndef _WIN32
    if (raw && raw->known && raw->points == expected.points && !expected.bits24 &&
        StreamRawPoints(path, *raw, encoder))
        return;
#else
    (void)raw;
#endif
    SF_INFO info;
    ReadFile file(path);
    OpenAudio(file, path, info, expected.channels);
    RequireShape(path, info, expected);
    const auto frames = static_cast<sf_count_t>(expected.points);
    sf_count_t got = 0;
    const bool plain = info.channels == 1 && !IsFloat(info);
    if (plain && IsPlain16(info)) {
        // Plain 16-bit data, the whole of the work for most banks.
        got = StreamRaw16(file.get(), frames, encoder);
    } else if (plain && !expected.bits24) {
        while (got < frames) {
            const std::span<std::int16_t> room = encoder.Room();
            const sf_count_t want =
                std::min<sf_count_t>(static_cast<sf_count_t>(room.size()), frames - got);
            const sf_count_t n = sf_readf_short(file.get(), room.data(), want);
            if (n <= 0)
                break;
            encoder.Commit(static_cast<std::size_t>(n));
            got += n;
        }
    } else {
        std::vector<int> piece;
        std::vector<double> floats;
        std::vector<std::int32_t> points;
        while (got < frames) {
            const sf_count_t n = ReadPoints(file.get(), info, std::min(kPiece, frames - got), piece,
                                            floats, expected.channel);
            if (n <= 0)
                break;
            points.assign(piece.begin(), piece.begin() + n);
            encoder.Put(points, expected.bits24);
            got += n;
        }
    }
    if (got != frames)
        throw EndsEarly(path, got, frames);
}

void StreamAudioPoints(const std::filesystem::path& path, const text::WaveformShape& expected,
                       const std::function<void(std::span<const std::int32_t>)>& sink)
{
    SF_INFO info;
    ReadFile file(path);
    OpenAudio(file, path, info, expected.channels);
    RequireShape(path, info, expected);
    const auto frames = static_cast<sf_count_t>(expected.points);
    std::vector<int> piece;
    std::vector<double> floats;
    sf_count_t got = 0;
    while (got < frames) {
        const sf_count_t n = ReadPoints(file.get(), info, std::min(kPiece, frames - got), piece,
                                        floats, expected.channel);
        if (n <= 0)
            break;
        sink(std::span<const std::int32_t>(piece.data(), static_cast<std::size_t>(n)));
        got += n;
    }
    if (got != frames)
        throw EndsEarly(path, got, frames);
}

bool IsStreamFile(const std::string& path)
{
    return LowerExtension(PathFromUtf8(path)) == ".ogg";
}

namespace {

// A file opened by its native path for plain reading.
struct PlainFile {
    explicit PlainFile(const std::filesystem::path& path) { file = OpenFile(path, "rb"); }
    ~PlainFile()
    {
        if (file)
            std::fclose(file);
    }
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    std::uint64_t size()
    {
        if (!file || std::fseek(file, 0, SEEK_END) != 0)
            return 0;
#ifdef _WIN32
        const auto end = _ftelli64(file);
#else
        const auto end = ftello(file);
#endif
        return end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out)
    {
#ifdef _WIN32
        if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0)
            return 0;
#else
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
            return 0;
#endif
        return std::fread(out.data(), 1, out.size(), file);
    }

    std::FILE* file = nullptr;
};

constexpr std::size_t kCopyPiece = 1 << 20;
constexpr std::uint32_t kStreamSerial = 0x56454C44; // "VELD"

} // namespace

text::WaveformShape ProbeStream(const std::filesystem::path& path)
{
    PlainFile file(path);
    if (!file.file)
        throw AudioError("cannot read " + Utf8(path));
    const std::uint64_t size = file.size();
    sf2::VorbisStream stream;
    try {
        stream =
            sf2::InspectVorbis(size, [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
                return file.readAt(offset, out);
            });
    } catch (const sf2::OggError& e) {
        throw AudioError(Utf8(path) + " is not one Ogg Vorbis stream: " + e.what());
    }
    if (stream.channels != 1)
        throw AudioError(Utf8(path) + " has " + std::to_string(stream.channels) +
                         " channels; a sample is mono");
    if (size > 0xFFFFFFFFu || stream.points > 0xFFFFFFFFu)
        throw AudioError(Utf8(path) + " is larger than a bank can hold");
    text::WaveformShape shape;
    shape.points = static_cast<std::uint32_t>(stream.points);
    shape.sampleRate = stream.sampleRate;
    shape.compressed = true;
    shape.bytes = static_cast<std::uint32_t>(size);
    return shape;
}

void CopyStream(const std::filesystem::path& path, const text::WaveformShape& expected,
                text::SampleDataEncoder& encoder)
{
    PlainFile file(path);
    if (!file.file || file.size() != expected.bytes)
        throw AudioError(Utf8(path) + " changed while the bank was written");
    std::vector<std::uint8_t> piece(std::min<std::size_t>(kCopyPiece, expected.bytes));
    std::uint64_t done = 0;
    while (done < expected.bytes) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), expected.bytes - done));
        const std::size_t got = file.readAt(done, std::span(piece).first(want));
        if (got != want)
            throw AudioError(Utf8(path) + " changed while the bank was written");
        encoder.PutBytes(std::span(piece).first(got));
        done += got;
    }
}

namespace {

// libsndfile writes an Ogg stream front to back: its bytes go straight to the
// tidier, and only a seek to where it stands already is allowed.
struct StreamOut {
    StreamTidier& tidier;
    sf_count_t position = 0;
};

sf_count_t StreamLength(void* user)
{
    return static_cast<StreamOut*>(user)->position;
}

sf_count_t StreamSeek(sf_count_t offset, int whence, void* user)
{
    auto* out = static_cast<StreamOut*>(user);
    const sf_count_t to = whence == SEEK_SET ? offset : out->position + offset;
    return to == out->position ? to : -1;
}

sf_count_t StreamRead(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t StreamWrite(const void* source, sf_count_t count, void* user)
{
    auto* out = static_cast<StreamOut*>(user);
    out->tidier.Put(
        std::span(static_cast<const std::uint8_t*>(source), static_cast<std::size_t>(count)));
    out->position += count;
    return count;
}

sf_count_t StreamTell(void* user)
{
    return static_cast<StreamOut*>(user)->position;
}

} // namespace

void EncodeVorbis(std::uint32_t sampleRate, bool bits24, int quality, const PointProducer& produce,
                  const sf2::ByteSink& sink)
{
    // libsndfile picks a random serial number, where a fixed one makes the
    // same input give the same bank, and writes a comment naming itself,
    // which a bank's samples do without.
    StreamTidier tidier(kStreamSerial, sink);
    StreamOut out{tidier};
    SF_VIRTUAL_IO io{StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::min<std::uint32_t>(sampleRate, 0x7FFFFFFF));
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    Sndfile file(sf_open_virtual(&io, SFM_WRITE, &info, &out));
    if (!file)
        throw AudioError(std::string("cannot encode Ogg Vorbis: ") + sf_strerror(nullptr));
    double level = std::clamp(quality, 0, 10) / 10.0;
    if (sf_command(file.get(), SFC_SET_VBR_ENCODING_QUALITY, &level, sizeof level) != SF_TRUE)
        throw AudioError("cannot set the Ogg Vorbis quality");
    // Points as floating point, full scale 1.0, lowered by kVorbisGain; in
    // pieces of the same size however they come.
    const double scale = kVorbisGain / (bits24 ? 8388608.0 : 32768.0);
    std::vector<float> piece;
    piece.reserve(kPiece);
    const auto flush = [&] {
        if (!piece.empty() &&
            sf_write_float(file.get(), piece.data(), static_cast<sf_count_t>(piece.size())) !=
                static_cast<sf_count_t>(piece.size()))
            throw AudioError(std::string("cannot encode Ogg Vorbis: ") + sf_strerror(file.get()));
        piece.clear();
    };
    produce([&](std::span<const std::int32_t> points) {
        for (const std::int32_t p : points) {
            piece.push_back(static_cast<float>(p * scale));
            if (piece.size() == static_cast<std::size_t>(kPiece))
                flush();
        }
    });
    flush();
    if (sf_close(file.release()) != 0)
        throw AudioError("cannot finish the Ogg Vorbis stream");
    tidier.Finish();
}

namespace {

// libsndfile reads a stream through these from a ReadAt.
struct StreamIn {
    std::uint64_t size = 0;
    const sf2::ReadAt& read;
    sf_count_t position = 0;
};

sf_count_t InLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<StreamIn*>(user)->size);
}

sf_count_t InSeek(sf_count_t offset, int whence, void* user)
{
    auto* in = static_cast<StreamIn*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? in->position
                                                 : static_cast<sf_count_t>(in->size);
    if (base + offset < 0 || base + offset > static_cast<sf_count_t>(in->size))
        return -1;
    in->position = base + offset;
    return in->position;
}

sf_count_t InRead(void* to, sf_count_t count, void* user)
{
    auto* in = static_cast<StreamIn*>(user);
    const auto left = static_cast<sf_count_t>(in->size) - in->position;
    const auto want = static_cast<std::size_t>(std::clamp<sf_count_t>(count, 0, left));
    const std::size_t got = in->read(static_cast<std::uint64_t>(in->position),
                                     std::span(static_cast<std::uint8_t*>(to), want));
    in->position += static_cast<sf_count_t>(got);
    return static_cast<sf_count_t>(got);
}

sf_count_t InWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t InTell(void* user)
{
    return static_cast<StreamIn*>(user)->position;
}

} // namespace

std::uint64_t DecodeVorbis(std::uint64_t size, const sf2::ReadAt& read,
                           const std::function<void(std::span<const std::int16_t>)>& sink)
{
    StreamIn in{size, read};
    SF_VIRTUAL_IO io{InLength, InSeek, InRead, InWrite, InTell};
    SF_INFO info{};
    Sndfile file(sf_open_virtual(&io, SFM_READ, &info, &in));
    if (!file || info.channels != 1)
        throw AudioError(std::string("cannot decode the Ogg Vorbis stream: ") +
                         sf_strerror(file.get()));
    std::vector<std::int16_t> piece(kPiece);
    std::uint64_t done = 0;
    for (;;) {
        const sf_count_t got = sf_readf_short(file.get(), piece.data(), kPiece);
        if (got <= 0)
            break;
        sink(std::span(piece).first(static_cast<std::size_t>(got)));
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

} // namespace veldran::cli
