#include "cli/about.h"

#include "sf2/little_endian.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#ifndef VELDRAN_VERSION
#error "the build defines VELDRAN_VERSION, project(VERSION) of the root CMakeLists.txt"
#endif

namespace veldran::cli {

namespace {

// The vendor string of a Vorbis stream's comment header, which starts the
// second Ogg page (the identification header has the first to itself).
std::optional<std::string> Vendor(std::span<const std::uint8_t> stream)
{
    constexpr std::string_view kComment = "\x03vorbis";
    std::size_t at = 0;
    for (int page = 0; page < 2; ++page) {
        if (at + 27 > stream.size() ||
            std::string_view(reinterpret_cast<const char*>(&stream[at]), 4) != "OggS")
            return std::nullopt;
        const std::size_t segments = stream[at + 26];
        if (at + 27 + segments > stream.size())
            return std::nullopt;
        std::size_t body = 0;
        for (std::size_t s = 0; s < segments; ++s)
            body += stream[at + 27 + s];
        at += 27 + segments;
        if (page == 0)
            at += body;
    }
    const std::string_view rest(reinterpret_cast<const char*>(stream.data() + at),
                                stream.size() - at);
    if (rest.substr(0, kComment.size()) != kComment || rest.size() < kComment.size() + 4)
        return std::nullopt;
    const std::uint32_t length = sf2::ReadU32(stream.data() + at + kComment.size());
    if (length > rest.size() - kComment.size() - 4)
        return std::nullopt;
    return std::string(rest.substr(kComment.size() + 4, length));
}

// A stream written in memory, front to back as the Ogg encoder writes.
struct Written {
    std::vector<std::uint8_t> bytes;
};

sf_count_t WrittenLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<Written*>(user)->bytes.size());
}
sf_count_t WrittenSeek(sf_count_t, int, void* user)
{
    return WrittenLength(user);
}
sf_count_t NothingToRead(void*, sf_count_t, void*)
{
    return 0;
}
sf_count_t Write(const void* from, sf_count_t count, void* user)
{
    const auto* p = static_cast<const std::uint8_t*>(from);
    static_cast<Written*>(user)->bytes.insert(static_cast<Written*>(user)->bytes.end(), p,
                                              p + count);
    return count;
}

// libsndfile carries libvorbis inside (on Windows in its DLL, unexported) and
// does not say which; the encoder names itself in every stream it makes, so
// a stream of a few silent points is asked. (The bank's own streams lose the
// name: see ogg_tidier.h.)
std::string VorbisEncoder()
{
    Written written;
    SF_VIRTUAL_IO io{WrittenLength, WrittenSeek, NothingToRead, Write, WrittenLength};
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &written);
    if (!file)
        return "none (libsndfile was built without it)";
    const std::vector<float> silence(64, 0.0f);
    sf_write_float(file, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(file);
    return Vendor(written.bytes).value_or("unknown");
}

} // namespace

std::string VersionText()
{
    return std::string("veldran.exe " VELDRAN_VERSION "\n") + sf_version_string() + "\n" +
           "libvorbis: " + VorbisEncoder() + "\n" + src_get_version() + "\n";
}

} // namespace veldran::cli
