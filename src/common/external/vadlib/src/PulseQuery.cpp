/*
 * Runs requests to the sound server in two ways. runPulseQuery drives a private loop on the
 * caller's thread until the callbacks mark the query done or failed. PulseLoop keeps a connection
 * on its own thread: a caller locks the loop, issues an operation and waits in finish, while
 * callbacks store their answer and call signal.
 */
#include "vadlib/PulseQuery.h"

namespace halvo::vad {
namespace {

struct Connection {
    const std::function<void(pa_context*, PulseQuery&)>& start;
    PulseQuery query;
    bool started = false;
};

void onState(pa_context* context, void* data)
{
    auto* self = static_cast<Connection*>(data);
    const auto state = pa_context_get_state(context);
    // The flag makes sure the request chain starts only once per connection.
    if (state == PA_CONTEXT_READY && !self->started) {
        self->started = true;
        self->start(context, self->query);
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        self->query.failed = true;
    }
}

} // namespace

bool runPulseQuery(const std::function<void(pa_context*, PulseQuery&)>& start, std::chrono::milliseconds limit)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    Connection connection {start, {}};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "halvo endpoint query");
    if (context) {
        pa_context_set_state_callback(context, &onState, &connection);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            connection.query.failed = true;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto& query = connection.query;
        while (!query.done && !query.failed && std::chrono::steady_clock::now() < deadline) {
            // Each iteration waits at most 20 ms, so the deadline is kept.
            if (pa_mainloop_prepare(loop, 20000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        // Removed before the disconnect, which changes the state to terminated: onState would then
        // mark a finished query as failed.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    } else {
        connection.query.failed = true;
    }
    pa_mainloop_free(loop);
    return connection.query.done && !connection.query.failed;
}

PulseLoop::PulseLoop(const char* clientName)
{
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_)
        return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName);
    if (!context_)
        return;
    // Set up before the thread starts, so no lock is needed yet. An early return leaves ready_
    // false, and the destructor releases whatever was created.
    pa_context_set_state_callback(context_, &PulseLoop::onState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return;
    if (pa_threaded_mainloop_start(mainloop_) < 0)
        return;
    started_ = true;
    lock();
    ready_ = waitFor([this] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }) && pa_context_get_state(context_) == PA_CONTEXT_READY;
    unlock();
}

PulseLoop::~PulseLoop()
{
    // The thread is stopped with the loop unlocked, since stopping waits for it to end. Only then
    // are the context and the loop released.
    if (started_) {
        lock();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        unlock();
        pa_threaded_mainloop_stop(mainloop_);
    }
    if (context_)
        pa_context_unref(context_);
    if (mainloop_)
        pa_threaded_mainloop_free(mainloop_);
}

bool PulseLoop::inLoopThread() const
{
    return mainloop_ && pa_threaded_mainloop_in_thread(mainloop_);
}

void PulseLoop::lock()
{
    pa_threaded_mainloop_lock(mainloop_);
}

void PulseLoop::unlock()
{
    pa_threaded_mainloop_unlock(mainloop_);
}

bool PulseLoop::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        unlock();
        {
            std::unique_lock lock(waitMutex_);
            // signalled_ keeps a signal that arrives between the unlock and this wait. The 20 ms
            // limit also rechecks `done` without a signal, which operations without a callback
            // rely on, such as the subscription in PulseDriver::open.
            waitSignal_.wait_for(lock, std::chrono::milliseconds(20), [&] { return signalled_; });
            signalled_ = false;
        }
        lock();
    }
    return true;
}

bool PulseLoop::finish(pa_operation* op, std::chrono::milliseconds limit)
{
    if (!op)
        return false;
    // True means the operation ended, not that it succeeded. On a timeout it is cancelled, so its
    // callback cannot write to a caller's stack data later.
    const bool done = waitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

void PulseLoop::signal()
{
    {
        // waitFor takes this mutex only with the loop unlocked, so a callback holding the loop
        // lock can take it here without deadlock.
        std::lock_guard lock(waitMutex_);
        signalled_ = true;
    }
    waitSignal_.notify_all();
}

void PulseLoop::onState(pa_context*, void* data)
{
    static_cast<PulseLoop*>(data)->signal();
}

} // namespace halvo::vad
