#pragma once
// One-shot requests to the sound server, run on a private loop on the caller's thread: a
// fresh connection, one request chain, then the connection is dropped. Internal to this
// library (its users never see the sound server's types).

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace halvo::vad {

/** How long a request to the sound server may take before it is given up. */
inline constexpr std::chrono::seconds kPulseRequestTimeout {3};

/** The state of one request chain; its callbacks set done or failed. */
struct PulseQuery {
    bool done = false;
    bool failed = false;
};

/**
 * Connects (without starting a server), calls `start` once the connection is ready, and
 * runs the loop until the chain is done, has failed, or `limit` has passed. True when it
 * ended done and not failed. `start` and every callback of the chain run on this thread.
 */
bool runPulseQuery(
    const std::function<void(pa_context*, PulseQuery&)>& start, std::chrono::milliseconds limit = kPulseRequestTimeout);

/** Ends an operation reference; false when the request could not be sent (null). */
inline bool sent(pa_operation* op)
{
    if (!op)
        return false;
    pa_operation_unref(op);
    return true;
}

/**
 * A connection to the sound server on a loop thread of its own. Requests are made with
 * the loop locked; `finish` and `waitFor` wait a bounded time for their answer, unlocking
 * the loop meanwhile. Callbacks run on the loop thread with the loop locked and end a wait
 * with `signal`. Never wait on the loop thread itself.
 */
class PulseLoop {
public:
    /** Connects (without starting a server) and waits until the connection is ready. */
    explicit PulseLoop(const char* clientName);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }
    bool inLoopThread() const;

    void lock();
    void unlock();

    /** With the loop locked: waits until `done` holds or `limit` has passed. */
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPulseRequestTimeout);
    /** With the loop locked: waits for `op` to end and releases it; false when it did not. */
    bool finish(pa_operation* op, std::chrono::milliseconds limit = kPulseRequestTimeout);
    /** Wakes the waits (any thread). */
    void signal();

    /** The loop locked for a scope, unless the caller is the loop thread (already locked). */
    class Guard {
    public:
        explicit Guard(PulseLoop& loop) : loop_(loop), locked_(!loop.inLoopThread())
        {
            if (locked_)
                loop_.lock();
        }
        ~Guard()
        {
            if (locked_)
                loop_.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        PulseLoop& loop_;
        bool locked_;
    };

private:
    static void onState(pa_context*, void* data);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool ready_ = false;
    std::mutex waitMutex_;
    std::condition_variable waitSignal_;
    bool signalled_ = false;
};

} // namespace halvo::vad
