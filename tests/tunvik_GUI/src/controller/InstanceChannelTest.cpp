// The road from a second start to the running instance, and the window fitted into a smaller
// display: command lines arrive on the message thread; a socket file of an ended instance is
// replaced; nobody listening means false; a long command line is cut. Fitting keeps the
// frame inside the user area, moving before shrinking.

#include "GuiTestSupport.h"

#include "TestSupport.h"
#include "controller/InstanceChannel.h"
#include "view/windows/MainWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <linux/sockios.h>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

/** A same-user sender that writes one byte every 200 ms and never ends its line (until it goes). */
class Dribbler {
public:
    explicit Dribbler(const juce::File& socket)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = socket.getFullPathName().toStdString();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            for (int i = 0; i < 100 && !stopping; ++i) {
                (void)::send(fd, "x", 1, MSG_NOSIGNAL);
                wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping; });
            }
        });
    }
    ~Dribbler()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
        ::close(fd);
    }
    /** True once the listener has read every byte sent so far: it is serving this sender. */
    bool isBeingRead() const
    {
        int unread = -1;
        return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
    }
    bool connected = false;

private:
    int fd = -1;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

TEST(InstanceChannel, ASenderThatDribblesHoldsTheChannelOnlyForItsBudgetAndNeverStopsItsEnd)
{
    halvo::test::TempDir dir;
    const auto socket = juce::File(dir.path().string()).getChildFile("app.instance");
    juce::StringArray received;
    std::optional<InstanceChannel> channel;
    channel.emplace(socket, [&](const juce::String& commandLine) { received.add(commandLine); });
    ASSERT_TRUE(channel->isListening());
    {
        Dribbler dribbler(socket);
        ASSERT_TRUE(dribbler.connected);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(InstanceChannel::send(socket, "--second-start"));
        ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return received.size() == 1; }));
        // Served once the dribbler's one budget has run out (a wait, well below the 20 s the
        // dribbler could hold it byte by byte).
        EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(InstanceChannel::commandLineBudgetMs + 2000));
    }
    // The channel closes while it serves a dribbler: it ends at once, where it was killed
    // after 2 s, which aborted the program.
    Dribbler another(socket);
    ASSERT_TRUE(another.connected);
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return another.isBeingRead(); }));
    const auto closing = std::chrono::steady_clock::now();
    channel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000));
    ASSERT_EQ(received.size(), 1) << "a line never ended is no command line";
    EXPECT_EQ(received[0], "--second-start");
}

TEST(InstanceClaim, OneHolderAtATimeAndTheFolderIsMadeFirst)
{
    halvo::test::TempDir dir;
    const auto lockFile = juce::File(dir.path().string()).getChildFile("app.lock");
    {
        InstanceClaim first(lockFile);
        EXPECT_TRUE(first.isHeld());
        InstanceClaim second(lockFile);
        EXPECT_FALSE(second.isHeld());
        EXPECT_EQ(second.problem(), "") << "another holder is no fault";
    }
    EXPECT_TRUE(InstanceClaim(lockFile).isHeld()); // the first one ended

    // A fresh account: HOME without ~/.local/share, no runtime folder. The claim makes the
    // folder, so that a second start finds the first one's lock.
    const juce::File home = juce::File(dir.path().string()).getChildFile("home");
    ASSERT_TRUE(home.createDirectory().wasOk());
    const halvo::test::ScopedEnv homeEnv("HOME", home.getFullPathName().toStdString());
    const halvo::test::ScopedEnv dataEnv("XDG_DATA_HOME", std::nullopt);
    const halvo::test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
    const juce::File ownLock = InstanceChannel::lockFor("tunvik");
    ASSERT_EQ(ownLock.getParentDirectory(), home.getChildFile(".local/share"));
    {
        InstanceClaim first(ownLock);
        EXPECT_TRUE(first.isHeld()) << first.problem();
        struct stat made { };
        ASSERT_EQ(::stat(home.getChildFile(".local").getFullPathName().toRawUTF8(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0700u);
        InstanceClaim second(InstanceChannel::lockFor("tunvik"));
        EXPECT_FALSE(second.isHeld());
        EXPECT_EQ(second.problem(), "");
    }

    // A folder that cannot be made (a file stands where it would go): no claim, and the reason.
    ASSERT_TRUE(home.getChildFile(".local").deleteRecursively());
    ASSERT_TRUE(home.getChildFile(".local").replaceWithText("not a folder"));
    const InstanceClaim refused(InstanceChannel::lockFor("tunvik"));
    EXPECT_FALSE(refused.isHeld());
    EXPECT_EQ(refused.problem(), home.getChildFile(".local").getFullPathName() + " is not a folder");
    EXPECT_EQ(home.getChildFile(".local").loadFileAsString(), "not a folder");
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
