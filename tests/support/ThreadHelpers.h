#pragma once
// A stand-in for the DSP pool's idle threads: lends up to a fixed number of plain threads to
// runInChunks while installed, and joins them when it goes. Tests and benchmarks only.

#include "platform/ChunkedWork.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace halvo::test {

class ThreadHelpers final : public halvo::platform::HelperThreads {
public:
    explicit ThreadHelpers(int idle) : idle(idle) { }
    ~ThreadHelpers() override
    {
        for (std::thread& t : threads)
            t.join();
    }

    int idleThreads() const override { return idle; }
    void start(const std::function<void()>& helper, int count) override
    {
        const std::lock_guard guard(lock);
        for (int i = 0; i < count; ++i)
            threads.emplace_back(helper);
        started += count;
    }

    /** Helpers started so far. */
    int helpersStarted()
    {
        const std::lock_guard guard(lock);
        return started;
    }

private:
    const int idle;
    std::mutex lock;
    std::vector<std::thread> threads;
    int started = 0;
};

/** Installs helpers for its lifetime, then puts back what was installed before. */
class ScopedHelperThreads {
public:
    explicit ScopedHelperThreads(std::shared_ptr<halvo::platform::HelperThreads> helpers)
        : previous(halvo::platform::setHelperThreads(std::move(helpers)))
    {
    }
    ~ScopedHelperThreads() { halvo::platform::setHelperThreads(previous); }
    ScopedHelperThreads(const ScopedHelperThreads&) = delete;
    ScopedHelperThreads& operator=(const ScopedHelperThreads&) = delete;

private:
    std::shared_ptr<halvo::platform::HelperThreads> previous;
};

/** Installs a ThreadHelpers of `idle` threads for its lifetime. */
class ScopedThreadHelpers {
public:
    explicit ScopedThreadHelpers(int idle) : helpers(std::make_shared<ThreadHelpers>(idle)), installed(helpers) { }

    ThreadHelpers& get() { return *helpers; }

private:
    std::shared_ptr<ThreadHelpers> helpers;
    ScopedHelperThreads installed;
};

} // namespace halvo::test
