// The road from a second start to the running instance, and the window fitted into a smaller
// display: command lines arrive on the message thread; a socket file of an ended instance is
// replaced; nobody listening means false; a long command line is cut. Fitting keeps the
// frame inside the user area, moving before shrinking.

#include "GuiTestSupport.h"

#include "TestSupport.h"
#include "controller/InstanceChannel.h"
#include "view/windows/MainWindow.h"

#include <gtest/gtest.h>

namespace {

TEST(InstanceChannel, CommandLinesReachTheRunningInstanceOnTheMessageThread)
{
    halvo::test::TempDir dir;
    const auto socket = juce::File(dir.path().string()).getChildFile("app.instance");
    // What an instance that ended without cleaning up leaves behind.
    ASSERT_TRUE(socket.replaceWithText("stale"));
    EXPECT_FALSE(InstanceChannel::send(socket, "nobody listens"));

    juce::StringArray received;
    bool onMessageThread = true;
    {
        InstanceChannel channel(socket, [&](const juce::String& commandLine) {
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            received.add(commandLine);
        });
        ASSERT_TRUE(channel.isListening());
        EXPECT_TRUE(InstanceChannel::send(socket, "--open project.hprj"));
        EXPECT_TRUE(InstanceChannel::send(socket, {}));
        EXPECT_TRUE(InstanceChannel::send(socket, juce::String::repeatedString("x", 10000)));
        ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return received.size() == 3; }));
    }
    EXPECT_TRUE(onMessageThread);
    EXPECT_EQ(received[0], "--open project.hprj");
    EXPECT_EQ(received[1], "");
    EXPECT_EQ(received[2].length(), InstanceChannel::maxMessageBytes);
    // The channel takes its socket away when it closes.
    EXPECT_FALSE(socket.exists());
    EXPECT_FALSE(InstanceChannel::send(socket, "after the end"));
}

TEST(InstanceClaim, OneHolderAtATimeAndHeldWhenNoLockFileCanBeMade)
{
    halvo::test::TempDir dir;
    const auto lockFile = juce::File(dir.path().string()).getChildFile("app.lock");
    {
        InstanceClaim first(lockFile);
        EXPECT_TRUE(first.isHeld());
        InstanceClaim second(lockFile);
        EXPECT_FALSE(second.isHeld());
    }
    EXPECT_TRUE(InstanceClaim(lockFile).isHeld()); // the first one ended
    EXPECT_TRUE(InstanceClaim(lockFile.getChildFile("no/such/folder.lock")).isHeld());
}

TEST(MainWindowFit, TheFramedWindowEndsUpInsideTheUserArea)
{
    const juce::BorderSize<int> frame(20, 1, 5, 1); // top, left, bottom, right
    const juce::Rectangle<int> netbook(0, 0, 1024, 600);
    const struct {
        const char* name;
        juce::Rectangle<int> bounds;
        juce::Rectangle<int> area;
        juce::Rectangle<int> expected;
    } cases[] = {
        {"saved on a large screen", {560, 300, 1300, 760}, netbook, {1, 20, 1022, 575}},
        {"fits, stays", {100, 120, 600, 400}, netbook, {100, 120, 600, 400}},
        {"title bar above the top", {50, 5, 600, 400}, netbook, {50, 20, 600, 400}},
        {"off the right, moved not shrunk", {900, 100, 600, 400}, netbook, {423, 100, 600, 400}},
        {"user area below a panel", {0, 0, 800, 500}, {0, 30, 1024, 570}, {1, 50, 800, 500}},
    };
    for (const auto& c : cases) {
        const auto fitted = MainWindow::fitInto(c.bounds, frame, c.area);
        EXPECT_EQ(fitted, c.expected) << c.name;
        EXPECT_TRUE(c.area.contains(frame.addedTo(fitted))) << c.name;
    }
}

} // namespace
