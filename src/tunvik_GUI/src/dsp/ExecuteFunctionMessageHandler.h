#pragma once
// Moving work onto the message thread: any thread hands a function (and a delay) to an
// object deriving from ExecuteFunctionMessageHandler, and the function runs later on the
// message thread, when its message is delivered or once the delay has passed.

#include "dsp/MessageListenerHandler.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace utility {

/** One piece of deferred work. */
class ExecuteFunctionMessage : public juce::Message {
public:
    ExecuteFunctionMessage(std::function<void()>&& work, std::uint32_t delayMs)
        : function(std::move(work)), delay(delayMs)
    {
    }
    ExecuteFunctionMessage(const ExecuteFunctionMessage& other)
        : juce::Message(), function(other.function), delay(other.delay)
    {
    }

    std::function<void()> function; // never empty
    std::uint32_t delay; // ms to wait after delivery; 0 runs on delivery
};

/**
 * Mix-in of objects that defer work to the message thread. Work with delay 0 runs in the
 * order of posting (per posting thread); delayed work runs in due-time order on a monotonic
 * clock, equal due times in the order they were scheduled, several due ones in one go.
 *
 * Lifetime: work never runs after the owner's derived part is gone. Work still in the
 * message queue when the owner stops receiving is dropped. Delayed work waiting in the queue
 * is the owner's to settle in its own destructor: flushDeferredFunctions() runs it at once,
 * earliest due first (every delayed function then runs exactly once), dropDeferredFunctions()
 * discards it; whatever is left when this base is destroyed is discarded unrun.
 *
 * Threading: executeFunction from any thread; everything else on the message thread.
 */
class ExecuteFunctionMessageHandler : public MessageListenerHandler<ExecuteFunctionMessage> {
public:
    /** Milliseconds of a monotonic clock. */
    using Clock = std::function<std::int64_t()>;

    /**
     * Posts the work (non-empty) to this object's message listener and returns at once; it has
     * not run yet even on the message thread with delay 0. Any thread.
     */
    void executeFunction(std::function<void()> function, std::uint32_t delayMs);

    /** Message thread: delay 0 runs the work now; otherwise a copy waits in the delayed queue. */
    void handleExecuteFunction(const ExecuteFunctionMessage& message);

    /** The queue of delayed work, armed on the earliest due time. Message thread. */
    class DelayedExecutionHandler : public juce::Timer {
    public:
        explicit DelayedExecutionHandler(Clock clock);
        /** Discards what is still queued (see ExecuteFunctionMessageHandler). */
        ~DelayedExecutionHandler() override;

        /** Queues the work at now + its delay; runs it at once when that has already passed. */
        void schedule(std::unique_ptr<ExecuteFunctionMessage> message);
        /** Runs the earliest work, then every further one already due; re-arms for the rest. */
        void timerCallback() override;

        /** Runs every queued function now, earliest due first. */
        void flush();
        /** Discards every queued function unrun. */
        void drop();
        std::size_t size() const { return queue.size(); }

    private:
        /** Takes the earliest entry out of the queue and runs it. */
        void runEarliest();

        Clock clock;
        std::multimap<std::int64_t, std::unique_ptr<ExecuteFunctionMessage>> queue; // due time -> work
    };

    /** Number of delayed functions waiting. Message thread. */
    std::size_t getNumDeferredFunctions() const { return delayed.size(); }

protected:
    /** Uses a monotonic millisecond clock. */
    ExecuteFunctionMessageHandler();
    /** Uses the given clock (tests). */
    explicit ExecuteFunctionMessageHandler(Clock clock);
    ~ExecuteFunctionMessageHandler() override;

    /** Runs the delayed work now, earliest due first (for the owner's destructor). */
    void flushDeferredFunctions() { delayed.flush(); }
    /** Discards the delayed work (for the owner's destructor). */
    void dropDeferredFunctions() { delayed.drop(); }

private:
    void handle(const ExecuteFunctionMessage& message) override { handleExecuteFunction(message); }

    DelayedExecutionHandler delayed;
};

/** The monotonic clock of the delayed work, in milliseconds. */
std::int64_t monotonicMilliseconds();

} // namespace utility
