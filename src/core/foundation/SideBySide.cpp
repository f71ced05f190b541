/*
 * Hands out the indices below count from one atomic counter shared by the calling thread and its
 * helpers, so a slow item holds up only the thread that took it.
 */
#include "foundation/SideBySide.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "foundation/ThreadName.hpp"

namespace ferrow::SideBySide {

void each(std::size_t count, int threads, const std::function<void(std::size_t)>& work) {
    const std::size_t helpers = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads)));
    if (helpers <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(helpers - 1);
        for (std::size_t t = 1; t < helpers; ++t) {
            pool.emplace_back([&drain] {
                setCurrentThreadName("side-by-side");
                drain();
            });
        }
        // The caller drains too, so 3 threads mean 2 helpers; leaving this block joins them while
        // next and drain still exist.
        drain();
    }
}

}  // namespace ferrow::SideBySide
