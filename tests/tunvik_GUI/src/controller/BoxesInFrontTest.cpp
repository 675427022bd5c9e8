// The program's message boxes under a real window manager: a box raised while another
// program's window has the focus (the "Play error" of the levels page comes from a posted
// call, like this one) opens in front of everything, tied to the main window and centred on
// it. Runs only inside tests/scripts/app_window_manager.sh boxes, which starts openbox on a
// private display and sets HALVO_WINDOW_MANAGER; elsewhere it is skipped.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "controller/HalvoApplication.h"
#include "view/components/MessageBoxes.h"
#include "view/windows/MainWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

class TestApplication : public HalvoApplication {
public:
    void requestQuit() override { }
};

juce::String run(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return {};
    const auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish(5000);
    return out;
}

std::uintptr_t windowOf(juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()) : 0;
}

juce::String hexId(std::uintptr_t id)
{
    return "0x" + juce::String::toHexString(static_cast<juce::int64>(id));
}

/** The client windows bottom to top, as the window manager stacks them. */
juce::StringArray stacking()
{
    auto text = run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).fromFirstOccurrenceOf("#", false, false);
    juce::StringArray ids;
    ids.addTokens(text, ", \n", "");
    ids.removeEmptyStrings();
    return ids;
}

bool isTopmost(std::uintptr_t id)
{
    const auto ids = stacking();
    return !ids.isEmpty() && ids[ids.size() - 1].getHexValue64() == static_cast<juce::int64>(id);
}

/** What the box looked like to the window manager while it was open. */
struct Seen {
    bool found = false;
    bool topmost = false;
    bool alwaysOnTop = false;
    juce::String state; // _NET_WM_STATE
    juce::String transientFor; // WM_TRANSIENT_FOR
    juce::Point<int> centre;
};

/** Whether the window manager has made the window the active one (given it the focus). */
bool isActive(std::uintptr_t id)
{
    return run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).containsIgnoreCase(hexId(id));
}

/**
 * Looks for the open box every 100 ms, the message loop running in between. Once the window
 * manager has framed it, raised it and moved the focus to it, or after 15 s, notes what it sees
 * and closes it.
 */
class BoxWatcher : public juce::Timer {
public:
    explicit BoxWatcher(Seen& seen_) : seen(seen_) { startTimer(100); }
    void timerCallback() override
    {
        const bool late = ++ticks > 150;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i) {
            auto* box = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i));
            if (box == nullptr || !box->isShowing() || windowOf(*box) == 0)
                continue;
            const auto window = windowOf(*box);
            const auto id = hexId(window);
            if (!run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).contains("="))
                break; // not framed yet: the window manager has not placed it
            const bool topmost = isTopmost(window);
            if (!late && !(topmost && isActive(window)))
                return; // the window manager is still at it: look again
            seen.found = true;
            seen.topmost = topmost;
            seen.alwaysOnTop = box->isAlwaysOnTop();
            seen.state = run({"xprop", "-id", id, "_NET_WM_STATE"});
            seen.transientFor = run({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
            seen.centre = box->getScreenBounds().getCentre();
            stopTimer();
            box->exitModalState(0);
            return;
        }
        if (late) { // 15 s: close whatever is open so that the test ends
            stopTimer();
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
                modal->exitModalState(0);
        }
    }

private:
    Seen& seen;
    int ticks = 0;
};

TEST(BoxesInFront, ABoxRaisedWhileAnotherProgramHasTheFocusOpensInFrontOfTheMainWindow)
{
    if (std::getenv("HALVO_WINDOW_MANAGER") == nullptr)
        GTEST_SKIP() << "needs a window manager: tests/scripts/app_window_manager.sh PROGRAM boxes";
    halvo::modeltest::setSetting("Soundcards", false);
    TestApplication app;
    app.initialise("");
    ASSERT_NE(app.getMainWindow(), nullptr);
    auto& main = *app.getMainWindow();
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return isTopmost(windowOf(main)); }, 20000))
        << "the main window never came up: " << stacking().joinIntoString(" ");

    // Another program's window comes on top and takes the focus.
    juce::ChildProcess other;
    ASSERT_TRUE(other.start(juce::StringArray {"xmessage", "-geometry", "400x200+10+10", "in front"}));
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return !isTopmost(windowOf(main)) && stacking().size() >= 2; }, 10000))
        << "no other window came on top";
    const auto active = run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    EXPECT_FALSE(active.containsIgnoreCase(hexId(windowOf(main)))) << active;

    // The box is raised from a posted call, as the levels page raises its "Play error".
    Seen seen;
    bool closed = false;
    BoxWatcher watcher(seen);
    juce::MessageManager::callAsync([&closed] {
        showMessageBox(juce::MessageBoxIconType::WarningIcon, "Play error", "Play stimulus failed");
        closed = true;
    });
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return closed; }, 30000));
    other.kill();

    ASSERT_TRUE(seen.found) << "the box was never seen framed";
    EXPECT_TRUE(seen.topmost) << "the box opened behind another window";
    EXPECT_TRUE(seen.alwaysOnTop);
    EXPECT_TRUE(seen.state.contains("_NET_WM_STATE_ABOVE")) << seen.state;
    EXPECT_TRUE(seen.transientFor.containsIgnoreCase(hexId(windowOf(main)))) << seen.transientFor;
    const auto mainCentre = main.getScreenBounds().getCentre();
    EXPECT_LE(std::abs(seen.centre.x - mainCentre.x), 40) << "the box is centred on the main window";
    EXPECT_LE(std::abs(seen.centre.y - mainCentre.y), 80);
    app.shutdown();
    halvo::modeltest::removeSetting("Soundcards");
}

} // namespace
