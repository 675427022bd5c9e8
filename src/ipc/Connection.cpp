/*
 * Routes incoming message bodies to handlers through one registry that the connection and its
 * handlers hold by shared_ptr. A body enters at messageReceived and goes to the raw callback if
 * one is set; otherwise its id and version are read off and dispatchEvent calls the matching
 * handlers. The registry's lock is held for the whole delivery, so a handler may register or
 * unregister from inside its own call while other threads wait.
 */
#include "ipc/Connection.h"

#include "utils/Log.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace halvo::ipc {

/** The lists a connection shares with its handlers. */
struct HandlerRegistry {
    // Recursive because registerHandler holds it while add locks it again, and messageReceived
    // holds it while dispatchEvent does.
    std::recursive_mutex lock;
    std::map<std::int32_t, std::vector<EventHandlerBase*>> byId; // an id is present only while its list is not empty
    std::vector<EventHandlerBase*> allEvents;
    Connection::RawMessageCallback rawCallback;

    // Appends without looking for duplicates; registerHandler checks its flag first. The order of
    // the list is the order of dispatch.
    void add(EventHandlerBase* handler)
    {
        const std::lock_guard<std::recursive_mutex> guard(lock);
        if (handler->id == 0)
            allEvents.push_back(handler);
        else
            byId[handler->id].push_back(handler);
    }

    // A handler found in neither list is left alone, so unregister can run in a derived destructor
    // and again in the base one.
    void remove(EventHandlerBase* handler)
    {
        const std::lock_guard<std::recursive_mutex> guard(lock);
        const auto inAll = std::find(allEvents.begin(), allEvents.end(), handler);
        if (inAll != allEvents.end()) {
            allEvents.erase(inAll);
            return;
        }
        const auto it = byId.find(handler->id);
        if (it == byId.end())
            return;
        auto& list = it->second;
        const auto found = std::find(list.begin(), list.end(), handler);
        if (found != list.end())
            list.erase(found);
        if (list.empty())
            byId.erase(it);
    }

    bool isRegistered(EventHandlerBase* handler, std::int32_t id)
    {
        const auto it = byId.find(id);
        return it != byId.end() && std::find(it->second.begin(), it->second.end(), handler) != it->second.end();
    }
};

EventHandlerBase::EventHandlerBase(Connection& connection_, std::int32_t id_, std::int32_t version_)
    : id(id_), version(version_)
{
    // These members belong to the virtual base, so this constructor's initialiser list cannot name
    // them.
    connection = &connection_;
    registry = connection_.registry;
}

void EventHandlerBase::registerHandler()
{
    const std::lock_guard<std::recursive_mutex> guard(registry->lock);
    if (registered)
        return;
    registry->add(this);
    registered = true;
}

EventHandlerBase::~EventHandlerBase()
{
    unregister();
}

void EventHandlerBase::handleMessage(juce::InputStream&) { }

void EventHandlerBase::unregister()
{
    if (!registry)
        return;
    const std::lock_guard<std::recursive_mutex> guard(registry->lock);
    registry->remove(this);
    registered = false;
}

Connection::Connection() : registry(std::make_shared<HandlerRegistry>()) { }

Connection::~Connection()
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(5000);
    for (;;) {
        {
            // Trying the lock instead of waiting for it lets the loop look at its deadline while
            // another thread dispatches. The guard ends before the yield, so a leaving handler can
            // take the lock.
            const std::unique_lock<std::recursive_mutex> guard(registry->lock, std::try_to_lock);
            if (guard.owns_lock() && registry->byId.empty()) {
                // Handlers may keep the registry alive after the connection, so the callback and
                // what it captured are released here.
                registry->rawCallback = nullptr;
                return;
            }
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::yield();
    }
    // The handlers still registered keep the shared lists alive; they remove themselves later.
    HALVO_LOG(log::Error, "event connection destroyed while handlers are still registered");
    const std::lock_guard<std::recursive_mutex> guard(registry->lock);
    registry->rawCallback = nullptr;
}

void Connection::messageReceived(const juce::MemoryBlock& body)
{
    const std::lock_guard<std::recursive_mutex> guard(registry->lock);
    if (registry->rawCallback) {
        registry->rawCallback(body);
        return;
    }
    juce::MemoryInputStream stream(body, false);
    // readInt gives 0 past the end, so an empty body becomes id 0. Handlers with id 0 are kept in
    // allEvents, not in byId, so dispatchEvent finds no entry and returns.
    const std::int32_t id = stream.readInt();
    const std::int32_t version = stream.readInt();
    dispatchEvent(stream, id, version);
}

void Connection::addHandler(EventHandlerBase* handler)
{
    registry->add(handler);
}

void Connection::removeHandler(EventHandlerBase* handler)
{
    registry->remove(handler);
}

void Connection::setRawMessageCallback(RawMessageCallback callback)
{
    const std::lock_guard<std::recursive_mutex> guard(registry->lock);
    registry->rawCallback = std::move(callback);
}

// Once this returns on another thread, no raw callback is still running, because messageReceived
// calls it under the same lock.
void Connection::clearRawMessageCallback()
{
    const std::lock_guard<std::recursive_mutex> guard(registry->lock);
    registry->rawCallback = nullptr;
}

void Connection::dispatchEvent(juce::InputStream& body, std::int32_t id, std::int32_t version)
{
    const std::lock_guard<std::recursive_mutex> guard(registry->lock);
    const auto it = registry->byId.find(id);
    if (it == registry->byId.end())
        return;
    const auto position = body.getPosition();
    // Iterates over a copy, since a handler that unregisters during its call erases from the list
    // or drops the whole map entry.
    const std::vector<EventHandlerBase*> handlers = it->second;
    for (EventHandlerBase* handler : handlers) {
        // A handler that an earlier one removed (on this thread) may be gone: skip it.
        if (handler->version != version || !registry->isRegistered(handler, id))
            continue;
        handler->handleMessage(body);
        body.setPosition(position);
    }
    auto& all = registry->allEvents;
    // Indexed, with the size read again on each pass, because a handler that registers an
    // all-event handler here may reallocate the vector.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EventHandlerBase* handler = all[i];
        if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end())
            continue;
        handler->handleMessage(body);
        body.setPosition(position);
    }
}

} // namespace halvo::ipc
