#pragma once

// Stretches of sample data kept in memory from one new bank to the next,
// shared by threads: the one part of the bank tools with state of its own.

#include "sf2/bank.h"

#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace veldran::bank {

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

} // namespace veldran::bank
