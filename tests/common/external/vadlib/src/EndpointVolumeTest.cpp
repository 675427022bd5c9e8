#include "vadlib/EndpointVolume.h"
#include "LogCapture.h"
#include "vadlib/FakeDriver.h"
#include "vadlib/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

class VolumeRecorder : public halvo::vad::ICallback {
public:
    std::int32_t onStreamRequest(double, std::uint16_t) override { return 1; }
    void onChannelMaskChanged(std::uint32_t) override { }
    void onVolumeChanged(float level, bool mute) override
    {
        std::lock_guard lock(mutex);
        volumes.emplace_back(level, mute);
    }
    void onStreamStopped() override { }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return volumes.size();
    }
    std::mutex mutex;
    std::vector<std::pair<float, bool>> volumes;
};

std::size_t countOf(const vadtest::LogCapture& log, const std::string& text)
{
    const auto all = log.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
}

constexpr halvo::vad::VolumeBindingTiming kFastBinding {1ms, 1ms, 150};

TEST(VirtualAudioDevice, FailedRegistrationThrows)
{
    halvo::vad::FakeDriver driver;
    driver.setFilterAvailable(false);
    try {
        halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", nullptr, false, kFastBinding);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to register halvo device");
    }
}

TEST_F(PulseServerTest, VolumeBindingGivesUpAfterItsCountOfTries)
{
    vadtest::LogCapture log;
    halvo::vad::FakeDriver driver;
    VolumeRecorder callback;
    auto device = halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", &callback, false, kFastBinding);
    bool isDefault = true;
    EXPECT_FALSE(device->isDefaultDevice(isDefault)); // no device volume control: unknown
    ASSERT_TRUE(waitUntil([&] { return log.has("Try counter limit reached"); }, 30s));
    device.reset();
    EXPECT_EQ(countOf(log, "Checking for volume callback of VAD"), 150u);
    EXPECT_EQ(callback.count(), 0u);
    EXPECT_EQ(driver.unregistrations(), 1);
}

class VirtualDeviceSinkTest : public PulseServerTest {
protected:
    void SetUp() override
    {
        PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        module_ = run("pactl load-module module-null-sink sink_name=halvo_vad "
                      "\"sink_properties=\\\"device.description='Halvo Audio Processor Device'\\\"\"");
        ASSERT_FALSE(module_.empty());
    }
    void TearDown() override
    {
        if (!module_.empty())
            run("pactl unload-module " + module_);
    }
    std::string module_;
};

TEST_F(VirtualDeviceSinkTest, WithoutTargetTheCallbackGetsTheDeviceVolumeOnce)
{
    run("pactl set-sink-volume halvo_vad 40%");
    vadtest::LogCapture log;
    halvo::vad::FakeDriver driver;
    VolumeRecorder callback;
    auto device = halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", &callback, false, kFastBinding);
    ASSERT_TRUE(waitUntil([&] { return callback.count() >= 1; }, 10s));
    EXPECT_FALSE(device->hasTargetDevice());
    bool isDefault = false;
    run("pactl set-default-sink halvo_vad");
    EXPECT_TRUE(device->isDefaultDevice(isDefault));
    EXPECT_TRUE(isDefault);
    run("pactl set-default-sink halvo_test_xyz");
    EXPECT_TRUE(device->isDefaultDevice(isDefault));
    EXPECT_FALSE(isDefault);
    device.reset();
    ASSERT_EQ(callback.volumes.size(), 1u);
    EXPECT_NEAR(callback.volumes[0].first, 0.4f, 0.001f);
    EXPECT_FALSE(callback.volumes[0].second);
    EXPECT_TRUE(log.has("Binding volume to callback"));
}

TEST_F(VirtualDeviceSinkTest, WithTargetAndSyncTheDeviceTakesTheTargetVolumeOnce)
{
    run("pactl set-sink-volume halvo_vad 100% && pactl set-sink-volume halvo_test_xyz 30% && "
        "pactl set-sink-mute halvo_test_xyz 1");
    vadtest::LogCapture log;
    halvo::vad::FakeDriver driver;
    VolumeRecorder callback;
    auto device
        = halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "Test Output XYZ", &callback, true, kFastBinding);
    ASSERT_TRUE(waitUntil([&] { return log.has("Volume handling all setup!"); }, 10s));
    EXPECT_TRUE(device->hasTargetDevice());
    EXPECT_NE(run("pactl get-sink-volume halvo_vad").find("30%"), std::string::npos);
    EXPECT_NE(run("pactl get-sink-mute halvo_vad").find("yes"), std::string::npos);
    // Tied: a change by another program on the target reaches the device.
    run("pactl set-sink-volume halvo_test_xyz 60%");
    EXPECT_TRUE(waitUntil([] { return run("pactl get-sink-volume halvo_vad").find("60%") != std::string::npos; }, 5s));
    device.reset();
    EXPECT_EQ(countOf(log, "Volume handling all setup!"), 1u);
    EXPECT_EQ(callback.count(), 0u);
}

} // namespace
