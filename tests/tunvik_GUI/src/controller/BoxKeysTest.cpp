// A real Return on a real box, through the X server: the press closes the box, the focus goes
// back to the window's button while the key is still held, and the server's key repeats reach
// that button. They must not click it. The keys go to whatever has the display's focus, so this
// runs only on a display of its own, inside tests/scripts/app_window_manager.sh boxes (which
// sets HALVO_WINDOW_MANAGER); elsewhere it is skipped.
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "utils/MessageBoxService.h"
#include "view/components/StandardButton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using halvo::guitest::pumpUntil;

std::string xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = halvo::test::runProcess(argv);
    return result.exitCode == 0 ? juce::String(result.out).trim().toStdString() : std::string();
}

class StartPanel : public juce::Component {
public:
    StartPanel()
    {
        start.setWantsKeyboardFocus(true);
        start.onClick = [this] { ++clicks; };
        addAndMakeVisible(start);
        setSize(300, 120);
        start.setBounds(20, 40, 120, 26);
    }
    StandardButton start {"Start"};
    int clicks = 0;
};

TEST(BoxKeys, AReturnThatClosedABoxDoesNotClickTheButtonThatGetsTheFocusBack)
{
    if (std::getenv("HALVO_WINDOW_MANAGER") == nullptr)
        GTEST_SKIP() << "runs on a display of its own, under tests/scripts/app_window_manager.sh boxes";
    const auto previous = halvo::setMessageBoxService(nullptr); // the program's own boxes
    StartPanel panel;
    halvo::guitest::TestWindow window(panel);
    panel.start.grabKeyboardFocus();
    ASSERT_TRUE(pumpUntil([&] { return panel.start.hasKeyboardFocus(false); }, 5000));
    const auto mainWindow = std::to_string(reinterpret_cast<std::uintptr_t>(panel.getPeer()->getNativeHandle()));

    // The person at the keyboard: presses Return on the box and holds it for a second, while
    // the focus goes back to the main window as a window manager gives it back.
    std::atomic<bool> done {false};
    std::string seen;
    std::thread person([&] {
        const auto box = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Nothing to measure$"});
        seen = box;
        if (!box.empty()) {
            xdotool({"windowfocus", "--sync", box});
            xdotool({"keydown", "Return"});
            for (int i = 0; i < 50 && !xdotool({"search", "--onlyvisible", "--name", "^Nothing to measure$"}).empty();
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            xdotool({"windowfocus", mainWindow});
            std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // several key repeats
            xdotool({"keyup", "Return"});
        }
        done = true;
    });
    halvo::messageBoxes()->showMessage(
        halvo::MessageBoxService::Icon::Info, "Nothing to measure", "Connect a microphone first.");
    const bool ended = pumpUntil([&] { return done.load(); }, 30000);
    person.join();
    halvo::setMessageBoxService(previous);
    ASSERT_TRUE(ended);
    ASSERT_FALSE(seen.empty()) << "the box never showed";
    ASSERT_TRUE(pumpUntil([&] { return panel.start.hasKeyboardFocus(false); }, 5000)) << "the focus never came back";
    pumpUntil([] { return false; }, 200); // whatever the server still had in its queue
    EXPECT_EQ(panel.clicks, 0) << "the held Return clicked the button behind the box";

    // A fresh press of Return on the focused button still clicks it.
    xdotool({"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return panel.clicks == 1; }, 5000));
}

} // namespace
