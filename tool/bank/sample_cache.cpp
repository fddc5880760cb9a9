#include "bank/sample_cache.h"

#include "sf2/codec.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace veldran::bank {

namespace {

// A transparent large page: the ring starts on one so that the system can
// back it with a dozen of them rather than thousands of small pages, each a
// fault on first use.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

} // namespace

SampleCache::SampleCache(std::size_t capacity)
    : m_capacity(capacity), m_block(new std::uint8_t[capacity + kLargePage])
{
    const auto address = reinterpret_cast<std::uintptr_t>(m_block.get());
    m_ring = m_block.get() + (kLargePage - address % kLargePage) % kLargePage;
#ifdef MADV_HUGEPAGE
    madvise(m_ring, capacity / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
}

SampleCache::Lease::~Lease()
{
    if (m_cache)
        m_cache->Release(*m_entry);
}

std::span<const std::uint8_t> SampleCache::Lease::bytes() const
{
    return {m_cache->m_ring + m_entry->at, m_entry->key.size};
}

void SampleCache::Release(Entry& entry)
{
    const std::lock_guard lock(m_mutex);
    --entry.users;
    m_changed.notify_all();
}

std::optional<std::size_t> SampleCache::MakeRoom(std::size_t size)
{
    const std::size_t at = m_head + size <= m_capacity ? m_head : 0;
    // In the ring's order from the head on, the stretches go from the oldest
    // to the newest, which ends at the head: those that start within the
    // room claimed (with the end of the ring skipped, when it is) go.
    const std::size_t claimed = at == m_head ? size : m_capacity - m_head + size;
    while (!m_entries.empty()) {
        const Entry& oldest = m_entries.front();
        if ((oldest.at + m_capacity - m_head) % m_capacity >= claimed)
            break;
        if (oldest.users > 0)
            return std::nullopt;
        m_index.erase(oldest.key);
        m_entries.pop_front();
    }
    return at;
}

SampleCache::Lease SampleCache::Get(const sf2::Bank& bank, bool sm24, std::uint64_t offset,
                                    std::size_t size)
{
    const Key key{&bank, sm24, offset, size};
    std::unique_lock lock(m_mutex);
    std::optional<std::size_t> at;
    for (;;) {
        if (const auto found = m_index.find(key); found != m_index.end()) {
            if (found->second->ready) {
                ++found->second->users;
                return Lease(this, &*found->second);
            }
        } else if ((at = MakeRoom(size))) {
            break;
        }
        m_changed.wait(lock); // being read by the other thread, or in the way
    }
    const auto entry = m_entries.insert(m_entries.end(), {key, *at, 1, false});
    m_index.emplace(key, entry);
    m_head = *at + size;
    // Read outside the lock, so that the other thread's hits need not wait.
    lock.unlock();
    try {
        (sm24 ? sf2::ReadSm24 : sf2::ReadSmpl)(bank, offset, {m_ring + *at, size});
    } catch (...) {
        lock.lock();
        m_index.erase(key);
        m_entries.erase(entry);
        m_changed.notify_all();
        throw;
    }
    lock.lock();
    entry->ready = true;
    m_changed.notify_all();
    return Lease(this, &*entry);
}

} // namespace veldran::bank
