#pragma once
// In-process event channels: small fixed-layout event records passed from one thread to
// another without a lock on the data path (a control thread into an audio callback, a
// device callback to a worker), and the per-channel dispatchers whose handlers receive the
// records a consumer takes out of a ring.
//
// A record in a ring sits at an offset that is a multiple of 8: an int32 size (header and
// payload, a multiple of 8; negative marks a filler that covers the rest of the ring), 4
// unused bytes, then the payload, which begins with the uint32 event type id.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <typeinfo>

namespace halvo {

/** Channel number that stands for no channel: handlers on it register nowhere. */
inline constexpr int noEventChannel = 9;

/**
 * Single-producer single-consumer ring of variable-size records. The producer alone calls
 * reserve and commit, the consumer alone front and pop; neither locks or allocates.
 * Positions are free-running 32-bit counters, so they may wrap past 2^32.
 */
class CEventQueue {
public:
    /** capacityBytes: a power of two of at least 16; the buffer starts zero-filled. */
    explicit CEventQueue(std::uint32_t capacityBytes);
    ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    /**
     * Space for a payload of payloadBytes: a pointer to it (8-byte aligned), or null when the
     * ring has no room. Nothing is visible to the consumer until commit. Producer thread.
     */
    void* reserve(std::uint32_t payloadBytes);
    /** Publishes the record reserved at payload; answers its size in bytes. Producer thread. */
    std::int32_t commit(void* payload);
    /** The oldest unread payload (fillers skipped), or null when the ring is empty. Consumer thread. */
    void* front();
    /** Releases the record that front answered. Consumer thread. */
    void pop();

    std::uint32_t getCapacity() const { return capacity; }
    /** Bytes reserved and not yet popped (fillers included). Either thread; a snapshot. */
    std::uint32_t getBytesInUse() const { return write.load() - read.load(); }

private:
    std::int32_t& headerAt(std::uint32_t offset) const;

    const std::uint32_t capacity;
    const std::uint32_t mask;
    std::unique_ptr<std::uint64_t[]> buffer; // 64-bit words keep every record 8-byte aligned
    std::atomic<std::uint32_t> write {0};
    std::atomic<std::uint32_t> read {0};
};

/**
 * A receiver of one event type on one channel. Registered with the channel's dispatcher
 * from the end of its constructor to the start of its destructor (not on noEventChannel).
 */
class CEventHandlerBase {
public:
    CEventHandlerBase(std::int32_t eventTypeId, int channel);
    virtual ~CEventHandlerBase();
    CEventHandlerBase(const CEventHandlerBase&) = delete;
    CEventHandlerBase& operator=(const CEventHandlerBase&) = delete;

    /** One record's payload, on the consumer's thread, under the channel dispatcher's lock. */
    virtual void handle(const void* payload) = 0;

    std::int32_t getEventTypeId() const { return eventTypeId; }
    int getChannel() const { return channel; }

private:
    const std::int32_t eventTypeId;
    const int channel;
};

/**
 * The id of an event type: h = 0, then for each byte b of the type's run-time name
 * h = h * 0x811C9DC5 (32-bit) and h = h XOR b (b sign-extended). The id and name are recorded
 * for diagnostics. Any thread.
 */
std::int32_t registerEventType(const std::type_info& type);

/** The name recorded for an id, or "N/A" for an id never registered. Any thread. */
const char* getEventTypeName(std::int32_t eventTypeId);

/** The id of Event, computed once. Event is a standard-layout struct whose first member is its uint32 id. */
template <typename Event> std::int32_t eventTypeIdOf()
{
    static const std::int32_t id = registerEventType(typeid(Event));
    return id;
}

/** A handler that reads the record as Event and passes it to handleEvent. */
template <typename Event, int Channel> class CEventHandler : public CEventHandlerBase {
public:
    CEventHandler() : CEventHandlerBase(eventTypeIdOf<Event>(), Channel) { }

    void handle(const void* payload) override { handleEvent(*static_cast<const Event*>(payload)); }
    virtual void handleEvent(const Event& event) = 0;
};

/**
 * Hands a payload to the handlers of its type id registered on channel (0..9), in
 * registration order, on the calling thread under the channel's lock. Answers 0 when
 * handlers took it, 2 when none is registered for the id on that channel. Allocates nothing.
 */
int dispatchEvent(const void* payload, int channel);

/**
 * Reserves a record for event in queue, copies it in and commits it; false (nothing sent)
 * when the ring is full. Producer thread; allocates nothing.
 */
template <typename Event> bool postEvent(CEventQueue& queue, const Event& event)
{
    void* payload = queue.reserve(sizeof(Event));
    if (payload == nullptr)
        return false;
    new (payload) Event(event);
    queue.commit(payload);
    return true;
}

/** Takes every record out of queue, dispatching each on channel; answers how many. Consumer thread. */
int drainEvents(CEventQueue& queue, int channel);

} // namespace halvo
