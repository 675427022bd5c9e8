// Event rings in shared memory: the ring edge cases, a second process posting through a
// channel, and headers damaged by the other side.

#include "ipc/SharedEventChannels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using halvo::CEventChannelReader;
using halvo::CEventChannels;
using halvo::CEventQueue;
using halvo::CSharedEventQueue;

namespace {

std::string uniqueName(const char* what)
{
    return std::string("halvo41_") + what + "_" + std::to_string(::getpid());
}

std::uint32_t* positions(CSharedEventQueue& queue)
{
    return static_cast<std::uint32_t*>(queue.getSectionBase());
}

std::int32_t headerBefore(const void* payload)
{
    std::int32_t header = 0;
    std::memcpy(&header, static_cast<const char*>(payload) - 8, sizeof header);
    return header;
}

/** One ring under test: the shared ring with positions set directly, or an in-process one pumped there. */
struct Ring {
    virtual ~Ring() = default;
    virtual void* reserve(std::uint32_t bytes) = 0;
    virtual void commit(void* payload) = 0;
    virtual void* front() = 0;
    virtual void pop() = 0;
    virtual std::uint32_t inUse() = 0;
};

struct SharedRing : Ring {
    explicit SharedRing(std::uint32_t start) : queue(CSharedEventQueue::create(uniqueName("table")))
    {
        positions(*queue)[0] = start;
        positions(*queue)[1] = start;
    }
    void* reserve(std::uint32_t bytes) override { return queue->reserve(bytes); }
    void commit(void* payload) override { queue->commit(payload); }
    void* front() override { return queue->front(); }
    void pop() override { queue->pop(); }
    std::uint32_t inUse() override { return queue->getBytesInUse(); }
    std::unique_ptr<CSharedEventQueue> queue;
};

struct LocalRing : Ring {
    explicit LocalRing(std::uint32_t start) : queue(4096)
    {
        for (std::uint32_t p = 0; p < start; p += 16) {
            queue.commit(queue.reserve(8));
            queue.pop();
        }
    }
    void* reserve(std::uint32_t bytes) override { return queue.reserve(bytes); }
    void commit(void* payload) override { queue.commit(payload); }
    void* front() override { return queue.front(); }
    void pop() override { queue.pop(); }
    std::uint32_t inUse() override { return queue.getBytesInUse(); }
    CEventQueue queue;
};

struct Sequence {
    std::int32_t id = halvo::eventTypeIdOf<Sequence>();
    std::int32_t number = 0;
};

template <int Channel = 8> class SequenceLog : public halvo::CEventHandler<Sequence, Channel> {
public:
    void handleEvent(const Sequence& event) override { numbers.push_back(event.number); }
    std::vector<std::int32_t> numbers;
};

} // namespace

TEST(SharedEventQueue, RingEdgeCases)
{
    struct Case {
        const char* name;
        bool shared;
        std::uint32_t start; // both positions
        std::vector<std::uint32_t> payloads;
        std::vector<std::int32_t> records; // expected record size of each reserve, 0 for none
        std::uint32_t inUse; // after the reserves (fillers count)
    };
    const std::uint32_t k = CSharedEventQueue::capacity;
    const Case cases[] = {
        {"8-byte payload takes 16 bytes", true, 0, {8}, {16}, 16},
        {"9-byte payload takes 24 bytes", true, 0, {9}, {24}, 24},
        {"filler at 4080 of a 4096-byte ring", false, 4080, {16}, {24}, 40},
        {"filler 16 bytes before the end", true, k - 16, {16}, {24}, 40},
        {"full ring refuses and keeps its positions", true, 0, {k / 2 - 8, k / 2 - 8, 1}, {k / 2, k / 2, 0}, k},
        {"no room after the filler: the filler stays", true, k - 16, {k - 16}, {0}, 16},
        {"positions crossing 2^32", true, 0u - 16u, {8, 8}, {16, 16}, 32},
        {"filler written as positions cross 2^32", true, 0u - 8u, {8}, {16}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Ring> ring;
        if (c.shared)
            ring = std::make_unique<SharedRing>(c.start);
        else
            ring = std::make_unique<LocalRing>(c.start);
        std::vector<void*> placed;
        for (std::size_t i = 0; i < c.payloads.size(); ++i) {
            void* payload = ring->reserve(c.payloads[i]);
            if (c.records[i] == 0) {
                EXPECT_EQ(payload, nullptr);
                continue;
            }
            ASSERT_NE(payload, nullptr);
            EXPECT_EQ(headerBefore(payload), c.records[i]);
            std::memset(payload, static_cast<int>(i + 1), c.payloads[i]);
            ring->commit(payload);
            placed.push_back(payload);
        }
        EXPECT_EQ(ring->inUse(), c.inUse);
        for (void* payload : placed) {
            EXPECT_EQ(ring->front(), payload);
            ring->pop();
        }
        EXPECT_EQ(ring->front(), nullptr);
        EXPECT_EQ(ring->inUse(), 0u);
    }
}

TEST(SharedEventQueue, DamagedHeadersAndPositionsAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(std::uint32_t* positions, char* ring)> damage;
    };
    const Case cases[] = {
        {"size not a multiple of 8", [](std::uint32_t*, char* ring) { std::memcpy(ring, "\x0c\0\0\0", 4); }},
        {"size past the ring's end", [](std::uint32_t*, char* ring) { std::memcpy(ring, "\x08\x00\x01\x00", 4); }},
        {"size above the bytes in use", [](std::uint32_t*, char* ring) { std::memcpy(ring, "\x40\0\0\0", 4); }},
        {"size 0", [](std::uint32_t*, char* ring) { std::memcpy(ring, "\0\0\0\0", 4); }},
        {"filler short of the end", [](std::uint32_t*, char* ring) { std::memcpy(ring, "\xf8\xff\xff\xff", 4); }},
        {"write position too far ahead", [](std::uint32_t* p, char*) { p[0] = p[1] + 70000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = uniqueName("damage");
        auto producer = CSharedEventQueue::create(name);
        ASSERT_NE(producer, nullptr);
        auto consumer = CSharedEventQueue::openExisting(name);
        ASSERT_NE(consumer, nullptr);
        producer->commit(producer->reserve(8));
        c.damage(positions(*producer), static_cast<char*>(producer->getSectionBase()) + 8);
        EXPECT_EQ(consumer->front(), nullptr);
        EXPECT_TRUE(consumer->isCorrupt());
        consumer->pop();
        EXPECT_EQ(consumer->front(), nullptr);
    }
    // A section whose positions are not multiples of 8 is not joined.
    const std::string name = uniqueName("odd");
    auto producer = CSharedEventQueue::create(name);
    positions(*producer)[0] = 4;
    EXPECT_EQ(CSharedEventQueue::openExisting(name), nullptr);
    EXPECT_EQ(CSharedEventQueue::openExisting(uniqueName("missing")), nullptr);
}

TEST(SharedEventChannels, ForkedChildPostsThroughChannel8InOrder)
{
    SequenceLog<> log;
    CEventChannelReader reader(8, false);
    ASSERT_TRUE(reader.isOpen());
    const auto channel = CEventChannels::open(8, false);
    EXPECT_EQ(CEventChannels::open(8, false).queue, channel.queue); // one pair per (channel, flag)
    channel.queue->reset(); // the registry is process-wide: a repeated run starts from a clean ring

    // Only this user may open the section and the event.
    struct stat info { };
    ASSERT_EQ(::stat(("/dev/shm/" + halvo::eventChannelSectionName(8)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(("/dev/shm/sem." + halvo::eventChannelEventName(8)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    constexpr int count = 1000;
    const pid_t child = ::fork();
    if (child == 0) {
        const auto joined = CEventChannels::open(8, true);
        if (joined.queue == nullptr || joined.queue == channel.queue)
            ::_exit(2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < count; ++i) {
            Sequence record;
            record.number = i;
            while (!CEventChannels::post(joined, &record, sizeof record)) // the parent drains meanwhile
                if (std::chrono::steady_clock::now() > deadline)
                    ::_exit(3);
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t unhandled = 0;
    while (log.numbers.size() < count && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        ASSERT_NE(reader.receive(100, unhandled), CEventChannelReader::corruptChannel);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(log.numbers.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(log.numbers[static_cast<std::size_t>(i)], i);

    // A record nobody handles is reported with its id; an empty ring answers at once or after the wait.
    const std::int32_t stranger[2] = {12345, 0};
    ASSERT_TRUE(CEventChannels::post(channel, stranger, sizeof stranger));
    EXPECT_EQ(reader.tryReceive(unhandled), CEventChannelReader::unhandled);
    EXPECT_EQ(unhandled, 12345);
    EXPECT_EQ(reader.tryReceive(unhandled), CEventChannelReader::empty);
    EXPECT_EQ(reader.receive(20, unhandled), CEventChannelReader::empty);

    // A header damaged by the other side is refused, not followed.
    Sequence record;
    ASSERT_TRUE(CEventChannels::post(channel, &record, sizeof record));
    char* ring = static_cast<char*>(channel.queue->getSectionBase()) + 8;
    const std::uint32_t offset = positions(*channel.queue)[1] & (CSharedEventQueue::capacity - 1);
    const std::int32_t bad = 1 << 20;
    std::memcpy(ring + offset, &bad, sizeof bad);
    EXPECT_EQ(reader.tryReceive(unhandled), CEventChannelReader::corruptChannel);
    EXPECT_EQ(log.numbers.size(), static_cast<std::size_t>(count));
}

TEST(SharedEventChannels, ChannelsWithoutANameOpenEmpty)
{
    for (int channel : {9, -1, 10}) {
        const auto pair = CEventChannels::open(channel, false);
        EXPECT_EQ(pair.queue, nullptr);
        EXPECT_EQ(pair.event, nullptr);
    }
    EXPECT_STREQ(halvo::eventChannelName(0), "F2140CCE_B516_4c39_8799_E3580C967AAD");
    EXPECT_EQ(halvo::eventChannelSectionName(4), "Local\\mem_F70AB19C_583F_4570_932F_88EF370C9835");
    EXPECT_EQ(halvo::eventChannelEventName(5), "Local\\event_BA5DF202_F03B_4c95_BD94_4DFA0AB8F018");
}

TEST(SharedEventChannels, AWriterChangingTheRingUnderTheReaderNeverMakesItReadPastTheRecord)
{
    // The other process is hostile: while the reader takes records it flips the size of the
    // one record between 16 and almost 2^31, or keeps a filler at the ring's end and moves its
    // own position on so that the reader would skip fillers for ever. The reader must take
    // only records whose size it checked, never loop, and report the ring corrupt; the test
    // resets the ring whenever it does, to try again (a crash or a hang fails the test).
    SequenceLog<6> log;
    CEventChannelReader reader(6, false);
    ASSERT_TRUE(reader.isOpen());
    CSharedEventQueue& queue = *CEventChannels::open(6, false).queue;
    struct Case {
        const char* name;
        bool fillers;
        int ms; // the flips hit the reader rarely: they take longer
    };
    for (const Case& c : {Case {"size flips", false, 2000}, Case {"fillers chase the reader", true, 500}}) {
        SCOPED_TRACE(c.name);
        queue.reset();
        auto* section = static_cast<volatile std::uint32_t*>(queue.getSectionBase());
        auto* ring = reinterpret_cast<volatile std::int32_t*>(section + 2);
        // The writer runs until the reader has had its time and seen the ring corrupt at least
        // once (a loaded machine may keep either of them waiting for a while), 20 s at most.
        auto* stop = static_cast<std::atomic<int>*>(
            ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(static_cast<void*>(stop), MAP_FAILED);
        new (stop) std::atomic<int>(0);
        const pid_t child = ::fork();
        if (child == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            const std::uint32_t k = CSharedEventQueue::capacity;
            while (stop->load() == 0 && std::chrono::steady_clock::now() < until) {
                for (int i = 0; i < 10000; ++i) {
                    if (c.fillers) {
                        // A filler at the end, then one at the start covering the whole ring.
                        const std::uint32_t r = section[1];
                        section[0] = r + k;
                        ring[(r & (k - 1)) / 4] = -static_cast<std::int32_t>(k - (r & (k - 1)));
                        ring[0] = -static_cast<std::int32_t>(k);
                    } else {
                        if (section[1] != 0 || section[0] != 16) {
                            ring[2] = halvo::eventTypeIdOf<Sequence>(); // the payload: type id and number 0
                            ring[3] = 0;
                            section[1] = 0;
                            section[0] = 16;
                        }
                        ring[0] = 16;
                        ring[0] = 0x7FFFFFF8;
                    }
                }
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        ::alarm(30); // a reader caught in a loop ends the test here
        std::map<int, int> results;
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::milliseconds(c.ms);
        const auto latest = start + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until
            || (results[CEventChannelReader::corruptChannel] == 0 && std::chrono::steady_clock::now() < latest)) {
            std::int32_t unhandled = 0;
            const int result = reader.tryReceive(unhandled);
            ++results[result];
            if (result == CEventChannelReader::corruptChannel)
                queue.reset();
        }
        stop->store(1);
        ::alarm(0);
        int status = -1;
        ::waitpid(child, &status, 0);
        ::munmap(stop, sizeof(std::atomic<int>));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_GT(results[CEventChannelReader::corruptChannel], 0);
    }
    // Records taken in the flips were whole: 8 payload bytes, the type id and a zero number.
    EXPECT_FALSE(log.numbers.empty());
    for (const std::int32_t number : log.numbers)
        EXPECT_EQ(number, 0);

    // A corrupt ring is closed: tryReceive answers at once, receive after its wait, and neither
    // reads the ring again.
    queue.reset();
    Sequence record;
    ASSERT_TRUE(CEventChannels::post(CEventChannels::open(6, false), &record, sizeof record));
    const std::int32_t bad = 12;
    std::memcpy(static_cast<char*>(queue.getSectionBase()) + 8, &bad, sizeof bad);
    std::int32_t unhandled = 0;
    EXPECT_EQ(reader.tryReceive(unhandled), CEventChannelReader::corruptChannel);
    EXPECT_TRUE(queue.isCorrupt());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.receive(100, unhandled), CEventChannelReader::corruptChannel);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(reader.tryReceive(unhandled), CEventChannelReader::corruptChannel);
    queue.reset();
    EXPECT_EQ(reader.tryReceive(unhandled), CEventChannelReader::empty);
}

TEST(SharedEventQueue, TheSizeFrontCheckedIsTheSizePopReleases)
{
    const std::string name = uniqueName("once");
    auto producer = CSharedEventQueue::create(name);
    auto consumer = CSharedEventQueue::openExisting(name);
    ASSERT_NE(consumer, nullptr);
    producer->commit(producer->reserve(8));
    producer->commit(producer->reserve(24));
    std::uint32_t bytes = 0;
    void* payload = consumer->front(bytes);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(bytes, 8u);
    // The other side rewrites the header after the check; the reader goes by what it checked.
    const std::int32_t changed = 0x7FFFFFF8;
    std::memcpy(static_cast<char*>(payload) - 8, &changed, sizeof changed);
    consumer->pop();
    EXPECT_EQ(positions(*consumer)[1], 16u);
    ASSERT_NE(consumer->front(bytes), nullptr);
    EXPECT_EQ(bytes, 24u);
    consumer->pop();
    EXPECT_EQ(consumer->front(bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(consumer->isCorrupt());
}
