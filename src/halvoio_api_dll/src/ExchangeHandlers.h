#pragma once
// The answer side of one exchange with a processor of the TCP device protocol: a handler
// registered on the processor's connection for the duration of one command (an Acknowledge
// is awaited) or one query (the report, or an Acknowledge in its place).
//
// Acknowledges carry no reference to the command they answer, so every handler waiting on a
// connection would take every Acknowledge. The handlers therefore hold the dispatcher's
// exchange lock from before their registration until after their removal: exchanges with
// one processor run one at a time, whichever threads issue them. And the dispatcher lets an
// answer through only where it can belong (DeviceDispatcher): to the exchange that waits,
// once, after its message left, and never while an earlier exchange's answer may still come.
//
// Threading: constructed, waited on and destroyed by the calling thread; handleEvent runs on
// the connection's reader thread with the connection's lock held. The reader thread is
// running while a handler is built, so a handler registers only once its most-derived
// constructor has finished its work and leaves first thing in its most-derived destructor. The state is an atomic,
// stored with release order once the error text or the reply copy is complete.

#include "halvoioapi/HalvoIODispatcher.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace halvoio {

/** What AcknowledgeHandler::send answers when the message did not leave because the processor is not in step. */
inline constexpr std::int32_t kSendNotInStep = -2;

/**
 * A Dispatcher for one processor's device: its exchanges run one at a time (the lock the
 * answer handlers hold) and the answers they wait for (an Acknowledge, or the report a query
 * asks for) pass only where they can belong:
 *  - to the exchange that waits, after its message began to leave, and only the first answer;
 *  - an answer that comes when none is awaited, a second answer to one exchange, or a report
 *    other than the one asked for is dropped and logged;
 *  - an exchange that got no answer leaves the connection out of step: the processor answers
 *    in order, so its late answer would be taken by the next exchange. Before the next message
 *    leaves, the dispatcher asks for the unit (a report no command answers) and drops every
 *    answer up to that report; when the report does not come, the next message is not sent.
 * Other messages (the capture's AudioData, Pong) pass as they come.
 *
 * Threading: the gate runs on the connection's reader thread under the connection's lock;
 * the exchange calls come from the thread that holds the exchange lock.
 */
class DeviceDispatcher : public Dispatcher {
public:
    /** As Dispatcher; received envelopes go through the gate from here on. */
    DeviceDispatcher(halvo::ipc::Connection* connection, const juce::String& magicHex, bool timeoutsEnabled);
    /** Takes the gate off the connection before anything of it goes. */
    ~DeviceDispatcher() override;

    std::mutex& exchangeLock() { return exchangeMutex; }

    /**
     * Until called again with nothing, no wait of an exchange (its fence included) lasts past
     * end, whatever its own limit or the "Timeout" switch says: one budget for a series of
     * exchanges, such as the connection sequence. Any thread.
     */
    void limitWaitsUntil(std::optional<std::chrono::steady_clock::time_point> end);
    /** The end of a wait of limitMs begun now (none when time-outs are off), shortened to the limitWaitsUntil end. */
    std::optional<std::chrono::steady_clock::time_point> waitEnd(std::uint32_t limitMs) const;

    /** A checked envelope through the gate: the raw-message callback. Reader thread. */
    void onEnvelope(const juce::MemoryBlock& block);

    // The exchange's side, with the exchange lock held (AcknowledgeHandler).
    /** An exchange begins: reportId is the report a query waits for, 0 for a command (an Acknowledge answers). */
    void beginExchange(std::int32_t reportId);
    /**
     * Just before the exchange's message is written: brings the connection back in step first
     * when it is out of step. False (nothing to send) when the processor did not show it is.
     */
    bool readyToSend();
    /** The message did not leave after all (a write failure, too large): no answer is awaited. */
    void sendFailed();
    /** The exchange is over; one that sent and got no answer leaves the connection out of step. */
    void endExchange();

    /** Answers dropped since construction (for the log and tests). */
    std::uint64_t getDroppedAnswers() const { return droppedAnswers.load(); }

private:
    bool admit(std::int32_t typeId);
    void noteDropped(const char* why, std::int32_t typeId);

    const std::string peerName; // for the log
    std::mutex exchangeMutex;
    std::atomic<std::int64_t> waitsEnd {0}; // steady-clock ticks; 0: none

    // The gate, guarded by gateMutex.
    std::mutex gateMutex;
    std::condition_variable fenceAnswered;
    bool waiting = false; // an exchange is under way
    std::int32_t awaitedReport = 0;
    bool sent = false;
    bool answered = false;
    int owedAnswers = 0; // answers of earlier exchanges that may still come
    bool fencing = false;
    bool fenceDone = false;
    std::chrono::steady_clock::time_point lastDropLog {};
    std::uint64_t dropsSinceLog = 0;
    std::atomic<std::uint64_t> droppedAnswers {0};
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
    /** Leaves the connection, ends the exchange at the dispatcher, then releases the exchange lock. */
    ~AcknowledgeHandler() override;

    void handleEvent(const Acknowledge& acknowledge) override;

    /**
     * Sends the exchange's message: 0 when written, -1 when the write failed, the bytes by
     * which it exceeds the message limit, or kSendNotInStep when the connection could not be
     * brought back in step (nothing was written). Once per exchange.
     */
    template <typename Message> std::int32_t send(const Message& message)
    {
        if (!dispatcher.readyToSend())
            return kSendNotInStep;
        const std::int32_t result = dispatcher.send(message);
        if (result != 0)
            dispatcher.sendFailed();
        return result;
    }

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
    /** For derived handlers awaiting report reportId: registers nothing; the derived constructor registers once it is
     * complete. */
    AcknowledgeHandler(DeviceDispatcher& dispatcher, DeferRegistration, std::int32_t reportId);

    /** Stores the new state and wakes the waiter; reader thread. */
    void publish(AcknowledgeState newState);
    mutable std::mutex answerLock;

private:
    DeviceDispatcher& dispatcher;
    std::string errorMessage;
    halvo::ipc::Connection* const connection;
    std::condition_variable answered;
    std::atomic<std::int32_t> state {State_kPending};
};

/**
 * Waits for one report of type T, or an Acknowledge in its place. The report is copied into
 * target when one is given, else into the handler's own reply. Read either only after the
 * wait (reply() takes the copy under the handler's lock).
 */
template <typename T> class MessageHandler final : public AcknowledgeHandler, public TypedMessageHandler<T> {
public:
    /** Registers for the Acknowledge and for T. */
    MessageHandler(DeviceDispatcher& dispatcher, T* target_)
        : AcknowledgeHandler(dispatcher, DeferRegistration {}, IdType<T>::id()),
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
    std::int32_t sendResult = 0; // AcknowledgeHandler::send's answer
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
    outcome.sendResult = handler.send(message);
    if (outcome.sendResult != 0)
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
        if (handler.send(request) == 0)
            replied = handler.waitForResponse(limitMs) == State_kReplied;
        if (errorMessage != nullptr)
            *errorMessage = handler.getErrorMessage();
    }
    // The handler is gone: no later report overwrites reply while the caller reads it.
    return replied;
}

} // namespace halvoio
