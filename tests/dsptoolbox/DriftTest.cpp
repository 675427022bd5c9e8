/*
 * Simulates recordings of a sweep sequence by devices whose clock or sample rate differs, and
 * checks that timeDistCorrection measures the deviation and undoes it. One nominal recording is
 * built on first use and shared; SciPy resamples it to imitate the other devices. The corrected
 * signal is then compared with the nominal one by looking for the best matching lag around a
 * sweep. The last sweep matters most, since a clock error adds up over the recording.
 */
#include "dsptoolbox/measurement/drift.h"
#include "dsptoolbox/measurement/sweep.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

namespace {

constexpr int rate = 48000;
constexpr int sweepLength = rate;
constexpr int silence = rate / 2;
// A sweep of 48000 samples and 24000 samples of silence put the sweep starts 72000 samples apart.
constexpr int period = sweepLength + silence;
constexpr int sweepCount = 7; // 3 channels, 2 periods each, plus the closing sweep
constexpr int latency = 3000;

struct Measurement {
    std::vector<float> sweep;
    std::vector<float> nominal; // the recording as a device on the same clock would make it
};

// The static object is built once and then shared by the tests, which is why it is handed out as
// const.
const Measurement& measurement()
{
    static const Measurement m = [] {
        Measurement r;
        halvotoolbox::Vector<float> v;
        // The lambda returns a value, so ASSERT, which returns without one, cannot be used here.
        EXPECT_EQ(generateLogSweep(v, sweepLength, 10.0, 24000.0, silence, sweepCount, rate, 1000.0, 1.0, -1, -1), OK);
        std::vector<float> sequence(v.begin(), v.end());
        // The scaling comes before both the reference sweep and the recording are derived, so the
        // two keep the same level.
        for (auto& x : sequence)
            x *= 0.5f;
        r.sweep.assign(sequence.begin(), sequence.begin() + sweepLength);
        const auto room = meas_test::roomResponse(rate, 9600, 0, 60, 0.15);
        // The 12000 extra samples leave room for the 9600 samples of the room response to ring out
        // after the delayed sequence.
        r.nominal = meas_test::record(sequence, room, latency, -60.0, 61, sequence.size() + latency + 12000);
        return r;
    }();
    return m;
}

// scipy's polyphase resampler by up/down: the recording of a device whose clock differs.
std::vector<float> resampledByScipy(const std::vector<float>& x, int up, int down)
{
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "x.f32", x);
    meas_test::reference({"resample", dir / "x.f32", std::to_string(up), std::to_string(down), dir / "y.f32"});
    return halvo::test::readFloats(dir / "y.f32");
}

// Lag (-5..5) at which `got` best matches `want` over one sweep starting at `at`.
int lagAt(const float* got, const std::vector<float>& want, int at)
{
    // A positive lag means that got is late. The loop reads from at - 5 up to at + sweepLength +
    // 4, so callers need at least five samples of margin on both sides.
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -5; lag <= 5; ++lag) {
        double c = 0.0;
        for (int i = 0; i < sweepLength; ++i)
            c += static_cast<double>(got[at + lag + i]) * want[at + i];
        if (c > bestValue) {
            bestValue = c;
            best = lag;
        }
    }
    return best;
}

// The recording of a device whose clock runs 1.0001 times fast: too many samples.
const std::vector<float>& drifted()
{
    // The last sweep starts at sample 435000, where a factor of 1.0001 has moved it by 43.5
    // samples. That is far outside the five lags searched, so an uncorrected recording could not
    // pass.
    static const std::vector<float> d = resampledByScipy(measurement().nominal, 10001, 10000);
    return d;
}

struct Corrected {
    ERR_CODE code;
    Block output;
    int length = 0;
    double factor = 0.0;
};

Corrected correct(const std::vector<float>& recording, int recordingRate, double maxFactor = 1.01)
{
    Corrected c;
    float* out = nullptr;
    c.code = timeDistCorrection(recording.data(), static_cast<int>(recording.size()), recordingRate, &out, &c.length,
        rate, measurement().sweep.data(), sweepLength, silence, sweepCount, maxFactor, 1.0000001, &c.factor, {});
    c.output.reset(out);
    return c;
}

} // namespace

TEST(TimeDistCorrection, MeasuresAndUndoesAClockDrift)
{
    const auto& m = measurement();
    const Corrected c = correct(drifted(), rate);
    ASSERT_EQ(c.code, OK);
    // An error of 2e-6 in the factor amounts to about 0.9 samples at the last sweep, which fits
    // the one sample allowed for the lag below.
    EXPECT_NEAR(c.factor, 1.0001, 2e-6);
    // The factor is the length of the recording relative to the nominal one, so the corrected
    // length is the quotient, rounded up.
    EXPECT_EQ(c.length, static_cast<int>(std::ceil(drifted().size() / c.factor)));
    const int lastSweep = latency + (sweepCount - 1) * period;
    // This guards the reads in lagAt, which go beyond the end of the sweep by the largest lag.
    ASSERT_GT(c.length, lastSweep + sweepLength + 5);
    EXPECT_NEAR(lagAt(c.output.get(), m.nominal, lastSweep), 0, 1);
    EXPECT_NEAR(lagAt(c.output.get(), m.nominal, latency), 0, 1);
}

TEST(TimeDistCorrection, ConvertsARecordingAtAnotherRate)
{
    const auto& m = measurement();
    const auto at44k = resampledByScipy(m.nominal, 147, 160); // 48000 -> 44100
    const Corrected c = correct(at44k, 44100);
    ASSERT_EQ(c.code, OK);
    // The factor describes the clock deviation alone. The known ratio of 44100 to 48000 must not
    // appear in it.
    EXPECT_NEAR(c.factor, 1.0, 2e-6);
    const int lastSweep = latency + (sweepCount - 1) * period;
    ASSERT_GT(c.length, lastSweep + sweepLength + 5);
    EXPECT_NEAR(lagAt(c.output.get(), m.nominal, lastSweep), 0, 1);
}

TEST(TimeDistCorrection, NoDriftGivesAnUnchangedCopy)
{
    const auto& m = measurement();
    const Corrected c = correct(m.nominal, rate);
    ASSERT_EQ(c.code, OK);
    EXPECT_NEAR(c.factor, 1.0, 1e-7);
    ASSERT_EQ(c.length, static_cast<int>(m.nominal.size()));
    // Equality for all samples shows that no interpolation took place; even a resampling by a
    // factor of nearly 1 would alter the values.
    EXPECT_EQ(std::vector<float>(c.output.get(), c.output.get() + c.length), m.nominal);
}

TEST(TimeDistCorrection, RefusesBadInputTooMuchDriftAndLateSignals)
{
    const auto& m = measurement();
    // The limit of 1.00005 lies below the actual drift of 1.0001, so the same recording that is
    // corrected above is now refused.
    EXPECT_EQ(correct(drifted(), rate, 1.00005).code, TIMEDISTCORRECTION_TIME_DISTORTION_TOO_HIGH);

    // The recording ends exactly where the closing sweep would begin, at sample 435000, so there
    // is no last sweep to measure against.
    const std::vector<float> cut(m.nominal.begin(), m.nominal.begin() + latency + (sweepCount - 1) * period);
    EXPECT_EQ(correct(cut, rate).code, TIMEDISTCORRECTION_SIGNAL_APPEARS_TOO_LATE_IN_RECORDING);

    float block = 0.0f;
    float* given = &block;
    int length = 0;
    double factor = 0.0;
    // The other arguments are valid in each call, so the refusal can be traced to the one that is
    // varied.
    const auto call = [&](float** out, int sweeps, int recordingRate) {
        return timeDistCorrection(m.nominal.data(), static_cast<int>(m.nominal.size()), recordingRate, out, &length,
            rate, m.sweep.data(), sweepLength, silence, sweeps, 1.01, 1.0000001, &factor, {});
    };
    float* none = nullptr;
    EXPECT_EQ(call(&none, 1, rate), TIMEDISTCORRECTION_INVALID_INPUT);
    // An output pointer that is not null on entry is refused. The local variable gives it a valid
    // address without any allocation.
    EXPECT_EQ(call(&given, sweepCount, rate), TIMEDISTCORRECTION_INVALID_INPUT);
    EXPECT_EQ(call(&none, sweepCount, 32000), TIMEDISTCORRECTION_INVALID_INPUT);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(length, 0);
}
