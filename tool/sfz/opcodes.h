#pragma once

// From a flattened region to SFZ opcodes as sfizz reads them. What SFZ
// carries exactly is written; what it can only approach is approached by a
// stated rule and noted; what it cannot carry is noted as dropped.

#include "sfz/region.h"
#include "sfz/report.h"
#include "sfz/units.h"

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

// The <curve> headers of one preset's file: one for each shape of modulator
// source (curve type, direction, polarity) that sfizz has no built-in curve
// for, numbered from 7 (0 to 6 are sfizz's own) in the order its regions
// first need them.
class Curves {
  public:
    // The curve_index of the shape of `source`, which must be concave,
    // convex or a switch.
    int index(std::uint16_t source);
    // The headers, one a line, each with its value at every MIDI value.
    std::string headers() const;

  private:
    static constexpr int kFirstCurve = 7;
    std::vector<std::uint16_t> m_shapes; // the sources' bits 8 to 15, by index from 7
};

// The opcodes of one region, `sample=` last; the curves they point at are
// added to `curves`.
std::vector<Opcode> RegionOpcodes(const Region& region, const SampleFacts& sample,
                                  std::vector<Note>& notes, Curves& curves);

// Key-tracked envelope times (keynumToVolEnvHold and the like) are exact in
// SFZ only one key at a time: such a region becomes one region per key.
std::vector<Region> SplitRegion(const Region& region);

// Numbers as SFZ files write them: no exponent, no trailing zeros.
std::string Number(double value);

} // namespace veldran::sfz
