/*
 * These tests check the smoothing and warping routines against values worked out by hand, by
 * closed form or by a Python reference run. The smoothing tests build a signal with one dominant
 * peak, because the start and stop times count from that peak, then compare samples or RMS levels
 * of input and output. The warping tests compare impulse responses sample by sample, and the last
 * test drives a single all-pass section directly. Results that the routines allocate are handed to
 * an HtbBuffer.
 */
#include "dsptoolbox/design/warp.h"

#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_buffer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace halvotoolbox;

using halvo::test::runPython;
using halvo::test::TempDir;
using halvotoolbox::HtbBuffer;

namespace {

constexpr int kRate = 48000;

// A unit peak at index 10, then a sine of frequencyHz from index 60 on.
std::vector<float> peakThenSine(int count, double frequencyHz, float amplitude)
{
    // The count must exceed 10 for the peak to fit. The amplitude must stay below 1 so that index
    // 10 remains the maximum from which the start and stop are measured.
    std::vector<float> x(static_cast<std::size_t>(count), 0.0f);
    x[10] = 1.0f;
    // The phase runs from index 0, not 60, so the tone can begin at full height: at 200 Hz, k = 60
    // is a quarter period and gives the full amplitude at once.
    for (int k = 60; k < count; ++k)
        x[k] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequencyHz * k / kRate));
    return x;
}

// Covers the half-open range from..to, which must not be empty because the sum is divided by its
// length.
double rms(const float* x, int from, int to)
{
    double sum = 0.0;
    for (int k = from; k < to; ++k)
        sum += static_cast<double>(x[k]) * x[k];
    return std::sqrt(sum / (to - from));
}

// Passes a null output pointer so that the routine supplies the block. The check is an EXPECT
// because ASSERT macros return without a value, which a function returning a buffer cannot do.
HtbBuffer<float> smooth(const std::vector<float>& x, float endHz, float startMs, float stopMs, ERR_CODE expect = OK)
{
    float* out = nullptr;
    EXPECT_EQ(fir1CplxSmooth(x.data(), static_cast<int>(x.size()), &out, endHz, startMs, stopMs, kRate), expect);
    return HtbBuffer<float>(out);
}

} // namespace

// Peak at 10, 1.5 ms and 10 ms at 48 kHz: start = 82, stop = 490; the filter ends at 95 taps
// (four periods of 2 kHz, made odd) with its cutoff at 2 kHz.
TEST(Fir1CplxSmooth, KeepsTheHeadAndLowPassesTheTail)
{
    const int count = 6000;
    const auto low = peakThenSine(count, 200.0, 0.3f);
    const auto high = peakThenSine(count, 12000.0, 0.3f);
    const auto lowOut = smooth(low, 2000.0f, 1.5f, 10.0f);
    const auto highOut = smooth(high, 2000.0f, 1.5f, 10.0f);
    // The 12 kHz tone is already present from index 60, so exact equality up to 82 shows that the
    // head is copied and not merely filtered lightly.
    for (int k = 0; k <= 82; ++k)
        ASSERT_EQ(highOut[k], high[k]) << k;

    // From the stop on the 95-tap low-pass at 2 kHz passes 200 Hz and removes 12 kHz.
    const int from = 600, to = count - 100;
    EXPECT_NEAR(rms(lowOut.get(), from, to) / rms(low.data(), from, to), 1.0, 0.01);
    EXPECT_LT(rms(highOut.get(), from, to) / rms(high.data(), from, to), 0.003);

    // The first smoothed sample (83) uses 3 taps at fc = 24000·2^e, e = ln(2000/24000)/ln(409):
    // t0 = t2 = sin(π·fc/24000)·0.08, t1 = 2π·fc/48000, normalised to unit sum (closed form;
    // the window's fast cosine is good to about 1e-3).
    std::vector<float> probe(count, 0.0f);
    // Sample 83 itself is zero, so only its neighbours contribute: (0.5 + 0.25)·side over the tap
    // sum. The 409 is 490 − 82 + 1. With e ≈ −0.413, fc is about 18023 Hz, side about 0.0564 and
    // centre about 2.359, which gives roughly 0.0171.
    probe[10] = 1.0f;
    probe[82] = 0.5f;
    probe[84] = 0.25f;
    const auto probeOut = smooth(probe, 2000.0f, 1.5f, 10.0f);
    const double e = std::log(2000.0 / 24000.0) / std::log(409.0);
    const double fc = 24000.0 * std::pow(2.0, e);
    const double side = std::sin(M_PI * fc / 24000.0) * 0.08;
    const double centre = 2.0 * M_PI * fc / 48000.0;
    EXPECT_NEAR(probeOut[83], 0.75 * side / (centre + 2.0 * side), 2e-4);
}

// Compares the three ways to pass the output: null, a caller's buffer, and the input's own
// pointer. In place is the delicate one, since each smoothed sample needs neighbours on both sides
// that must still hold the original values.
TEST(Fir1CplxSmooth, InPlaceAndCallerBufferGiveTheNewResult)
{
    const auto x = peakThenSine(3000, 5000.0, 0.2f);
    const auto reference = smooth(x, 1000.0f, 1.0f, 8.0f);

    // The −1 fill exposes samples that were not written, and the pointer check below shows that
    // the caller's buffer was used and not replaced.
    std::vector<float> given(x.size(), -1.0f);
    float* out = given.data();
    ASSERT_EQ(fir1CplxSmooth(x.data(), 3000, &out, 1000.0f, 1.0f, 8.0f, kRate), OK);
    EXPECT_EQ(out, given.data());

    float* block = static_cast<float*>(htb_alloc(sizeof(float) * x.size()));
    std::copy(x.begin(), x.end(), block);
    float* inPlace = block;
    ASSERT_EQ(fir1CplxSmooth(inPlace, 3000, &inPlace, 1000.0f, 1.0f, 8.0f, kRate), OK);
    // Ownership is taken from inPlace after the call, not from block, because the call receives
    // the pointer's address and may change it.
    HtbBuffer<float> owned(inPlace);
    for (int k = 0; k < 3000; ++k) {
        ASSERT_EQ(given[k], reference[k]) << k;
        ASSERT_EQ(inPlace[k], reference[k]) << k;
    }
}

// Each case breaks one condition. With the peak at 10, a 30 ms stop lands on index 1450 of 1000.
// Equal times have their own error code, while a start after the stop counts as invalid input. The
// 127-sample case uses short times that still fit, so only the length can fail.
TEST(Fir1CplxSmooth, RejectsBadArguments)
{
    const auto x = peakThenSine(1000, 300.0, 0.1f);
    struct Case {
        const char* name;
        int count;
        float endHz, startMs, stopMs;
        int rate;
        ERR_CODE expect;
    } cases[] = {
        {"stop beyond the end", 1000, 2000.0f, 1.5f, 30.0f, kRate, FIR1CPLXSMOOTH_STOP_TIME_OUTSIDE_VECTOR},
        {"start equals stop", 1000, 2000.0f, 5.0f, 5.0f, kRate, FIR1CPLXSMOOTH_INDEXING_ERROR},
        {"start after stop", 1000, 2000.0f, 6.0f, 5.0f, kRate, FIR1CPLXSMOOTH_INVALID_INPUT},
        {"negative start", 1000, 2000.0f, -1.0f, 5.0f, kRate, FIR1CPLXSMOOTH_INVALID_INPUT},
        {"end below 5 Hz", 1000, 4.0f, 1.5f, 10.0f, kRate, FIR1CPLXSMOOTH_INVALID_INPUT},
        {"end above Nyquist", 1000, 24001.0f, 1.5f, 10.0f, kRate, FIR1CPLXSMOOTH_INVALID_INPUT},
        {"too short", 127, 2000.0f, 0.1f, 0.5f, kRate, FIR1CPLXSMOOTH_INVALID_INPUT},
        {"rate", 1000, 2000.0f, 1.5f, 10.0f, 32000, FIR1CPLXSMOOTH_INVALID_INPUT},
    };
    for (const Case& c : cases) {
        float* out = nullptr;
        EXPECT_EQ(fir1CplxSmooth(x.data(), c.count, &out, c.endHz, c.startMs, c.stopMs, c.rate), c.expect) << c.name;
        // Freed in each case, so a call that unexpectedly succeeds does not leak its block.
        htb_free(out);
    }
    // Comparisons with NaN are false, so no sample can become the maximum.
    const std::vector<float> nan(1000, std::numeric_limits<float>::quiet_NaN());
    smooth(nan, 2000.0f, 1.5f, 10.0f, FIR1CPLXSMOOTH_COULD_NOT_FIND_MAX_ERR);
}

// One delay through the warping: the all-pass's own response, λ then (1-λ²)(-λ)^(k-1).
TEST(WarpImpulseResponse, OneDelayGivesTheAllpassResponse)
{
    const double lambda = 0.915;
    const std::vector<float> delay = {0.0f, 1.0f, 0.0f, 0.0f};
    double* out = nullptr;
    ASSERT_EQ(warpImpulseResponse(delay.data(), 4, &out, 64, lambda), OK);
    HtbBuffer<double> owned(out);
    // For λ = 0.915 the sequence starts 0.915, 0.162775, −0.148939.
    EXPECT_NEAR(out[0], lambda, 1e-15);
    for (int k = 1; k < 64; ++k)
        EXPECT_NEAR(out[k], (1.0 - lambda * lambda) * std::pow(-lambda, k - 1), 1e-14) << k;

    // The first coefficient passes through no all-pass, so a unit impulse must come out unchanged
    // whatever λ is.
    const std::vector<float> unit = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    double* u = nullptr;
    ASSERT_EQ(warpImpulseResponse(unit.data(), 5, &u, 16, lambda), OK);
    HtbBuffer<double> ownedUnit(u);
    EXPECT_EQ(u[0], 1.0);
    for (int k = 1; k < 16; ++k)
        EXPECT_NEAR(u[k], 0.0, 1e-18) << k; // only the anti-denormal offset
}

TEST(WarpImpulseResponse, MatchesScipyCascade)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> c(40);
    for (float& v : c)
        v = u(rng);
    // Far longer than the 40 coefficients, because the all-pass sections are recursive and the
    // warped response does not end with the input.
    const int n = 300;
    const double lambda = 0.7;
    double* out = nullptr;
    ASSERT_EQ(warpImpulseResponse(c.data(), 40, &out, n, lambda), OK);
    HtbBuffer<double> owned(out);

    TempDir dir;
    halvo::test::writeFloats(dir / "c", c);
    // The warping factor is passed as text and must be kept equal to lambda above.
    runPython("tc_reference.py", {"warp", (dir / "c").string(), "0.7", std::to_string(n), (dir / "ref").string()});
    const auto ref = halvo::test::readDoubles(dir / "ref");
    ASSERT_EQ(static_cast<int>(ref.size()), n);
    for (int k = 0; k < n; ++k)
        ASSERT_NEAR(out[k], ref[k], 1e-12) << k;
}

TEST(WarpImpulseResponse, RejectsBadArguments)
{
    const std::vector<float> c(8, 0.5f);
    double* out = nullptr;
    EXPECT_EQ(warpImpulseResponse(c.data(), 8, &out, 16, 0.0005), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(c.data(), 8, &out, 16, 0.9995), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(c.data(), 3, &out, 16, 0.5), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(c.data(), 8, &out, 3, 0.5), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(nullptr, 8, &out, 16, 0.5), WARPIMPULSERESPONSE_INVALID_INPUT);
    // Rejected calls must leave the output pointer untouched.
    EXPECT_EQ(out, nullptr);
}

// With λ = 0.5 an impulse gives 0.5, then 1 − 0.25 = 0.75, then −0.375. Without the reset the old
// tail would add 0.1875 to the next first sample, making it 0.6875.
TEST(Allpass1, ResetClearsTheStateOnly)
{
    Allpass1* section = nullptr;
    ASSERT_TRUE(allpass1_create(0.5, &section));
    std::vector<double> x = {1.0, 0.0, 0.0};
    allpass1_process(section, x.data(), 3);
    EXPECT_NEAR(x[0], 0.5, 1e-15);
    EXPECT_NEAR(x[1], 0.75, 1e-15);
    EXPECT_NEAR(x[2], -0.375, 1e-15);
    allpass1_reset(section);
    std::vector<double> again = {1.0, 0.0, 0.0};
    allpass1_process(section, again.data(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(again[k], x[k], 1e-18);
    allpass1_free(section);
    allpass1_free(nullptr);
}
