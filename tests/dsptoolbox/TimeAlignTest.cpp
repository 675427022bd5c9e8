/*
 * Shifts or silences synthetic room responses by known amounts and checks that the alignment
 * recovers the shift or refuses the input. The alignment calls work in place: they take an array
 * of response pointers and an array of delays, move the later entries onto the first and add each
 * shift to its delay. The tests therefore keep an untouched reference and hand out copies. Lag
 * searches, alignment window, low-pass design, averaging and timer are checked on their own, the
 * low-pass against taps from a reference script.
 */
#include "DiagnosticCapture.h"
#include "dsptoolbox/measurement/time_align.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

namespace {

constexpr int rate = 48000; // of the rate-independent tests
constexpr int length = rate / 2;

// Keeps the length: the first `by` samples become zero and the last `by` of x are lost, so
// comparisons must stop before the end. With by = 3, y[3] is x[0]. `by` must lie between 0 and
// x.size().
std::vector<float> delayed(const std::vector<float>& x, int by)
{
    std::vector<float> y(x.size(), 0.0f);
    std::copy(x.begin(), x.end() - by, y.begin() + by);
    return y;
}

// Energy of the difference over the energy of `want` in [from, to), so -40 dB means an error of
// about 1 % in amplitude. Identical ranges give minus infinity, which still passes a less-than
// check. `want` must not be silent in the range.
double errorDb(const std::vector<float>& got, const std::vector<float>& want, int from, int to)
{
    double e = 0.0, s = 0.0;
    for (int i = from; i < to; ++i) {
        e += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
        s += static_cast<double>(want[i]) * want[i];
    }
    return 10.0 * std::log10(e / s);
}

// The alignment at every supported rate: oversampled by 4 below 96 kHz, by 2 from there.
class TimeAlignAtRate : public testing::TestWithParam<int> {
protected:
    // These hide the 48 kHz constants of the same names inside the parameterised tests. `rate`
    // must stay declared before `length`, which is initialised from it.
    const int rate = GetParam();
    const int length = rate / 2;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Rates, TimeAlignAtRate, testing::Values(44100, 48000, 88200, 96000),
    [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// A response that is the reference delayed by 3 samples is moved back by 3 (12 samples at
// four times the rate, 6 at twice) and its delay lowered by 3; an identical response stays.
TEST_P(TimeAlignAtRate, MovesADelayedCopyBackToTheReference)
{
    const auto reference = meas_test::bandLimitedRoom(rate, length, 1000, 70);
    auto same = reference;
    auto late = delayed(reference, 3);
    auto first = reference;
    float* responses[] = {first.data(), same.data(), late.data()};
    int delays[] = {10, 20, 30};
    ASSERT_EQ(timeAlign(responses, delays, 3, length, rate, false), OK);
    EXPECT_EQ(delays[0], 10);
    EXPECT_EQ(delays[1], 20);
    EXPECT_EQ(delays[2], 27);
    // The first response is the fixed point and must come back bit for bit; the others only have
    // to match closely. The comparison stops 100 samples early because the delayed copy has lost
    // its last 3 samples.
    EXPECT_EQ(first, reference);
    EXPECT_LT(errorDb(same, reference, 0, length - 100), -40.0);
    EXPECT_LT(errorDb(late, reference, 0, length - 100), -40.0);
}

TEST_P(TimeAlignAtRate, AtBaseRateShiftsByWholeSamples)
{
    const auto reference = meas_test::bandLimitedRoom(rate, length, 1000, 71);
    auto first = reference;
    auto late = delayed(reference, 3);
    // The same arguments as for the reference must give the same signal. Dropping its first 5
    // samples makes it arrive 5 too soon, so it has to move later and its delay becomes +5, while
    // the late copy gets -3.
    auto early = meas_test::bandLimitedRoom(rate, length, 1000, 71);
    early.erase(early.begin(), early.begin() + 5);
    early.resize(length, 0.0f);
    float* responses[] = {first.data(), late.data(), early.data()};
    int delays[] = {0, 0, 0};
    ASSERT_EQ(timeAlignAtBaseRate(responses, delays, 3, length, rate, true), OK);
    EXPECT_EQ(delays[1], -3);
    EXPECT_EQ(delays[2], 5);
    // Whole-sample moves need no interpolation, so the samples are compared exactly. The 5 samples
    // erased from `early` cannot come back, hence i >= 5, and the end is left out because `late`
    // lost 3 samples there.
    for (int i = 0; i < length - 5; ++i) {
        ASSERT_EQ(late[i], reference[i]) << i;
        if (i >= 5) {
            ASSERT_EQ(early[i], reference[i]) << i;
        }
    }
}

TEST_P(TimeAlignAtRate, RejectsBadInput)
{
    auto a = meas_test::bandLimitedRoom(rate, length, 1000, 72);
    std::vector<float> silent(length, 0.0f);
    float* one[] = {a.data()};
    float* withNull[] = {a.data(), nullptr};
    float* withSilent[] = {a.data(), silent.data()};
    int delays[] = {0, 0};
    EXPECT_EQ(timeAlign(one, delays, 1, length, rate, false), TIMEALIGN_INVALID_INPUT);
    EXPECT_EQ(timeAlignAtBaseRate(one, delays, 1, length, rate, false), TIMEALIGN_INVALID_INPUT);
    EXPECT_EQ(timeAlign(withNull, delays, 2, length, rate, false), TIMEALIGN_INVALID_INPUT);
    // The silent response is used here too, yet the code is the one for invalid input: length and
    // rate are checked before the search for the start. At 48 kHz the length is 4799 samples.
    EXPECT_EQ(timeAlign(withSilent, delays, 2, rate / 10 - 1, rate, false), TIMEALIGN_INVALID_INPUT); // under 100 ms
    EXPECT_EQ(timeAlign(withSilent, delays, 2, length, 32000, false), TIMEALIGN_INVALID_INPUT);
    EXPECT_EQ(timeAlign(withSilent, delays, 2, length, rate, false), TIMEALIGN_FAILED_TO_FIND_START_IDCS);
    EXPECT_EQ(delays[1], 0);
}

// A silent analysis block (the first 100 ms of a response hold nothing) is found before
// the block is normalised: no division by its zero peak, no NaN on the way to the code.
TEST(TimeAlign, SilentBlockIsRejectedBeforeItIsNormalised)
{
    const auto reference = meas_test::bandLimitedRoom(rate, length, 1000, 74);
    std::vector<float> lateOnly(length, 0.0f);
    std::copy(reference.begin(), reference.begin() + length / 2, lateOnly.begin() + length / 2); // after 250 ms
    // Covers a silent response both as the reference and as the one to be moved, through both
    // entry points. The copies are made anew in each pass because the calls may write to them.
    for (bool silentReference : {false, true}) {
        for (bool baseRate : {false, true}) {
            auto a = reference, b = lateOnly;
            float* responses[] = {silentReference ? b.data() : a.data(), silentReference ? a.data() : b.data()};
            int delays[] = {0, 0};
            // Floating-point flags stay set until cleared, so they are cleared right before the
            // call and read right after it, before the expectations run other code.
            std::feclearexcept(FE_ALL_EXCEPT);
            const ERR_CODE code = baseRate ? timeAlignAtBaseRate(responses, delays, 2, length, rate, false)
                                           : timeAlign(responses, delays, 2, length, rate, false);
            const bool divided = std::fetestexcept(FE_DIVBYZERO) != 0;
            EXPECT_EQ(code, TIMEALIGN_FAILED_TO_FIND_START_IDCS) << silentReference << baseRate;
            EXPECT_FALSE(divided) << silentReference << baseRate;
            EXPECT_EQ(delays[1], 0);
        }
    }
}

TEST(TimeAlign, LagSearchesFindTheShiftThatLinesYUpWithX)
{
    const auto x = meas_test::bandLimitedRoom(rate, length, 200, 73);
    const auto later = delayed(x, 4);
    std::vector<float> earlier(x.begin() + 2, x.end());
    earlier.resize(x.size(), 0.0f);
    const int n = 4000;
    // The lag is the number of samples by which y has to move: negative when y comes later than x,
    // positive when it comes earlier.
    EXPECT_EQ(getBestLagLeastSquares(x.data(), n, later.data(), n, 10, 1000), -4);
    EXPECT_EQ(getBestLagCorrelation(x.data(), n, later.data(), n, 10, 1000), -4);
    EXPECT_EQ(getBestLagLeastSquares(x.data(), n, earlier.data(), n, 10, 1000), 2);
    EXPECT_EQ(getBestLagCorrelation(x.data(), n, earlier.data(), n, 10, 1000), 2);
    // 1009 is one sample short of 1000 + 10, and the result is then 0, the same value as for
    // signals already in line.
    EXPECT_EQ(getBestLagLeastSquares(x.data(), 1009, later.data(), n, 10, 1000), 0); // too short to search
}

TEST(TimeAlign, AlignmentWindowZeroesFadesAndCuts)
{
    std::vector<float> block(12, 1.0f);
    ASSERT_TRUE(applyAlignmentWindow(block.data(), 12, 2, 4, 4));
    const float pi = 3.1415927f;
    // Zeros before index 2, ones through index 4, then a half-cosine fall over 4 steps: 0.854,
    // 0.5, 0.146, and 0 from index 8 on.
    const std::vector<float> want {0, 0, 1, 1, 1, (1 - std::cos(3 * pi / 4)) * 0.5f, (1 - std::cos(2 * pi / 4)) * 0.5f,
        (1 - std::cos(pi / 4)) * 0.5f, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(block[i], want[i], 1e-7f) << i;
    // A block of 7 is one sample short of the 4 + 4 that the flat part and the fade need.
    EXPECT_FALSE(applyAlignmentWindow(block.data(), 7, 0, 4, 4));
    EXPECT_FALSE(applyAlignmentWindow(nullptr, 12, 0, 4, 4));
}

TEST(CreateFir1, EqualsScipyFirwin)
{
    halvo::test::TempDir dir;
    meas_test::reference({"firwin", "21", "11000", "192000", dir / "t.f64"});
    const auto want = halvo::test::readDoubles(dir / "t.f64");
    float* taps = nullptr;
    ASSERT_EQ(createFir1(&taps, 21, 11000.0f, 192000.0f), OK);
    Block owner(taps);
    ASSERT_EQ(want.size(), 21u);
    double sum = 0.0;
    for (int i = 0; i < 21; ++i) {
        EXPECT_NEAR(taps[i], want[i], 1e-6) << i;
        // The mirrored taps must be equal to the last bit, which keeps the phase exactly linear;
        // their sum of 1 is unity gain at 0 Hz.
        EXPECT_EQ(taps[i], taps[20 - i]);
        sum += taps[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    float* none = nullptr;
    // An even tap count, a very low cutoff and one above half the rate (96000 Hz) are refused, and
    // the pointer stays null.
    EXPECT_EQ(createFir1(&none, 20, 11000.0f, 192000.0f), CREATEFIR1_INVALID_INPUT);
    EXPECT_EQ(createFir1(&none, 21, 4.0f, 192000.0f), CREATEFIR1_INVALID_INPUT);
    EXPECT_EQ(createFir1(&none, 21, 96001.0f, 192000.0f), CREATEFIR1_INVALID_INPUT);
    EXPECT_EQ(none, nullptr);
}

TEST(ImpAvg, MeanOfResponses)
{
    std::vector<float> a(16, 1.0f), b(16, 2.0f), c(16, 6.0f);
    float* three[] = {a.data(), b.data(), c.data()};
    float* out = nullptr;
    ASSERT_EQ(impAvg(three, 3, 16, &out), OK);
    Block owner(out);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(out[i], 3.0f);
    float* early = nullptr;
    EXPECT_EQ(impAvg(three, 0, 16, &early), IMPAVG_INVALID_INPUT); // allocated before the check
    Block earlyOwner(early);
    EXPECT_NE(early, nullptr);
    EXPECT_EQ(impAvg(three, 3, 9, &out), IMPAVG_INVALID_INPUT);
}

TEST(ScopedTimer, AddsElapsedSecondsOrPrintsThem)
{
    // Starting from 2 instead of 0 shows that the time is added to the total and does not replace
    // it. The inner braces end the timer's life, which is when it reports.
    double total = 2.0;
    {
        ScopedTimer first(&total);
    }
    const double afterOne = total;
    EXPECT_GE(afterOne, 2.0);
    EXPECT_LT(afterOne, 2.0 + 60.0);
    {
        ScopedTimer second(&total);
    }
    EXPECT_GE(total, afterOne);

    // The capture has to be in place before the timer's scope closes, since the line is printed at
    // that point.
    halvotest::DiagnosticCapture capture;
    {
        ScopedTimer printing;
    }
    const std::string line = capture.take();
    EXPECT_EQ(line.rfind("Elapsed time: ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " s\n") << line;
}
