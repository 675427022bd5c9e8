/*
 * Exercises the channel and measurement model: which buffers the objects take over and free, how
 * channel slots behave when several threads use them, and how the sweep parameters are filled from
 * a device's key/value list or from the user settings. Float blocks come from makeBlock and pass
 * into the object under test. Two tests therefore compare htb_currentBytes around an inner scope,
 * where a block left behind shows as a difference. The settings test changes settings shared by
 * the process and removes them at its end, so that later tests see the defaults again.
 */
#include "ModelTestSupport.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "model/ChannelData.h"
#include "model/MultiChannelMeasurement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::ChannelData;
using halvo::ChannelMeasurement;
using halvo::MultiChannelMeasurement;
using halvo::modeltest::makeBlock;

// Walks one measured channel through construction, two rounds of QV data and clearing, then
// compares the two constructors that take no buffers.
TEST(ChannelMeasurement, ConstructorsAndQuickValidationData)
{
    // A block carries no length of its own, so its element count follows it as a separate argument
    // and must match: {1, 2, 3} goes with 3, {4, 5} with 2. Between the two blocks stand the delay
    // 17 and the gain 0.5.
    ChannelMeasurement good(makeBlock({1, 2, 3}), 3, 17, 0.5f, makeBlock({4, 5}), 2, 48000);
    EXPECT_EQ(good.getImpResp().size, 3);
    EXPECT_EQ(good.getImpResp()[2], 3.0f);
    EXPECT_EQ(good.getSpectrum().size, 2);
    EXPECT_EQ(good.getDelay(), 17);
    EXPECT_EQ(good.getGain(), 0.5f);
    EXPECT_EQ(good.getSampleRate(), 48000u);
    EXPECT_EQ(good.getErrorCode(), 0);
    EXPECT_TRUE(good.getQVImpResp().empty());

    good.setQVData(makeBlock({7}), 1, makeBlock({8, 9}), 2);
    good.setQVData(makeBlock({1, 1}), 2, makeBlock({2}), 1); // the first pair is freed (ASan checks)
    EXPECT_EQ(good.getQVImpResp().size, 2);
    EXPECT_EQ(good.getQVSpectrum().size, 1);
    // Clearing must reset both size and pointer, so that a cleared channel looks like one that had
    // no QV data.
    good.clearQVData();
    EXPECT_EQ(good.getQVImpResp().size, 0);
    EXPECT_EQ(good.getQVSpectrum().data, nullptr);
    // The delay is signed, so a negative value has to come back unchanged.
    good.setDelay(-3);
    EXPECT_EQ(good.getDelay(), -3);

    // The one-argument constructor stores an error code, while the default constructor leaves it
    // at 0. In everything else checked here the two must agree: gain 1, delay 0, sample rate 0 and
    // no buffers.
    const ChannelMeasurement failed(42);
    const ChannelMeasurement loaded;
    for (const auto* m : {&failed, &loaded}) {
        EXPECT_EQ(m->getGain(), 1.0f);
        EXPECT_EQ(m->getDelay(), 0);
        EXPECT_EQ(m->getSampleRate(), 0u);
        // The cast drops const for the buffer getters. Both objects are themselves declared const,
        // so nothing may be written through the result.
        EXPECT_TRUE(const_cast<ChannelMeasurement*>(m)->getImpResp().empty());
        EXPECT_TRUE(const_cast<ChannelMeasurement*>(m)->getSpectrum().empty());
    }
    EXPECT_EQ(failed.getErrorCode(), 42);
    EXPECT_EQ(loaded.getErrorCode(), 0);
}

TEST(MultiChannelMeasurement, ChannelsAreOwnedAndLocked)
{
    // The byte count is taken before the inner scope opens. The Ptr inside is released at the
    // closing brace, so the second reading sees the heap after the measurement is gone.
    const auto before = htb_currentBytes();
    {
        MultiChannelMeasurement::Ptr m = new MultiChannelMeasurement(3, true);
        EXPECT_EQ(m->getNumChannels(), 3u);
        EXPECT_TRUE(m->isAsync());
        // Slots start as null pointers, and a slot that was not set stays null, as channel 2 shows
        // below. Callers have to test the pointer before using it.
        EXPECT_EQ(m->getChannel(0), nullptr);
        m->setChannel(0, new ChannelMeasurement(makeBlock({1, 2}), 2, 0, 1.0f, makeBlock({3}), 1, 44100));
        m->setChannel(1, new ChannelMeasurement(5));
        m->setChannel(1, new ChannelMeasurement(6)); // replaces and deletes the failed one
        EXPECT_EQ(m->getChannel(1)->getErrorCode(), 6);
        EXPECT_EQ(m->getChannel(2), nullptr);
        m->waveform.assign(nullptr, 1024);
        m->stimulus = std::make_unique<halvotoolbox::Vector<float>>();
        m->stimulus->assign(nullptr, 16);
        m->recording = new CaptureData(32);
        EXPECT_EQ(m->recording->samples.size, 32);
        // Proves that the counter reacts to these allocations; without this check the equality
        // after the scope could hold for a counter that does not move.
        EXPECT_GT(htb_currentBytes(), before);
    }
    EXPECT_EQ(htb_currentBytes(), before) << "the measurement frees its channels, stimulus, waveform and recording";

    const MultiChannelMeasurement loaded;
    EXPECT_EQ(loaded.getNumChannels(), 0u);
    EXPECT_FALSE(loaded.isAsync());
}

// The per-channel jobs of one measurement store their results at the same time (run in the
// ThreadSanitizer build as well).
TEST(MultiChannelMeasurement, ChannelsStoredByConcurrentJobs)
{
    constexpr std::uint32_t jobs = 8;
    MultiChannelMeasurement::Ptr m = new MultiChannelMeasurement(jobs, false);
    std::atomic<std::uint32_t> started {0};
    std::vector<std::thread> threads;
    // The threads get a raw pointer, while the Ptr in the test body keeps the measurement alive
    // until after the joins. The counter started is captured by reference and outlives the threads
    // for the same reason.
    for (std::uint32_t ch = 0; ch < jobs; ++ch)
        threads.emplace_back([m = m.get(), ch, &started] {
            // All jobs start together, so that their calls really overlap.
            ++started;
            // The wait is bounded, so a thread that does not get to run cannot hang the test; in
            // that case the jobs merely overlap less.
            for (int spins = 0; started.load() < jobs && spins < 100000000; ++spins)
                std::this_thread::yield();
            // Channel ch is written by this thread alone, so the object just stored can be read
            // back at once although the other threads are changing their own slots.
            for (int i = 0; i < 200; ++i) {
                m->setChannel(ch, new ChannelMeasurement(i));
                EXPECT_EQ(m->getChannel(ch)->getErrorCode(), i);
                // The result is dropped on purpose. The neighbour may replace and delete that
                // object at any moment, so the pointer must not be dereferenced here. The modulo
                // makes job 7 look at channel 0.
                m->getChannel((ch + 1) % jobs); // another job's entry, possibly being created
            }
        });
    for (auto& t : threads)
        t.join();
    // The last round of each job stored i = 199, so any other code means that a store was lost or
    // landed in the wrong slot.
    for (std::uint32_t ch = 0; ch < jobs; ++ch)
        EXPECT_EQ(m->getChannel(ch)->getErrorCode(), 199);
}

juce::StringPairArray pairs(std::initializer_list<std::pair<const char*, const char*>> list)
{
    juce::StringPairArray p(false); // the device's own spelling; the lookup ignores case itself
    for (const auto& [k, v] : list)
        p.set(k, v);
    return p;
}

// Fills the parameters with a preset, applies one key list and compares field by field. The
// failing rows also pin down how far the call gets before it gives up.
TEST(MultiChannelMeasurement, StimulusParametersFromDevice)
{
    using S = MultiChannelMeasurement::SStimulusParameters;
    // The ten numbers of expected follow the order of the preset: start, end, fade-out, length,
    // silence, iterations, number of sweeps, then ramp start, ramp end and final amplitude.
    struct Case {
        const char* name;
        juce::StringPairArray params;
        bool ok;
        S expected; // fields the call leaves alone stay at the preset below
    };
    const auto base = pairs(
        {{"StartFreq", "20"}, {"EndFreq", "20000"}, {"Length", "262144"}, {"Silence", "48000"}, {"Periods", "2"}});
    // Works on a copy of base, so rows do not influence one another. Setting a key that exists
    // overwrites it: with Length "abc" the 262144 is gone and the field reads 0.
    auto with = [&](std::initializer_list<std::pair<const char*, const char*>> extra) {
        auto p = base;
        for (const auto& [k, v] : extra)
            p.set(k, v);
        return p;
    };
    // A failing call keeps what it has read so far. With a ramp start but no ramp end, the start
    // becomes 100 while the two fields after it stay at 5; without Periods, iterations and the
    // ramp fields all stay at 5. An absent ramp on a successful call gives zeros instead.
    const Case cases[] = {
        {"required keys only", base, true, {20, 20000, 7, 262144, 48000, 2, 9, 0, 0, 0}},
        {"keys in another case",
            pairs({{"startfreq", "20"}, {"ENDFREQ", "20000"}, {"length", "262144"}, {"silence", "48000"},
                {"periods", "2"}}),
            true, {20, 20000, 7, 262144, 48000, 2, 9, 0, 0, 0}},
        {"ramp and fade-out",
            with({{"RampStartFreq", "100"}, {"RampEndFreq", "1000"}, {"RampFinalAmplitude", "0.25"},
                {"FadeOutTailHz", "500"}}),
            true, {20, 20000, 500, 262144, 48000, 2, 9, 100, 1000, 0.25}},
        {"ramp start without ramp end", with({{"RampStartFreq", "100"}}), false,
            {20, 20000, 7, 262144, 48000, 2, 9, 100, 5, 5}},
        {"no Periods", pairs({{"StartFreq", "20"}, {"EndFreq", "20000"}, {"Length", "262144"}, {"Silence", "48000"}}),
            false, {20, 20000, 7, 262144, 48000, 5, 9, 5, 5, 5}},
        {"values without a leading number read 0", with({{"Length", "abc"}, {"Silence", "12x"}}), true,
            {20, 20000, 7, 0, 12, 2, 9, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        MultiChannelMeasurement m(2, false);
        auto& s = m.getStimulusParameters();
        s = {5, 5, 7, 5, 5, 5, 9, 5, 5, 5}; // preset: shows what the call leaves alone
        EXPECT_EQ(m.setStimulusParameters(c.params, 48000), c.ok) << c.name;
        EXPECT_EQ(s.start, c.expected.start) << c.name;
        EXPECT_EQ(s.end, c.expected.end) << c.name;
        EXPECT_EQ(s.fadeOutWinStartHzFromEnd, c.expected.fadeOutWinStartHzFromEnd) << c.name;
        EXPECT_EQ(s.length, c.expected.length) << c.name;
        EXPECT_EQ(s.silence, c.expected.silence) << c.name;
        EXPECT_EQ(s.iterations, c.expected.iterations) << c.name;
        EXPECT_EQ(s.totalNbrOfSweeps, 9u) << c.name << ": never touched";
        EXPECT_EQ(s.rampStartFreq, c.expected.rampStartFreq) << c.name;
        EXPECT_EQ(s.rampEndFreq, c.expected.rampEndFreq) << c.name;
        EXPECT_EQ(s.rampFinalAmplitude, c.expected.rampFinalAmplitude) << c.name;
    }

    // The base list has no fade-out key, so that field keeps its former value: 7 from the preset
    // above, 0 in a new measurement.
    MultiChannelMeasurement fresh(1, false);
    ASSERT_TRUE(fresh.setStimulusParameters(base, 48000));
    EXPECT_EQ(fresh.getStimulusParameters().fadeOutWinStartHzFromEnd, 0.0) << "a new measurement keeps 0";
}

// An empty key list makes the call take its values from the user settings, or from the defaults
// where a setting is missing.
TEST(MultiChannelMeasurement, StimulusParametersFromSettings)
{
    // An empty optional means that the setting is absent for that row, not that it is zero.
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::optional<int> sweepMs, silenceMs, iterations;
        std::optional<double> fadeOut;
        double end, fade;
        std::uint32_t length, silence, periods;
    };
    // Lengths are rate * milliseconds / 1000, and the end frequency is half the rate. The defaults
    // work out as 5000 ms and 500 ms: 44100 * 5000 / 1000 = 220500 and 44100 * 500 / 1000 = 22050.
    // In the last row 4800000000 wraps to 505032704, which gives 505032 samples.
    const Case cases[] = {
        {"defaults at 44100", 44100, {}, {}, {}, {}, 22050, 300, 220500, 22050, 1},
        {"defaults at 48000", 48000, {}, {}, {}, {}, 24000, 300, 240000, 24000, 1},
        {"settings at 96000", 96000, 2500, 250, 3, 150.5, 48000, 150.5, 240000, 24000, 3},
        // 96000 * 50000 wraps in 32 bits before the division, as the sweep generator computes it.
        {"unsigned 32-bit product", 96000, 50000, 1, 1, {}, 48000, 300, 96000u * 50000u / 1000u, 96, 1},
    };
    for (const auto& c : cases) {
        using halvo::modeltest::removeSetting;
        using halvo::modeltest::setSetting;
        // Each setting is either written or removed in each round, so a row does not inherit
        // values from the row before.
        c.sweepMs ? setSetting("SweepFramesMs", *c.sweepMs) : removeSetting("SweepFramesMs");
        c.silenceMs ? setSetting("SilenceFramesMs", *c.silenceMs) : removeSetting("SilenceFramesMs");
        c.iterations ? setSetting("SweepIterations", *c.iterations) : removeSetting("SweepIterations");
        c.fadeOut ? setSetting("SweepFadeOutWinStartHzFromEnd", *c.fadeOut)
                  : removeSetting("SweepFadeOutWinStartHzFromEnd");

        MultiChannelMeasurement m(2, false);
        // A value other than 0 is planted first to show that this path resets the ramp.
        m.getStimulusParameters().rampEndFreq = 3;
        ASSERT_TRUE(m.setStimulusParameters(juce::StringPairArray(), c.rate)) << c.name;
        const auto& s = m.getStimulusParameters();
        EXPECT_EQ(s.start, 10.0) << c.name;
        EXPECT_EQ(s.end, c.end) << c.name;
        EXPECT_EQ(s.fadeOutWinStartHzFromEnd, c.fade) << c.name;
        EXPECT_EQ(s.length, c.length) << c.name;
        EXPECT_EQ(s.silence, c.silence) << c.name;
        EXPECT_EQ(s.iterations, c.periods) << c.name;
        EXPECT_EQ(s.rampEndFreq, 0.0) << c.name;
    }
    for (const char* key : {"SweepFramesMs", "SilenceFramesMs", "SweepIterations", "SweepFadeOutWinStartHzFromEnd"})
        halvo::modeltest::removeSetting(key);
}

// Covers the averaged buffers, the delay and gain values kept beside them, and the release of
// everything on destruction.
TEST(ChannelData, CorrectionsOverridesAndBuffers)
{
    const auto before = htb_currentBytes();
    {
        ChannelData::Ptr d = new ChannelData(makeBlock({1, 2, 3, 4}), 4, makeBlock({5, 6}), 2);
        EXPECT_EQ(d->getAvgImpResp().size, 4);
        EXPECT_EQ(d->getAvgSpectrum()[1], 6.0f);
        EXPECT_TRUE(d->getAvgQVSpectrum().empty());
        EXPECT_EQ(d->getGainCorrection(), 0.0f);

        // Delay comes first and gain second, in corrections as in overrides.
        d->setCorrection(3.5f, -1.0f);
        EXPECT_EQ(d->getDelayCorrection(), 3.5f);
        EXPECT_EQ(d->getGainCorrection(), -1.0f);
        d->setOverride(2.0f, 6.0f);
        EXPECT_EQ(d->getDelayOverride(), 2.0f);
        EXPECT_EQ(d->getGainOverride(), 6.0f);
        d->clearCorrection();
        EXPECT_EQ(d->getDelayCorrection(), 0.0f);
        EXPECT_EQ(d->getGainCorrection(), 0.0f);
        EXPECT_EQ(d->getDelayOverride(), 2.0f) << "overrides stay";
        EXPECT_EQ(d->getGainOverride(), 6.0f);

        d->setQVData(makeBlock({1}), 1, makeBlock({2, 3}), 2);
        // The second pair replaces the first. If the first were not freed, the byte count after
        // the scope would stay above its starting value.
        d->setQVData(makeBlock({4, 4}), 2, makeBlock({5}), 1);
        EXPECT_EQ(d->getAvgQVImpResp().size, 2);
        d->clearQVData();
        EXPECT_EQ(d->getAvgQVImpResp().size, 0);
        EXPECT_EQ(d->getAvgQVSpectrum().size, 0);
    }
    EXPECT_EQ(htb_currentBytes(), before);

    ChannelData empty;
    EXPECT_TRUE(empty.getAvgImpResp().empty());
    EXPECT_EQ(empty.getDelayOverride(), 0.0f);
}

} // namespace
