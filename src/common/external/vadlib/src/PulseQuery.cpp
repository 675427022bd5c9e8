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
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    } else {
        connection.query.failed = true;
    }
    pa_mainloop_free(loop);
    return connection.query.done && !connection.query.failed;
}

} // namespace halvo::vad
