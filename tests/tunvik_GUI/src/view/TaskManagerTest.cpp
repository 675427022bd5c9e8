/*
 * Drives the shared TaskManager from the test thread and from worker threads, then checks which
 * tasks, texts and progress it reports. The fixture replaces the manager for each test and gives
 * it a task bar that logs what task 0 looks like at every refresh. Calls to the manager take
 * visible effect once queued messages have run, so tests call drainMessages or pumpUntil before
 * reading tasks back. Id 0 is a view, not a stored task: nothing, the only task, or the composite
 * of several. Workers learn of a cancel through an exception thrown by their next report.
 */
#include "view/components/TaskManager.h"
#include "GuiTestSupport.h"
#include "dsp/ITaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using halvo::guitest::drainMessages;
using halvo::guitest::pumpUntil;

namespace {

/** What the task bar was shown at each refresh: the text and progress of task 0, or nothing. */
struct Shown {
    juce::String text;
    float progress;
    bool operator==(const Shown&) const = default;
};

// Appends one entry per refresh, repeats included, so a test can compare the exact sequence. It
// writes into a vector owned by the fixture and must therefore be gone before the fixture is.
class RecordingTaskBar : public ITaskBar {
public:
    explicit RecordingTaskBar(TaskManager* owner, std::vector<Shown>& log) : manager(owner), shown(log) { }
    void update() override
    {
        const auto task = manager->getTask(0);
        shown.push_back(task != nullptr ? Shown {task->getText(), task->getProgress()} : Shown {"-", -1.0f});
    }

private:
    TaskManager* manager;
    std::vector<Shown>& shown;
};

/** A fresh task manager per test, with a task bar that records what it would show. */
class TaskManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old manager is dropped before the factory is set, so the manager made by the next
        // plain getInstance() builds its bar through this factory.
        TaskManager::getInstance(true);
        TaskManager::setTaskBarFactory(
            [this](TaskManager* owner) { return std::make_unique<RecordingTaskBar>(owner, shown); });
        manager = TaskManager::getInstance();
        ASSERT_NE(manager->getTaskBar(), nullptr);
    }
    void TearDown() override
    {
        // The manager goes first because its bar writes to shown; then the factory is cleared,
        // since its lambda captures this fixture.
        TaskManager::getInstance(true);
        TaskManager::setTaskBarFactory({});
    }

    TaskManager* manager = nullptr;
    std::vector<Shown> shown;
};

TEST_F(TaskManagerTest, TasksFromTenThreadsGetIdsOneToTenAndJoinInIdOrder)
{
    EXPECT_EQ(manager->getTask(0), nullptr);
    std::vector<int> ids(10);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and ids is read after the joins, so the vector needs
    // no lock.
    for (int i = 0; i < 10; ++i)
        threads.emplace_back(
            [&, i] { ids[static_cast<std::size_t>(i)] = manager->addTask("t" + juce::String(i), false); });
    for (auto& thread : threads)
        thread.join();
    // Which thread gets which id varies from run to run. The sorted copy proves that 1 to 10 were
    // each given once, while ids keeps its order for the lookup below.
    auto sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int> {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    drainMessages();
    const auto composite = manager->getTask(0);
    EXPECT_EQ(composite, manager->getCompositeTask());
    juce::StringArray expected;
    for (int id = 1; id <= 10; ++id) {
        // The index of the thread that received this id: if thread 3 was given id 1, "t3" comes
        // first in the composite text.
        const auto thread = std::find(ids.begin(), ids.end(), id) - ids.begin();
        expected.add("t" + juce::String(thread));
    }
    EXPECT_EQ(composite->getText(), expected.joinIntoString(" / "));
}

TEST_F(TaskManagerTest, IdZeroShowsTheOnlyTaskOrTheMeanOfAll)
{
    struct Case {
        std::vector<float> progress;
        float shown;
    };
    // Indeterminate tasks count as 2.0: with 0.5 the mean (1.25) is indeterminate, with 0.0 a full bar.
    const Case cases[] = {{{0.4f}, 0.4f}, {{0.25f, 0.75f}, 0.5f}, {{2.0f, 0.5f}, 1.25f}, {{2.0f, 0.0f}, 1.0f}};
    for (const auto& c : cases) {
        std::vector<int> ids;
        for (const float p : c.progress) {
            // A progress above 1.0 marks the case's task as indeterminate; it gets no setProgress
            // call, so it keeps counting as 2.0.
            ids.push_back(manager->addTask("work", p > 1.0f));
            if (p <= 1.0f)
                manager->setProgress(ids.back(), p);
        }
        drainMessages();
        const auto task = manager->getTask(0);
        ASSERT_NE(task, nullptr);
        EXPECT_FLOAT_EQ(task->getProgress(), c.shown) << c.progress.size() << " tasks";
        EXPECT_EQ(task == manager->getCompositeTask(), c.progress.size() > 1);
        for (const int id : ids)
            manager->removeTask(id, 0);
        // All cases share one manager, so a task left over here would shift the next case's mean.
        drainMessages();
        EXPECT_EQ(manager->getTask(0), nullptr);
    }
}

TEST_F(TaskManagerTest, CancelReachesTheWorkerAtEveryReportAndIsPolledOnce)
{
    const int id = manager->addCancellableTask("load", false);
    drainMessages();
    manager->getTask(id)->cancel();

    std::atomic<int> thrown {0};
    std::thread worker([&] {
        // Every report has its own try block, so one throw does not skip the next: two progress
        // calls and one text call give the three expected throws.
        for (const float p : {0.3f, 0.4f}) {
            try {
                manager->setProgress(id, p);
            } catch (const TaskCancelledException&) {
                ++thrown;
            }
        }
        try {
            manager->setText(id, "still loading");
        } catch (const TaskCancelledException&) {
            ++thrown;
        }
    });
    // No messages are pumped during this join, so a report that waited for the message thread
    // would hang here.
    worker.join();
    EXPECT_EQ(thrown.load(), 3);
    drainMessages();
    // The updates were applied although the calls threw.
    EXPECT_FLOAT_EQ(manager->getTask(id)->getProgress(), 0.4f);
    EXPECT_EQ(manager->getTask(id)->getText(), "still loading");

    // Reading the flag clears it: the first call returns true, the second false, and the next
    // report no longer throws. The three throws above left it set.
    EXPECT_TRUE(manager->isCancelled(id));
    EXPECT_FALSE(manager->isCancelled(id));
    EXPECT_NO_THROW(manager->setProgress(id, 0.5f));
    EXPECT_FALSE(manager->isCancelled(12345));
}

TEST_F(TaskManagerTest, CancellingTheCompositeCancelsEveryCancellableTask)
{
    const int first = manager->addCancellableTask("save", false);
    const int second = manager->addCancellableTask("export", true);
    const int plain = manager->addTask("scan", true);
    drainMessages();
    // With three tasks, id 0 is the composite; its cancel passes over "scan", which was not added
    // as cancellable.
    manager->getTask(0)->cancel();
    EXPECT_THROW(manager->setProgress(first, 0.1f), TaskCancelledException);
    EXPECT_THROW(manager->setText(second, "x"), TaskCancelledException);
    EXPECT_NO_THROW(manager->setProgress(plain, 0.1f));
    EXPECT_TRUE(manager->getCompositeTask()->isCancelled());
}

TEST_F(TaskManagerTest, DelayedRemovalShowsAFullBarFirst)
{
    const int finished = manager->addTask("done", false);
    manager->setProgress(finished, 0.2f);
    manager->removeTask(finished, 300);
    drainMessages();
    ASSERT_NE(manager->getTask(finished), nullptr);
    // The last progress set was 0.2, so the full bar comes from the delayed removal itself.
    EXPECT_EQ(shown.back(), (Shown {"done", 1.0f}));
    EXPECT_TRUE(pumpUntil([&] { return manager->getTask(finished) == nullptr; }));

    shown.clear();
    const int quick = manager->addTask("quick", false);
    manager->removeTask(quick, 0);
    manager->showNotice("Filters are already optimized!", 200);
    drainMessages();
    // Removal without delay goes straight from 0.0 to nothing, while the notice appears as
    // indeterminate (2.0) and then as a full bar until its 200 ms are over.
    EXPECT_EQ(shown,
        (std::vector<Shown> {{"quick", 0.0f}, {"-", -1.0f}, {"Filters are already optimized!", 2.0f},
            {"Filters are already optimized!", 1.0f}}));
    EXPECT_TRUE(pumpUntil([&] { return manager->getTask(0) == nullptr; }));
}

TEST_F(TaskManagerTest, TimedMessagesOfOneTextStackAndTheNewestCanBeRemoved)
{
    showTimedMessage("Hint", 400);
    showTimedMessage("Hint", 10000);
    drainMessages();
    EXPECT_EQ(manager->getTask(0)->getText(), "Hint / Hint");
    EXPECT_EQ(manager->getNumTimedMessages(), 2u);

    // This takes the newer hint, the one with 10000 ms, so the wait below lasts only about 400 ms.
    removeTimedMessage("Hint");
    removeTimedMessage("Hint"); // nothing left under this text
    drainMessages();
    ASSERT_EQ(manager->getTasks().size(), 1u);
    const auto older = manager->getTasks().front();
    EXPECT_EQ(older->getText(), "Hint");
    EXPECT_FLOAT_EQ(older->getProgress(), 2.0f);

    // The older one goes when its own timer fires, and its timer object is released.
    EXPECT_TRUE(pumpUntil([&] { return manager->getTask(0) == nullptr; }));
    // One and not zero: the hint removed early still has its 10 s timer object.
    EXPECT_TRUE(pumpUntil([&] { return manager->getNumTimedMessages() == 1u; }));
}

TEST_F(TaskManagerTest, ScopedTaskAndCancelAllFromWorkers)
{
    std::atomic<bool> removedByWorker {false};
    std::atomic<bool> cancelAllReturned {false};
    std::atomic<int> id {0};
    std::thread worker([&] {
        const ScopedTask task("measure", false);
        id = task.getId();
        try {
            for (;;) {
                manager->setProgress(task.getId(), 0.5f);
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a worker reporting as it goes
            }
        } catch (const TaskCancelledException&) {
            removedByWorker = true;
        }
    });
    // Id 0 means the worker has not stored its id yet, and the task itself must have arrived
    // before everything is cancelled.
    ASSERT_TRUE(pumpUntil([&] { return id.load() != 0 && manager->getTask(id.load()) != nullptr; }));
    const auto started = juce::Time::getMillisecondCounter();
    // cancelAllTasks blocks until the tasks are gone, so it runs on its own thread while this one
    // keeps pumping messages.
    std::thread canceller([&] {
        manager->cancelAllTasks();
        cancelAllReturned = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return cancelAllReturned.load(); }));
    // It returned because the map emptied, not because it gave up after 10 s.
    EXPECT_LT(juce::Time::getMillisecondCounter() - started, 9000u);
    worker.join();
    canceller.join();
    EXPECT_TRUE(removedByWorker);
    EXPECT_EQ(manager->getTask(0), nullptr);

    const auto emptyStart = juce::Time::getMillisecondCounter();
    manager->cancelAllTasks();
    EXPECT_LT(juce::Time::getMillisecondCounter() - emptyStart, 1000u);
}

TEST_F(TaskManagerTest, ThePipelineReportsThroughTheTaskManagerWhileItLives)
{
    const auto pipeline = halvo::taskManager();
    const auto id = pipeline->addTask("Optimizing", true);
    pipeline->setProgress(id, 0.75f);
    drainMessages();
    ASSERT_NE(manager->getTask(static_cast<int>(id)), nullptr);
    EXPECT_FLOAT_EQ(manager->getTask(static_cast<int>(id))->getProgress(), 0.75f);

    // From here on manager points to a destroyed object; only pipeline may still be used.
    TaskManager::getInstance(true);
    // A worker that still holds the old pointer reaches the stand-in instead of a dead manager.
    EXPECT_NE(halvo::taskManager(), pipeline);
    EXPECT_NE(pipeline->addTask("late", false), 0u);
    EXPECT_NO_THROW(pipeline->setProgress(id, 0.9f));
}

} // namespace
