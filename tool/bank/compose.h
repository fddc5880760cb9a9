#pragma once

// A new bank made of presets of one or more banks: the presets chosen, the
// instruments they use, the samples those use (a stereo sample with its
// partner), and of the sample data only those samples' points. Pure logic
// over the record model: the sample data is described, not copied, and is
// streamed from the source banks when the new bank is written.

#include "bank/select.h"
#include "sf2/bank.h"
#include "sf2/codec.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace veldran::bank {

// Zero points after each plain sample, as the format asks.
inline constexpr std::uint64_t kGapPoints = 46;

struct SampleRef {
    std::size_t source = 0;
    std::size_t sample = 0;

    auto operator<=>(const SampleRef&) const = default;
};

// For each source, each sample's stand-in: itself, or an earlier sample that
// holds the same points under the same header and so is stored once.
using SampleMap = std::vector<std::vector<SampleRef>>;

// Finds the samples of `sources` that are the same: same name, rate, key,
// correction, type, length, loop (relative to the sample), 16 or 24 bits,
// the same bytes of sample data (or Ogg stream), and for a stereo sample a
// partner that is the same too. ROM samples are never taken as the same.
// Reads the sample data of samples whose headers agree, in bounded pieces.
SampleMap SameSamples(std::span<const sf2::Bank* const> sources);

// A stretch of the new bank's smpl or sm24: bytes of a source's chunk, or
// zeros.
struct Piece {
    static constexpr std::size_t kZeros = std::numeric_limits<std::size_t>::max();
    std::size_t source = kZeros;
    std::uint64_t offset = 0; // in the source's chunk
    std::uint64_t size = 0;

    bool operator==(const Piece&) const = default;
};

struct NewBank {
    sf2::Bank records; // INFO holds the version only until SetInfo
    std::vector<Piece> smpl, sm24;
    std::uint64_t smplSize = 0, sm24Size = 0; // records.hasSm24 says whether sm24 is written
    bool compressed = false;                  // holds a compressed sample: an SF3 bank
};

// The presets of `placements` (each bank:program once, see
// ResolveCollisions) with what they use. Samples are mapped through `same`
// and instruments that then hold the same records are stored once; without
// `same` every sample and instrument is its own. Records keep their sources'
// order (presets that of `placements`); in the sample data the plain samples
// come first, 46 zero points after each, then the Ogg streams. Samples
// whose points overlap in their source (the format lets two headers share
// points) share them in the new bank too. Throws std::runtime_error when the
// new bank would pass one of the format's limits (65 535 records of a kind,
// 4 GiB of sample data).
NewBank Compose(std::span<const sf2::Bank* const> sources, std::span<const Placement> placements,
                const SampleMap* same);

// INFO of the new bank: the version that fits what it holds (3.1 with
// compressed samples, 2.04 with 24-bit ones, else 2.01), `name`, and
// `comment` in ICMT (saying where it came from); the sound engine, ROM,
// dates, copyright and the like are taken from `base`, and the editing tool
// (ISFT) says this program.
void SetInfo(NewBank& made, const sf2::Bank& base, std::string_view name, std::string_view comment);

class SampleCache; // bank/sample_cache.h

// The new bank's sample data, streamed from the sources through a buffer
// of at most sf2::kSamplePiece bytes, or taken from `cache` where it has
// them. The sources (and the cache) must outlive it.
sf2::SampleData DataOf(const NewBank& made, std::span<const sf2::Bank* const> sources,
                       SampleCache* cache = nullptr);

} // namespace veldran::bank
