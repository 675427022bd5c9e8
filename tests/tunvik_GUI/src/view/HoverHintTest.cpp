// Hover hints on a running message loop: the pointer enters and leaves a component on the
// display (synthesised at the window's peer), and the hint appears in and goes from the task
// manager's tasks as the delays say.

#include "GuiTestSupport.h"

#include "view/components/MouseListenerHandler.h"
#include "view/components/TaskManager.h"

#include <gtest/gtest.h>

using halvo::guitest::drainMessages;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

/** A 200 x 100 window: the hinted component on the left half, with a child inside it. */
class HoverHintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TaskManager::getInstance(true);
        MouseListenerHandler::getInstance(true);
        content.setSize(200, 100);
        target.setBounds(0, 0, 100, 100);
        child.setBounds(50, 25, 40, 40);
        target.addAndMakeVisible(child);
        content.addAndMakeVisible(target);
        window = std::make_unique<TestWindow>(content);
        window->moveTo(content, {150, 50});
    }
    void TearDown() override
    {
        window.reset();
        MouseListenerHandler::getInstance(true);
        TaskManager::getInstance(true);
    }

    void hint(MouseListenerHandler::MouseListenerMessage* message) { target.addMouseListener(message, true); }
    void enter() { window->moveTo(target, {20, 50}); }
    void leave() { window->moveTo(content, {150, 50}); }

    /** How many tasks show text now (after what has been posted so far). */
    static int shown(const juce::String& text)
    {
        drainMessages();
        int count = 0;
        for (const auto& task : TaskManager::getInstance()->getTasks())
            count += task->getText() == text ? 1 : 0;
        return count;
    }

    juce::Component content;
    juce::Component target;
    juce::Component child;
    std::unique_ptr<TestWindow> window;
};

TEST_F(HoverHintTest, OrdinaryHintShowsAfterTheDelayAndGoesTwoSecondsAfterLeaving)
{
    auto* message = getHoverMessage("Turn the knob", 30000, 50, false);
    hint(message);

    // Leaving before the delay: never shown.
    enter();
    EXPECT_TRUE(message->isPending());
    leave();
    EXPECT_FALSE(message->isPending());
    juce::Thread::sleep(150);
    EXPECT_EQ(shown("Turn the knob"), 0);

    // Resting on the child counts as resting on the component.
    window->moveTo(child, {10, 10});
    ASSERT_TRUE(pumpUntil([&] { return shown("Turn the knob") == 1; }));
    EXPECT_FALSE(message->wasShown()); // only show-once hints remember it

    const auto left = juce::Time::getMillisecondCounter();
    leave();
    EXPECT_EQ(shown("Turn the knob"), 1); // still there: it lingers, well before its show time ends
    ASSERT_TRUE(pumpUntil([&] { return shown("Turn the knob") == 0; }));
    EXPECT_GE(juce::Time::getMillisecondCounter() - left, 1900u);

    // It can be shown again, and its show time ends it while the pointer rests.
    auto* quick = getHoverMessage("Quick", 100, 20, false);
    hint(quick);
    enter();
    ASSERT_TRUE(pumpUntil([&] { return shown("Quick") == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return shown("Quick") == 0; }));
}

TEST_F(HoverHintTest, ShowOnceHintShowsOncePerRunWhateverThePointerDoes)
{
    auto* message = getHoverMessage("Change the view", 300, 50, true);
    hint(message);

    // Leaving while pending does not stop it, and leaving once shown does not remove it early.
    enter();
    leave();
    ASSERT_TRUE(pumpUntil([&] { return shown("Change the view") == 1; }));
    EXPECT_TRUE(message->wasShown());
    ASSERT_TRUE(pumpUntil([&] { return shown("Change the view") == 0; }));

    enter();
    EXPECT_FALSE(message->isPending());
    juce::Thread::sleep(150);
    EXPECT_EQ(shown("Change the view"), 0);
}

TEST_F(HoverHintTest, OneHintPerTextAndRemovalOfItsMessage)
{
    auto* first = getHoverMessage("Hint", 30000, 10, true);
    EXPECT_EQ(getHoverMessage("Hint", 5, 5, false), first); // the values of a later call are ignored
    EXPECT_NE(getHoverMessage("Other", 30000, 10, true), first);

    hint(first);
    enter();
    ASSERT_TRUE(pumpUntil([&] { return shown("Hint") == 1; }));
    juce::MouseListener stranger;
    removeHoverMessage(&stranger); // not a hint: nothing happens
    EXPECT_EQ(shown("Hint"), 1);
    removeHoverMessage(first);
    EXPECT_EQ(shown("Hint"), 0);

    // A shown show-once hint takes its message with it when the registry goes.
    target.removeMouseListener(first);
    auto* again = getHoverMessage("Again", 30000, 10, true);
    hint(again);
    leave();
    enter();
    ASSERT_TRUE(pumpUntil([&] { return shown("Again") == 1; }));
    target.removeMouseListener(again);
    MouseListenerHandler::getInstance(true);
    EXPECT_EQ(shown("Again"), 0);
}

} // namespace
