/*
 * Checks when deferred functions run and what becomes of them when their owner goes. A call to
 * executeFunction, from any thread, posts a message; its delivery on the message thread runs the
 * function or puts it in the owner's queue until its due time. Since getNumDeferredFunctions
 * counts only what has been delivered, tests pump until it reaches the expected number before they
 * move the clock or destroy the owner.
 */
#include "DspTestSupport.h"
#include "dsp/ExecuteFunctionMessageHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using halvo::dsptest::drainMessages;
using halvo::dsptest::pumpUntil;

namespace {

/** An owner of deferred work; settles its queue in its own destructor as chosen. */
class Owner : public utility::ExecuteFunctionMessageHandler {
public:
    enum class OnDestruction { Flush, Drop, LeaveToBase };

    explicit Owner(OnDestruction how = OnDestruction::LeaveToBase) : settle(how) { }
    Owner(Clock clock, OnDestruction how) : ExecuteFunctionMessageHandler(std::move(clock)), settle(how) { }
    // Receiving stops first, so that no delivery can add to the queue while it is being settled.
    // LeaveToBase does nothing more here and leaves the rest to the base class destructor.
    ~Owner() override
    {
        stopReceiving();
        if (settle == OnDestruction::Flush)
            flushDeferredFunctions();
        else if (settle == OnDestruction::Drop)
            dropDeferredFunctions();
    }

private:
    OnDestruction settle;
};

TEST(DeferredExecution, ZeroDelayRunsOnTheNextDeliveryInPostingOrder)
{
    Owner owner;
    std::vector<int> order;
    bool onMessageThread = true;
    owner.executeFunction([&] { order.push_back(1); }, 0);
    std::thread worker([&] {
        for (int i = 2; i <= 4; ++i)
            owner.executeFunction(
                [&, i] {
                    onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                    order.push_back(i);
                },
                0);
    });
    worker.join();
    // The worker has been joined, so all four calls are made, yet no message has been delivered
    // because the loop has not been pumped.
    EXPECT_TRUE(order.empty()) << "nothing runs inside executeFunction, even on the message thread";
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3, 4}));
    EXPECT_TRUE(onMessageThread);
}

TEST(DeferredExecution, DelayedWorkRunsInDueOrder)
{
    Owner owner;
    std::vector<int> order;
    owner.executeFunction([&] { order.push_back(1); }, 300);
    owner.executeFunction([&] { order.push_back(2); }, 100);
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int> {2, 1}));
    EXPECT_EQ(owner.getNumDeferredFunctions(), 0u);
}

TEST(DeferredExecution, DueTimesFromTheClock)
{
    // A clock the test moves by hand.
    auto now = std::make_shared<std::int64_t>(1000);
    Owner owner([now] { return *now; }, Owner::OnDestruction::Drop);
    std::vector<int> order;
    owner.executeFunction([&] { order.push_back(1); }, 500);
    owner.executeFunction([&] { order.push_back(2); }, 500);
    owner.executeFunction([&] { order.push_back(3); }, 5000);
    // All three must be in the queue before the clock moves. Their due times are then 1500, 1500
    // and 6000, so moving to 1500 releases two and leaves the third to be dropped with the owner.
    ASSERT_TRUE(pumpUntil([&] { return owner.getNumDeferredFunctions() == 3; }));
    *now = 1500; // the first two fall due in the same millisecond; the timer fires 500 ms from now
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int> {1, 2}));

    // A due time that has passed by the time it is queued (the clock moved on meanwhile) runs at once.
    int reads = 0;
    // The first reading, 0, gives a due time of 20; each later reading is 10000, long past it.
    Owner jumping(
        [&reads] { return reads++ == 0 ? std::int64_t {0} : std::int64_t {10000}; }, Owner::OnDestruction::Drop);
    bool ran = false;
    jumping.executeFunction([&] { ran = true; }, 20);
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
    EXPECT_EQ(jumping.getNumDeferredFunctions(), 0u);
}

TEST(DeferredExecution, OwnerSettlesItsQueueWhenDestroyed)
{
    std::vector<int> order;
    {
        // A standing clock: the due times are exactly the delays, however late each is delivered.
        Owner flushing([] { return std::int64_t {0}; }, Owner::OnDestruction::Flush);
        flushing.executeFunction([&] { order.push_back(3); }, 10030);
        flushing.executeFunction([&] { order.push_back(1); }, 10010);
        flushing.executeFunction([&] { order.push_back(2); }, 10020);
        ASSERT_TRUE(pumpUntil([&] { return flushing.getNumDeferredFunctions() == 3; }));
    }
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3})) << "flushed at once, earliest due first";

    bool ran = false;
    for (const auto how : {Owner::OnDestruction::Drop, Owner::OnDestruction::LeaveToBase}) {
        auto owner = std::make_unique<Owner>(how);
        // Ten seconds is far longer than the test needs, so this function is still queued when the
        // owner goes.
        owner->executeFunction([&] { ran = true; }, 10000);
        ASSERT_TRUE(pumpUntil([&] { return owner->getNumDeferredFunctions() == 1; }));
        owner->executeFunction([&] { ran = true; }, 0); // still in the message queue
        owner.reset();
        // Delivers the message left behind by the second call, which must neither run its function
        // nor touch the destroyed owner.
        drainMessages();
    }
    EXPECT_FALSE(ran) << "work of a destroyed owner never runs";
}

} // namespace
