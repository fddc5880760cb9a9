#include "cli/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace veldran::cli {

std::size_t ThreadsFor(std::size_t count)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min(cores, count));
}

void RunInParallel(std::size_t count,
                   const std::function<void(std::size_t item, std::size_t thread)>& work,
                   std::size_t mostThreads)
{
    // Items are taken in order, so that every item below a failed one has
    // been begun, and finishes, before the failures are looked at.
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(count);
    const auto run = [&](std::size_t thread) {
        for (std::size_t item = next++; item < count; item = next++) {
            try {
                work(item, thread);
            } catch (...) {
                failures[item] = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < std::min(ThreadsFor(count), mostThreads); ++t) {
        try {
            threads.emplace_back(run, t);
        } catch (const std::system_error&) {
            break; // the threads there are do the work
        }
    }
    run(0);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace veldran::cli
