#pragma once

// From a flattened region to SFZ opcodes as sfizz reads them. What SFZ
// carries exactly is written; what it can only approach is approached by a
// stated rule and noted; what it cannot carry is noted as dropped.

#include "sfz/region.h"
#include "sfz/report.h"
#include "sfz/units.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace veldran::sfz {

// What the region's sample gives the mapping.
struct SampleFacts {
    std::string path;           // as the region names it, e.g. "samples/Piano.wav"
    std::uint32_t length = 0;   // points
    std::int64_t loopStart = 0; // relative to the first point
    std::int64_t loopEnd = 0;   // the first point after the loop
    std::uint8_t originalKey = 60;
    std::int8_t correction = 0; // cents
};

using Opcode = std::pair<std::string, std::string>;
using OpcodeView = std::pair<std::string_view, std::string_view>;

// A region's opcodes packed as "name=value" pieces, each ended by '\0' (no
// name holds '=', no name or value '\0'): the export holds a preset's
// regions so until the opcodes they share are known, a third of the room
// they take as strings apart, and without a string made for each.
using PackedOpcodes = std::string;

template <typename Visit> void ForEachOpcode(std::string_view packed, const Visit& visit)
{
    for (std::size_t at = 0; at < packed.size();) {
        const std::size_t eq = packed.find('=', at), end = packed.find('\0', eq + 1);
        visit(OpcodeView{packed.substr(at, eq - at), packed.substr(eq + 1, end - eq - 1)});
        at = end + 1;
    }
}

// The curves of one preset's file: the <curve> headers, one for each shape
// of modulator source (curve type, direction, polarity) that sfizz has no
// built-in curve for, numbered from 7 (0 to 6 are sfizz's own) in the order
// its regions first need them; and the velocity response last written as
// amp_velcurve_N, which most regions of a preset share. With them, the MIDI
// controllers its regions follow, for the <control> header that starts them.
class Curves {
  public:
    // Notes that a region follows MIDI controller `cc` (0 to 127).
    void follow(int cc) { m_followed.set(static_cast<std::size_t>(cc)); }
    // "<control> set_ccN=V ...", a line, for the controllers followed that
    // sfizz would start elsewhere than FluidSynth; empty when there are none.
    std::string control() const;

    // The curve_index of the shape of `source`, which must be concave,
    // convex or a switch.
    int index(std::uint16_t source);
    // The headers, one a line, each with its value at every MIDI value.
    std::string headers() const;

    // What a velocity response is made from: the attenuation's depth, then
    // the passband's drop at each velocity of the curve.
    using Response = std::array<double, 20>;
    // Adds the packed opcodes last made from `response` to `out`, or
    // returns false where they were made from another.
    bool recall(const Response& response, std::string& out) const;
    void remember(const Response& response, std::string_view opcodes);

  private:
    static constexpr int kFirstCurve = 7;
    std::vector<std::uint16_t> m_shapes; // the sources' bits 8 to 15, by index from 7
    Response m_response{};
    std::string m_responseOpcodes; // empty: none made yet
    std::bitset<128> m_followed;
};

// The opcodes of one region, `sample=` last, added to `out`; the curves they
// point at are added to `curves`.
void AppendRegionOpcodes(const Region& region, const SampleFacts& sample, std::vector<Note>& notes,
                         Curves& curves, PackedOpcodes& out);
// The same as pairs of strings.
std::vector<Opcode> RegionOpcodes(const Region& region, const SampleFacts& sample,
                                  std::vector<Note>& notes, Curves& curves);

// Key-tracked envelope times (keynumToVolEnvHold and the like) are exact in
// SFZ only one key at a time: such a region becomes one region per key.
std::vector<Region> RegionsPerKey(const Region& region);

// Numbers as SFZ files write them: no exponent, no trailing zeros.
std::string Number(double value);

} // namespace veldran::sfz
