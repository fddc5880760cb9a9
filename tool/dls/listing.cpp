/*
 * Renders a parsed DLS file as text for listing. ListTable writes a summary line followed by three
 * tables (INFO fields, instruments, waves) through bank's Table helper, while ListJson builds one
 * JSON object carrying the same facts by string concatenation. Both use the helpers here: WavesOf
 * finds the distinct waves an instrument plays, LoopOf turns a wave's wsmp loop into point bounds,
 * and DataBytes totals the wave data. Neither function changes the File; all output is the
 * returned string.
 */
#include "dls/listing.h"

#include "bank/listing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace veldran::dls {

namespace {

using bank::Join;
using bank::Json;
using bank::Table;
using bank::Utf8Text;

// The waves an instrument's regions play, each once, in order.
std::vector<std::uint32_t> WavesOf(const Instrument& ins)
{
    std::vector<std::uint32_t> waves;
    for (const Region& r : ins.regions)
        if (std::find(waves.begin(), waves.end(), r.link.tableIndex) == waves.end())
            waves.push_back(r.link.tableIndex);
    return waves;
}

std::string FormatName(const Wave& w)
{
    // A code other than PCM or float prints as its number, and the bit depth is appended to
    // whatever kind is chosen.
    const std::string kind = w.format == kFormatPcm     ? "pcm"
                             : w.format == kFormatFloat ? "float"
                                                        : "format " + std::to_string(w.format);
    // Mono waves get no channel suffix, so 16-bit PCM stereo reads "pcm16 x2" and mono reads
    // "pcm16".
    return kind + std::to_string(w.bits) +
           (w.channels == 1 ? "" : " x" + std::to_string(w.channels));
}

// The loop a wave's own wsmp gives, as [start, end) points; 0-0 when none.
std::pair<std::uint64_t, std::uint64_t> LoopOf(const Wave& w)
{
    // A missing wsmp, a wsmp without a loop and a zero-length loop all print as 0-0, so "no loop"
    // looks the same in every case.
    if (!w.sample || !w.sample->loop || w.sample->loop->length == 0)
        return {0, 0};
    // The start is widened to 64 bits before the length is added, so the end cannot wrap; start
    // 100 with length 50 gives [100, 150).
    return {w.sample->loop->start, std::uint64_t{w.sample->loop->start} + w.sample->loop->length};
}

std::uint64_t DataBytes(const File& dls)
{
    // Summed in 64 bits because the wave sizes of a large file can exceed 32 bits in total.
    std::uint64_t bytes = 0;
    for (const Wave& w : dls.waves)
        bytes += w.dataSize;
    return bytes;
}

std::string Level(const File& dls)
{
    return dls.level2 ? "DLS level 2" : "DLS level 1";
}

std::string InfoJson(const std::vector<InfoItem>& info)
{
    std::string out = "{";
    for (std::size_t i = 0; i < info.size(); ++i)
        out += (i ? "," : "") + Json(Utf8Text({info[i].id.data(), 4})) + ":" +
               Json(Utf8Text(info[i].text));
    return out + "}";
}

} // namespace

std::string ListTable(const File& dls, std::string_view file)
{
    std::size_t regions = 0;
    for (const Instrument& ins : dls.instruments)
        regions += ins.regions.size();
    std::string out = std::string(file) + ": " + Level(dls) + ", " +
                      std::to_string(dls.instruments.size()) + " instruments, " +
                      std::to_string(regions) + " regions, " + std::to_string(dls.waves.size()) +
                      " waves, " + std::to_string(DataBytes(dls)) + " bytes of wave data\n";
    // The first row is the header row of the table.
    std::vector<std::vector<std::string>> rows{{"field", "value"}};
    for (const InfoItem& item : dls.info)
        rows.push_back({Utf8Text({item.id.data(), 4}), Utf8Text(item.text)});
    out += "INFO\n" + Table(rows, "");

    rows = {{"bank", "prog", "name", "regions", "art", "waves"}};
    for (const Instrument& ins : dls.instruments) {
        std::vector<std::string> waves;
        for (std::uint32_t w : WavesOf(ins))
            waves.push_back(std::to_string(w));
        // Drum instruments show "drum", plus "msb:lsb" only when either part is nonzero; melodic
        // ones show the msb, with ":lsb" only when the lsb is nonzero, so msb 1 lsb 0 gives "1"
        // and msb 0 lsb 3 gives "0:3".
        const std::string bank =
            ins.drum()
                ? "drum" + (ins.bankMsb() || ins.bankLsb() ? " " + std::to_string(ins.bankMsb()) +
                                                                 ":" + std::to_string(ins.bankLsb())
                                                           : std::string())
                : std::to_string(ins.bankMsb()) +
                      (ins.bankLsb() ? ":" + std::to_string(ins.bankLsb()) : std::string());
        // Instrument-level articulation covers every region; otherwise only regions with their own
        // articulation are counted.
        std::size_t articulated = ins.articulation ? ins.regions.size() : 0;
        if (!ins.articulation)
            articulated = static_cast<std::size_t>(
                std::count_if(ins.regions.begin(), ins.regions.end(),
                              [](const Region& r) { return r.articulation.has_value(); }));
        // The column reads "instrument", "N regions", or "-" when nothing is articulated.
        const std::string art = ins.articulation ? "instrument"
                                : articulated    ? std::to_string(articulated) + " regions"
                                                 : "-";
        rows.push_back({bank, std::to_string(ins.program), Utf8Text(ins.name),
                        std::to_string(ins.regions.size()), art, Join(waves)});
    }
    out += "Instruments\n" + Table(rows, "rr-r");

    rows = {{"#", "name", "rate", "length", "loop", "key", "tune", "data", "bytes"}};
    for (std::size_t i = 0; i < dls.waves.size(); ++i) {
        const Wave& w = dls.waves[i];
        const auto [loopStart, loopEnd] = LoopOf(w);
        // A wave without wsmp falls back to a default WaveSample, so its key and tune print that
        // struct's defaults.
        const WaveSample s = w.sample.value_or(WaveSample{});
        rows.push_back({std::to_string(i), Utf8Text(w.name), std::to_string(w.sampleRate),
                        std::to_string(w.frames()),
                        std::to_string(loopStart) + "-" + std::to_string(loopEnd),
                        std::to_string(s.unityNote), std::to_string(s.fineTune), FormatName(w),
                        std::to_string(w.dataSize)});
    }
    return out + "Waves\n" + Table(rows, "r-rrrrr-r");
}

std::string ListJson(const File& dls, std::string_view file)
{
    std::string out = "{\"file\":" + Json(Utf8Text(file)) +
                      ",\"format\":\"DLS\",\"level\":" + (dls.level2 ? "2" : "1") + ",\"version\":";
    // Each of the two version values is split into its high and low 16-bit halves, giving four
    // numbers, or null when there is no version.
    if (dls.version)
        out += "[" + std::to_string(dls.version->first >> 16) + "," +
               std::to_string(dls.version->first & 0xFFFF) + "," +
               std::to_string(dls.version->second >> 16) + "," +
               std::to_string(dls.version->second & 0xFFFF) + "]";
    else
        out += "null";
    out += ",\"waveDataBytes\":" + std::to_string(DataBytes(dls)) +
           ",\"info\":" + InfoJson(dls.info) + ",\"instruments\":[";
    for (std::size_t i = 0; i < dls.instruments.size(); ++i) {
        const Instrument& ins = dls.instruments[i];
        std::string waves = "[";
        for (std::uint32_t w : WavesOf(ins))
            waves += (waves.size() > 1 ? "," : "") + std::to_string(w);
        out += std::string(i ? "," : "") + "{\"bank\":" + std::to_string(ins.bankMsb()) +
               ",\"bankLsb\":" + std::to_string(ins.bankLsb()) +
               ",\"drum\":" + (ins.drum() ? "true" : "false") +
               ",\"program\":" + std::to_string(ins.program) +
               ",\"name\":" + Json(Utf8Text(ins.name)) +
               ",\"regions\":" + std::to_string(ins.regions.size()) + ",\"waves\":" + waves + "]}";
    }
    out += "],\"waves\":[";
    for (std::size_t i = 0; i < dls.waves.size(); ++i) {
        const Wave& w = dls.waves[i];
        const auto [loopStart, loopEnd] = LoopOf(w);
        const WaveSample s = w.sample.value_or(WaveSample{});
        out += std::string(i ? "," : "") + "{\"name\":" + Json(Utf8Text(w.name)) +
               ",\"rate\":" + std::to_string(w.sampleRate) +
               ",\"length\":" + std::to_string(w.frames()) + ",\"loop\":[" +
               std::to_string(loopStart) + "," + std::to_string(loopEnd) +
               "],\"key\":" + std::to_string(s.unityNote) +
               ",\"fineTune\":" + std::to_string(s.fineTune) +
               ",\"format\":" + std::to_string(w.format) + ",\"bits\":" + std::to_string(w.bits) +
               ",\"channels\":" + std::to_string(w.channels) +
               ",\"bytes\":" + std::to_string(w.dataSize) + "}";
    }
    return out + "]}";
}

} // namespace veldran::dls
