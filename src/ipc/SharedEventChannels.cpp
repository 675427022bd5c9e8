/*
 * Passes events between processes through rings in shared memory, each paired with a named
 * semaphore that wakes the reader. A writer reserves space, fills it and commits, which publishes
 * the record by moving the write position; the reader takes the front record, handles a private
 * copy and pops, which moves the read position. As each side moves just its own position, a ring
 * works without a lock, but for one writer and one reader at a time. The reader checks positions
 * and record headers before following them, and a failed check closes the ring for that object.
 */
#include "ipc/SharedEventChannels.h"

#include "utils/Log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace halvo {

namespace {

// The size word fills four of these bytes. Using eight keeps payloads on 8-byte boundaries, as
// records are multiples of eight too.
constexpr std::uint32_t recordHeaderBytes = 8;
// Turns a running position into a ring offset, which works only while capacity is a power of two.
constexpr std::uint32_t ringMask = CSharedEventQueue::capacity - 1;

const char* const channelNames[9] = {"F2140CCE_B516_4c39_8799_E3580C967AAD", "C7C7E1FD_88D0_4569_94BE_61AABCFF8A38",
    "DB821E0F_23A1_478d_B76D_4B6808393975", "7DA27024_C46E_489d_9BBC_78883B4BB5F8",
    "F70AB19C_583F_4570_932F_88EF370C9835", "BA5DF202_F03B_4c95_BD94_4DFA0AB8F018",
    "70573FAC_8E7A_4e48_B023_CFD1E44FB102", "CAAC05E4_E87B_452b_84F8_098CF12A3E7D",
    "B623EBE4_D71C_474e_9A1F_BB223F6EA688"};

/** POSIX names of shared objects begin with a slash and hold no other. */
std::string posixName(const std::string& name)
{
    return "/" + name;
}

// The first two words of the section are the write position (0) and the read position (1). Both
// run on without being reduced to the ring size, so equal positions mean empty and a difference of
// capacity means full.
std::atomic_ref<std::uint32_t> position(void* base, int index)
{
    return std::atomic_ref<std::uint32_t>(static_cast<std::uint32_t*>(base)[index]);
}

std::atomic_ref<std::uint32_t> writePosition(void* base)
{
    return position(base, 0);
}
std::atomic_ref<std::uint32_t> readPosition(void* base)
{
    return position(base, 1);
}

char* ring(void* base)
{
    return static_cast<char*>(base) + 8;
}

std::int32_t loadHeader(void* base, std::uint32_t offset)
{
    std::int32_t header = 0;
    std::memcpy(&header, ring(base) + offset, sizeof header);
    return header;
}

void storeHeader(void* base, std::uint32_t offset, std::int32_t header)
{
    std::memcpy(ring(base) + offset, &header, sizeof header);
}

/** Positions another process may have written: 8-byte steps, never more than the ring apart. */
bool positionsInPlace(std::uint32_t writePos, std::uint32_t readPos)
{
    // The unsigned difference stays right when the write position has wrapped past 32 bits: 16 -
    // 0xFFFFFFF0 is 32 bytes in use. A read position ahead of the write position gives a huge
    // difference and fails.
    return writePos % 8 == 0 && readPos % 8 == 0 && writePos - readPos <= CSharedEventQueue::capacity;
}

} // namespace

const char* eventChannelName(int channel)
{
    return channel >= 0 && channel < 9 ? channelNames[channel] : nullptr;
}

std::string eventChannelSectionName(int channel)
{
    const char* n = eventChannelName(channel);
    // The backslash is an ordinary character in a POSIX name; posixName puts the required slash in
    // front later.
    return n == nullptr ? std::string() : std::string("Local\\mem_") + n;
}

std::string eventChannelEventName(int channel)
{
    const char* n = eventChannelName(channel);
    return n == nullptr ? std::string() : std::string("Local\\event_") + n;
}

CSharedEventQueue::CSharedEventQueue(std::string name_, int fd_, void* base_, bool creator_)
    : name(std::move(name_)), fd(fd_), base(base_), creator(creator_)
{
}

// Takes over fd: it is closed here if mapping fails, and otherwise by the queue's destructor.
// Callers must not close it after this call.
std::unique_ptr<CSharedEventQueue> CSharedEventQueue::map(const std::string& name, int fd, bool creator)
{
    void* view = ::mmap(nullptr, sectionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<CSharedEventQueue>(new CSharedEventQueue(name, fd, view, creator));
}

std::unique_ptr<CSharedEventQueue> CSharedEventQueue::create(const std::string& name)
{
    const std::string path = posixName(name);
    // Without O_EXCL a section left under this name is opened again; its old positions are
    // discarded by the reset below.
    const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info { };
    // The mode given to shm_open is subject to the umask and ignored for an existing section, so
    // fchmod sets it in both cases. The owner is checked before anything is changed.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || ::fchmod(fd, 0600) != 0
        || ::ftruncate(fd, static_cast<off_t>(sectionBytes)) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto queue = map(name, fd, true);
    if (queue == nullptr)
        return nullptr;
    // Locking only keeps the pages from being swapped out, so the ring is used even if it fails.
    if (::mlock(queue->base, sectionBytes) != 0)
        HALVO_LOG(log::Warning, "shared event ring " << name << " could not be locked in memory");
    queue->reset();
    return queue;
}

std::unique_ptr<CSharedEventQueue> CSharedEventQueue::openExisting(const std::string& name)
{
    const std::string path = posixName(name);
    const int fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat info { };
    // Only a section of our own user, big enough for the ring, is joined.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || info.st_size < static_cast<off_t>(sectionBytes)) {
        ::close(fd);
        return nullptr;
    }
    auto queue = map(name, fd, false);
    if (queue == nullptr)
        return nullptr;
    // Dropping the queue here unmaps the section but leaves its name in place, since this side is
    // not the creator.
    if (!positionsInPlace(writePosition(queue->base).load(), readPosition(queue->base).load()))
        return nullptr;
    return queue;
}

CSharedEventQueue::~CSharedEventQueue()
{
    ::munmap(base, sectionBytes);
    ::close(fd);
    // Unlinking removes just the name; a process that has the section mapped can go on using it.
    if (creator)
        ::shm_unlink(posixName(name).c_str());
}

// Returns room for the payload without publishing it: the write position moves past the record
// only in commit, so a second reserve before that gets the same space. Returns null when the ring
// is too full or corrupt.
void* CSharedEventQueue::reserve(std::uint32_t payloadBytes)
{
    if (corrupt || payloadBytes > capacity)
        return nullptr;
    // Adds the 8-byte header and rounds up to a multiple of 8: payloads of 5 and 8 bytes both take
    // 16, and one of 9 takes 24.
    const std::uint32_t recordBytes = (payloadBytes + 15) & ~std::uint32_t {7};
    for (;;) {
        const std::uint32_t w = writePosition(base).load(std::memory_order_relaxed);
        const std::uint32_t r = readPosition(base).load(std::memory_order_acquire);
        if (!positionsInPlace(w, r)) {
            corrupt = true;
            return nullptr;
        }
        // Tested before a filler is written. As a filler is needed only when room is smaller than
        // the record, passing this test also proves that the filler fits in the free space.
        if (capacity - (w - r) < recordBytes)
            return nullptr;
        const std::uint32_t offset = w & ringMask;
        const std::uint32_t room = capacity - offset;
        if (room >= recordBytes) {
            storeHeader(base, offset, static_cast<std::int32_t>(recordBytes));
            return ring(base) + offset + recordHeaderBytes;
        }
        // A record is never split across the ring's end. With 16 bytes left and a 24-byte record,
        // the header becomes -16, the write position moves on by 16, and the next pass tries at
        // offset 0. If the free space is then too small, null is returned and the filler stays
        // published for the reader to skip.
        storeHeader(base, offset, -static_cast<std::int32_t>(room));
        writePosition(base).store(w + room, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

// The payload must be the pointer reserve returned, as the record size is read from the header 8
// bytes before it. The release store makes the payload visible to a reader that sees the new
// position. Returns the whole record size, 16 for a 5-byte payload.
std::int32_t CSharedEventQueue::commit(void* payload)
{
    std::int32_t size = 0;
    std::memcpy(&size, static_cast<char*>(payload) - recordHeaderBytes, sizeof size);
    auto w = writePosition(base);
    w.store(w.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(size), std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return size;
}

// Returns the header if it describes a record or filler lying wholly within the ring and the bytes
// in use, otherwise 0. No valid header is 0, so front can take that as the sign of corruption.
std::int32_t CSharedEventQueue::checkedHeader(std::uint32_t r, std::uint32_t w)
{
    if (!positionsInPlace(w, r))
        return 0;
    const std::uint32_t inUse = w - r;
    const std::uint32_t offset = r & ringMask;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Held in 64 bits so that negating the smallest 32-bit value below cannot overflow.
    const std::int64_t header = loadHeader(base, offset);
    if (header >= 0) {
        const bool inPlace = header >= recordHeaderBytes && header % 8 == 0 && offset + header <= capacity
            && header <= static_cast<std::int64_t>(inUse);
        return inPlace ? static_cast<std::int32_t>(header) : 0;
    }
    // A filler covers exactly the rest of the ring.
    const std::int64_t room = capacity - offset;
    return -header == room && room <= inUse ? static_cast<std::int32_t>(header) : 0;
}

// Only this object's flag is set; the shared positions stay as they are and the other process is
// not told.
void CSharedEventQueue::markCorrupt(std::uint32_t r)
{
    corrupt = true;
    frontBytes = 0;
    HALVO_LOG(log::Error, "shared event ring " << name << " is corrupt at position " << r << "; it is closed");
}

void* CSharedEventQueue::front()
{
    std::uint32_t payloadBytes = 0;
    return front(payloadBytes);
}

// Leaves the record in the ring and remembers its position and checked size for pop. The size
// reported is the padded one, so a 5-byte payload comes back as 8 bytes.
void* CSharedEventQueue::front(std::uint32_t& payloadBytes)
{
    payloadBytes = 0;
    frontBytes = 0;
    // At most one filler before a record: a filler ends the ring, so the next header sits at
    // the ring's start, where no filler is ever written. Without the bound a writer that
    // keeps moving its position could hold the consumer in this loop for ever.
    for (int fillers = 0; !corrupt && fillers < 2; ++fillers) {
        const std::uint32_t r = readPosition(base).load(std::memory_order_relaxed);
        const std::uint32_t w = writePosition(base).load(std::memory_order_acquire);
        if (r == w)
            return nullptr;
        // The one read of the header: everything below uses this checked copy.
        const std::int32_t header = checkedHeader(r, w);
        if (header == 0 || (header < 0 && fillers > 0)) {
            markCorrupt(r);
            return nullptr;
        }
        if (header > 0) {
            frontPosition = r;
            frontBytes = static_cast<std::uint32_t>(header);
            payloadBytes = frontBytes - recordHeaderBytes;
            return ring(base) + (r & ringMask) + recordHeaderBytes;
        }
        // The header is negative here, so subtracting it moves the read position forward over the
        // filler to the ring's start.
        readPosition(base).store(r - static_cast<std::uint32_t>(header), std::memory_order_release);
    }
    return nullptr;
}

void CSharedEventQueue::pop()
{
    if (corrupt)
        return;
    const std::uint32_t r = readPosition(base).load(std::memory_order_relaxed);
    if (frontBytes == 0 || frontPosition != r)
        front();
    if (frontBytes == 0)
        return;
    // By the size front checked, not by the header as it stands now.
    readPosition(base).store(r + frontBytes, std::memory_order_release);
    frontBytes = 0;
}

void CSharedEventQueue::reset()
{
    writePosition(base).store(0);
    readPosition(base).store(0);
    corrupt = false;
    frontBytes = 0;
}

std::uint32_t CSharedEventQueue::getBytesInUse() const
{
    return writePosition(base).load() - readPosition(base).load();
}

CNamedEvent::CNamedEvent(std::string name_, void* semaphore_, bool creator_)
    : name(std::move(name_)), semaphore(semaphore_), creator(creator_)
{
}

std::unique_ptr<CNamedEvent> CNamedEvent::createOrOpen(const std::string& name)
{
    const std::string path = posixName(name);
    bool creator = true;
    // O_EXCL shows whether this call made the semaphore, and only its maker unlinks the name
    // later. If another process already has it, the second sem_open joins that one.
    sem_t* semaphore = ::sem_open(path.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (semaphore == SEM_FAILED && errno == EEXIST) {
        creator = false;
        semaphore = ::sem_open(path.c_str(), 0);
    }
    if (semaphore == SEM_FAILED)
        return nullptr;
    return std::unique_ptr<CNamedEvent>(new CNamedEvent(name, semaphore, creator));
}

CNamedEvent::~CNamedEvent()
{
    ::sem_close(static_cast<sem_t*>(semaphore));
    if (creator)
        ::sem_unlink(posixName(name).c_str());
}

void CNamedEvent::signal()
{
    auto* s = static_cast<sem_t*>(semaphore);
    int value = 0;
    // An auto-reset event holds at most one signal.
    if (::sem_getvalue(s, &value) == 0 && value > 0)
        return;
    ::sem_post(s);
}

// Takes the signal, waiting without limit if timeoutMs is negative. Returns false on a time-out or
// an error.
bool CNamedEvent::wait(int timeoutMs)
{
    auto* s = static_cast<sem_t*>(semaphore);
    if (timeoutMs < 0) {
        while (::sem_wait(s) != 0)
            if (errno != EINTR)
                return false;
        return true;
    }
    timespec deadline {};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    // sem_timedwait needs an absolute time with less than a full second of nanoseconds. For 2700
    // ms from a clock at 600000000 ns the sum is 1300000000, so one second is carried and
    // 300000000 remains. Being absolute, the deadline does not move when a signal handler
    // interrupts the wait.
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::sem_timedwait(s, &deadline) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

namespace {

struct ChannelRegistry {
    struct Entry {
        std::unique_ptr<CSharedEventQueue> queue;
        std::unique_ptr<CNamedEvent> event;
    };
    std::mutex mutex;
    // Keyed by channel and openExisting, so the creating and the joining side within one process
    // get separate objects. Entries are never erased, which keeps the raw pointers handed out by
    // open valid until the registry is destroyed at exit.
    std::map<std::pair<int, bool>, Entry> entries;
};

ChannelRegistry& channelRegistry()
{
    static ChannelRegistry registry;
    return registry;
}

} // namespace

EventChannel CEventChannels::open(int channel, bool openExisting)
{
    auto& registry = channelRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto key = std::make_pair(channel, openExisting);
    auto it = registry.entries.find(key);
    if (it == registry.entries.end()) {
        ChannelRegistry::Entry entry;
        if (eventChannelName(channel) != nullptr) {
            // The joining side opens the ring first, so it makes no semaphore for a channel that
            // has no ring. The creating side makes the semaphore first, so it is there before the
            // ring can be found.
            if (openExisting) {
                entry.queue = CSharedEventQueue::openExisting(eventChannelSectionName(channel));
                if (entry.queue != nullptr)
                    entry.event = CNamedEvent::createOrOpen(eventChannelEventName(channel));
            } else {
                entry.event = CNamedEvent::createOrOpen(eventChannelEventName(channel));
                if (entry.event != nullptr)
                    entry.queue = CSharedEventQueue::create(eventChannelSectionName(channel));
            }
            if (entry.queue == nullptr || entry.event == nullptr)
                entry = {};
        }
        // A failed open is stored too, as an empty entry: later calls with the same key get null
        // pointers without another attempt.
        it = registry.entries.emplace(key, std::move(entry)).first;
    }
    return {it->second.queue.get(), it->second.event.get()};
}

bool CEventChannels::post(const EventChannel& channel, const void* payload, std::uint32_t payloadBytes)
{
    if (channel.queue == nullptr)
        return false;
    void* space = channel.queue->reserve(payloadBytes);
    if (space == nullptr)
        return false;
    std::memcpy(space, payload, payloadBytes);
    // The payload is copied before commit, or the reader could see a half-written record; the
    // signal follows commit, so that a woken reader finds the record.
    channel.queue->commit(space);
    channel.event->signal();
    return true;
}

CEventChannelReader::CEventChannelReader(int channel_, bool openExisting)
    : channel(channel_),
      channelPair(CEventChannels::open(channel_, openExisting)),
      copy(new std::uint64_t[CSharedEventQueue::capacity / 8]())
{
}

CEventChannelReader::~CEventChannelReader() = default;

// The private copy is all zeros between calls: it starts so, and the bytes used are cleared again
// after dispatch. The record is popped only after its handler has returned, whether or not the
// event was handled.
int CEventChannelReader::tryReceive(std::int32_t& unhandledTypeId)
{
    CSharedEventQueue* queue = channelPair.queue;
    if (queue == nullptr)
        return empty;
    std::uint32_t bytes = 0;
    const void* payload = queue->front(bytes);
    if (payload == nullptr)
        return queue->isCorrupt() ? corruptChannel : empty;
    // Handlers read a private copy: the other process cannot change it under them, and a
    // record shorter than its event struct reads zeros instead of running past the ring.
    // bytes is the size front checked; the ring's header is not read again.
    std::memcpy(copy.get(), payload, bytes);
    const int result = dispatchEvent(copy.get(), channel);
    if (result != 0)
        std::memcpy(&unhandledTypeId, copy.get(), sizeof unhandledTypeId);
    std::memset(copy.get(), 0, bytes);
    queue->pop();
    if (queue->isCorrupt())
        return corruptChannel;
    return result == 0 ? received : unhandled;
}

int CEventChannelReader::receive(int timeoutMs, std::int32_t& unhandledTypeId)
{
    CSharedEventQueue* queue = channelPair.queue;
    if (queue == nullptr)
        return empty;
    if (queue->isCorrupt()) {
        // Closed: nothing will come. The wait is still kept, so that a caller reading in a
        // loop is paced by its time-out instead of spinning on the closed ring.
        if (timeoutMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return corruptChannel;
    }
    // The ring is looked at before waiting because several posts may leave a single signal. The
    // reverse occurs too: a record taken without waiting leaves its signal behind, so a later wait
    // can end at once and tryReceive then reports empty before the time-out is over.
    if (queue->front() == nullptr && !queue->isCorrupt())
        channelPair.event->wait(timeoutMs);
    return tryReceive(unhandledTypeId);
}

} // namespace halvo
