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
    if (w.compressed) {
        a.stream.emplace(bank.smpl.begin() + w.firstPoint, bank.smpl.begin() + w.endPoint);
        return a;
    }
    a.bits24 = w.bits24;
    a.points.reserve(w.endPoint - w.firstPoint);
    for (std::uint32_t p = w.firstPoint; p < w.endPoint; ++p) {
        const auto hi = static_cast<std::int16_t>(bank.smpl[2 * p] | (bank.smpl[2 * p + 1] << 8));
        a.points.push_back(w.bits24 ? hi * 256 + bank.sm24[p] : hi);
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
