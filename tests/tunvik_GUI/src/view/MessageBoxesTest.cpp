/*
 * Checks that message boxes asked for on a worker thread are shown on the message thread and that
 * the worker gets the answer back. A fake service is installed for each test; it counts requests,
 * notes the thread they arrive on and passes them to a script. Workers block until the test pumps
 * the message loop, so each test decides when, or whether, a box may run. Ending the task manager
 * starts the message box shutdown, which releases waiting workers; the fixture therefore ends the
 * manager and resets that state around each test.
 */
#include "view/components/MessageBoxes.h"
#include "GuiTestSupport.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/TaskManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using halvo::guitest::drainMessages;
using halvo::guitest::pumpUntil;

namespace {

/** Answers by script and notes whether every box was asked for on the message thread. */
class ThreadCheckingBoxes : public halvo::MessageBoxService {
public:
    void showMessage(Icon icon, const juce::String& title, const juce::String& message) override
    {
        note();
        script.showMessage(icon, title, message);
    }
    bool askOkCancel(Icon icon, const juce::String& title, const juce::String& message) override
    {
        note();
        return script.askOkCancel(icon, title, message);
    }
    bool askYesNo(Icon icon, const juce::String& title, const juce::String& message) override
    {
        note();
        return script.askYesNo(icon, title, message);
    }
    std::optional<juce::File> chooseFileToOpen(
        const juce::String& t, const juce::File& f, const juce::String& p) override
    {
        // The file choosers go to the script without being noted, so the two counters cover only
        // message and question boxes.
        return script.chooseFileToOpen(t, f, p);
    }
    std::optional<juce::File> chooseFileToSave(
        const juce::String& t, const juce::File& f, const juce::String& p) override
    {
        return script.chooseFileToSave(t, f, p);
    }

    halvo::ScriptedMessageBoxService script;
    // The counters are atomic because a box shown on the wrong thread would change them from there
    // while the test reads them.
    std::atomic<int> offMessageThread {0};
    std::atomic<int> asked {0};

private:
    // Runs before the script answers, so a request is counted even when the script has nothing
    // left to say. The thread test does not create a message manager when there is none.
    void note()
    {
        ++asked;
        if (!juce::MessageManager::existsAndIsCurrentThread())
            ++offMessageThread;
    }
};

class MessageBoxesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: ending the manager begins the shutdown, so the reset must follow it,
        // and only then is a new manager made. With the two swapped, each box in the test would be
        // refused.
        TaskManager::getInstance(true);
        resetMessageBoxShutdown();
        TaskManager::getInstance();
        previous = halvo::setMessageBoxService(boxes);
        // The key checks below read untranslated keys, whatever language an earlier test loaded.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    }
    void TearDown() override
    {
        halvo::setMessageBoxService(previous);
        TaskManager::getInstance(true);
        resetMessageBoxShutdown();
    }

    std::shared_ptr<ThreadCheckingBoxes> boxes = std::make_shared<ThreadCheckingBoxes>();
    std::shared_ptr<halvo::MessageBoxService> previous;
};

TEST_F(MessageBoxesTest, WorkerGetsTheAnswerOfTheBoxTheMessageThreadShowed)
{
    // The script hands these out in order: the first question gets OK, the second Cancel.
    boxes->script.answers = {true, false};
    std::atomic<int> answered {0};
    // A plain array is enough, because the test reads it only after joining the worker.
    bool answers[2] = {};
    std::thread worker([&] {
        answers[0] = showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Overwrite", "Replace the filters?");
        ++answered;
        answers[1] = showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "Remove", "Remove the measurement?");
        ++answered;
        showMessageBox(juce::MessageBoxIconType::InfoIcon, "Done", "Export finished");
        ++answered;
    });
    // The worker waits inside each call for the message thread, so the loop is pumped until all
    // three calls have returned. Joining first would block both threads for good.
    EXPECT_TRUE(pumpUntil([&] { return answered.load() == 3; }));
    worker.join();
    EXPECT_TRUE(answers[0]);
    EXPECT_FALSE(answers[1]);
    ASSERT_EQ(boxes->script.shown.size(), 3u);
    EXPECT_EQ(boxes->script.shown[0].kind, "okCancel");
    EXPECT_EQ(boxes->script.shown[0].icon, halvo::MessageBoxService::Icon::Question);
    EXPECT_EQ(boxes->script.shown[1].icon, halvo::MessageBoxService::Icon::Warning);
    EXPECT_EQ(boxes->script.shown[2].kind, "message");
    EXPECT_EQ(boxes->script.shown[2].title, "Done");
    EXPECT_EQ(boxes->offMessageThread.load(), 0);

    // On the message thread the box is shown at once; the translated forms build their texts from the key.
    boxes->script.answers = {true};
    // No pumping is needed here, since the caller is the message thread itself.
    EXPECT_TRUE(showTranslatedOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "EP_Overwrite"));
    showTranslatedMessageBox(juce::MessageBoxIconType::NoIcon, "EP_ExportSucceeded");
    ASSERT_EQ(boxes->script.shown.size(), 5u);
    // With no translation loaded, a key translates to itself. "EP_Overwrite" therefore gives the
    // title "EP_OverwriteTitle", and the message is built the same way with "Message" at the end.
    EXPECT_EQ(boxes->script.shown[3].title, "EP_OverwriteTitle");
    EXPECT_EQ(boxes->script.shown[4].message, "EP_ExportSucceededMessage");
}

TEST_F(MessageBoxesTest, ShutdownReleasesAWaitingWorkerWithCancelAndShowsNoBox)
{
    // Both scripted answers are OK, and answer below starts as true, so a false can only come from
    // the release by the shutdown.
    boxes->script.answers = {true, true};
    std::atomic<bool> returned {false};
    std::atomic<bool> answer {true};
    std::thread worker([&] {
        answer = showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Quit", "Save first?");
        returned = true;
    });
    // The worker has handed its box to the message thread, which does not run it: the loop is not pumped.
    for (int i = 0; i < 5000 && getNumWaitingMessageBoxes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(getNumWaitingMessageBoxes(), 1);

    TaskManager::getInstance(true); // the shutdown path: the manager ends with a worker waiting
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(answer);
    // The box handed over earlier may still be in the message queue. Running the queue now shows
    // that it no longer reaches the service.
    drainMessages();
    EXPECT_EQ(boxes->asked.load(), 0);

    // From now on no box appears, on any thread, as long as shutdown goes on.
    EXPECT_TRUE(hasMessageBoxShutdownBegun());
    EXPECT_FALSE(showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Quit", "Save first?"));
    std::thread late([] { showMessageBox(juce::MessageBoxIconType::InfoIcon, "Late", "From a destructor"); });
    // This join needs no pumping: during shutdown the call returns without waiting for the message
    // thread.
    late.join();
    drainMessages();
    EXPECT_EQ(boxes->asked.load(), 0);
}

} // namespace
