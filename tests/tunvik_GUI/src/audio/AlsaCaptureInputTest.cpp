// The capture manager on a real ALSA capture device through the JUCE ALSA type: a file PCM
// whose input file is a FIFO that the test feeds, over a 2-channel multi PCM over the null
// PCM. Nothing touches a sound card, so it runs on machines without one.

#include "AudioTestSupport.h"
#include "CaptureTestSupport.h"
#include "TestSupport.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>

using namespace halvo::audio;
using namespace halvo::audiotest;

namespace {

constexpr int rate = 48000;
constexpr const char* inputName = "Halvo capture input";
constexpr const char* pcmName = "halvo_capture_in";

/** What the FIFO carries: channel 0 a 1 kHz sine of 0.5, channel 1 a 3 kHz sine of 0.25. */
float feedSample(std::int64_t frame, int channel)
{
    const double t = static_cast<double>(frame) / rate;
    return channel == 0 ? static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t))
                        : static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 3000.0 * t + 0.3));
}

/**
 * Writes the two sines, interleaved 32-bit float, into a FIFO for as long as it lives. ALSA
 * reads the FIFO as the capture data, so the stream advances only as fast as this writes.
 *
 * The file PCM does one read() per period and the JUCE device type takes a short read as a
 * full period (the rest stays zero), so every read must find whole periods: the feed writes
 * exactly one period at a time, and only when the whole period fits, so that the FIFO always
 * holds a whole number of periods. The FIFO is held open read-write: ALSA's blocking open of
 * the reading side never waits, and its reads wait for data instead of seeing an end.
 */
class FifoFeed {
public:
    FifoFeed(std::filesystem::path path_, int periodFrames_) : path(std::move(path_)), periodFrames(periodFrames_)
    {
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            throw std::runtime_error("opening the FIFO failed");
        writer = std::thread([this] { run(); });
    }
    ~FifoFeed()
    {
        done = true;
        writer.join();
        close(fd);
        std::filesystem::remove(path);
    }

private:
    void run()
    {
        const int capacity = fcntl(fd, F_GETPIPE_SZ);
        const auto bytes = static_cast<int>(static_cast<std::size_t>(periodFrames) * 2 * sizeof(float));
        std::vector<float> period;
        std::int64_t frame = 0;
        while (!done.load()) {
            if (period.empty())
                for (int i = 0; i < periodFrames; ++i, ++frame)
                    for (int c = 0; c < 2; ++c)
                        period.push_back(feedSample(frame, c));
            int queued = 0;
            if (ioctl(fd, FIONREAD, &queued) != 0 || capacity - queued < bytes) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (write(fd, period.data(), static_cast<std::size_t>(bytes)) == bytes)
                period.clear();
        }
    }

    std::filesystem::path path;
    int periodFrames;
    int fd = -1;
    std::atomic<bool> done {false};
    std::thread writer;
};

/** ALSA sees this test's own configuration while it runs (the environment's is put back after). */
class AlsaCaptureConfiguration {
public:
    AlsaCaptureConfiguration()
    {
        const auto config = dir / "asound.conf";
        std::ofstream out(config);
        out << "pcm.halvo_capture_null { type null }\n"
            << "pcm.halvo_capture_two {\n  type multi\n  slaves.a { pcm \"halvo_capture_null\" channels 2 }\n"
            << "  bindings.0 { slave a channel 0 }\n  bindings.1 { slave a channel 1 }\n}\n"
            // The file PCM replaces what its slave captured by the input file's samples.
            << "pcm." << pcmName << " {\n  type file\n  slave.pcm \"halvo_capture_two\"\n  file \"/dev/null\"\n"
            << "  infile \"" << (dir / "in.raw").string() << "\"\n  format \"raw\"\n"
            << "  hint.description \"" << inputName << "\"\n}\n";
        out.close();
        feed = std::make_unique<FifoFeed>(dir / "in.raw", rate / 50); // the capture manager opens 20 ms periods
        env = std::make_unique<halvo::test::ScopedEnv>("ALSA_CONFIG_PATH", config.string());
    }

private:
    halvo::test::TempDir dir;
    std::unique_ptr<FifoFeed> feed;
    std::unique_ptr<halvo::test::ScopedEnv> env;
};

/** Amplitudes of the 1 kHz and 3 kHz parts of x and the RMS of what the two sines leave. */
struct SineFit {
    double a1k = 0.0;
    double a3k = 0.0;
    double residualRms = 0.0;
};

SineFit fitSines(const float* x, std::int32_t n)
{
    // Whole periods of both sines over n (a multiple of 48): the four components are orthogonal.
    double s1 = 0.0, c1 = 0.0, s3 = 0.0, c3 = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double w = 2.0 * std::numbers::pi * i / rate;
        s1 += x[i] * std::sin(1000.0 * w);
        c1 += x[i] * std::cos(1000.0 * w);
        s3 += x[i] * std::sin(3000.0 * w);
        c3 += x[i] * std::cos(3000.0 * w);
    }
    for (double* v : {&s1, &c1, &s3, &c3})
        *v *= 2.0 / n;
    double residual = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double w = 2.0 * std::numbers::pi * i / rate;
        const double fitted = s1 * std::sin(1000.0 * w) + c1 * std::cos(1000.0 * w) + s3 * std::sin(3000.0 * w)
            + c3 * std::cos(3000.0 * w);
        residual += (x[i] - fitted) * (x[i] - fitted);
    }
    return {std::hypot(s1, c1), std::hypot(s3, c3), std::sqrt(residual / n)};
}

} // namespace

TEST(AlsaCaptureInput, RecordsTheSelectedChannelsOfARealAlsaCapturePcm)
{
    AlsaCaptureConfiguration alsa;
    snd_pcm_t* pcm = nullptr;
    if (const int error = snd_pcm_open(&pcm, pcmName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); error < 0)
        GTEST_SKIP() << "ALSA cannot open the test capture PCM (a file PCM over the null PCM) here: "
                     << snd_strerror(error);
    snd_pcm_close(pcm);

    FreshCaptureManager capture; // with the JUCE ALSA device type
    capture->scanInputDevices();
    const std::int32_t index = capture->indexOfInputDevice(inputName);
    ASSERT_GE(index, 0);
    EXPECT_EQ(capture->getNumInputChannels(index), 2);
    EXPECT_TRUE(capture->supportsSampleRate(index, rate));
    ASSERT_TRUE(capture->openInputDevice(index, rate, 2));
    EXPECT_TRUE(capture->isInputRunning());
    EXPECT_FALSE(capture->hasVolumeControl()); // no mixer: the level is a software gain

    struct Case {
        std::uint32_t mask;
        float level;
        double a1k;
        double a3k;
    };
    const Case cases[] = {
        {0b01, 1.0f, 0.5, 0.0}, // channel 0 only
        {0b10, 1.0f, 0.0, 0.25}, // channel 1 only
        {0b11, 1.0f, 0.5, 0.25}, // both, summed
        {0b01, 1.5f, 0.75, 0.0}, // above 1 the level is a linear gain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " level " + std::to_string(c.level));
        capture->setInputChannelMask(c.mask);
        capture->setInputLevel(c.level);
        // The pre-roll comes from the history ring: let it fill with samples of this mask and level.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        constexpr std::int32_t frames = 48000;
        constexpr std::int32_t preRoll = rate / 4;
        CaptureData::Ptr recording(new CaptureData(frames));
        WriterTrace trace;
        ASSERT_TRUE(capture->startCapture(new TracedWriter(recording, rate, trace), frames, preRoll));
        // The writer goes once the last frame is written.
        ASSERT_TRUE(waitFor([&] { return trace.deleted.load(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(capture->isCapturing());
        EXPECT_EQ(capture->getCapturedFrames(), frames - preRoll);
        // Pre-roll and live samples join without a gap: both sines fit the whole second, and
        // a lost or repeated block would leave a large residual.
        const auto fit = fitSines(recording->samples.data, frames);
        EXPECT_NEAR(fit.a1k, c.a1k, 1e-3);
        EXPECT_NEAR(fit.a3k, c.a3k, 1e-3);
        EXPECT_LT(fit.residualRms, 1e-3);
    }
    capture->closeInputDevice();
}
