#include "dsp/ExecuteFunctionMessageHandler.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace utility {
namespace {

/** Timer interval for a wait in ms (at least 1, at most what the timer takes). */
int timerInterval(std::int64_t remainingMs)
{
    return static_cast<int>(std::clamp<std::int64_t>(remainingMs, 1, std::numeric_limits<int>::max()));
}

} // namespace

std::int64_t monotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ExecuteFunctionMessageHandler::ExecuteFunctionMessageHandler()
    : ExecuteFunctionMessageHandler(monotonicMilliseconds) { }

ExecuteFunctionMessageHandler::ExecuteFunctionMessageHandler(Clock clock) : delayed(std::move(clock)) { }

ExecuteFunctionMessageHandler::~ExecuteFunctionMessageHandler()
{
    // The derived part is gone: nothing may run any more.
    stopReceiving();
    delayed.drop();
}

void ExecuteFunctionMessageHandler::executeFunction(std::function<void()> function, std::uint32_t delayMs)
{
    postMessage(new ExecuteFunctionMessage(std::move(function), delayMs));
}

void ExecuteFunctionMessageHandler::handleExecuteFunction(const ExecuteFunctionMessage& message)
{
    if (message.delay == 0)
        message.function();
    else
        delayed.schedule(std::make_unique<ExecuteFunctionMessage>(message));
}

ExecuteFunctionMessageHandler::DelayedExecutionHandler::DelayedExecutionHandler(Clock c) : clock(std::move(c)) { }

ExecuteFunctionMessageHandler::DelayedExecutionHandler::~DelayedExecutionHandler()
{
    drop();
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::schedule(std::unique_ptr<ExecuteFunctionMessage> message)
{
    const std::int64_t due = clock() + static_cast<std::int64_t>(message->delay);
    queue.emplace(due, std::move(message)); // behind entries of the same due time
    const std::int64_t remaining = queue.begin()->first - clock();
    if (remaining > 0)
        startTimer(timerInterval(remaining));
    else
        timerCallback();
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::timerCallback()
{
    stopTimer();
    if (queue.empty())
        return;
    runEarliest();
    // Everything already due runs now, in due order; work it queues itself joins in.
    while (!queue.empty()) {
        const std::int64_t remaining = queue.begin()->first - clock();
        if (remaining >= 1) {
            startTimer(timerInterval(remaining));
            return;
        }
        runEarliest();
    }
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::runEarliest()
{
    // Out of the queue before it runs: work that throws, or re-enters the loop through a
    // modal box, must not run twice.
    const auto earliest = queue.begin();
    const std::unique_ptr<ExecuteFunctionMessage> message = std::move(earliest->second);
    queue.erase(earliest);
    message->function();
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::flush()
{
    stopTimer();
    while (!queue.empty())
        runEarliest();
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::drop()
{
    stopTimer();
    queue.clear();
}

} // namespace utility
