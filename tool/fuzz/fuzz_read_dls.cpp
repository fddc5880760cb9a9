// libFuzzer target for the DLS reader: anything it refuses must be a
// FormatError with a line to show; anything it accepts must list, and give
// the points of every wave it can play.
#include "dls/dls.h"
#include "dls/listing.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace veldran;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const sf2::testkit::MemorySource source(std::vector<std::uint8_t>(data, data + size));
    dls::File file;
    try {
        file = dls::Read(source);
    } catch (const sf2::FormatError& error) {
        if (sf2::Describe(error).empty())
            __builtin_trap();
        return 0;
    }
    // An exception escaping from here on is reported by libFuzzer as a crash.
    dls::ListTable(file, "fuzz.dls");
    dls::ListJson(file, "fuzz.dls");
    for (const dls::Wave& wave : file.waves) {
        if (!wave.Playable())
            continue;
        std::uint64_t points = 0;
        for (std::uint16_t channel = 0; channel < wave.channels; ++channel)
            dls::ReadPoints(source, wave, channel, 0, wave.frames(),
                            [&](std::span<const std::int32_t> p) { points += p.size(); });
        if (points != wave.frames() * wave.channels)
            __builtin_trap();
    }
    return 0;
}
