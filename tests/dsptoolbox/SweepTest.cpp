/*
 * Checks the logarithmic sweep generator, as a free function and as a member of Vector, against a
 * reference phase and against the fade and gain formulas written out here. The reference phase is
 * written to a temporary file and read back as doubles, and sweep samples are compared with its
 * sine. Other tests build the same sweep with one option changed and compare it with the plain
 * one, or call the generator at the edges of its argument ranges. A failed call has to leave the
 * output vector at its old size.
 */
#include "dsptoolbox/measurement/sweep.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace halvotoolbox;

using halvotoolbox::Vector;

namespace {

// Fixes the end gain at 1 and both ramp frequencies at -1, so no gain ramp is applied, and with
// the default fade of 0 Hz there is no fade either.
ERR_CODE plainSweep(Vector<float>& out, std::int32_t length, double startHz, double endHz, std::int32_t rate,
    std::int32_t silence = 0, std::int32_t periods = 1, double fadeOutHz = 0.0)
{
    return generateLogSweep(out, length, startHz, endHz, silence, periods, rate, fadeOutHz, 1.0, -1.0, -1.0);
}

} // namespace

// The measurement sweep (48 kHz, 5 s, 10 Hz .. 24 kHz): its double-precision phase against
// numpy's closed form, and its samples against the sine of that phase.
TEST(GenerateLogSweep, PhaseMatchesTheClosedForm)
{
    const int length = 240000;
    Vector<float> out;
    ASSERT_EQ(plainSweep(out, length, 10.0, 24000.0, 48000), OK);
    ASSERT_EQ(out.size, length);

    halvo::test::TempDir dir;
    meas_test::reference({"sweep_phase", "240000", "10", "24000", "48000", dir / "phase.f64"});
    const auto want = halvo::test::readDoubles(dir / "phase.f64");
    ASSERT_EQ(want.size(), static_cast<std::size_t>(length));

    std::vector<double> phase(length);
    halvotoolbox::detail::logSweepPhase(phase.data(), length, 10.0, 24000.0, 48000);
    double worst = 0.0;
    // The phase is compared in double precision because the float samples could not show an error
    // as small as 1e-9 radians.
    for (int i = 0; i < length; ++i)
        worst = std::max(worst, std::abs(phase[i] - want[i]));
    EXPECT_LT(worst, 1e-9);
    EXPECT_EQ(out[0], 0.0f);
    // A stride of 997 spreads about 240 checks over the whole sweep. The samples are floats, hence
    // the much wider tolerance than for the phase.
    for (int i = 0; i < length; i += 997)
        ASSERT_NEAR(out[i], static_cast<float>(std::sin(want[i])), 1e-6f) << i;
    // Instantaneous frequency at both ends: startHz·L/(L-1) and endHz·L/(L-1).
    const double scale = static_cast<double>(length) / (length - 1);
    // A phase step times rate / 2π is the mean frequency over that step. Near 24 kHz the sweep
    // rises about 0.78 Hz per sample, so the last step's mean lies about 0.4 Hz under the end
    // value. That is why the upper tolerance is 1 Hz while the lower one is 1e-3.
    EXPECT_NEAR((want[1] - want[0]) * 48000.0 / (2 * std::numbers::pi), 10.0 * scale, 1e-3);
    EXPECT_NEAR((want[length - 1] - want[length - 2]) * 48000.0 / (2 * std::numbers::pi), 24000.0 * scale, 1.0);
}

TEST(GenerateLogSweep, PeriodsRepeatExactlyWithSilenceBetween)
{
    Vector<float> out;
    const int length = 4800;
    ASSERT_EQ(plainSweep(out, length, 20.0, 20000.0, 48000, 100, 3, 2000.0), OK);
    // The silence follows the last period too: 3 * 4900 = 14700 samples, with periods starting at
    // 0, 4900 and 9800.
    ASSERT_EQ(out.size, 3 * (length + 100));
    for (int p = 0; p < 3; ++p) {
        const int at = p * (length + 100);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(out[at + i], out[i]) << p << " " << i;
        for (int i = length; i < length + 100; ++i)
            ASSERT_EQ(out[at + i], 0.0f);
    }
}

TEST(GenerateLogSweep, FadeOutAndGainRampFollowTheirFormulas)
{
    const int length = 48000;
    const double range = std::log(20000.0 / 20.0);
    // Sample index at which the sweep passes a frequency, rounded to nearest. For 100 Hz it is
    // 11184 and for 1000 Hz 27184, because one decade takes a third of the 48000 samples.
    auto at = [&](double hz) { return static_cast<int>(std::log(hz / 20.0) / range * length + 0.5); };
    Vector<float> bare, faded, ramped, noFade;
    ASSERT_EQ(plainSweep(bare, length, 20.0, 20000.0, 48000), OK);
    ASSERT_EQ(plainSweep(noFade, length, 20.0, 20000.0, 48000, 0, 1, 1.0), OK); // 1 Hz or less: no fade
    EXPECT_EQ(noFade, bare);

    ASSERT_EQ(plainSweep(faded, length, 20.0, 20000.0, 48000, 0, 1, 4000.0), OK);
    // The fade of 4000 Hz covers the sweep from 20000 - 4000 = 16000 Hz upwards, which is sample
    // 46449 and leaves w = 1551 samples.
    const int fadeFrom = at(16000.0);
    const int w = length - fadeFrom;
    // k counts back from the end: the last sample has k = 1 and a gain near 1e-6, and at k = w the
    // gain reaches 1, so the fade joins the untouched part without a step.
    for (int k = 1; k <= w; k += 37) {
        const float g = static_cast<float>((1.0 - std::cos(k * std::numbers::pi / w)) / 2.0);
        ASSERT_NEAR(faded[length - k], bare[length - k] * g, 1e-6f) << k;
    }
    for (int i = 0; i < fadeFrom; i += 101)
        ASSERT_EQ(faded[i], bare[i]);

    ASSERT_EQ(generateLogSweep(ramped, length, 20.0, 20000.0, 0, 1, 48000, 0.0, 0.5, 100.0, 1000.0), OK);
    const int f = at(100.0), e = at(1000.0);
    // The gain drops linearly per sample, not per Hz: 0.5 over 16000 samples. Halfway, at sample
    // 19184, it is 0.75.
    const double step = 0.5 / (e - f);
    // Both sides of each ramp edge are probed, since an index off by one would show there. The
    // last sample proves that the end gain is held to the end of the sweep.
    for (int i : {f - 1, f, (f + e) / 2, e - 1, e, length - 1}) {
        const double g = i < f ? 1.0 : i < e ? 1.0 - (i - f) * step : 0.5;
        EXPECT_NEAR(ramped[i], bare[i] * g, 1e-6) << i;
    }
}

TEST(GenerateLogSweep, BoundariesOfItsArguments)
{
    // The fields follow the argument order of generateLogSweep, so a row reads like a call. Most
    // rows sit on a limit or just beyond it, such as 20 s of samples and one sample more.
    struct Case {
        const char* name;
        std::int32_t length;
        double startHz, endHz;
        std::int32_t silence, periods, rate;
        double fadeOutHz, endGain, rampStartHz, rampEndHz;
        ERR_CODE expected;
    };
    const Case cases[] = {
        {"shortest", 8, 10, 100, 0, 1, 48000, 0, 1, -1, -1, OK},
        {"too short", 7, 10, 100, 0, 1, 48000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"longest", 20 * 44100, 10, 100, 0, 1, 44100, 0, 1, -1, -1, OK},
        {"too long", 20 * 44100 + 1, 10, 100, 0, 1, 44100, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"end at Nyquist", 1000, 10, 48000, 0, 1, 96000, 0, 1, -1, -1, OK},
        {"end above Nyquist", 1000, 10, 48000.01, 0, 1, 96000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"rate 32000", 1000, 10, 100, 0, 1, 32000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"start below 0.1", 1000, 0.09, 100, 0, 1, 48000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"start equals end", 1000, 100, 100, 0, 1, 48000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"negative silence", 1000, 10, 100, -1, 1, 48000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"no period", 1000, 10, 100, 0, 0, 48000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"fade above Nyquist", 1000, 10, 100, 0, 1, 48000, 24001, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"fade down to start", 1000, 10, 100, 0, 1, 48000, 90, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"fade of one sample", 1000, 10, 24000, 0, 1, 48000, 2, 1, -1, -1, APPLYHALFWINDOW_INVALID_INPUT},
        {"ramp below start", 1000, 10, 100, 0, 1, 48000, 0, 0.5, 5, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"ramp at 0 Hz", 1000, 10, 100, 0, 1, 48000, 0, 0.5, 0, -1, GENERATELOGSWEEP_INVALID_INPUT},
        {"ramp above end", 1000, 10, 100, 0, 1, 48000, 0, 0.5, -1, 101, GENERATELOGSWEEP_INVALID_INPUT},
        // 960000 + 1000 samples times 3000 periods does not fit the vector's int32 length.
        {"total beyond int32", 960000, 10, 100, 1000, 3000, 48000, 0, 1, -1, -1, GENERATELOGSWEEP_INVALID_INPUT},
    };
    for (const Case& c : cases) {
        Vector<float> out;
        // Three elements serve as a marker: a rejected call must not resize the vector, not even
        // when the error comes from the half window and carries that step's own code.
        ASSERT_TRUE(out.assign(nullptr, 3));
        const ERR_CODE code = generateLogSweep(out, c.length, c.startHz, c.endHz, c.silence, c.periods, c.rate,
            c.fadeOutHz, c.endGain, c.rampStartHz, c.rampEndHz);
        EXPECT_EQ(code, c.expected) << c.name;
        if (code != OK) {
            EXPECT_EQ(out.size, 3) << c.name << ": the vector must stay as it was";
        }
        // The member form has no ramp but the same checks for everything else.
        if (c.endGain == 1.0) {
            // The condition skips the three ramp rows, the only ones with an end gain other than
            // 1, because their expected error cannot arise without a ramp.
            Vector<float> member;
            ASSERT_TRUE(member.assign(nullptr, 3));
            const ERR_CODE memberCode
                = member.generateLogSweep(c.length, c.startHz, c.endHz, c.silence, c.periods, c.rate, c.fadeOutHz);
            EXPECT_EQ(memberCode, c.expected) << c.name << " (member)";
            if (memberCode != OK) {
                EXPECT_EQ(member.size, 3) << c.name;
            }
        }
    }
}

// The member form, sample by sample: the same closed-form phase, fade and periods.
TEST(GenerateLogSweep, MemberFormFollowsTheClosedForm)
{
    const int length = 48000, silence = 500;
    halvo::test::TempDir dir;
    meas_test::reference({"sweep_phase", "48000", "20", "20000", "48000", dir / "phase.f64"});
    const auto phase = halvo::test::readDoubles(dir / "phase.f64");
    ASSERT_EQ(phase.size(), static_cast<std::size_t>(length));

    Vector<float> out;
    ASSERT_EQ(out.generateLogSweep(length, 20.0, 20000.0, silence, 2, 48000, 4000.0), OK);
    ASSERT_EQ(out.size, 2 * (length + silence));
    const double range = std::log(20000.0 / 20.0);
    const int fadeFrom = static_cast<int>(std::log(16000.0 / 20.0) / range * length + 0.5);
    const int w = length - fadeFrom;
    // The stride of 7 still lands on the last sample, 47999 = 7 * 6857, so the smallest fade gain
    // is checked as well.
    for (int i = 0; i < length; i += 7) {
        const int k = length - i; // fade position counted from the end
        const double g = k <= w ? (1.0 - std::cos(k * std::numbers::pi / w)) / 2.0 : 1.0;
        ASSERT_NEAR(out[i], std::sin(phase[i]) * g, 2e-6) << i;
        ASSERT_EQ(out[length + silence + i], out[i]) << i;
    }
    for (int i = length; i < length + silence; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}
