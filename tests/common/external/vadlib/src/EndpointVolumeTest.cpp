#include "vadlib/EndpointVolume.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

/** Polls `condition` until it holds or `limit` has passed. */
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe))
            out += chunk;
        pclose(pipe);
    }
    return out;
}

/**
 * A private sound server with one null sink described "Test Output XYZ", under a runtime
 * folder of its own; this process and the pactl it runs talk only to it.
 */
class PulseServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::system("command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1") != 0)
            return;
        char pattern[] = "/tmp/vadlib_pulse_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/home");
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
        const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-level=error", "-L",
            "module-null-sink sink_name=halvo_test_xyz "
            "sink_properties=\"device.description='Test Output XYZ'\"",
            "-L", "module-native-protocol-unix auth-anonymous=1", nullptr};
        if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = 0;
            return;
        }
        const std::string socket = dir_ + "/pulse/native";
        ready_ = waitUntil([&] { return std::filesystem::exists(socket); }, 10s)
            && waitUntil(
                [] {
                    return run("pactl get-sink-volume halvo_test_xyz 2>/dev/null").find("Volume") != std::string::npos;
                },
                10s);
    }

    static void TearDownTestSuite()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        unsetenv("PULSE_SERVER");
    }

    void SetUp() override
    {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "pulseaudio is not installed: the endpoint volume needs a sound server to test against";
        ASSERT_TRUE(ready_) << "the private sound server did not start";
        run("pactl set-sink-volume halvo_test_xyz 100% && pactl set-sink-mute halvo_test_xyz 0");
    }

    static int sinkPercent()
    {
        const std::string out = run("pactl get-sink-volume halvo_test_xyz");
        const auto slash = out.find('/');
        return slash == std::string::npos ? -1 : std::atoi(out.c_str() + slash + 1);
    }

    static inline pid_t pid_ = 0;
    static inline std::string dir_;
    static inline bool ready_ = false;
};

TEST_F(PulseServerTest, FindsTheSinkByPartOfItsDescriptionIgnoringCase)
{
    auto control = halvo::vad::createVolumeControl("output xyz", false);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isValid());
    EXPECT_FLOAT_EQ(control->getVolume(), 1.0f);
    EXPECT_TRUE(halvo::vad::createVolumeControl("", false)->isValid()); // the first sink

    vadtest::LogCapture log;
    auto unknown = halvo::vad::createVolumeControl("No Such Device", false);
    ASSERT_NE(unknown, nullptr);
    EXPECT_FALSE(unknown->isValid());
    EXPECT_TRUE(log.messages().empty()); // no match writes nothing
    EXPECT_EQ(unknown->getVolume(), 0.0f);
    EXPECT_FALSE(unknown->isMuted());
}

TEST_F(PulseServerTest, VolumeIsTheLinearFractionOfTheNominalVolume)
{
    auto control = halvo::vad::createVolumeControl("output xyz", false);
    ASSERT_TRUE(control->isValid());
    for (const auto& [level, percent] :
        std::vector<std::pair<float, int>> {{0.5f, 50}, {0.25f, 25}, {1.5f, 100}, {0.0f, 0}}) {
        control->setVolume(level, false);
        EXPECT_EQ(sinkPercent(), percent) << level;
    }
    control->setVolume(0.3f, true);
    EXPECT_NEAR(control->getVolume(), 0.3f, 1e-4);
    EXPECT_TRUE(control->isMuted());
    EXPECT_NE(run("pactl get-sink-mute halvo_test_xyz").find("yes"), std::string::npos);
}

TEST_F(PulseServerTest, OthersChangesReachTheCallbackOnceOwnChangesNever)
{
    auto control = halvo::vad::createVolumeControl("output xyz", false);
    auto other = halvo::vad::createVolumeControl("test output", false); // a second control of this process
    ASSERT_TRUE(control->isValid());
    ASSERT_TRUE(other->isValid());
    std::mutex mutex;
    std::vector<std::pair<float, bool>> calls;
    control->setCallback([&](float level, bool mute) {
        std::lock_guard lock(mutex);
        calls.emplace_back(level, mute);
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return calls.size();
    };

    control->setVolume(0.6f, true);
    other->setVolume(0.4f, false);
    // A change by another program afterwards marks the end of our own changes' echoes.
    run("pactl set-sink-volume halvo_test_xyz 30%");
    ASSERT_TRUE(waitUntil([&] { return count() >= 1; }, 5s));
    run("pactl set-sink-mute halvo_test_xyz 1");
    ASSERT_TRUE(waitUntil([&] { return count() >= 2; }, 5s));
    // Once more through the server, so a late echo would have arrived before this check.
    EXPECT_EQ(run("pactl get-sink-mute halvo_test_xyz").find("yes") != std::string::npos, true);
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NEAR(calls[0].first, 0.3f, 0.001f);
    EXPECT_FALSE(calls[0].second);
    EXPECT_NEAR(calls[1].first, 0.3f, 0.001f);
    EXPECT_TRUE(calls[1].second);
}

TEST_F(PulseServerTest, ReplacedCallbackAloneIsCalled)
{
    auto control = halvo::vad::createVolumeControl("output xyz", false);
    ASSERT_TRUE(control->isValid());
    std::atomic<int> first {0}, second {0};
    control->setCallback([&](float, bool) { ++first; });
    control->setCallback([&](float, bool) { ++second; });
    run("pactl set-sink-volume halvo_test_xyz 70%");
    ASSERT_TRUE(waitUntil([&] { return second.load() == 1; }, 5s));
    EXPECT_EQ(first.load(), 0);
    control.reset(); // unsubscribes before the callback goes
    run("pactl set-sink-volume halvo_test_xyz 20%");
    EXPECT_EQ(second.load(), 1);
}

} // namespace
