// The sound-card plug-in against a real ALSA device: the test configuration's output (a
// multi PCM of 4 channels over a file PCM over the null PCM). What it plays is read back
// from the file and measured with sox.

#include "AudioTestSupport.h"
#include "TestSupport.h"

#include "audio/JuceAudioDevicePlugin.h"
#include "dsptoolbox/measurement/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace halvo::audio;
using namespace halvo::audiotest;
using namespace tunvik_io;

namespace {

constexpr int rate = 48000;

/** Peak level in dBFS of one channel of a stretch of the raw file, as sox measures it. */
double soxPeakDb(const std::filesystem::path& raw, int channel, std::size_t startFrame, std::size_t frames)
{
    const std::string command = "sox -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c "
        + std::to_string(testOutputChannels) + " '" + raw.string() + "' -n trim " + std::to_string(startFrame) + "s "
        + std::to_string(frames) + "s remix " + std::to_string(channel + 1) + " stat 2>&1";
    const auto result = halvo::test::runProcess({"/bin/sh", "-c", command});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    std::smatch maxMatch;
    std::smatch minMatch;
    const std::regex maxPattern(R"(Maximum amplitude:\s*(-?[0-9.e+-]+))");
    const std::regex minPattern(R"(Minimum amplitude:\s*(-?[0-9.e+-]+))");
    if (!std::regex_search(result.out, maxMatch, maxPattern) || !std::regex_search(result.out, minMatch, minPattern)) {
        ADD_FAILURE() << "no amplitudes in: " << result.out;
        return 0.0;
    }
    const double peak = std::max(std::abs(std::stod(maxMatch[1])), std::abs(std::stod(minMatch[1])));
    return 20.0 * std::log10(std::max(peak, 1e-12));
}

} // namespace

TEST(AlsaSoundCard, PlaysASweepOnEachListedChannelInTurnAndDitherElsewhere)
{
    JuceAudioDevicePlugin plugin(JuceAudioDevicePlugin::exclusive, "Sound cards (ALSA)");
    ASSERT_TRUE(plugin.hasDeviceType());
    EXPECT_STREQ(plugin.getName(), "Sound cards (ALSA)");
    EXPECT_TRUE(plugin.scanForDevices());
    Device* device = nullptr;
    EXPECT_FALSE(plugin.getDevice(1, &device)); // the configuration's only output device
    EXPECT_EQ(device, nullptr);
    ASSERT_TRUE(plugin.getDevice(0, &device));
    EXPECT_STREQ(device->getName(), testOutputName);
    EXPECT_EQ(device->getNumOutputChannels(), static_cast<std::uint32_t>(testOutputChannels));
    EXPECT_EQ(device->getDefaultSampleRate(), 44100);

    halvotoolbox::Vector<float> sweep;
    const std::int32_t n = rate / 4;
    ASSERT_EQ(
        halvotoolbox::generateLogSweep(sweep, n, 20.0, 20000.0, 0, 1, rate, 0.0, 1.0, -1.0, -1.0), halvotoolbox::OK);
    for (std::int32_t i = 0; i < n; ++i)
        sweep.data[i] *= 0.5f;

    AlsaOutputCapture output(static_cast<std::size_t>(rate) * testOutputChannels * sizeof(float) * 4);
    const std::int32_t channels[] = {0, 1, 2};
    ASSERT_EQ(device->start(rate, channels, 3, nullptr), Result_kOk);
    RecordingStimulusCallback cb;
    ASSERT_EQ(device->playStimulusBuffer(sweep.data, static_cast<std::uint32_t>(n), channels, 3, &cb), Result_kOk);
    output.startReading();
    const bool completed = cb.waitForCompletion(std::chrono::seconds(20));
    // The last blocks are still on their way through ALSA's buffer: read on until 4 s are kept.
    EXPECT_TRUE(output.waitUntilFull(std::chrono::seconds(20)));
    EXPECT_TRUE(device->stop());
    output.finish();
    ASSERT_TRUE(completed);
    EXPECT_EQ(cb.events(),
        (std::vector<std::string> {
            "started 0", "finished 0", "started 1", "finished 1", "started 2", "finished 2", "completed"}));

    // The sweep lies bit for bit on output 0, then 1, then 2, one right after the other.
    const auto samples = output.samples();
    const std::size_t frames = samples.size() / testOutputChannels;
    auto sample = [&](std::size_t frame, int channel) { return samples[frame * testOutputChannels + channel]; };
    std::size_t start = 0; // the frame of sweep sample 0 on output 0
    while (start + 3 * static_cast<std::size_t>(n) <= frames && sample(start + 1000, 0) != sweep.data[1000])
        ++start;
    ASSERT_LE(start + 3 * static_cast<std::size_t>(n), frames) << "sweep not found";
    for (int c = 0; c < 3; ++c)
        for (std::int32_t i = 0; i < n; ++i)
            ASSERT_EQ(sample(start + static_cast<std::size_t>(c * n + i), c), sweep.data[i]) << c << " " << i;

    // sox: in each channel's turn the other outputs carry dither only, output 3 never more.
    const auto raw = output.writeRawFile("played.raw");
    for (int turn = 0; turn < 3; ++turn) {
        const std::size_t from = start + static_cast<std::size_t>(turn * n);
        EXPECT_NEAR(soxPeakDb(raw, turn, from, static_cast<std::size_t>(n)), -6.02, 0.1) << turn;
        for (int other = 0; other < testOutputChannels; ++other) {
            if (other == turn)
                continue;
            EXPECT_LE(soxPeakDb(raw, other, from, static_cast<std::size_t>(n)), -70.0) << turn << " " << other;
        }
    }
    EXPECT_LE(soxPeakDb(raw, 3, 0, frames), -70.0);
}
