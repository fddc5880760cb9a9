/*
 * Checks that RunInParallel runs each item exactly once on a thread index below ThreadsFor(count),
 * and that when items throw, the one rethrown is the lowest item's.
 */
#include "cli/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace veldran::cli {
namespace {

TEST(Parallel, EveryItemRunsOnceOnAThreadOfItsRange)
{
    // Zero, one and a thousand items cover an empty run, a lone item and a run spread over
    // threads.
    for (const std::size_t count : {0, 1, 1000}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        std::atomic<bool> threadInRange{true};
        RunInParallel(count, [&](std::size_t item, std::size_t thread) {
            ++runs[item];
            // Recorded in a flag rather than asserted, so the check does not run inside worker
            // threads.
            if (thread >= ThreadsFor(count))
                threadInRange = false;
        });
        for (const auto& r : runs)
            EXPECT_EQ(r, 1);
        EXPECT_TRUE(threadInRange);
    }
}

TEST(Parallel, TheFailureOfTheLowestItemIsRethrownAfterEveryItemBelowIt)
{
    // Item 700 fails at once; item 300 fails only after it, as a slow item
    // would: the error reported is still 300's, the one a run in order meets.
    std::atomic<bool> laterFailed{false};
    std::vector<std::atomic<int>> runs(1000);
    try {
        RunInParallel(runs.size(), [&](std::size_t item, std::size_t) {
            ++runs[item];
            if (item == 700) {
                laterFailed = true;
                throw std::runtime_error("700");
            }
            if (item == 300) {
                // Waits until item 700 has thrown, so the later failure happens first; with a
                // single thread items run in order, so it cannot wait.
                while (!laterFailed && ThreadsFor(runs.size()) > 1)
                    std::this_thread::yield();
                throw std::runtime_error("300");
            }
        });
        FAIL() << "no failure rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "300");
    }
    // Every item below the reported failure must still have run once.
    for (std::size_t i = 0; i < 300; ++i)
        EXPECT_EQ(runs[i], 1) << i;
}

} // namespace
} // namespace veldran::cli
