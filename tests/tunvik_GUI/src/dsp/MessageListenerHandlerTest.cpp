#include "dsp/MessageListenerHandler.h"
#include "DspTestSupport.h"
#include "dsp/ErrorMessage.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using halvo::dsptest::drainMessages;
using halvo::dsptest::pumpUntil;

namespace {

class AMessage : public juce::Message {
public:
    explicit AMessage(int v) : value(v) { }
    const int value;
};
class DerivedFromA : public AMessage {
public:
    using AMessage::AMessage;
};
class BMessage : public juce::Message { };

/** Receives A and B through one listener; records what reached it and on which thread. */
class TwoTypeReceiver : public utility::MessageListenerHandler<AMessage>,
                        public utility::MessageListenerHandler<BMessage> {
public:
    std::vector<std::string> seen;
    int unhandledCount = 0;
    bool allOnMessageThread = true;

    void handle(const AMessage& m) override { note("A" + std::to_string(m.value)); }
    void handle(const BMessage&) override { note("B"); }
    void unhandled(const juce::Message&) override { ++unhandledCount; }

private:
    void note(std::string what)
    {
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        seen.push_back(std::move(what));
    }
};

TEST(TypedMessages, RoutesByExactTypeThroughOneListener)
{
    TwoTypeReceiver receiver;
    std::thread worker([&] {
        receiver.postMessage(new AMessage(1));
        receiver.postMessage(new BMessage());
        receiver.postMessage(new DerivedFromA(2)); // not an A for the router
        receiver.postMessage(new juce::Message()); // no handler at all
        receiver.postMessage(new AMessage(3));
    });
    worker.join();
    EXPECT_TRUE(receiver.seen.empty()) << "posting returns before delivery";
    ASSERT_TRUE(pumpUntil([&] { return receiver.seen.size() == 3 && receiver.unhandledCount == 2; }));
    EXPECT_EQ(receiver.seen, (std::vector<std::string> {"A1", "B", "A3"}));
    EXPECT_TRUE(receiver.allOnMessageThread);
    // Through a plain juce::MessageListener pointer (the framework's own posting) as well.
    static_cast<juce::MessageListener&>(receiver).postMessage(new AMessage(4));
    ASSERT_TRUE(pumpUntil([&] { return receiver.seen.size() == 4; }));
    EXPECT_EQ(receiver.seen.back(), "A4");
}

TEST(TypedMessages, ReceiverGoneBeforeDeliveryIsNeverCalled)
{
    auto receiver = std::make_unique<TwoTypeReceiver>();
    const auto target = receiver->getMessageTarget();
    receiver->postMessage(new AMessage(1));
    static_cast<juce::MessageListener&>(*receiver).postMessage(new AMessage(2));
    EXPECT_TRUE(target.post(new BMessage()));
    receiver.reset(); // ASan reports a call into the dead receiver
    EXPECT_FALSE(target.isReceiving());
    EXPECT_FALSE(target.post(new BMessage())) << "a dead receiver's message is deleted at once";
    drainMessages();

    // stopReceiving ends delivery while the object still lives.
    TwoTypeReceiver stopped;
    stopped.postMessage(new AMessage(5));
    stopped.stopReceiving();
    drainMessages();
    EXPECT_TRUE(stopped.seen.empty());
}

TEST(TypedMessages, AReceiverTornDownOnTheMessageThreadUnderALockItsHandlerTakesKeepsTheLockOrder)
{
    // A page's handler asks a manager's singleton (its lock inside the delivery's), and the
    // manager deletes its pages under that lock: ThreadSanitizer reported the two orders as a
    // potential deadlock. On the message thread the teardown takes no lock of the delivery.
    std::recursive_mutex managerLock;
    struct Page : utility::MessageListenerHandler<AMessage> {
        explicit Page(std::recursive_mutex& l) : lock(l) { }
        void handle(const AMessage&) override
        {
            const std::lock_guard<std::recursive_mutex> guard(lock);
            ++handled;
        }
        std::recursive_mutex& lock;
        int handled = 0;
    };
    auto page = std::make_unique<Page>(managerLock);
    page->postMessage(new AMessage(1));
    ASSERT_TRUE(pumpUntil([&] { return page->handled == 1; }));
    const auto target = page->getMessageTarget();
    {
        const std::lock_guard<std::recursive_mutex> guard(managerLock);
        page.reset();
    }
    EXPECT_FALSE(target.post(new AMessage(2)));
    drainMessages();
}

TEST(TypedMessages, ErrorMessageShowsWarningBoxEvenWithEmptyText)
{
    auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    const auto previous = halvo::setMessageBoxService(boxes);
    showErrorMessage(ErrorMessage("Measurement failed", ""));
    halvo::setMessageBoxService(previous);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "message");
    EXPECT_EQ(boxes->shown[0].icon, halvo::MessageBoxService::Icon::Warning);
    EXPECT_EQ(boxes->shown[0].title, "Measurement failed");
    EXPECT_EQ(boxes->shown[0].message, "");
}

// ---- Many senders, receivers coming and going.

class SequencedMessage : public juce::Message {
public:
    SequencedMessage(int r, int s, int n) : receiver(r), sender(s), seq(n) { }
    const int receiver;
    const int sender;
    const int seq;
};

constexpr int senders = 8;
constexpr int messagesPerSender = 10000;

/** Checks that it gets only its own messages, once each, in order per sender. */
class CountingReceiver : public utility::MessageListenerHandler<SequencedMessage> {
public:
    explicit CountingReceiver(int receiverId, std::atomic<int>* deliveries = nullptr)
        : id(receiverId), delivered(deliveries)
    {
        lastSeq.fill(-1);
    }

    void handle(const SequencedMessage& m) override
    {
        if (m.receiver != id || m.seq <= lastSeq[static_cast<std::size_t>(m.sender)])
            ++faults;
        lastSeq[static_cast<std::size_t>(m.sender)] = m.seq;
        ++received;
        if (delivered != nullptr)
            ++*delivered;
    }

    const int id;
    std::atomic<int>* const delivered; // shared count of the permanent receivers, read by the senders
    int received = 0;
    int faults = 0;
    std::array<int, senders> lastSeq {};
};

TEST(TypedMessages, ManySendersWhileReceiversComeAndGo)
{
    constexpr int permanent = 2;
    constexpr int transientSlots = 4;
    // Every sender posts its messages alternately to a permanent receiver (directly) and to a
    // transient one (through its target), which the message thread replaces all the while.
    std::atomic<int> fixedDelivered {0};
    std::atomic<int> fixedPosted {0};
    std::vector<std::unique_ptr<CountingReceiver>> fixed;
    for (int i = 0; i < permanent; ++i)
        fixed.push_back(std::make_unique<CountingReceiver>(i, &fixedDelivered));
    std::mutex slotLock;
    std::array<std::pair<int, utility::MessageTarget>, transientSlots> slots;
    std::vector<std::unique_ptr<CountingReceiver>> live(transientSlots);
    int nextId = permanent;
    for (int s = 0; s < transientSlots; ++s) {
        live[static_cast<std::size_t>(s)] = std::make_unique<CountingReceiver>(nextId);
        slots[static_cast<std::size_t>(s)] = {nextId++, live[static_cast<std::size_t>(s)]->getMessageTarget()};
    }

    // The framework's queue removes from its front by moving the rest, so an unbounded backlog
    // turns quadratic (above all under the sanitizers): senders stay at most ~2000 messages ahead.
    const auto canPost = [&] { return fixedPosted.load() - fixedDelivered.load() < 1000; };
    std::mutex flowLock;
    std::condition_variable flow;
    std::atomic<int> sendersDone {0};
    std::atomic<bool> starved {false};
    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender)
        threads.emplace_back([&, sender] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            for (int n = 0; n < messagesPerSender; ++n) {
                if (n % 2 == 0) {
                    std::unique_lock<std::mutex> lock(flowLock);
                    while (!flow.wait_for(lock, std::chrono::milliseconds(10), canPost))
                        if (std::chrono::steady_clock::now() > deadline) {
                            starved = true;
                            break;
                        }
                    lock.unlock();
                    ++fixedPosted;
                    const int to = (n / 2) % permanent;
                    fixed[static_cast<std::size_t>(to)]->postMessage(new SequencedMessage(to, sender, n));
                } else {
                    std::pair<int, utility::MessageTarget> slot;
                    {
                        const std::lock_guard<std::mutex> lock(slotLock);
                        slot = slots[static_cast<std::size_t>((n / 2) % transientSlots)];
                    }
                    slot.second.post(new SequencedMessage(slot.first, sender, n));
                }
            }
            ++sendersDone;
        });

    std::mt19937 random(14);
    int replaced = 0;
    int faultsOfDead = 0;
    while (sendersDone.load() < senders) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        flow.notify_all();
        const auto s = static_cast<std::size_t>(random() % transientSlots);
        auto fresh = std::make_unique<CountingReceiver>(nextId);
        {
            const std::lock_guard<std::mutex> lock(slotLock);
            slots[s] = {nextId++, fresh->getMessageTarget()};
        }
        faultsOfDead += live[s]->faults;
        live[s] = std::move(fresh); // destroys the old one with messages still queued for it
        ++replaced;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(starved.load());
    const int expectedPerFixed = senders * messagesPerSender / 2 / permanent;
    ASSERT_TRUE(
        pumpUntil([&] { return fixed[0]->received == expectedPerFixed && fixed[1]->received == expectedPerFixed; }));
    drainMessages();
    for (const auto& r : fixed) {
        EXPECT_EQ(r->received, expectedPerFixed);
        EXPECT_EQ(r->faults, 0);
    }
    for (const auto& r : live)
        faultsOfDead += r->faults;
    EXPECT_EQ(faultsOfDead, 0);
    EXPECT_GT(replaced, 0);
}

} // namespace
