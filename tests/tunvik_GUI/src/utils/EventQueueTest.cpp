// The in-process event rings and channel dispatchers.

#include "utils/EventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace halvo;

namespace {

// dispatchEvent gets only the payload address and a channel, so the event has to carry its own
// type. The id comes first, and aggregate initialisation fills id, then value.
struct PingEvent {
    std::int32_t id = eventTypeIdOf<PingEvent>();
    std::int32_t value = 0;
};

// A second type without a handler in these tests, to show that dispatch tells types apart.
struct OtherEvent {
    std::int32_t id = eventTypeIdOf<OtherEvent>();
};

// Collects the values it receives. Constructing it is all the tests do to have it called on its
// channel; there is no separate registration step.
template <int Channel> class PingRecorder : public CEventHandler<PingEvent, Channel> {
public:
    void handleEvent(const PingEvent& event) override { values.push_back(event.value); }
    std::vector<std::int32_t> values;
};

// Reads the record size stored 8 bytes before the payload. It uses memcpy because the ring is raw
// memory, not an array of integers.
std::int32_t headerBefore(const void* payload)
{
    std::int32_t header = 0;
    std::memcpy(&header, static_cast<const char*>(payload) - 8, sizeof header);
    return header;
}

} // namespace

// A record is the payload plus 8 bytes of header, rounded up to a multiple of 8: 9 + 8 = 17
// becomes 24, while 8 + 8 = 16 stays.
TEST(EventQueue, RecordSizesRoundUpToEightBytesWithTheHeader)
{
    CEventQueue queue(4096);
    struct Case {
        std::uint32_t payload;
        std::int32_t record;
    };
    for (const Case c : {Case {4, 16}, Case {8, 16}, Case {9, 24}, Case {16, 24}, Case {17, 32}}) {
        void* payload = queue.reserve(c.payload);
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(payload) % 8, 0u);
        EXPECT_EQ(queue.commit(payload), c.record) << c.payload;
        // The consumer reads the record where the producer wrote it, so the address is the same
        // and stays in use until pop.
        EXPECT_EQ(queue.front(), payload);
        queue.pop();
        EXPECT_EQ(queue.getBytesInUse(), 0u);
    }
}

TEST(EventQueue, RecordThatDoesNotFitBeforeTheEndWrapsBehindAFiller)
{
    CEventQueue queue(4096);
    // 255 records of 16 bytes bring both positions to offset 4080 (16 bytes of room).
    for (int i = 0; i < 255; ++i) {
        queue.commit(queue.reserve(8));
        queue.pop();
    }
    void* wrapped = queue.reserve(16); // a 24-byte record: filler of -16, then offset 0
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(headerBefore(wrapped), 24);
    // Only the 16 filler bytes count here; the 24-byte record joins them at commit.
    EXPECT_EQ(queue.getBytesInUse(), 16u); // the filler is visible at once
    std::memset(wrapped, 0x5a, 16);
    queue.commit(wrapped);
    EXPECT_EQ(queue.front(), wrapped); // the consumer skips the filler
    queue.pop();
    EXPECT_EQ(queue.front(), nullptr);
    // Popping the record has freed the filler as well, or 16 bytes would remain in use.
    EXPECT_EQ(queue.getBytesInUse(), 0u);
}

TEST(EventQueue, FullRingRefusesAndKeepsItsPositions)
{
    CEventQueue queue(64);
    // Four records of 16 bytes fill the ring exactly. Full and empty then share the same offset
    // and must still be told apart.
    for (int i = 0; i < 4; ++i)
        queue.commit(queue.reserve(8));
    EXPECT_EQ(queue.getBytesInUse(), 64u);
    EXPECT_EQ(queue.reserve(1), nullptr);
    // Larger than the whole ring, so no amount of popping would make room. The refusal must not
    // leave a filler behind either.
    EXPECT_EQ(queue.reserve(100000), nullptr);
    EXPECT_EQ(queue.getBytesInUse(), 64u);
    queue.pop();
    EXPECT_NE(queue.reserve(8), nullptr);
}

TEST(EventQueue, DispatchReachesHandlersOfTheChannelOnly)
{
    PingRecorder<3> onThree;
    PingRecorder<3> alsoOnThree;
    PingRecorder<6> onSix;
    CEventQueue queue(256);
    ASSERT_TRUE(postEvent(queue, PingEvent {eventTypeIdOf<PingEvent>(), 7}));
    ASSERT_TRUE(postEvent(queue, OtherEvent {}));
    // Here 0 means that a handler was called and 2 that none matched. Dispatching does not remove
    // the record, so the same front can be offered to two channels before the pop.
    EXPECT_EQ(dispatchEvent(queue.front(), 3), 0);
    EXPECT_EQ(dispatchEvent(queue.front(), 2), 2); // no handler on channel 2
    queue.pop();
    EXPECT_EQ(dispatchEvent(queue.front(), 3), 2); // no handler for this type
    queue.pop();
    EXPECT_EQ(onThree.values, std::vector<std::int32_t> {7});
    EXPECT_EQ(alsoOnThree.values, std::vector<std::int32_t> {7});
    EXPECT_TRUE(onSix.values.empty());
    EXPECT_STREQ(getEventTypeName(12345), "N/A");
    EXPECT_STRNE(getEventTypeName(eventTypeIdOf<PingEvent>()), "N/A");
}

TEST(EventQueue, HandlerThatLeftIsNoLongerCalled)
{
    CEventQueue queue(256);
    {
        // The recorder is destroyed before the event is posted; an entry left in the handler list
        // would point to a dead object. drainEvents still counts the record, so unhandled events
        // do not block the queue.
        PingRecorder<7> gone;
    }
    postEvent(queue, PingEvent {});
    EXPECT_EQ(drainEvents(queue, 7), 1);
    EXPECT_EQ(queue.front(), nullptr);
}

// A small ring against 200000 records keeps the two threads meeting at full, empty and wrapped
// positions.
TEST(EventQueue, OneProducerAndOneConsumerSeeEveryRecordInOrder)
{
    CEventQueue queue(256);
    constexpr std::int32_t count = 200000;
    std::thread producer([&] {
        for (std::int32_t i = 0; i < count;) {
            // Alternating sizes make records wrap at different places.
            const std::uint32_t size = (i % 3 == 0) ? 4 : 20;
            // When the ring is full, reserve returns null and the loop tries the same number
            // again, because i advances only after a commit.
            if (void* payload = queue.reserve(size)) {
                std::memcpy(payload, &i, sizeof i);
                queue.commit(payload);
                ++i;
            }
        }
    });
    std::int32_t expected = 0;
    while (expected < count) {
        if (const void* payload = queue.front()) {
            std::int32_t value = -1;
            std::memcpy(&value, payload, sizeof value);
            ASSERT_EQ(value, expected);
            queue.pop();
            ++expected;
        }
    }
    producer.join();
    // Read after the join, when neither side moves its position any more.
    EXPECT_EQ(queue.getBytesInUse(), 0u);
}
