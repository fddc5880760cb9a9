#pragma once

// Work spread over the machine's cores with std::thread, so that it builds
// the same everywhere. A decompile writes a thousand waveform files, and the
// system's work per file (creating it, copying its bytes in) goes on in
// parallel on separate threads.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace veldran::cli {

// How many threads RunInParallel uses for `count` items: one per core, no
// more than there are items, and at least one.
std::size_t ThreadsFor(std::size_t count);

// Calls `work(item, thread)` for every item in [0, count), on ThreadsFor(count)
// threads (or `mostThreads`, when fewer) numbered from 0 (the calling thread
// is 0), so that each thread can keep buffers of its own. Items are begun in
// order. The first failure stops the items not yet begun; once every thread
// has ended, the failure of the lowest item is rethrown, which is the one a
// run in order would have met first.
void RunInParallel(std::size_t count,
                   const std::function<void(std::size_t item, std::size_t thread)>& work,
                   std::size_t mostThreads = SIZE_MAX);

} // namespace veldran::cli
