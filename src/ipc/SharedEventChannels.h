#pragma once
// Event channels between processes: the ring of the in-process CEventQueue (same record
// layout, same reserve/commit/front/pop protocol) living in a named shared-memory section,
// and a named auto-reset event that wakes the consumer. Channel n (0..8) uses the section
// "Local\mem_<name>" and the event "Local\event_<name>" (POSIX names with a leading '/'),
// created with mode 0600 so that only the current user's processes can open them.
//
// Threading: one producer and one consumer, possibly in different processes; neither
// locks or allocates. The consumer checks every record header it reads, since the other
// process may be faulty: a header out of place marks the ring corrupt and nothing more is
// read from it.

#include "utils/EventQueue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halvo {

/** Ids of the event records of the tool (the records carry them as their first word). */
namespace eventTypeIds {
inline constexpr std::int32_t startCapture = -1797721519; // CStartCaptureEvent, channel 4
inline constexpr std::int32_t stopCapture = 127622733; // CStopCaptureEvent, channel 4
inline constexpr std::int32_t disposeWriter = -1125322239; // CDisposeWriterEvent, channel 5
inline constexpr std::int32_t stimulusStarted = -335923952; // CStimulusStartedEvent, channel 8
inline constexpr std::int32_t stimulusFinished = 1876362271; // CStimulusFinishedEvent, channel 8
inline constexpr std::int32_t stimulusCompleted = -449070196; // CStimulusCompletedEvent, channel 8
inline constexpr std::int32_t lockDeviceSettings = -1433312477; // sound-card device's shared ring
inline constexpr std::int32_t reloadFilter = 1061029356; // sound-card device's shared ring
inline constexpr std::int32_t setFilteringState = -2069991388; // sound-card device's shared ring
} // namespace eventTypeIds

/** The name of channel 0..8, or null (channel 9 and anything else have none). */
const char* eventChannelName(int channel);
/** "Local\mem_<name>" and "Local\event_<name>" of a channel; empty without a name. */
std::string eventChannelSectionName(int channel);
std::string eventChannelEventName(int channel);

/** A ring of 65536 bytes in a named section of 65544: write position, read position, ring. */
class CSharedEventQueue {
public:
    static constexpr std::uint32_t capacity = 65536;
    static constexpr std::size_t sectionBytes = 65544;

    /** Creates the section (or opens an existing one), locks it in memory and resets both positions. Null on failure.
     */
    static std::unique_ptr<CSharedEventQueue> create(const std::string& name);
    /** Opens an existing section; null when it is missing, too small or its positions are not multiples of 8. */
    static std::unique_ptr<CSharedEventQueue> openExisting(const std::string& name);
    /** Unmaps and closes; the creator also removes the name. */
    ~CSharedEventQueue();
    CSharedEventQueue(const CSharedEventQueue&) = delete;
    CSharedEventQueue& operator=(const CSharedEventQueue&) = delete;

    /** As CEventQueue::reserve: payload space or null when full (or corrupt). Producer. */
    void* reserve(std::uint32_t payloadBytes);
    /** Publishes the reserved record; answers its size. Producer. */
    std::int32_t commit(void* payload);
    /** The oldest record's payload, or null when empty or corrupt. Consumer. */
    void* front();
    /**
     * As front, and payloadBytes gets the bytes of payload the record holds (its size less
     * the header; 0 without a record). The size is read from the ring once and checked: the
     * other process may change the ring at any moment, so nothing the consumer does with the
     * record reads it there again. Consumer.
     */
    void* front(std::uint32_t& payloadBytes);
    /** Releases the record front answered, by the size front read. Consumer. */
    void pop();

    /** Empties the ring and clears a corrupt state: both positions 0. Only while neither side uses it. */
    void reset();
    /**
     * True once a position or header was found out of place: the ring is then closed, it
     * answers nothing (front none, reserve none, pop nothing) until reset.
     */
    bool isCorrupt() const { return corrupt; }
    std::uint32_t getBytesInUse() const;
    const std::string& getName() const { return name; }
    /** The raw section (positions and ring), for tests that damage it. */
    void* getSectionBase() const { return base; }

private:
    CSharedEventQueue(std::string name, int fd, void* base, bool creator);
    static std::unique_ptr<CSharedEventQueue> map(const std::string& name, int fd, bool creator);
    /** Size in the header at position, checked against the ring and the bytes in use; 0 when out of place. */
    std::int32_t checkedHeader(std::uint32_t readPosition, std::uint32_t writePosition);
    void markCorrupt(std::uint32_t readPosition);

    const std::string name;
    const int fd;
    void* const base;
    const bool creator;
    bool corrupt = false;
    // The record front answered last: where it starts and its checked size (0: none).
    std::uint32_t frontPosition = 0;
    std::uint32_t frontBytes = 0;
};

/** A named auto-reset event over a POSIX named semaphore, initially not signalled. */
class CNamedEvent {
public:
    /** Creates the event or opens an existing one; null on failure. */
    static std::unique_ptr<CNamedEvent> createOrOpen(const std::string& name);
    /** Closes; the creator also removes the name. */
    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    /** Signals; a signalled event stays signalled once, however often it is signalled. */
    void signal();
    /** Waits up to timeoutMs (< 0: no limit) for a signal and consumes it; false on time-out. */
    bool wait(int timeoutMs);
    bool isCreator() const { return creator; }
    const std::string& getName() const { return name; }

private:
    CNamedEvent(std::string name, void* semaphore, bool creator);
    const std::string name;
    void* const semaphore; // sem_t*
    const bool creator;
};

/** The queue and event of one opened channel; both null when the opening failed. */
struct EventChannel {
    CSharedEventQueue* queue = nullptr;
    CNamedEvent* event = nullptr;
};

/** Process-wide registry of opened channels, keyed by (channel, open-existing flag). */
class CEventChannels {
public:
    /**
     * The pair of channel (0..8), opened on first use: openExisting joins a channel that
     * another process created (an inconsistent one registers empty); otherwise the channel
     * is created with its positions reset. Later calls answer the same pair. Any thread.
     */
    static EventChannel open(int channel, bool openExisting);
    /** Posts a record and signals the channel's event; false when the ring is full or unusable. Producer. */
    static bool post(const EventChannel& channel, const void* payload, std::uint32_t payloadBytes);
};

/** Takes records out of a shared channel and dispatches them on that channel's handlers. Consumer. */
class CEventChannelReader {
public:
    enum Result { received = 0, empty = 1, unhandled = 2, corruptChannel = 3 };

    CEventChannelReader(int channel, bool openExisting);
    ~CEventChannelReader();
    CEventChannelReader(const CEventChannelReader&) = delete;
    CEventChannelReader& operator=(const CEventChannelReader&) = delete;

    bool isOpen() const { return channelPair.queue != nullptr; }
    /**
     * Takes the front record: received (handlers took it), unhandled (its type id goes to
     * unhandledTypeId), empty, or corruptChannel. The handlers see a private copy padded
     * with zeros, never the shared ring itself. A ring found corrupt is closed: every later
     * call answers corruptChannel at once, and the caller stops reading the channel.
     */
    int tryReceive(std::int32_t& unhandledTypeId);
    /**
     * As tryReceive, but first waits once, up to timeoutMs, on the channel's event when the
     * ring is empty. On a closed (corrupt) ring it sleeps out timeoutMs (not a negative one)
     * and answers corruptChannel: a reading loop is paced by its time-out, never spins.
     */
    int receive(int timeoutMs, std::int32_t& unhandledTypeId);

private:
    const int channel;
    EventChannel channelPair;
    std::unique_ptr<std::uint64_t[]> copy; // capacity bytes, zero beyond the current record
};

} // namespace halvo
