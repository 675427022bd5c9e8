#pragma once
// One-shot requests to the sound server, run on a private loop on the caller's thread: a
// fresh connection, one request chain, then the connection is dropped. Internal to this
// library (its users never see the sound server's types).

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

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

} // namespace halvo::vad
