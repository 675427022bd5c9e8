#pragma once
// Waiting for a condition that another thread or process brings about, with a bound.

#include <chrono>
#include <functional>
#include <thread>

namespace vadtest {

/** Polls `condition` until it holds or `limit` has passed. */
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace vadtest
