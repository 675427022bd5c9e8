// The virtual audio processor over a private sound server: registration as a null sink,
// playback streams as notifications, the sink's monitor as capture blocks.

#include "vadlib/PulseDriver.h"
#include "LogCapture.h"
#include "PulseServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "vadlib/EndpointUtils.h"
#include "vadlib/EndpointVolume.h"
#include "vadlib/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using halvo::test::PulseServer;

using vadtest::waitUntil;

// The tests of this suite share one private server, started before the first of them and released
// after the last. SetUp runs before each test and tells two cases apart: without pulseaudio the
// test is skipped, while an installed server that did not come up is a failure.
class PulseDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (PulseServer::available())
            server_ = std::make_unique<PulseServer>(std::vector<std::string> {});
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        if (!PulseServer::available())
            GTEST_SKIP() << "pulseaudio is not installed: the processor port needs a sound server";
        ASSERT_TRUE(server_ && server_->ready()) << "the private sound server did not start";
    }

    static inline std::unique_ptr<PulseServer> server_;
};

// Keeps what the driver reports. The lock lets the test thread poll the counts while the driver's
// side is still adding to them.
class StreamRecorder : public halvo::vad::ICallback {
public:
    std::int32_t onStreamRequest(double sampleRate, std::uint16_t channels) override
    {
        std::lock_guard lock(mutex);
        requests.emplace_back(sampleRate, channels);
        // A nonzero answer accepts the stream, 0 would refuse it.
        return 7;
    }
    void onChannelMaskChanged(std::uint32_t) override { }
    void onVolumeChanged(float, bool) override { }
    void onStreamStopped() override
    {
        std::lock_guard lock(mutex);
        ++stops;
    }
    std::size_t requestCount()
    {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    int stopCount()
    {
        std::lock_guard lock(mutex);
        return stops;
    }
    std::mutex mutex;
    std::vector<std::pair<double, std::uint16_t>> requests;
    int stops = 0;
};

TEST(PulseDriverWithoutServer, OpenFailsAndRegistrationFindsNoFilter)
{
    halvo::test::TempDir dir;
    // Points at a socket that does not exist in a fresh directory, so the connection fails even on
    // a machine with a running sound server.
    halvo::test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
    vadtest::LogCapture log;
    halvo::vad::PulseDriver driver;
    EXPECT_FALSE(driver.open());
    EXPECT_TRUE(log.has("Failed to create Halvo Processor Control Device (installation failed !?)"));
    EXPECT_FALSE(halvo::vad::registerDevice(driver, {48000}, 2, false));
    EXPECT_TRUE(log.has("Failed to create Halvo Processor filter (installation failed !?)"));
    StreamRecorder callback;
    // With the same unopened driver registerDevice returns false, but creating a device throws, so
    // callers have to handle both forms of failure.
    EXPECT_THROW(halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", &callback, false), std::runtime_error);
}

TEST_F(PulseDriverTest, RegistrationMakesTheProcessorSinkAndUnregistrationRemovesIt)
{
    vadtest::LogCapture log;
    halvo::vad::PulseDriver driver;
    ASSERT_TRUE(driver.open());
    // 22050 leads the list to tell the first supported rate from the first rate given: the sink
    // runs at 96000 Hz, which is neither the first entry nor the last.
    ASSERT_TRUE(halvo::vad::registerDevice(driver, {22050, 96000, 48000}, 6, false));
    const std::wstring sink = juce::String(driver.sinkName()).toWideCharPointer();
    EXPECT_EQ(halvo::vad::getEndpointStringProperty(L"device.description", sink), L"Halvo Audio Processor Device");
    // The first supported rate and the channel count are the sink's.
    EXPECT_NE(
        PulseServer::run("pactl list sinks short").find(driver.sinkName() + "\tmodule-null-sink.c\ts16le 6ch 96000Hz"),
        std::string::npos);
    EXPECT_TRUE(halvo::vad::isDeviceConnected(driver));
    // The description is capitalised and the name here is not, so the lookup has to ignore case.
    EXPECT_TRUE(halvo::vad::createVolumeControl("halvo audio processor device", false)->isValid());
    std::uint32_t value = 0;
    // An unknown property id is reported through the return value.
    EXPECT_FALSE(driver.getProperty(99, value));

    halvo::vad::unregisterDevice(driver);
    EXPECT_TRUE(log.has("Halvo device unregister completed!"));
    EXPECT_EQ(PulseServer::run("pactl list sinks short").find(driver.sinkName()), std::string::npos);
    EXPECT_FALSE(halvo::vad::createVolumeControl("halvo audio processor device", false)->isValid());
    // Two outcomes pass here: the query fails, or it succeeds with the value 0. Only a successful
    // query with a nonzero value means that the device is still connected.
    EXPECT_FALSE(driver.getProperty(halvo::vad::kPropertyConnected, value) && value != 0);
}

/** RMS of the samples of every channel of `buffer`, as a running sum. */
void addSquares(const juce::AudioBuffer<float>& buffer, double& sum, std::size_t& count)
{
    // Adds to the caller's totals without resetting them, so that they can span many blocks; the
    // caller divides and takes the root. The count rises once per sample and channel: a block of 2
    // channels and 480 frames adds 960.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i) {
            const double v = buffer.getSample(c, i);
            sum += v * v;
            ++count;
        }
}

TEST_F(PulseDriverTest, PlayedSineArrivesAsCaptureBlocksBetweenItsStreamNotifications)
{
    halvo::test::TempDir dir;
    const std::string wav = (dir.path() / "sine.wav").string();
    // Six seconds: the 1.1 s of blocks read below start only once the player's stream has been
    // answered and the monitor's recording runs, which a loaded machine can delay by seconds.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 6 sine 1000 vol 0.5").c_str()), 0);
    // The reference: the file's RMS as sox measures it.
    const std::string stat = PulseServer::run("sox " + wav + " -n stat 2>&1");
    // sox writes its statistics to standard error, hence the redirection above. The label is
    // searched for literally, so its run of blanks must match the output of sox.
    const auto at = stat.find("RMS     amplitude:");
    ASSERT_NE(at, std::string::npos) << stat;
    const double referenceRms = std::atof(stat.c_str() + at + std::strlen("RMS     amplitude:"));
    // A sine at half of full scale has an RMS of 0.5 / sqrt(2), about 0.354. The bound catches a
    // silent file and a number that atof could not read, which gives 0.
    ASSERT_GT(referenceRms, 0.3);

    halvo::vad::PulseDriver driver;
    ASSERT_TRUE(driver.open());
    StreamRecorder callback;
    auto device = halvo::vad::createVirtualAudioDevice(driver, {48000}, 2, 0, "", &callback, false);

    const std::string sink = driver.sinkName();
    std::vector<std::string> args {"paplay", "-d", sink, wav};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn. The
    // list needs the closing null pointer to mark its end.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t player = 0;
    ASSERT_EQ(posix_spawnp(&player, "paplay", nullptr, nullptr, argv.data(), environ), 0);

    ASSERT_TRUE(waitUntil([&] { return callback.requestCount() == 1; }, 10s));
    EXPECT_EQ(callback.requests[0].first, 48000.0);
    EXPECT_EQ(callback.requests[0].second, 2);
    // The stream's format is taken once the answer has gone back, which starts the
    // monitor's capture: a recording stream appears on the server.
    ASSERT_TRUE(waitUntil([] { return !PulseServer::run("pactl list source-outputs short").empty(); }, 10s));
    // 480 frames at 48000 Hz are 10 ms, the same size as the buffer used for reading below.
    ASSERT_TRUE(device->startStream(48000.0, 0, 480));

    // A tenth of a second to settle, then a second of blocks of 10 ms.
    juce::AudioBuffer<float> buffer(2, 480);
    int good = 0;
    double sum = 0.0;
    std::size_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A false answer is not an error here: the call is simply repeated, and only the deadline ends
    // the loop if blocks stop coming.
    while (good < 110 && std::chrono::steady_clock::now() < deadline) {
        if (!device->getCaptureData(buffer))
            continue;
        // The first 10 good blocks are dropped and the next 100 measured: 100 x 480 frames x 2
        // channels make 96000 samples.
        if (++good > 10)
            addSquares(buffer, sum, count);
    }
    ASSERT_EQ(good, 110);
    const double rms = std::sqrt(sum / static_cast<double>(count));
    // Compares levels in decibels: 0.5 dB either way lets the ratio lie between about 0.944 and
    // 1.059.
    EXPECT_NEAR(20.0 * std::log10(rms / referenceRms), 0.0, 0.5) << rms << " against " << referenceRms;

    int status = 0;
    // Reaps the player and waits for the file to be played out; the stop notification is expected
    // only after that.
    ASSERT_EQ(waitpid(player, &status, 0), player);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitUntil([&] { return callback.stopCount() == 1; }, 10s));
    device->stopStream();
    device.reset();
    // Counted again after the device is gone, because stopping and destroying it must not report
    // the end of the stream a second time.
    EXPECT_EQ(callback.requestCount(), 1u);
    EXPECT_EQ(callback.stopCount(), 1);
}

} // namespace
