#pragma once
// The answer side of one exchange with a processor of the TCP device protocol: a handler
// registered on the processor's connection for the duration of one command (an Acknowledge
// is awaited) or one query (the report, or an Acknowledge in its place).
//
// Acknowledges carry no reference to the command they answer, so every handler waiting on a
// connection would take every Acknowledge. The handlers therefore hold the dispatcher's
// exchange lock from before their registration until after their removal: exchanges with
// one processor run one at a time, whichever threads issue them.
//
// Threading: constructed, waited on and destroyed by the calling thread; handleEvent runs on
// the connection's reader thread with the connection's lock held. The reader thread is
// running while a handler is built, so a handler registers only once its most-derived
// constructor has finished its work and leaves first thing in its most-derived destructor. The state is an atomic,
// stored with release order once the error text or the reply copy is complete.

#include "halvoioapi/HalvoIODispatcher.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace halvoio {

/** A Dispatcher whose exchanges are serialised by the lock that the answer handlers hold. */
class DeviceDispatcher : public Dispatcher {
public:
    using Dispatcher::Dispatcher;
    std::mutex& exchangeLock() { return exchangeMutex; }

private:
    std::mutex exchangeMutex;
};

enum AcknowledgeState : std::int32_t {
    State_kRejected = 0, // an Acknowledge with ok false arrived
    State_kAcknowledged = 1, // an Acknowledge with ok true arrived
    State_kReplied = 2, // the requested report arrived
    State_kPending = 3, // nothing yet (also: the wait ended without an answer)
};

/** Holds a dispatcher's exchange lock; the first base of every answer handler, so it locks before they register. */
class ExchangeGuard {
protected:
    explicit ExchangeGuard(DeviceDispatcher& dispatcher) : exchange(dispatcher.exchangeLock()) { }

private:
    std::unique_lock<std::mutex> exchange;
};

/** Waits for the Acknowledge of one command. */
class AcknowledgeHandler : private ExchangeGuard, public TypedMessageHandler<Acknowledge> {
public:
    /** Registers for Acknowledge on the dispatcher's connection; waits never expire when its time-outs are off. */
    explicit AcknowledgeHandler(DeviceDispatcher& dispatcher);
    /** Leaves the connection, then releases the exchange lock. */
    ~AcknowledgeHandler() override;

    void handleEvent(const Acknowledge& acknowledge) override;

    /**
     * Waits until an answer arrives, limitMs passes (unless time-outs are off) or the
     * connection is gone (the peer closed it: no answer can come any more), and returns the
     * state reached; State_kPending when nothing came.
     */
    AcknowledgeState waitForResponse(std::uint32_t limitMs);
    AcknowledgeState getState() const { return static_cast<AcknowledgeState>(state.load(std::memory_order_acquire)); }
    /** The errorMessage of the last rejecting Acknowledge (bytes as received); empty when none came. */
    std::string getErrorMessage() const;

protected:
    struct DeferRegistration { };
    /** For derived handlers: registers nothing; the derived constructor registers once it is complete. */
    AcknowledgeHandler(DeviceDispatcher& dispatcher, DeferRegistration);

    /** Stores the new state and wakes the waiter; reader thread. */
    void publish(AcknowledgeState newState);
    mutable std::mutex answerLock;

private:
    std::string errorMessage;
    const bool noTimeout;
    halvo::ipc::Connection* const connection;
    std::condition_variable answered;
    std::atomic<std::int32_t> state {State_kPending};
};

/**
 * Waits for one report of type T, or an Acknowledge in its place. The report is copied into
 * target when one is given, else into the handler's own reply. Read either only after the
 * wait: a later report overwrites the copy (reply() takes the copy under the handler's lock).
 */
template <typename T> class MessageHandler final : public AcknowledgeHandler, public TypedMessageHandler<T> {
public:
    /** Registers for the Acknowledge and for T. */
    MessageHandler(DeviceDispatcher& dispatcher, T* target_)
        : AcknowledgeHandler(dispatcher, DeferRegistration {}),
          TypedMessageHandler<T>(*dispatcher.getConnection()),
          target(target_)
    {
        TypedMessageHandler<Acknowledge>::registerHandler();
        TypedMessageHandler<T>::registerHandler();
    }
    // Both registrations go before any part of the handler does.
    ~MessageHandler() override
    {
        TypedMessageHandler<T>::unregister();
        TypedMessageHandler<Acknowledge>::unregister();
    }

    using AcknowledgeHandler::handleEvent;
    void handleEvent(const T& message) override
    {
        {
            const std::lock_guard<std::mutex> guard(answerLock);
            (target != nullptr ? *target : ownReply).CopyFrom(message);
        }
        publish(State_kReplied);
    }

    /** A copy of the last report kept in the handler (not the target's). */
    T reply() const
    {
        const std::lock_guard<std::mutex> guard(answerLock);
        return ownReply;
    }

private:
    T* const target;
    T ownReply;
};

/** What came of one command: sent false when the message never left (nothing was awaited). */
struct CommandOutcome {
    bool sent = false;
    AcknowledgeState state = State_kPending;
    std::string errorMessage; // of a rejecting Acknowledge
    bool acknowledged() const { return state == State_kAcknowledged; }
};

/** One command: registers an AcknowledgeHandler, sends message and waits up to limitMs for its Acknowledge. */
template <typename Message>
CommandOutcome runCommand(DeviceDispatcher& dispatcher, const Message& message, std::uint32_t limitMs)
{
    CommandOutcome outcome;
    AcknowledgeHandler handler(dispatcher); // registered before the message leaves: no early answer is missed
    if (dispatcher.send(message) != 0)
        return outcome;
    outcome.sent = true;
    outcome.state = handler.waitForResponse(limitMs);
    outcome.errorMessage = handler.getErrorMessage();
    return outcome;
}

/**
 * One query: a Request of requestType for deviceIndex (with channel when given) and a wait
 * up to limitMs for its report, copied into reply. True only when the report came; an
 * Acknowledge in its place fails, and its error text goes to errorMessage when given.
 */
template <typename Report>
bool runQuery(DeviceDispatcher& dispatcher, Request::RequestType requestType, std::uint32_t deviceIndex, Report& reply,
    std::uint32_t limitMs, const std::uint32_t* channel = nullptr, std::string* errorMessage = nullptr)
{
    Request request;
    request.set_requesttype(requestType);
    request.set_deviceindex(deviceIndex);
    if (channel != nullptr)
        request.set_channel(*channel);
    bool replied = false;
    {
        MessageHandler<Report> handler(dispatcher, &reply);
        if (dispatcher.send(request) == 0)
            replied = handler.waitForResponse(limitMs) == State_kReplied;
        if (errorMessage != nullptr)
            *errorMessage = handler.getErrorMessage();
    }
    // The handler is gone: no later report overwrites reply while the caller reads it.
    return replied;
}

} // namespace halvoio
