#pragma once
// Work that a routine can spread over threads which would otherwise sit idle.
//
// The DSP job pool runs one job per thread, and a job never starts threads of its own. A job
// with a large, evenly divisible share of work (the rows of a search grid, say) splits it into
// as many chunks as the pool has threads, lends each other thread a helper and works on the
// chunks itself as well. Helpers of a full pool wait in its queue: when the other jobs end
// before this one, their threads take over the chunks still left, so one long job among
// shorter ones does not end alone. With no pool installed the work is one chunk on the calling
// thread: exactly what the routine did before it was split.
//
// Threading: setHelperThreads and runInChunks from any thread. The chunks of one call run
// concurrently, so a body writes only to its own chunk's results.

#include <functional>
#include <memory>

namespace halvo::platform {

/** Lends idle threads of a pool. Implemented by the owner of the pool. */
class HelperThreads {
public:
    virtual ~HelperThreads() = default;
    /** How many threads have nothing to do right now (a hint; may change at once). Any thread. */
    virtual int idleThreads() const = 0;
    /**
     * How many threads may work on one call's chunks, the caller's own included. A pool answers
     * its size: a helper that waits behind busy threads starts as soon as one of them comes
     * free, and takes the chunks still left. By default the idle threads and the caller.
     */
    virtual int threads() const { return 1 + idleThreads(); }
    /**
     * Runs `helper` once on each of `count` other threads, as they become free; returns at
     * once. A helper that never runs (the pool shuts down first) is dropped, which the caller
     * of runInChunks never waits for. Any thread.
     */
    virtual void start(const std::function<void()>& helper, int count) = 0;
};

/**
 * Installs the pool whose idle threads runInChunks borrows (null: a stand-in that has none).
 * Returns the one it replaced.
 */
std::shared_ptr<HelperThreads> setHelperThreads(std::shared_ptr<HelperThreads> helpers);

/** Puts the stand-in back if installed is still the installed pool (one step, so a newer installation stays). */
void removeHelperThreads(const std::shared_ptr<HelperThreads>& installed);

/**
 * Runs body(chunk, chunks) once for every chunk in [0, chunks), where chunks is the helpers'
 * threads() (at most maxChunks, at least 1): on this thread and on the borrowed ones, each
 * taking the next chunk nobody has taken. Returns when every chunk has run. The
 * first exception a chunk throws is rethrown here after the running chunks have ended; chunks
 * not yet taken are then skipped. The body must give the same results whichever thread runs it.
 */
void runInChunks(int maxChunks, const std::function<void(int chunk, int chunks)>& body);

/**
 * Work whose items become known one by one, shared with borrowed threads as they come: the
 * helpers are asked for at construction, so that they are awake by the time the first items
 * are added, and each takes the next item not yet taken. finish runs whatever is left on the
 * calling thread and returns once every item has run; a helper that starts after that finds
 * nothing to do. With no pool installed every item runs in finish, on the calling thread.
 * One owner thread adds and finishes; items run concurrently, so each writes only its own
 * results.
 */
class WorkQueue {
public:
    /** Borrows up to maxHelpers threads (fewer when the pool has fewer); none for 0. */
    explicit WorkQueue(int maxHelpers);
    /** Finishes without rethrowing (a queue left by an exception). */
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void add(std::function<void()> item);
    /** Runs what no helper has taken, waits for the rest, and rethrows the first exception an item threw. */
    void finish();

    /** Helpers asked for at construction. */
    int helpers() const { return borrowed; }

private:
    struct State;
    std::shared_ptr<State> state;
    int borrowed = 0;
};

} // namespace halvo::platform
