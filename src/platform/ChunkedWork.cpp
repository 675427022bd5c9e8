#include "platform/ChunkedWork.h"

#include "platform/ServiceSlot.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace halvo::platform {

namespace {

/** No pool: every call works alone. */
class NoHelperThreads final : public HelperThreads {
public:
    int idleThreads() const override { return 0; }
    void start(const std::function<void()>&, int) override { }
};

ServiceSlot<HelperThreads, NoHelperThreads>& slot()
{
    static ServiceSlot<HelperThreads, NoHelperThreads> instance;
    return instance;
}

// Shared by the caller and its helpers; a helper that starts after the caller returned finds
// every chunk taken and touches nothing else.
struct ChunkRun {
    const std::function<void(int, int)>* body = nullptr; // valid while a chunk is untaken
    int chunks = 1;
    std::atomic<int> next {0};
    std::atomic<bool> failed {false};
    std::mutex lock;
    std::condition_variable ended;
    int finished = 0;
    std::exception_ptr error;

    void work()
    {
        for (;;) {
            const int chunk = next.fetch_add(1);
            if (chunk >= chunks)
                return;
            if (!failed.load()) {
                try {
                    (*body)(chunk, chunks);
                } catch (...) {
                    const std::lock_guard guard(lock);
                    if (!error)
                        error = std::current_exception();
                    failed = true;
                }
            }
            {
                const std::lock_guard guard(lock);
                ++finished;
            }
            ended.notify_all();
        }
    }
};

} // namespace

std::shared_ptr<HelperThreads> setHelperThreads(std::shared_ptr<HelperThreads> helpers)
{
    return slot().install(std::move(helpers));
}

void removeHelperThreads(const std::shared_ptr<HelperThreads>& installed)
{
    slot().uninstall(installed);
}

void runInChunks(int maxChunks, const std::function<void(int chunk, int chunks)>& body)
{
    const std::shared_ptr<HelperThreads> helpers = slot().get();
    const int borrowed = maxChunks > 1 ? std::clamp(helpers->threads() - 1, 0, maxChunks - 1) : 0;
    if (borrowed == 0) {
        body(0, 1);
        return;
    }

    auto run = std::make_shared<ChunkRun>();
    run->body = &body;
    run->chunks = borrowed + 1;
    try {
        helpers->start([run] { run->work(); }, borrowed);
    } catch (const std::exception&) {
        // No helper then: this thread takes every chunk.
    }
    run->work();
    std::unique_lock guard(run->lock);
    // Every chunk is taken by now; wait for the ones still running elsewhere.
    run->ended.wait(guard, [&] { return run->finished == run->chunks; });
    if (run->error)
        std::rethrow_exception(run->error);
}

struct WorkQueue::State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> items;
    int running = 0;
    bool closed = false;
    std::exception_ptr error;

    /** Runs item outside the lock, keeping its first exception. */
    void run(std::function<void()>& item, std::unique_lock<std::mutex>& guard)
    {
        ++running;
        guard.unlock();
        try {
            item();
        } catch (...) {
            const std::lock_guard errorGuard(lock);
            if (!error)
                error = std::current_exception();
        }
        item = nullptr;
        guard.lock();
        --running;
        changed.notify_all();
    }

    /** A helper: takes items until the queue is closed and empty. */
    void help()
    {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return closed || !items.empty(); });
            if (items.empty())
                return;
            auto item = std::move(items.front());
            items.pop_front();
            run(item, guard);
        }
    }
};

WorkQueue::WorkQueue(int maxHelpers) : state(std::make_shared<State>())
{
    const std::shared_ptr<HelperThreads> helpers = slot().get();
    borrowed = std::clamp(helpers->threads() - 1, 0, std::max(0, maxHelpers));
    if (borrowed == 0)
        return;
    try {
        helpers->start([s = state] { s->help(); }, borrowed);
    } catch (const std::exception&) {
        borrowed = 0; // this thread then runs every item
    }
}

WorkQueue::~WorkQueue()
{
    try {
        finish();
    } catch (...) {
        // The owner left by an exception of its own; an item's is dropped with it.
    }
}

void WorkQueue::add(std::function<void()> item)
{
    {
        const std::lock_guard guard(state->lock);
        state->items.push_back(std::move(item));
    }
    state->changed.notify_one();
}

void WorkQueue::finish()
{
    std::unique_lock guard(state->lock);
    while (!state->items.empty()) {
        auto item = std::move(state->items.front());
        state->items.pop_front();
        state->run(item, guard);
    }
    state->closed = true;
    state->changed.notify_all();
    state->changed.wait(guard, [this] { return state->running == 0; });
    if (auto error = std::exchange(state->error, nullptr))
        std::rethrow_exception(error);
}

} // namespace halvo::platform
