/*
 * Tests volume controls, endpoint properties and the volume binding of the virtual device against
 * a private PulseAudio server. The fixture starts one server for a test suite and resets its null
 * sink before each test. pactl, a separate program, serves both to read what the library did and
 * to play the outside program whose changes must be noticed. Changes arrive in their own time, so
 * the tests poll with a limit instead of checking at once. The virtual device tests add a second
 * sink for the device itself and use a FakeDriver for its registration.
 */
#include "vadlib/EndpointVolume.h"
#include "LogCapture.h"
#include "PulseServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "vadlib/EndpointUtils.h"
#include "vadlib/FakeDriver.h"
#include "vadlib/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

/** Polls `condition` until it holds or `limit` has passed. */
using vadtest::waitUntil;

std::string run(const std::string& command)
{
    return halvo::test::PulseServer::run(command);
}

/**
 * A private sound server with one null sink described "Test Output XYZ" (and the device
 * manager, through which an endpoint's description can be written); this process and the
 * pactl it runs talk only to it.
 */
class PulseServerTest : public ::testing::Test {
protected:
    // Without PulseAudio no server is created and server_ stays null; SetUp then skips each test.
    static void SetUpTestSuite()
    {
        if (!halvo::test::PulseServer::available())
            return;
        server_ = std::make_unique<halvo::test::PulseServer>(std::vector<std::string> {
            "module-null-sink sink_name=halvo_test_xyz sink_properties=\"device.description='Test Output XYZ'\"",
            "module-device-manager"});
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        if (!halvo::test::PulseServer::available())
            GTEST_SKIP() << "pulseaudio is not installed: the endpoint volume needs a sound server to test against";
        // server_ is tested first, so a null pointer is never followed. A fatal failure here keeps
        // the test body from running.
        ASSERT_TRUE(server_ && server_->ready()) << "the private sound server did not start";
        // The tests of a suite share the sink and leave it changed, so each starts again from full
        // volume and not muted.
        run("pactl set-sink-volume halvo_test_xyz 100% && pactl set-sink-mute halvo_test_xyz 0");
    }

    // Reads the number behind the first slash: in "front-left: 32768 / 50% / -18.06 dB" atoi skips
    // the blank, reads 50 and stops at the percent sign. Without a slash, as after a failed
    // command, the result is -1, which no expected level equals.
    static int sinkPercent()
    {
        const std::string out = run("pactl get-sink-volume halvo_test_xyz");
        const auto slash = out.find('/');
        return slash == std::string::npos ? -1 : std::atoi(out.c_str() + slash + 1);
    }

    static inline std::unique_ptr<halvo::test::PulseServer> server_;
};

TEST_F(PulseServerTest, FindsTheSinkByPartOfItsDescriptionIgnoringCase)
{
    auto control = halvo::vad::createVolumeControl("output xyz", false);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isValid());
    EXPECT_FLOAT_EQ(control->getVolume(), 1.0f);
    EXPECT_TRUE(halvo::vad::createVolumeControl("", false)->isValid()); // the first sink

    vadtest::LogCapture log;
    // An unknown name still yields an object. It is marked invalid and answers with volume 0 and
    // not muted, so callers must ask isValid rather than test for null.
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
    // A level of 0.5 must show as 50%, and 1.5 is limited to 100% rather than amplifying.
    for (const auto& [level, percent] :
        std::vector<std::pair<float, int>> {{0.5f, 50}, {0.25f, 25}, {1.5f, 100}, {0.0f, 0}}) {
        control->setVolume(level, false);
        EXPECT_EQ(sinkPercent(), percent) << level;
    }
    control->setVolume(0.3f, true);
    // The server stores volumes as whole steps of 1/65536, so 0.3 comes back slightly off and
    // needs a tolerance.
    EXPECT_NEAR(control->getVolume(), 0.3f, 1e-4);
    EXPECT_TRUE(control->isMuted());
    EXPECT_NE(run("pactl get-sink-mute halvo_test_xyz").find("yes"), std::string::npos);
}

TEST_F(PulseServerTest, OthersChangesReachTheCallbackOnceOwnChangesNever)
{
    auto control = halvo::vad::createVolumeControl("output xyz", false);
    // A change made through this control must count as the process's own for the first one too,
    // although it is a different object.
    auto other = halvo::vad::createVolumeControl("test output", false); // a second control of this process
    ASSERT_TRUE(control->isValid());
    ASSERT_TRUE(other->isValid());
    std::mutex mutex;
    std::vector<std::pair<float, bool>> calls;
    // The callback may run on another thread than the test, so the list is touched under the
    // mutex.
    control->setCallback([&](float level, bool mute) {
        std::lock_guard lock(mutex);
        calls.emplace_back(level, mute);
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return calls.size();
    };

    // Neither of these may be reported. An echo would show as 0.6 or 0.4 in calls[0], where the
    // outside change to 0.3 is expected.
    control->setVolume(0.6f, true);
    other->setVolume(0.4f, false);
    // A change by another program afterwards marks the end of our own changes' echoes.
    run("pactl set-sink-volume halvo_test_xyz 30%");
    // Waiting for the first report before muting keeps the two outside changes from being merged
    // into one.
    ASSERT_TRUE(waitUntil([&] { return count() >= 1; }, 5s));
    run("pactl set-sink-mute halvo_test_xyz 1");
    ASSERT_TRUE(waitUntil([&] { return count() >= 2; }, 5s));
    // Once more through the server, so a late echo would have arrived before this check.
    EXPECT_EQ(run("pactl get-sink-mute halvo_test_xyz").find("yes") != std::string::npos, true);
    std::lock_guard lock(mutex);
    // Exactly two, so a duplicate report fails as well. Each report carries both values: the mute
    // change repeats the level of 0.3.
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
    // Setting a callback replaces the earlier one; the outside change below must reach this one
    // alone.
    control->setCallback([&](float, bool) { ++second; });
    run("pactl set-sink-volume halvo_test_xyz 70%");
    ASSERT_TRUE(waitUntil([&] { return second.load() == 1; }, 5s));
    EXPECT_EQ(first.load(), 0);
    control.reset(); // unsubscribes before the callback goes
    // A change after the control is gone must leave the counter at 1.
    run("pactl set-sink-volume halvo_test_xyz 20%");
    EXPECT_EQ(second.load(), 1);
}

TEST_F(PulseServerTest, EndpointPropertiesAreReadAndTheDescriptionWritten)
{
    using halvo::vad::getEndpointStringProperty;
    using halvo::vad::setEndpointStringProperty;
    EXPECT_EQ(getEndpointStringProperty(L"device.description", L"halvo_test_xyz"), L"Test Output XYZ");
    // The monitor source is found by its name too: sinks and sources share one namespace.
    EXPECT_EQ(getEndpointStringProperty(L"device.class", L"halvo_test_xyz.monitor"), L"monitor");
    // A missing key and a missing sink look the same here, an empty string; the status codes of
    // getDeviceProperty below tell them apart.
    EXPECT_EQ(getEndpointStringProperty(L"no.such.key", L"halvo_test_xyz"), L"");
    EXPECT_EQ(getEndpointStringProperty(L"device.description", L"no_such_sink"), L"");

    std::wstring value;
    EXPECT_EQ(halvo::vad::getDeviceProperty({"halvo_test_xyz", false}, L"device.description", value),
        halvo::vad::kPropertyOk);
    EXPECT_EQ(value, L"Test Output XYZ");
    // The flag asks for a source instead of a sink, and the sink's name does not count as one.
    EXPECT_EQ(halvo::vad::getDeviceProperty({"halvo_test_xyz", true}, L"device.description", value),
        halvo::vad::kPropertyNoEndpoint); // not a source
    EXPECT_EQ(
        halvo::vad::getDeviceProperty({"halvo_test_xyz", false}, L"no.such.key", value), halvo::vad::kPropertyNoValue);

    // Writing is refused for another key, for an unknown sink and for an empty text.
    EXPECT_FALSE(setEndpointStringProperty(L"device.class", L"halvo_test_xyz", L"sound"));
    EXPECT_FALSE(setEndpointStringProperty(L"device.description", L"no_such_sink", L"Renamed"));
    EXPECT_FALSE(setEndpointStringProperty(L"device.description", L"halvo_test_xyz", L""));
    ASSERT_TRUE(setEndpointStringProperty(L"device.description", L"halvo_test_xyz", L"Test Output XYZ \u00e9"));
    EXPECT_EQ(getEndpointStringProperty(L"device.description", L"halvo_test_xyz"), L"Test Output XYZ \u00e9");
    EXPECT_TRUE(halvo::vad::createVolumeControl("xyz \xc3\xa9", false)->isValid()); // UTF-8 both ways
    // Later tests of the suite find the sink by its description, so the old one must be put back.
    ASSERT_TRUE(setEndpointStringProperty(L"device.description", L"halvo_test_xyz", L"Test Output XYZ"));
}

// Needs no installed server and so does not use the fixture: the address names a socket in a new,
// empty directory, where nothing can listen.
TEST(EndpointProperties, WithoutASoundServerEverythingFails)
{
    halvo::test::TempDir dir;
    halvo::test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
    std::wstring value;
    EXPECT_EQ(halvo::vad::getEndpointStringProperty(L"device.description", L"halvo_test_xyz"), L"");
    EXPECT_FALSE(halvo::vad::setEndpointStringProperty(L"device.description", L"halvo_test_xyz", L"x"));
    // This call alone can tell a missing server from a missing endpoint; the others answer as they
    // do for an unknown sink.
    EXPECT_EQ(halvo::vad::getDeviceProperty({"halvo_test_xyz", false}, L"device.description", value),
        halvo::vad::kPropertyNoServer);
    EXPECT_FALSE(halvo::vad::createVolumeControl("", false)->isValid());
}

} // namespace

namespace {

// Records volume reports and ignores the other notifications. The mutex lets reports come from a
// different thread than the one asking for the count.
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

// Counts messages equal to the text as a whole; one that merely contains it is not counted.
std::size_t countOf(const vadtest::LogCapture& log, const std::string& text)
{
    const auto all = log.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
}

// Keeps the waits at 1 ms so that using up all 150 tries stays quick. The test of the try limit
// expects the same 150.
constexpr halvo::vad::VolumeBindingTiming kFastBinding {1ms, 1ms, 150};

TEST(VirtualAudioDevice, FailedRegistrationThrows)
{
    halvo::vad::FakeDriver driver;
    // Without a filter registration fails, and creation must report that by an exception instead
    // of returning a device.
    driver.setFilterAvailable(false);
    try {
        halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", nullptr, false, kFastBinding);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to register halvo device");
    }
}

// The server runs, but has no sink for the virtual device itself, so each try fails until the
// count is used up.
TEST_F(PulseServerTest, VolumeBindingGivesUpAfterItsCountOfTries)
{
    vadtest::LogCapture log;
    halvo::vad::FakeDriver driver;
    VolumeRecorder callback;
    auto device = halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", &callback, false, kFastBinding);
    bool isDefault = true;
    // The return value says whether the answer is known; false means that isDefault must not be
    // relied on.
    EXPECT_FALSE(device->isDefaultDevice(isDefault)); // no device volume control: unknown
    ASSERT_TRUE(waitUntil([&] { return log.has("Try counter limit reached"); }, 30s));
    // The device is destroyed before counting, so the log and the recorder are final, and the
    // unregistration it causes can be checked.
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
        // A skip or failed assertion in the base SetUp leaves just that function, so it has to be
        // asked for here before the server is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The outer quotes are for the shell; the escaped inner ones reach pactl and hold the
        // description with its blanks together. pactl prints the module's index, which TearDown
        // needs.
        module_ = run("pactl load-module module-null-sink sink_name=halvo_vad "
                      "\"sink_properties=\\\"device.description='Halvo Audio Processor Device'\\\"\"");
        ASSERT_FALSE(module_.empty());
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when no module was loaded.
        if (!module_.empty())
            run("pactl unload-module " + module_);
    }
    std::string module_;
};

TEST_F(VirtualDeviceSinkTest, WithoutTargetTheCallbackGetsTheDeviceVolumeOnce)
{
    // Set before the device exists, so the 40% must come from the first reading at binding and not
    // from a reported change.
    run("pactl set-sink-volume halvo_vad 40%");
    vadtest::LogCapture log;
    halvo::vad::FakeDriver driver;
    VolumeRecorder callback;
    auto device = halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", &callback, false, kFastBinding);
    ASSERT_TRUE(waitUntil([&] { return callback.count() >= 1; }, 10s));
    EXPECT_FALSE(device->hasTargetDevice());
    bool isDefault = false;
    // The default is switched between two queries of the same device, so an answer remembered from
    // the first would fail.
    run("pactl set-default-sink halvo_vad");
    EXPECT_TRUE(device->isDefaultDevice(isDefault));
    EXPECT_TRUE(isDefault);
    run("pactl set-default-sink halvo_test_xyz");
    EXPECT_TRUE(device->isDefaultDevice(isDefault));
    EXPECT_FALSE(isDefault);
    // After this no further report is expected, so the list is read below without the mutex.
    device.reset();
    ASSERT_EQ(callback.volumes.size(), 1u);
    EXPECT_NEAR(callback.volumes[0].first, 0.4f, 0.001f);
    EXPECT_FALSE(callback.volumes[0].second);
    EXPECT_TRUE(log.has("Binding volume to callback"));
}

TEST_F(VirtualDeviceSinkTest, WithTargetAndSyncTheDeviceTakesTheTargetVolumeOnce)
{
    // Device and target start out different in both level and mute; otherwise the checks below
    // would pass without any transfer.
    run("pactl set-sink-volume halvo_vad 100% && pactl set-sink-volume halvo_test_xyz 30% && "
        "pactl set-sink-mute halvo_test_xyz 1");
    vadtest::LogCapture log;
    halvo::vad::FakeDriver driver;
    VolumeRecorder callback;
    auto device
        = halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "Test Output XYZ", &callback, true, kFastBinding);
    ASSERT_TRUE(waitUntil([&] { return log.has("Volume handling all setup!"); }, 10s));
    EXPECT_TRUE(device->hasTargetDevice());
    // The device's own requests to the server are answered in their own time.
    EXPECT_TRUE(waitUntil([] { return run("pactl get-sink-volume halvo_vad").find("30%") != std::string::npos; }, 5s));
    EXPECT_TRUE(waitUntil([] { return run("pactl get-sink-mute halvo_vad").find("yes") != std::string::npos; }, 5s));
    // Tied: a change by another program on the target reaches the device.
    run("pactl set-sink-volume halvo_test_xyz 60%");
    // The value 60% was set on the target alone, so finding it on the device shows a lasting tie
    // and not just the first copy.
    EXPECT_TRUE(waitUntil([] { return run("pactl get-sink-volume halvo_vad").find("60%") != std::string::npos; }, 5s));
    device.reset();
    EXPECT_EQ(countOf(log, "Volume handling all setup!"), 1u);
    // With a target the volume goes from sink to sink, and the callback must get nothing.
    EXPECT_EQ(callback.count(), 0u);
}

} // namespace
