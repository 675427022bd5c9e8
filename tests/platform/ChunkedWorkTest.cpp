#include "platform/ChunkedWork.h"

#include "ThreadHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using halvo::platform::runInChunks;

namespace {

// Keeps the helpers it is given and runs them only when told: helpers that start late, or never.
class DeferredHelpers final : public halvo::platform::HelperThreads {
public:
    int idleThreads() const override { return 3; }
    void start(const std::function<void()>& helper, int count) override { kept.assign(count, helper); }
    std::vector<std::function<void()>> kept;
};

} // namespace

TEST(ChunkedWork, WithoutHelpersTheWorkIsOneChunkOnTheCallingThread)
{
    for (const int idle : {-1, 0}) { // -1: nothing installed
        std::unique_ptr<halvo::test::ScopedThreadHelpers> helpers;
        if (idle >= 0)
            helpers = std::make_unique<halvo::test::ScopedThreadHelpers>(idle);
        std::vector<std::pair<int, int>> calls;
        std::thread::id ranOn;
        runInChunks(8, [&](int chunk, int chunks) {
            calls.emplace_back(chunk, chunks);
            ranOn = std::this_thread::get_id();
        });
        EXPECT_EQ(calls, (std::vector<std::pair<int, int>> {{0, 1}})) << idle;
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    // One chunk allowed: no helper is borrowed even when some are idle.
    halvo::test::ScopedThreadHelpers helpers(4);
    int calls = 0;
    runInChunks(1, [&](int, int chunks) {
        EXPECT_EQ(chunks, 1);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(helpers.get().helpersStarted(), 0);
}

TEST(ChunkedWork, EveryChunkRunsOnceAndTheChunksRunTogether)
{
    for (const auto& [idle, most, expected] : {std::tuple {3, 10, 4}, std::tuple {6, 3, 3}}) {
        halvo::test::ScopedThreadHelpers helpers(idle);
        std::mutex lock;
        std::condition_variable allStarted;
        int started = 0;
        bool together = true;
        std::vector<int> runs(static_cast<std::size_t>(expected), 0);
        std::atomic<int> wrongCount {0};
        const int expectedChunks = expected; // Clang 14 captures no structured binding
        runInChunks(most, [&](int chunk, int chunks) {
            if (chunks != expectedChunks)
                ++wrongCount;
            std::unique_lock guard(lock);
            ++runs.at(static_cast<std::size_t>(chunk));
            // Each chunk waits for all the others to start: only concurrent chunks get past.
            ++started;
            allStarted.notify_all();
            if (!allStarted.wait_for(guard, std::chrono::seconds(20), [&] { return started >= chunks; }))
                together = false;
        });
        EXPECT_EQ(wrongCount, 0);
        EXPECT_EQ(runs, std::vector<int>(static_cast<std::size_t>(expected), 1));
        EXPECT_TRUE(together) << "chunks did not run concurrently";
        EXPECT_EQ(helpers.get().helpersStarted(), expected - 1);
    }
}

TEST(ChunkedWork, AChunksExceptionReachesTheCallerAfterTheOthersEnded)
{
    halvo::test::ScopedThreadHelpers helpers(3);
    std::atomic<int> running {0};
    EXPECT_THROW(runInChunks(4,
                     [&](int chunk, int) {
                         ++running;
                         if (chunk == 2)
                             throw std::runtime_error("chunk 2");
                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                         --running;
                     }),
        std::runtime_error);
    // Only the throwing chunk is still counted: the others had finished before the throw came back.
    EXPECT_EQ(running, 1);
}

TEST(ChunkedWork, HelpersThatStartLateOrNeverLeaveTheCallerDoingTheWork)
{
    const auto deferred = std::make_shared<DeferredHelpers>();
    const halvo::test::ScopedHelperThreads installed(deferred);
    std::vector<int> runs(4, 0);
    auto body = std::make_unique<std::function<void(int, int)>>([&](int chunk, int) { ++runs.at(chunk); });
    runInChunks(8, *body);
    EXPECT_EQ(runs, std::vector<int>(4, 1));
    ASSERT_EQ(deferred->kept.size(), 3u);
    // The body is gone; a helper that starts now finds every chunk taken and touches nothing.
    body.reset();
    for (auto& helper : deferred->kept)
        helper();
    EXPECT_EQ(runs, std::vector<int>(4, 1));
}

TEST(ChunkedWork, RemovingHelpersThatWereReplacedKeepsTheNewerOnes)
{
    const auto older = std::make_shared<halvo::test::ThreadHelpers>(2);
    const auto newer = std::make_shared<halvo::test::ThreadHelpers>(1);
    const halvo::test::ScopedHelperThreads first(older);
    halvo::platform::setHelperThreads(newer);
    halvo::platform::removeHelperThreads(older);
    std::atomic<int> chunkCount {0};
    runInChunks(8, [&](int, int chunks) { chunkCount = chunks; });
    EXPECT_EQ(chunkCount, 2) << "the newer helpers are still installed";
    halvo::platform::removeHelperThreads(newer);
    runInChunks(8, [&](int, int chunks) { chunkCount = chunks; });
    EXPECT_EQ(chunkCount, 1);
}

// Items added one by one after the helpers were asked for: helpers that are awake take them
// as they come, finish runs what is left on the caller and waits for the rest; the first
// exception comes back from finish; a helper that starts after finish touches nothing.
TEST(ChunkedWork, WorkQueueSharesItemsAddedAfterTheHelpersWereAskedFor)
{
    {
        halvo::test::ScopedThreadHelpers helpers(3);
        halvo::platform::WorkQueue queue(8);
        EXPECT_EQ(queue.helpers(), 3);
        std::mutex lock;
        std::vector<std::thread::id> ranOn;
        std::atomic<int> runs {0};
        for (int i = 0; i < 40; ++i)
            queue.add([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const std::lock_guard guard(lock);
                ranOn.push_back(std::this_thread::get_id());
                ++runs;
            });
        queue.finish();
        EXPECT_EQ(runs, 40); // all of them, by the time finish returns
        std::sort(ranOn.begin(), ranOn.end());
        EXPECT_GT(std::unique(ranOn.begin(), ranOn.end()) - ranOn.begin(), 1) << "the helpers took none";
    }
    {
        // No pool: every item runs in finish, on this thread; an item's exception comes back there.
        halvo::platform::WorkQueue queue(4);
        EXPECT_EQ(queue.helpers(), 0);
        std::vector<std::thread::id> ranOn;
        queue.add([&] { ranOn.push_back(std::this_thread::get_id()); });
        queue.add([] { throw std::runtime_error("item failed"); });
        queue.add([&] { ranOn.push_back(std::this_thread::get_id()); });
        EXPECT_TRUE(ranOn.empty());
        EXPECT_THROW(queue.finish(), std::runtime_error);
        EXPECT_EQ(ranOn, (std::vector<std::thread::id> {std::this_thread::get_id(), std::this_thread::get_id()}));
    }
    {
        auto deferred = std::make_shared<DeferredHelpers>();
        const halvo::test::ScopedHelperThreads installed(deferred);
        int runs = 0;
        {
            halvo::platform::WorkQueue queue(2);
            EXPECT_EQ(queue.helpers(), 2);
            queue.add([&] { ++runs; });
            queue.finish();
        }
        EXPECT_EQ(runs, 1);
        for (auto& helper : deferred->kept)
            helper(); // the queue has gone: they find it closed and empty
        EXPECT_EQ(runs, 1);
    }
}
