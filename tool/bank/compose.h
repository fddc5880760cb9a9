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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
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
    sf2::Bank bank; // records; INFO holds the version only until SetInfo
    std::vector<Piece> smpl, sm24;
    std::uint64_t smplSize = 0, sm24Size = 0; // bank.hasSm24 says whether sm24 is written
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

// Stretches of the sources' sample data kept from one new bank to the next.
// The banks of a split share most of their samples with the banks made just
// before them (a piano and its variations, the drum kits): kept, a sample is
// read from its file about once instead of for every bank that holds it.
// The bytes lie in one block of `capacity` bytes, taken once (fresh pages
// for every stretch would cost more than reading it again), used as a ring:
// the oldest stretches make room for new ones. Get may be called from
// several threads.
class SampleCache {
    struct Entry;

  public:
    explicit SampleCache(std::size_t capacity);
    SampleCache(const SampleCache&) = delete;
    SampleCache& operator=(const SampleCache&) = delete;

    // Stretches larger than this are not kept: they would push out many
    // smaller ones that are more likely to be used again.
    std::size_t largest() const { return m_capacity / 4; }

    // A kept stretch, which stays in place while its lease lives. A thread
    // holds one lease at a time: it releases it before it calls Get again.
    class Lease {
      public:
        Lease(Lease&& other) noexcept
            : m_cache(std::exchange(other.m_cache, nullptr)), m_entry(other.m_entry)
        {
        }
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        std::span<const std::uint8_t> bytes() const;

      private:
        friend class SampleCache;
        Lease(SampleCache* cache, Entry* entry) : m_cache(cache), m_entry(entry) {}
        SampleCache* m_cache;
        Entry* m_entry;
    };

    // `size` bytes (at most largest()) of the smpl (sm24) chunk of `bank`
    // from `offset` on, read on first use (the reads throw as sf2::ReadSmpl).
    Lease Get(const sf2::Bank& bank, bool sm24, std::uint64_t offset, std::size_t size);

  private:
    struct Key {
        const sf2::Bank* bank;
        bool sm24;
        std::uint64_t offset;
        std::size_t size;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        Key key;
        std::size_t at;     // in the ring
        unsigned users = 0; // leases, and the thread reading it in
        bool ready = false; // read in
    };
    using Entries = std::list<Entry>; // the oldest first

    // Frees the room for `size` bytes after the newest stretch, or at the
    // start of the ring; nullopt when a stretch in the way is still leased.
    std::optional<std::size_t> MakeRoom(std::size_t size);
    void Release(Entry& entry);

    std::size_t m_capacity;
    std::unique_ptr<std::uint8_t[]> m_block;
    std::uint8_t* m_ring;   // within m_block, aligned for large pages
    std::size_t m_head = 0; // where the next stretch goes
    Entries m_entries;
    std::map<Key, Entries::iterator> m_index;
    std::mutex m_mutex;
    std::condition_variable m_changed; // a stretch was read, released or dropped
};

// The new bank's sample data, streamed from the sources through a buffer
// of at most sf2::kSamplePiece bytes, or taken from `cache` where it has
// them. The sources (and the cache) must outlive it.
sf2::SampleData DataOf(const NewBank& made, std::span<const sf2::Bank* const> sources,
                       SampleCache* cache = nullptr);

} // namespace veldran::bank
