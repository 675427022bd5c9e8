#include "halvoio_api/ExchangeHandlers.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>

namespace halvoio {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the connection is still there; an answer itself wakes it at once.
constexpr auto connectionCheckInterval = std::chrono::milliseconds(20);
// How long the request that brings a connection back in step waits for its report (that of the unit query).
constexpr std::uint32_t fenceLimitMs = 2000;
// A processor that floods answers gets one log line a second, with the count in between.
constexpr auto dropLogInterval = std::chrono::seconds(1);

/** The messages that answer an exchange: the Acknowledge and every report a query asks for. */
struct AnswerType {
    std::int32_t id;
    const char* name;
};
constexpr AnswerType answerTypes[] {
    {IdType<Acknowledge>::id(), "Acknowledge"},
    {IdType<ProtocolInfo>::id(), "ProtocolInfo"},
    {IdType<Unit>::id(), "Unit"},
    {IdType<TopologyInfo>::id(), "TopologyInfo"},
    {IdType<StimulusInfo>::id(), "StimulusInfo"},
    {IdType<StimulusState>::id(), "StimulusState"},
    {IdType<Volume>::id(), "Volume"},
    {IdType<ChannelAttenuation>::id(), "ChannelAttenuation"},
    {IdType<ActiveFilterSlot>::id(), "ActiveFilterSlot"},
    {IdType<FilteringState>::id(), "FilteringState"},
};

/** The name of an answer's type for the log; null for a message that answers no exchange. */
const char* answerName(std::int32_t typeId)
{
    for (const auto& type : answerTypes)
        if (type.id == typeId)
            return type.name;
    return nullptr;
}

Clock::time_point fromTicks(std::int64_t ticks)
{
    return Clock::time_point(Clock::duration(ticks));
}

// Waits on lock until done() or end (none: no end) or the connection is gone.
template <class Done>
void waitOn(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, const halvo::ipc::Connection* connection,
    std::optional<Clock::time_point> end, Done done)
{
    while (!done()) {
        const auto now = Clock::now();
        if (end && now >= *end)
            return;
        // A peer that has closed the connection can answer no more. The connection's own locks
        // are taken with ours released.
        lock.unlock();
        const bool alive = connection != nullptr && connection->isConnected();
        lock.lock();
        if (!alive)
            return;
        auto until = now + connectionCheckInterval;
        if (end)
            until = std::min(until, *end);
        wake.wait_until(lock, until, done);
    }
}

} // namespace

// --- DeviceDispatcher ------------------------------------------------------------------------

DeviceDispatcher::DeviceDispatcher(
    halvo::ipc::Connection* connection, const juce::String& magicHex, bool timeoutsEnabled)
    : Dispatcher(connection, magicHex, timeoutsEnabled),
      peerName(connection != nullptr ? connection->getRemoteHost().toStdString() : std::string())
{
    // Replaces the base's callback under the connection's lock: every envelope from here on is gated.
    if (connection != nullptr)
        connection->setRawMessageCallback([this](const juce::MemoryBlock& block) { onEnvelope(block); });
}

DeviceDispatcher::~DeviceDispatcher()
{
    // Waits for a delivery under way: none may reach the gate while its members go.
    if (getConnection() != nullptr)
        getConnection()->clearRawMessageCallback();
}

void DeviceDispatcher::limitWaitsUntil(std::optional<Clock::time_point> end)
{
    waitsEnd.store(end ? std::max<std::int64_t>(end->time_since_epoch().count(), 1) : 0);
}

std::optional<Clock::time_point> DeviceDispatcher::waitEnd(std::uint32_t limitMs) const
{
    std::optional<Clock::time_point> end;
    if (!isTimeoutDisabled())
        end = Clock::now() + std::chrono::milliseconds(limitMs);
    if (const std::int64_t cap = waitsEnd.load(); cap != 0 && (!end || fromTicks(cap) < *end))
        end = fromTicks(cap);
    return end;
}

void DeviceDispatcher::onEnvelope(const juce::MemoryBlock& block)
{
    const auto typeId = checkedTypeId(block);
    if (typeId && admit(*typeId))
        deliver(block, *typeId);
}

bool DeviceDispatcher::admit(std::int32_t typeId)
{
    if (answerName(typeId) == nullptr)
        return true;
    const std::lock_guard lock(gateMutex);
    if (fencing) {
        if (typeId == IdType<Unit>::id()) {
            // The processor answers in order: everything asked before the fence is answered.
            fenceDone = true;
            owedAnswers = 0;
            fenceAnswered.notify_all();
            return false;
        }
        if (owedAnswers > 0)
            --owedAnswers;
        noteDropped("a late answer to an earlier request", typeId);
        return false;
    }
    if (waiting && sent && !answered && (typeId == IdType<Acknowledge>::id() || typeId == awaitedReport)) {
        answered = true;
        return true;
    }
    if (waiting && sent && !answered) {
        noteDropped("not the answer the waiting request asked for", typeId);
    } else if (waiting && answered) {
        noteDropped("a second answer to one request", typeId);
    } else if (owedAnswers > 0) {
        --owedAnswers;
        noteDropped("a late answer to an earlier request", typeId);
    } else {
        noteDropped("an answer no request waits for", typeId);
    }
    return false;
}

void DeviceDispatcher::noteDropped(const char* why, std::int32_t typeId)
{
    droppedAnswers.fetch_add(1);
    const auto now = Clock::now();
    if (lastDropLog != Clock::time_point {} && now - lastDropLog < dropLogInterval) {
        ++dropsSinceLog;
        return;
    }
    auto root = log4cplus::Logger::getRoot();
    if (dropsSinceLog > 0)
        LOG4CPLUS_WARN(root,
            "Dropped " << answerName(typeId) << " from " << peerName << ": " << why << " (" << dropsSinceLog
                       << " more dropped answers before it)");
    else
        LOG4CPLUS_WARN(root, "Dropped " << answerName(typeId) << " from " << peerName << ": " << why);
    lastDropLog = now;
    dropsSinceLog = 0;
}

void DeviceDispatcher::beginExchange(std::int32_t reportId)
{
    const std::lock_guard lock(gateMutex);
    waiting = true;
    awaitedReport = reportId;
    sent = false;
    answered = false;
}

bool DeviceDispatcher::readyToSend()
{
    std::unique_lock lock(gateMutex);
    if (owedAnswers > 0) {
        // An earlier exchange's answer may still come: ask for a report no command answers and
        // let everything before it go by (the processor answers in order).
        fencing = true;
        fenceDone = false;
        lock.unlock();
        LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), "Waiting for " << peerName << " to answer its earlier requests");
        Request request;
        request.set_requesttype(Request::RequestType_kGetUnit);
        request.set_deviceindex(0);
        const bool written = send(request) == 0;
        lock.lock();
        if (written)
            waitOn(fenceAnswered, lock, getConnection(), waitEnd(fenceLimitMs), [this] { return fenceDone; });
        fencing = false;
        if (!fenceDone) {
            if (written)
                ++owedAnswers; // the unit may still come
            LOG4CPLUS_WARN(
                log4cplus::Logger::getRoot(), "Not sent: " << peerName << " has not answered its earlier requests");
            return false;
        }
    }
    sent = true;
    return true;
}

void DeviceDispatcher::sendFailed()
{
    const std::lock_guard lock(gateMutex);
    sent = false;
}

void DeviceDispatcher::endExchange()
{
    const std::lock_guard lock(gateMutex);
    if (sent && !answered)
        ++owedAnswers;
    waiting = false;
    sent = false;
    answered = false;
}

// --- AcknowledgeHandler ----------------------------------------------------------------------

AcknowledgeHandler::AcknowledgeHandler(DeviceDispatcher& dispatcher_)
    : AcknowledgeHandler(dispatcher_, DeferRegistration {}, 0)
{
    registerHandler();
}

AcknowledgeHandler::AcknowledgeHandler(DeviceDispatcher& dispatcher_, DeferRegistration, std::int32_t reportId)
    : ExchangeGuard(dispatcher_),
      TypedMessageHandler<Acknowledge>(*dispatcher_.getConnection()),
      dispatcher(dispatcher_),
      connection(dispatcher_.getConnection())
{
    dispatcher.beginExchange(reportId);
}

AcknowledgeHandler::~AcknowledgeHandler()
{
    unregister();
    dispatcher.endExchange();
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
    std::unique_lock<std::mutex> lock(answerLock);
    waitOn(answered, lock, connection, dispatcher.waitEnd(limitMs), [this] { return getState() != State_kPending; });
    return getState();
}

std::string AcknowledgeHandler::getErrorMessage() const
{
    const std::lock_guard<std::mutex> guard(answerLock);
    return errorMessage;
}

} // namespace halvoio
