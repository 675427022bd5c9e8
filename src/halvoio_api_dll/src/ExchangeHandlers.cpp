#include "halvoio_api/ExchangeHandlers.h"

#include <algorithm>
#include <chrono>

namespace halvoio {

namespace {

// How often a wait looks whether the connection is still there; an answer itself wakes it at once.
constexpr auto connectionCheckInterval = std::chrono::milliseconds(20);

} // namespace

AcknowledgeHandler::AcknowledgeHandler(DeviceDispatcher& dispatcher)
    : AcknowledgeHandler(dispatcher, DeferRegistration {})
{
    registerHandler();
}

AcknowledgeHandler::AcknowledgeHandler(DeviceDispatcher& dispatcher, DeferRegistration)
    : ExchangeGuard(dispatcher),
      TypedMessageHandler<Acknowledge>(*dispatcher.getConnection()),
      noTimeout(dispatcher.isTimeoutDisabled()),
      connection(dispatcher.getConnection())
{
}

AcknowledgeHandler::~AcknowledgeHandler()
{
    unregister();
}

void AcknowledgeHandler::handleEvent(const Acknowledge& acknowledge)
{
    {
        const std::lock_guard<std::mutex> guard(answerLock);
        if (acknowledge.has_errormessage())
            errorMessage = acknowledge.errormessage();
    }
    // A payload without ok reads as false: a rejection.
    publish(acknowledge.ok() ? State_kAcknowledged : State_kRejected);
}

void AcknowledgeHandler::publish(AcknowledgeState newState)
{
    {
        const std::lock_guard<std::mutex> guard(answerLock);
        state.store(newState, std::memory_order_release);
    }
    answered.notify_all();
}

AcknowledgeState AcknowledgeHandler::waitForResponse(std::uint32_t limitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (getState() != State_kPending)
            return getState();
        const auto now = Clock::now();
        if (!noTimeout && now >= deadline)
            return State_kPending;
        // A peer that has closed the connection can answer no more: the wait ends as unanswered.
        if (connection == nullptr || !connection->isConnected())
            return getState();
        auto slice = connectionCheckInterval;
        if (!noTimeout)
            slice = std::min(slice,
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
        std::unique_lock<std::mutex> lock(answerLock);
        answered.wait_for(lock, slice, [this] { return getState() != State_kPending; });
    }
}

std::string AcknowledgeHandler::getErrorMessage() const
{
    const std::lock_guard<std::mutex> guard(answerLock);
    return errorMessage;
}

} // namespace halvoio
