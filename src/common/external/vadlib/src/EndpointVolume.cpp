/*
 * Controls the volume and mute state of one PulseAudio endpoint and reports changes made outside
 * this process. A control finds its endpoint by description, enters itself in a process-wide
 * registry and then subscribes to change events. Before setVolume sends its requests, it tells the
 * registry which values will come back. An event leads to a fresh read of the endpoint, and the
 * difference from the last known state goes to the callback unless the registry expected it. The
 * registry has its own mutex, while the endpoint state is guarded by the control's event loop
 * lock. A separate two-step query finds the default endpoint's description.
 */
#include "vadlib/EndpointVolume.h"

#include "utils/Log.h"
#include "vadlib/PulseQuery.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace halvo::vad {
namespace {

// Equality covers both fields, which lets changed() drop events that touched neither volume nor
// mute.
struct EndpointState {
    pa_volume_t volume = 0; // the loudest channel
    bool mute = false;
    bool operator==(const EndpointState&) const = default;
};

// Declared ahead because the registry uses controls purely as map keys and does not dereference
// them.
class PulseVolumeControl;

/**
 * The live controls of this process by endpoint, with the values each still expects to see
 * come back from a change this process made. Every control of an endpoint is told of every
 * own change, so that no control takes it for another program's and two controls tied to
 * each other never echo a change.
 */
class OwnChanges {
public:
    using Key = std::pair<bool, std::uint32_t>; // capture side, endpoint index

    void add(const Key& key, const PulseVolumeControl* control)
    {
        std::lock_guard lock(mutex_);
        // Starts with empty queues, so a new control expects nothing from changes made before it
        // was added.
        controls_[control] = {key, {}, {}};
    }

    void remove(const PulseVolumeControl* control)
    {
        std::lock_guard lock(mutex_);
        // Erasing a control that was not added, as when no endpoint was found, does nothing.
        controls_.erase(control);
    }

    /** Every control of `key` expects the given volume and mute values (each optional). */
    void expect(const Key& key, const pa_volume_t* volume, const bool* mute)
    {
        std::lock_guard lock(mutex_);
        for (auto& [control, entry] : controls_) {
            // The key includes the side because sinks and sources are numbered separately: sink 3
            // and source 3 are different endpoints.
            if (entry.key != key)
                continue;
            // Null means that this part will not change and so brings no notification. Queuing it
            // anyway would leave a value behind that could later hide another program's change to
            // the same value.
            if (volume)
                entry.volumes.push_back(*volume);
            if (mute)
                entry.mutes.push_back(*mute);
        }
    }

    /**
     * True when every changed part of a notification (volume, mute: null when unchanged)
     * is one that `control` expects; the expected values up to those seen are consumed.
     */
    bool consume(const PulseVolumeControl* control, const pa_volume_t* volume, const bool* mute)
    {
        std::lock_guard lock(mutex_);
        const auto found = controls_.find(control);
        // A control without an entry expects nothing, so its notification counts as someone
        // else's.
        if (found == controls_.end() || (!volume && !mute))
            return false;
        bool own = true;
        // take stands before && so that it runs whatever own holds. If the volume is foreign but
        // the mute state was expected, the mute value is still used up and the result is false.
        if (volume)
            own = take(found->second.volumes, *volume) && own;
        if (mute)
            own = take(found->second.mutes, *mute) && own;
        return own;
    }

private:
    template <typename T> static bool take(std::deque<T>& pending, const T& value)
    {
        // Quick changes can merge into one notification, so older values are dropped along with
        // the match. With 100, 200 and 300 pending, seeing 200 leaves 300. A value that is not
        // pending leaves the queue as it was.
        const auto hit = std::find(pending.begin(), pending.end(), value);
        if (hit == pending.end())
            return false;
        pending.erase(pending.begin(), hit + 1);
        return true;
    }

    struct Entry {
        Key key;
        std::deque<pa_volume_t> volumes;
        std::deque<bool> mutes;
    };
    std::mutex mutex_;
    std::map<const PulseVolumeControl*, Entry> controls_;
};

OwnChanges& ownChanges()
{
    // One registry serves the whole process, created on first use, so controls with separate event
    // loops still learn of one another's changes.
    static OwnChanges changes;
    return changes;
}

bool containsIgnoringCase(const std::string& text, const std::string& part)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII UTF-8 text would become where char is signed.
    auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::string t(text.size(), '\0'), p(part.size(), '\0');
    std::transform(text.begin(), text.end(), t.begin(), lower);
    std::transform(part.begin(), part.end(), p.begin(), lower);
    return t.find(p) != std::string::npos;
}

class PulseVolumeControl : public VolumeControl {
public:
    // Failure does not throw: valid_ stays false, and the other methods test it before they use
    // the loop.
    PulseVolumeControl(const std::string& name, bool capture) : capture_(capture)
    {
        loop_ = std::make_unique<PulseLoop>("halvo volume control");
        if (!loop_->ready()) {
            HALVO_LOG(log::Error, "Failed to get MMDevice enumerator!");
            return;
        }
        context_ = loop_->context();
        // PulseAudio calls outside the event thread need this lock; findEndpoint and subscribe
        // both rely on it being held here.
        loop_->lock();
        if (findEndpoint(name)) {
            // Registered before subscribing, so that an entry exists by the time the first event
            // can arrive.
            ownChanges().add({capture_, index_}, this);
            subscribe();
        }
        loop_->unlock();
        if (valid_)
            HALVO_LOG(log::Info, "Successfully registered volume callback for '" << description_ << "'");
    }

    ~PulseVolumeControl() override
    {
        // From here on, changes made through other controls queue nothing more for this one.
        ownChanges().remove(this);
        if (loop_ && loop_->ready()) {
            // Unsubscribe and stop the event thread before the callback goes.
            loop_->lock();
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            loop_->unlock();
        }
        // An explicit reset is needed because members are destroyed in reverse order: callback_
        // and callbackMutex_ would go before loop_, while its thread could still be using them.
        loop_.reset();
    }

    bool isValid() const override { return valid_; }

    void setVolume(float level, bool mute) override
    {
        if (!valid_)
            return;
        // The method may also be called from within the callback, which runs on the event thread.
        // That thread may neither take the loop lock nor wait for an operation it has to complete
        // itself.
        const bool inThread = loop_->inLoopThread();
        if (!inThread)
            loop_->lock();
        const pa_volume_t volume = toVolume(level);
        pa_cvolume cv;
        // Sets the same level on all channels, so a difference between left and right is levelled
        // out.
        pa_cvolume_set(&cv, channels_, volume);
        // Only the parts that change come back as notifications: expect just those. The
        // event thread knows the current state; the owner asks the server for it.
        EndpointState current = lastKnown_;
        // If this query fails, current keeps the last known state and the comparison below uses
        // that.
        if (!inThread)
            queryLocked(current);
        // Must come before the requests, since other controls of the endpoint listen on their own
        // threads and may see the change at once. At 32768 and unmuted, setVolume(0.5, true)
        // queues just the mute value.
        ownChanges().expect(
            {capture_, index_}, volume != current.volume ? &volume : nullptr, mute != current.mute ? &mute : nullptr);
        pa_operation* volumeOp = capture_
            ? pa_context_set_source_volume_by_index(context_, index_, &cv, &PulseVolumeControl::onDone, this)
            : pa_context_set_sink_volume_by_index(context_, index_, &cv, &PulseVolumeControl::onDone, this);
        pa_operation* muteOp = capture_
            ? pa_context_set_source_mute_by_index(context_, index_, mute, &PulseVolumeControl::onDone, this)
            : pa_context_set_sink_mute_by_index(context_, index_, mute, &PulseVolumeControl::onDone, this);
        if (!inThread) {
            // Waiting is possible only off the event thread; onDone supplies the signal that wakes
            // it.
            loop_->finish(volumeOp);
            loop_->finish(muteOp);
            loop_->unlock();
        } else {
            // On the event thread the reference is merely given up. Dropping it does not cancel
            // the request, which completes once control returns to the loop.
            if (volumeOp)
                pa_operation_unref(volumeOp);
            if (muteOp)
                pa_operation_unref(muteOp);
        }
    }

    float getVolume() const override
    {
        EndpointState state;
        if (!query(state))
            return 0.0f;
        // Endpoints can be set above nominal volume: 98304 is 1.5 times PA_VOLUME_NORM and is
        // reported as 1.
        return std::min(1.0f, static_cast<float>(state.volume) / static_cast<float>(PA_VOLUME_NORM));
    }

    bool isMuted() const override
    {
        EndpointState state;
        return query(state) && state.mute;
    }

    void setCallback(std::function<void(float, bool)> callback) override
    {
        // Holds the previous callback beyond the locked block, so destructors of whatever it
        // captured do not run under the mutex.
        std::function<void(float, bool)> old;
        {
            // Delivery holds this mutex while the callback runs, so this waits for it to finish.
            // Calling setCallback from inside the callback would therefore deadlock.
            std::lock_guard lock(callbackMutex_);
            old.swap(callback_);
            callback_ = std::move(callback);
        }
        // The previous callback is destroyed outside the lock, after any delivery in progress.
    }

private:
    static pa_volume_t toVolume(float level)
    {
        // Values that are not finite become 0 before clamping, so positive infinity gives silence
        // and not full volume. With the norm at 65536, 0.5 gives 32768 and 1.5 gives 65536.
        const float clamped = std::clamp(std::isfinite(level) ? level : 0.0f, 0.0f, 1.0f);
        return static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM));
    }

    // Collects the result of one info request. It lives on the stack of the function that waits,
    // so that function must not return while callbacks can still reach it.
    struct Lookup {
        Lookup(PulseVolumeControl* owner, std::string wanted) : self(owner), name(std::move(wanted)) { }
        PulseVolumeControl* self;
        std::string name;
        bool found = false;
        std::uint32_t index = 0;
        std::uint8_t channels = 0;
        std::string description;
        EndpointState state;
        bool done = false;
    };

    template <typename Info> static void takeInfo(Lookup& lookup, const Info* info, int eol)
    {
        // Both the normal end and an error end arrive here. The waiter is woken either way, and
        // found tells whether there was a result.
        if (eol != 0) {
            lookup.done = true;
            lookup.self->loop_->signal();
            return;
        }
        // The first match wins; later entries of the list are passed over until the end call
        // comes.
        if (!info || lookup.found)
            return;
        const std::string description = info->description ? info->description : "";
        // An empty name accepts the first entry. Queries by index use this too, as the server has
        // already chosen the endpoint.
        if (!lookup.name.empty() && !containsIgnoringCase(description, lookup.name))
            return;
        lookup.found = true;
        lookup.index = info->index;
        lookup.channels = info->volume.channels;
        lookup.description = description;
        lookup.state = {pa_cvolume_max(&info->volume), info->mute != 0};
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        takeInfo(*static_cast<Lookup*>(data), info, eol);
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        takeInfo(*static_cast<Lookup*>(data), info, eol);
    }

    bool findEndpoint(const std::string& name)
    {
        Lookup lookup(this, name);
        pa_operation* op = capture_ ? pa_context_get_source_info_list(context_, &onSourceInfo, &lookup)
                                    : pa_context_get_sink_info_list(context_, &onSinkInfo, &lookup);
        // A request that did not complete is logged here, while a list without a match returns
        // false silently.
        if (!loop_->finish(op)) {
            HALVO_LOG(log::Error, "Failed to get device collection");
            return false;
        }
        if (!lookup.found)
            return false;
        // From here on the index addresses the endpoint, so a later change of its description does
        // not matter.
        index_ = lookup.index;
        // PulseAudio does not accept a volume with zero channels, so at least one is kept for
        // pa_cvolume_set.
        channels_ = std::max<std::uint8_t>(1, lookup.channels);
        description_ = lookup.description;
        // Sets the baseline, so the first event is compared with real values and not with zero.
        lastKnown_ = lookup.state;
        return true;
    }

    bool query(EndpointState& state) const
    {
        // Must come before the lock: a control whose loop did not get ready has nothing to lock.
        if (!valid_)
            return false;
        loop_->lock();
        const bool ok = queryLocked(state);
        loop_->unlock();
        return ok;
    }

    // The caller must hold the loop lock and must not be on the event thread, because this waits.
    // On failure state is left unchanged.
    bool queryLocked(EndpointState& state) const
    {
        // The cast is needed because Lookup keeps a plain pointer; the callbacks use it just to
        // signal the loop.
        Lookup lookup(const_cast<PulseVolumeControl*>(this), "");
        pa_operation* op = capture_ ? pa_context_get_source_info_by_index(context_, index_, &onSourceInfo, &lookup)
                                    : pa_context_get_sink_info_by_index(context_, index_, &onSinkInfo, &lookup);
        const bool ok = loop_->finish(op) && lookup.found;
        if (ok)
            state = lookup.state;
        return ok;
    }

    void subscribe()
    {
        // Set before the subscription is requested, so no event can arrive without a receiver.
        pa_context_set_subscribe_callback(context_, &PulseVolumeControl::onEvent, this);
        subscribeOk_ = false;
        // The mask limits events to this control's own side, which lets onEvent compare the bare
        // index without confusing a sink with a source.
        pa_operation* op = pa_context_subscribe(
            context_, capture_ ? PA_SUBSCRIPTION_MASK_SOURCE : PA_SUBSCRIPTION_MASK_SINK,
            [](pa_context*, int success, void* data) {
                auto* self = static_cast<PulseVolumeControl*>(data);
                self->subscribeOk_ = success != 0;
                self->loop_->signal();
            },
            this);
        // finish tells that the operation ended, subscribeOk_ that the server agreed; the control
        // needs both to be valid.
        valid_ = loop_->finish(op) && subscribeOk_;
        if (!valid_)
            HALVO_LOG(log::Error, "Failed to get register volume callback");
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data)
    {
        auto* self = static_cast<PulseVolumeControl*>(data);
        // Appearing and disappearing endpoints are ignored, as are changes of other endpoints on
        // the same side.
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE || index != self->index_)
            return;
        // The event carries no values, so they are fetched here. This runs on the event thread and
        // must not wait; the reply arrives in onChangedSink or onChangedSource.
        pa_operation* op = self->capture_ ? pa_context_get_source_info_by_index(context, index, &onChangedSource, self)
                                          : pa_context_get_sink_info_by_index(context, index, &onChangedSink, self);
        if (op)
            pa_operation_unref(op);
    }

    template <typename Info> void changed(const Info* info)
    {
        const EndpointState state {pa_cvolume_max(&info->volume), info->mute != 0};
        if (state == lastKnown_)
            return; // another property of the endpoint changed
        // Both differences are taken before lastKnown_ is overwritten, since they decide which
        // queues are checked.
        const bool volumeChanged = state.volume != lastKnown_.volume;
        const bool muteChanged = state.mute != lastKnown_.mute;
        lastKnown_ = state;
        // If another program lowers the volume from 65536 to 32768, nothing is pending and the
        // callback gets 0.5. Had a control of this process done it, 32768 would be in the queue
        // and the method would end here.
        if (ownChanges().consume(this, volumeChanged ? &state.volume : nullptr, muteChanged ? &state.mute : nullptr))
            return;
        std::lock_guard lock(callbackMutex_);
        if (callback_)
            callback_(
                std::min(1.0f, static_cast<float>(state.volume) / static_cast<float>(PA_VOLUME_NORM)), state.mute);
    }

    static void onChangedSink(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        if (eol == 0 && info)
            static_cast<PulseVolumeControl*>(data)->changed(info);
    }

    static void onChangedSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        if (eol == 0 && info)
            static_cast<PulseVolumeControl*>(data)->changed(info);
    }

    // The success value is not looked at; the call serves to wake a waiting finish.
    static void onDone(pa_context*, int, void* data) { static_cast<PulseVolumeControl*>(data)->loop_->signal(); }

    const bool capture_;
    std::unique_ptr<PulseLoop> loop_;
    // Obtained from loop_, so it must not be used after the loop is reset.
    pa_context* context_ = nullptr;
    bool valid_ = false;
    bool subscribeOk_ = false;
    std::uint32_t index_ = 0;
    std::uint8_t channels_ = 1;
    std::string description_;
    EndpointState lastKnown_; // event thread, or the owner with the loop locked
    // Guards callback_ alone; the loop lock does not protect it, because setCallback does not take
    // that lock.
    std::mutex callbackMutex_;
    std::function<void(float, bool)> callback_;
};

/** The default endpoint's description: the server's default name, then that endpoint. */
struct DefaultQuery {
    bool capture;
    PulseQuery* query;
    std::string text;

    template <typename Info> static void onInfo(pa_context*, const Info* info, int eol, void* data)
    {
        auto* self = static_cast<DefaultQuery*>(data);
        // An error end also counts as done. It leaves text empty, which the caller reports as
        // failure.
        if (eol != 0)
            self->query->done = true;
        else if (info && info->description)
            self->text = info->description;
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* data)
    {
        auto* self = static_cast<DefaultQuery*>(data);
        // Null when the server information is missing or names no default; the query then ends as
        // failed.
        const char* name = info ? (self->capture ? info->default_source_name : info->default_sink_name) : nullptr;
        const bool asked = name
            && (self->capture ? sent(pa_context_get_source_info_by_name(context, name, &onInfo<pa_source_info>, self))
                              : sent(pa_context_get_sink_info_by_name(context, name, &onInfo<pa_sink_info>, self)));
        // With no further request under way, no callback would come to end the query, so it is
        // ended here.
        if (!asked)
            self->query->failed = true;
    }
};

} // namespace

bool defaultEndpointDescription(bool capture, std::string& description)
{
    DefaultQuery state {capture, nullptr, {}};
    const bool ok = runPulseQuery([&state](pa_context* context, PulseQuery& query) {
        state.query = &query;
        if (!sent(pa_context_get_server_info(context, &DefaultQuery::onServerInfo, &state)))
            query.failed = true;
    });
    // An endpoint without a description counts as failure too, and the caller's string stays
    // untouched.
    if (!ok || state.text.empty())
        return false;
    description = state.text;
    return true;
}

std::unique_ptr<VolumeControl> createVolumeControl(const std::string& name, bool capture)
{
    return std::make_unique<PulseVolumeControl>(name, capture);
}

} // namespace halvo::vad
