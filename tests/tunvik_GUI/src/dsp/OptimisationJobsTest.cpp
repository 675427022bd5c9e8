#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "dsp/DspJobManager.h"
#include "dsp/jobs/DelayAndGainCalibrationJob.h"
#include "dsp/jobs/FirToFiirJobs.h"

#include "dsptoolbox/primitives/htb_errors.h"

#include <gtest/gtest.h>

#include <cmath>

using halvo::modeltest::makeBlock;
using halvotoolbox::ERR_CODE;

namespace {

constexpr std::uint32_t rate = 48000;

halvotoolbox::targetParamS flatTarget()
{
    halvotoolbox::targetParamS t;
    t.lowLimitHz = 20.0f;
    t.highLimitHz = 20000.0f;
    t.tilt_per_oct = 0.0f;
    t.tgtBreakPoints = {{25.0f, 0.0f}, {18000.0f, 0.0f}};
    return t;
}

std::vector<float> impulseAt(int n, int at)
{
    std::vector<float> v(static_cast<std::size_t>(n), 0.0f);
    v[static_cast<std::size_t>(at)] = 1.0f;
    return v;
}

/**
 * Channels measured at the main position with unit impulses as their quick-validation responses,
 * flat targets, and the given measured levels (dB): the gain calibration cuts every channel down
 * to the quietest one.
 */
halvo::HalvoDocument::Ptr calibrationDocument(
    const std::vector<float>& levelsDb, const std::vector<bool>& subwoofers, std::uint32_t skipChannel = ~0u)
{
    const auto n = static_cast<std::uint32_t>(levelsDb.size());
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    document->setNumChannels(n);
    document->setPlaybackSampleRate(rate);
    halvo::MultiChannelMeasurement::Ptr m0(new halvo::MultiChannelMeasurement(n, false));
    for (std::uint32_t c = 0; c < n; ++c) {
        document->setChannelInfo(c, c, "Ch" + juce::String(c));
        document->setSubwoofer(c, subwoofers[c]);
        document->setChannelTarget(c, flatTarget());
        auto* data = new halvo::ChannelData(makeBlock(impulseAt(2048, 100)), 2048, makeBlock(std::vector<float>(5)), 5);
        data->setQVData(makeBlock(impulseAt(4096, 100)), 4096, makeBlock(std::vector<float>(5)), 5);
        data->setCorrection(5.0f, 5.0f); // replaced by the calibration
        document->setChannelData(data, c);
        if (c == skipChannel)
            continue;
        auto* cm = new halvo::ChannelMeasurement(makeBlock(impulseAt(2048, 100)), 2048, 0,
            std::pow(10.0f, levelsDb[c] / 20.0f), makeBlock(std::vector<float>(5)), 5, rate);
        cm->setQVData(makeBlock(impulseAt(4096, 100)), 4096, makeBlock(std::vector<float>(5)), 5);
        m0->setChannel(c, cm);
    }
    document->setMeasurement(m0, 0);
    return document;
}

ERR_CODE runCalibration(const halvo::HalvoDocument::Ptr& document)
{
    auto* job = new DelayAndGainCalibrationJob(noJobGroup, document);
    const ERR_CODE code = job->run();
    DspJobManager::getInstance()->dropJob(job);
    return code;
}

} // namespace

TEST(DelayAndGainCalibrationJob, SubwooferLevelRule)
{
    // The calibration cuts the 4 dB louder channel 4 by 4 dB; channel 4 is the last subwoofer,
    // so it gets +10 dB (6 dB), and all channels come down by those 6 dB.
    const struct {
        float level4;
        std::vector<float> expected;
    } cases[] = {
        {4.0f, {-6.0f, -6.0f, -6.0f, -6.0f, 0.0f}},
        {12.0f, {0.0f, 0.0f, 0.0f, 0.0f, -2.0f}}, // -12 + 10 stays below 0: nothing else changes
    };
    for (const auto& c : cases) {
        auto document = calibrationDocument({0, 0, 0, 0, c.level4}, {false, false, false, true, true});
        ASSERT_EQ(runCalibration(document), halvotoolbox::OK);
        for (std::uint32_t ch = 0; ch < 5; ++ch)
            EXPECT_NEAR(document->getChannelData(ch)->getGainCorrection(), c.expected[ch], 0.05f)
                << "level " << c.level4 << " channel " << ch;
    }

    // A custom system, or two channels, keep the calibration's own values.
    auto custom = calibrationDocument({0, 0, 0, 0, 4}, {false, false, false, true, true});
    custom->setCustomSystem(true);
    ASSERT_EQ(runCalibration(custom), halvotoolbox::OK);
    EXPECT_NEAR(custom->getChannelData(4)->getGainCorrection(), -4.0f, 0.05f);
    EXPECT_NEAR(custom->getChannelData(0)->getGainCorrection(), 0.0f, 0.05f);
}

TEST(DelayAndGainCalibrationJob, MissingInputs)
{
    // A channel missing from the main position: invalid input, every correction 0.
    auto missing = calibrationDocument({0, 0, 0}, {false, false, false}, 1);
    EXPECT_EQ(runCalibration(missing), halvotoolbox::GAINCALIBRATION_INVALID_INPUT);
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(missing->getChannelData(ch)->getGainCorrection(), 0.0f);
        EXPECT_EQ(missing->getChannelData(ch)->getDelayCorrection(), 0.0f);
    }

    // One channel: 0 ms and 0 dB without a calibration.
    auto single = calibrationDocument({3}, {false});
    EXPECT_EQ(runCalibration(single), halvotoolbox::OK);
    EXPECT_EQ(single->getChannelData(0)->getGainCorrection(), 0.0f);
    EXPECT_EQ(single->getChannelData(0)->getDelayCorrection(), 0.0f);

    // No measurement 0: nothing changes.
    auto noMain = calibrationDocument({0, 0}, {false, false});
    noMain->removeMeasurement(0);
    EXPECT_EQ(runCalibration(noMain), halvotoolbox::OK);
    EXPECT_EQ(noMain->getChannelData(0)->getGainCorrection(), 5.0f);
}

TEST(DelayAndGainCalibrationJob, ProgressIsAFractionOfTheSteps)
{
    halvo::dsptest::ScopedTaskManager tasks;
    auto document = calibrationDocument({0, 0}, {false, false});
    const std::uint32_t id = createJobTask("DelayAndGainCalibrationJob");
    bool completed = false;
    DspJobManager::getInstance()->registerJobGroup(
        id, nullptr, [&](std::uint32_t, void*, const JobResults&) { completed = true; }, 1);
    DspJobManager::getInstance()->addJob(new DelayAndGainCalibrationJob(id, document));
    ASSERT_TRUE(halvo::dsptest::pumpUntil([&] { return completed; }));
    const auto progress = tasks->progressOf(id);
    ASSERT_FALSE(progress.empty());
    for (const auto& p : progress) {
        EXPECT_GE(p.fraction, 0.0f);
        EXPECT_LE(p.fraction, 1.0f);
    }
    EXPECT_FLOAT_EQ(progress.back().fraction, 1.0f);
}

TEST(FirToFiir, GainAndDelayOverrides)
{
    const std::vector<float> fir = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    const struct {
        float delayMs;
        float gainDb;
        std::int32_t rate;
        int shift; // -1: converted unchanged
        float factor;
    } cases[] = {
        {0.0625f, -3.0f, 64000, 4, 0.70795f}, {0.0f, 2.0f, 48000, -1, 1.0f},
        {0.125f, 2.0f, 8000, 1, 1.25893f}, // a boost applies together with a delay
        {-1.0f, -6.0f, 48000, 0, 0.50119f}, // a negative delay shifts nothing
        {-1.0f, 3.0f, 48000, -1, 1.0f}, {1.0f, 0.0f, 48000, 48, 1.0f}, // beyond the end: all zeros
    };
    for (const auto& c : cases) {
        const auto out = halvo::optimisation::applyGainDelayOverride(
            fir.data(), 8, c.delayMs, c.gainDb, static_cast<std::uint32_t>(c.rate));
        if (c.shift < 0) {
            EXPECT_TRUE(out.empty()) << c.delayMs << " " << c.gainDb;
            continue;
        }
        ASSERT_EQ(out.size(), fir.size());
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(out[k], k >= c.shift ? c.factor * fir[k - c.shift] : 0.0f, 1e-4f)
                << c.delayMs << " " << c.gainDb << " sample " << k;
    }

    // The full-size case: 2 ms and -3 dB at 48 kHz move a 24000-tap FIR by 96 samples, scaled by 0.708.
    std::vector<float> longFir(24000);
    for (std::size_t k = 0; k < longFir.size(); ++k)
        longFir[k] = std::sin(0.01f * static_cast<float>(k));
    const auto moved = halvo::optimisation::applyGainDelayOverride(longFir.data(), 24000, 2.0f, -3.0f, 48000);
    ASSERT_EQ(moved.size(), 24000u);
    EXPECT_EQ(moved[95], 0.0f);
    EXPECT_NEAR(moved[96 + 500], 0.708f * longFir[500], 1e-3f);
}

TEST(FirToFiir, SizesFromTheTopology)
{
    halvo::HalvoDocument document;
    document.createDefaultTopology();
    const struct {
        std::uint32_t rate;
        std::int32_t taps;
    } cases[] = {{48000, 1000}, {44100, 920}, {88200, 1840}, {96000, 2000}};
    for (const auto& c : cases) {
        const auto size = halvo::optimisation::fiirSizeFor(document, c.rate);
        EXPECT_EQ(size.taps, c.taps) << c.rate;
        EXPECT_EQ(size.sections, 30) << c.rate;
    }
    // A rate the topology lacks gets the same rule.
    const auto missing = halvo::optimisation::fiirSizeFor(document, 12345);
    EXPECT_EQ(missing.sections, 30);
    EXPECT_EQ(missing.taps, 260);
}
