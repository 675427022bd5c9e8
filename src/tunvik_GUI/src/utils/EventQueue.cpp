/*
 * Carries variable-size event records through a ring buffer and hands them to handlers registered
 * per channel. The producer calls reserve, fills the payload and calls commit; the consumer calls
 * front, then pop, or lets drainEvents do both and dispatch each payload. The two sides share the
 * buffer and two atomic positions, so one producer and one consumer need no lock. Dispatching
 * takes the channel's lock and finds handlers by the id in the payload's first four bytes.
 */
#include "utils/EventQueue.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace halvo {

namespace {

// The header is a four-byte integer, but takes 8 bytes to keep payloads aligned to 8.
constexpr std::uint32_t headerBytes = 8;

// A dispatch copies its handler list to the stack, so that it allocates nothing on an audio
// thread; more handlers for one id on one channel than this are not delivered.
constexpr std::size_t maxHandlersPerEvent = 16;

class CEventDispatcher {
public:
    void add(CEventHandlerBase* handler)
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        handlers[handler->getEventTypeId()].push_back(handler);
    }

    void remove(CEventHandlerBase* handler)
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto it = handlers.find(handler->getEventTypeId());
        if (it == handlers.end())
            return;
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), handler), list.end());
        // Dropping the empty entry makes dispatch return false again for an id without handlers.
        if (list.empty())
            handlers.erase(it);
    }

    bool dispatch(const void* payload)
    {
        std::int32_t id = 0;
        std::memcpy(&id, payload, sizeof id);
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto it = handlers.find(id);
        if (it == handlers.end())
            return false;
        // A copy, as a handler may remove itself; the lock keeps the others alive meanwhile.
        std::array<CEventHandlerBase*, maxHandlersPerEvent> copy {};
        const std::size_t count = std::min(it->second.size(), copy.size());
        std::copy_n(it->second.begin(), count, copy.begin());
        for (std::size_t i = 0; i < count; ++i)
            copy[i]->handle(payload);
        return true;
    }

private:
    std::recursive_mutex mutex; // a handler may register or remove handlers of its own channel
    std::map<std::int32_t, std::vector<CEventHandlerBase*>> handlers;
};

CEventDispatcher& dispatcherOf(int channel)
{
    // Made on first use, so a handler that is a global object can register before main and still
    // find its dispatcher when it is destroyed.
    static std::array<CEventDispatcher, 10> dispatchers;
    assert(channel >= 0 && channel < 10);
    return dispatchers[static_cast<std::size_t>(channel)];
}

struct TypeRegistry {
    std::mutex mutex;
    std::map<std::int32_t, std::string> names;
};

TypeRegistry& typeRegistry()
{
    static TypeRegistry registry;
    return registry;
}

} // namespace

// The capacity must be a power of two, at least 16: the mask then turns a position into an offset,
// and positions can wrap past 2^32 without a reset.
CEventQueue::CEventQueue(std::uint32_t capacityBytes)
    : capacity(capacityBytes), mask(capacityBytes - 1), buffer(new std::uint64_t[capacityBytes / 8]())
{
    assert(capacityBytes >= 16 && (capacityBytes & (capacityBytes - 1)) == 0);
}

CEventQueue::~CEventQueue() = default;

std::int32_t& CEventQueue::headerAt(std::uint32_t offset) const
{
    return *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(buffer.get()) + offset);
}

void* CEventQueue::reserve(std::uint32_t payloadBytes)
{
    if (payloadBytes > capacity)
        return nullptr;
    // Header plus payload, rounded up to 8: a payload of 20 bytes takes (20 + 15) & ~7 = 32.
    const std::uint32_t recordBytes = (payloadBytes + 15) & ~std::uint32_t {7};
    for (;;) {
        const std::uint32_t w = write.load(std::memory_order_relaxed);
        const std::uint32_t r = read.load(std::memory_order_acquire);
        if (capacity - (w - r) < recordBytes)
            return nullptr;
        const std::uint32_t offset = w & mask;
        const std::uint32_t room = capacity - offset;
        if (room >= recordBytes) {
            headerAt(offset) = static_cast<std::int32_t>(recordBytes);
            return reinterpret_cast<char*>(buffer.get()) + offset + headerBytes;
        }
        // The record does not fit before the end: the rest becomes a filler the consumer skips.
        headerAt(offset) = -static_cast<std::int32_t>(room);
        // With capacity 64, w 48, r 40 and a 32-byte record, 16 bytes remain: the header becomes
        // -16, write becomes 64, and the next pass checks the free space again and reserves at
        // offset 0.
        write.store(w + room, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

// payload must be the pointer from the latest reserve, as the size is read from the header before
// it. The release store shows the record to the consumer only once it is filled. The returned size
// includes the header.
std::int32_t CEventQueue::commit(void* payload)
{
    const auto* header = reinterpret_cast<const std::int32_t*>(static_cast<char*>(payload) - headerBytes);
    const std::int32_t size = *header;
    write.store(write.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(size), std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return size;
}

void* CEventQueue::front()
{
    for (;;) {
        const std::uint32_t r = read.load(std::memory_order_relaxed);
        if (r == write.load(std::memory_order_acquire))
            return nullptr;
        const std::uint32_t offset = r & mask;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::int32_t header = headerAt(offset);
        if (header >= 0)
            return reinterpret_cast<char*>(buffer.get()) + offset + headerBytes;
        // Subtracting the negative size moves over the filler: 48 - (-16) = 64.
        read.store(r - static_cast<std::uint32_t>(header), std::memory_order_release);
    }
}

// Call only after front returned a payload: front has then skipped any filler, so the header here
// is a positive size. The producer may reuse the space at once, so the payload must not be read
// afterwards.
void CEventQueue::pop()
{
    const std::uint32_t r = read.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::int32_t header = headerAt(r & mask);
    read.store(r + static_cast<std::uint32_t>(header), std::memory_order_release);
}

CEventHandlerBase::CEventHandlerBase(std::int32_t eventTypeId_, int channel_)
    : eventTypeId(eventTypeId_), channel(channel_)
{
    if (channel != noEventChannel)
        dispatcherOf(channel).add(this);
}

CEventHandlerBase::~CEventHandlerBase()
{
    if (channel != noEventChannel)
        dispatcherOf(channel).remove(this);
}

std::int32_t registerEventType(const std::type_info& type)
{
    std::uint32_t h = 0;
    const char* name = type.name();
    for (const char* p = name; *p != '\0'; ++p) {
        h *= 0x811C9DC5u;
        h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    }
    const auto id = static_cast<std::int32_t>(h);
    auto& registry = typeRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    // The first name registered for an id stays, and entries are not erased, so the pointer from
    // getEventTypeName remains valid after the lock is released.
    registry.names.try_emplace(id, name);
    return id;
}

const char* getEventTypeName(std::int32_t eventTypeId)
{
    auto& registry = typeRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.names.find(eventTypeId);
    return it == registry.names.end() ? "N/A" : it->second.c_str();
}

int dispatchEvent(const void* payload, int channel)
{
    if (payload == nullptr || channel < 0 || channel >= noEventChannel)
        return 2;
    return dispatcherOf(channel).dispatch(payload) ? 0 : 2;
}

int drainEvents(CEventQueue& queue, int channel)
{
    int count = 0;
    while (const void* payload = queue.front()) {
        // Dispatch comes before pop, since handlers read the payload in place in the buffer.
        // Records without a handler are removed and counted too.
        dispatchEvent(payload, channel);
        queue.pop();
        ++count;
    }
    return count;
}

} // namespace halvo
