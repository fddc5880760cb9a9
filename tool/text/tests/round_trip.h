#pragma once

// Test support: what the program does around the text side, in memory. The
// waveforms a decompile asks for are cut from the bank's own sample data, as
// they would be read back from the audio files.

#include "assemble.h"

#include <map>
#include <string>
#include <vector>

namespace veldran::text::testing {

inline Audio Slice(const sf2::Bank& bank, const WaveformOut& w)
{
    Audio a;
    a.sampleRate = w.sampleRate;
    const std::size_t count = w.endPoint - w.firstPoint;
    if (w.compressed) {
        a.stream.emplace(count);
        sf2::ReadSmpl(bank, w.firstPoint, *a.stream);
        return a;
    }
    std::vector<std::uint8_t> high(2 * count), low(w.bits24 ? count : 0);
    sf2::ReadSmpl(bank, 2 * std::uint64_t{w.firstPoint}, high);
    if (w.bits24)
        sf2::ReadSm24(bank, w.firstPoint, low);
    a.bits24 = w.bits24;
    a.points.reserve(count);
    for (std::size_t p = 0; p < count; ++p) {
        const auto hi = static_cast<std::int16_t>(high[2 * p] | (high[2 * p + 1] << 8));
        a.points.push_back(w.bits24 ? hi * 256 + low[p] : hi);
    }
    return a;
}

// The audio for each waveform the parsed text names, looked up by path.
inline std::vector<Audio> AudioFor(const ParsedText& parsed, const sf2::Bank& bank,
                                   const DecompileResult& decompiled)
{
    std::map<std::string, const WaveformOut*> byPath;
    for (const WaveformOut& w : decompiled.waveforms)
        byPath[w.path] = &w;
    std::vector<Audio> audio;
    for (const WaveformIn& w : parsed.waveforms)
        audio.push_back(Slice(bank, *byPath.at(w.path)));
    return audio;
}

// Decompile, parse and assemble as `d` then `c -i -v` would.
inline sf2::Bank RoundTrip(const sf2::Bank& bank, const DecompileOptions& options = {})
{
    const DecompileResult decompiled = Decompile(bank, options, "bank");
    const ParsedText parsed = ParseText(decompiled.text);
    CompileOptions compile;
    compile.info = true;
    compile.version = true;
    compile.bankName = "bank";
    return Assemble(parsed, AudioFor(parsed, bank, decompiled), compile);
}

} // namespace veldran::text::testing
