/*
 * Pins the exact behaviour of the toolbox's small helpers: diagnostics, FFT sizes, rounding, level
 * conversions, index searches, array edits, pole scaling and spectral slopes. Each test feeds
 * short hand-made arrays whose results can be worked out on paper, including ties, interval ends
 * and refused arguments. The array helpers work in place, so the tests refill or reuse one vector
 * between calls and the order of those calls matters.
 */
#include "DiagnosticCapture.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

using namespace halvotoolbox;

// The toolbox's diagnostic lines reach the installed sink one by one and nothing else: without
// a sink they are dropped, never printed.
TEST(Primitives, DiagnosticLinesGoToTheSinkOnly)
{
    {
        halvotest::DiagnosticCapture capture;
        diagnostic("\nFIRST - Fatal error!\n  second line\n\n");
        // The temporary ends with this statement, so its text has to reach the sink as one line
        // before the capture is read. The expected text also shows that blank lines around a
        // message are removed and its inner indentation is kept.
        DiagnosticStream() << "value " << 3 << " of " << 7;
        EXPECT_EQ(capture.take(), "FIRST - Fatal error!\n  second line\nvalue 3 of 7\n");
    }
    // The earlier sink is kept and put back at the end, because the setting outlives this test.
    const auto previous = setDiagnosticSink(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    diagnostic("dropped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    setDiagnosticSink(previous);
}

TEST(Primitives, NextFftSizeTable)
{
    struct Case {
        std::int32_t n, expected;
    };
    // Sizes below 8 give 0. Others round up to an allowed product: 13 to 2*7 = 14, 1025 to 3*7^3 =
    // 1029, 4097 to 4*1029 = 4116. The largest int32 is prime, so the next size would not fit the
    // type and 0 is returned.
    const Case cases[] = {{-5, 0}, {0, 0}, {7, 0}, {8, 8}, {9, 9}, {13, 14}, {97, 98}, {1000, 1000}, {1025, 1029},
        {4097, 4116}, {(1 << 21) + 1, 2107392}, {std::numeric_limits<std::int32_t>::max(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(nextFftSize(c.n), c.expected) << c.n;

    // Brute force over a range: the answer is the smallest 2^a 3^b 5^c 7^d 11^e >= n.
    auto isCandidate = [](std::int32_t m) {
        int e[5] = {};
        const int primes[5] = {2, 3, 5, 7, 11};
        for (int p = 0; p < 5; ++p)
            while (m % primes[p] == 0) {
                m /= primes[p];
                ++e[p];
            }
        // The exponents are capped as well as the primes. 81 = 3^4 is refused for its fourth
        // factor of 3, so the answer for 81 is 84 = 2^2*3*7.
        return m == 1 && e[0] <= 21 && e[1] <= 3 && e[2] <= 3 && e[3] <= 3 && e[4] <= 1;
    };
    for (std::int32_t n = 8; n < 5000; ++n) {
        std::int32_t m = n;
        while (!isCandidate(m))
            ++m;
        ASSERT_EQ(nextFftSize(n), m) << n;
    }
}

TEST(Primitives, RoundingRatesAndLogIndex)
{
    // Halves round away from zero, in both float and double.
    EXPECT_EQ(roundToInt(2.5f), 3);
    EXPECT_EQ(roundToInt(-2.5f), -3);
    EXPECT_EQ(roundToInt(-0.4f), 0);
    EXPECT_EQ(roundToInt(2.5), 3);
    EXPECT_EQ(roundToInt(-2.5), -3);
    EXPECT_EQ(roundToInt(-0.4), 0);
    EXPECT_EQ(roundToInt(1.4999), 1);

    for (int r : {44100, 48000, 88200, 96000})
        EXPECT_TRUE(isSupportedSampleRate(r));
    for (int r : {0, 22050, 32000, 176400, 192000, -48000})
        EXPECT_FALSE(isSupportedSampleRate(r));

    // The arguments after the frequency are the maximum, then the minimum, then the number of
    // points. 31 points over three decades are ten per decade: 30*log10(1000/20)/3 = 16.99, which
    // rounds to 17. Both ends belong to the range, and anything outside gives -1.
    EXPECT_EQ(freqToLogIndex(1000.0f, 20000.0f, 20.0f, 31), 17);
    EXPECT_EQ(freqToLogIndex(20.0f, 20000.0f, 20.0f, 31), 0);
    EXPECT_EQ(freqToLogIndex(20000.0f, 20000.0f, 20.0f, 31), 30);
    EXPECT_EQ(freqToLogIndex(19.9f, 20000.0f, 20.0f, 31), -1);
    EXPECT_EQ(freqToLogIndex(20001.0f, 20000.0f, 20.0f, 31), -1);
    EXPECT_EQ(freqToLogIndex(100.0f, 20.0f, 20000.0f, 31), -1); // fMin > fMax
    EXPECT_EQ(freqToLogIndex(100.0f, 200000.0f, 20.0f, 31), -1); // fMax above 192 kHz
    EXPECT_EQ(freqToLogIndex(1.0f, 20000.0f, 0.4f, 31), -1); // fMin below 0.5 Hz
}

TEST(Primitives, FastSinCosStayWithinParabolicError)
{
    // Three periods are swept, so arguments well outside -pi to pi must also be handled.
    for (float x = -3.0f * 3.14159f; x <= 3.0f * 3.14159f; x += 0.01f) {
        EXPECT_NEAR(fastSin(x), std::sin(x), 1.2e-3) << x;
        EXPECT_NEAR(fastCos(x), std::cos(x), 1.2e-3) << x;
    }
}

TEST(Primitives, LevelConversions)
{
    std::vector<float> v = {1.0f, 10.0f, 0.0f, -1.0f};
    // With the flag false, zero becomes minus infinity and a negative value NaN, both still with
    // OK. With it true, as in the power case below, zero is held at -90 dB.
    ASSERT_EQ(abs2dB(v.data(), 4, false), OK);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], 20.0f);
    EXPECT_TRUE(std::isinf(v[2]) && v[2] < 0);
    EXPECT_TRUE(std::isnan(v[3]));

    v = {0.0f, 100.0f};
    // Power uses 10*log10, so 100 gives 20 dB, the level that a magnitude of 10 reaches with
    // 20*log10.
    ASSERT_EQ(pwr2dB(v.data(), 2, true), OK);
    EXPECT_NEAR(v[0], -90.0f, 1e-3);
    EXPECT_NEAR(v[1], 20.0f, 1e-5);

    v = {0.0f, 20.0f, -10.0f};
    ASSERT_EQ(dB2Pwr(v.data(), 3), OK);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_NEAR(v[1], 100.0f, 1e-4);
    EXPECT_NEAR(v[2], 0.1f, 1e-7);
    v = {20.0f, -6.0205999f};
    ASSERT_EQ(dB2Magn(v.data(), 2), OK);
    EXPECT_NEAR(v[0], 10.0f, 1e-5);
    EXPECT_NEAR(v[1], 0.5f, 1e-6);

    float one = 1.0f;
    EXPECT_EQ(abs2dB(nullptr, 1, false), ABS2DB_ERR);
    EXPECT_EQ(abs2dB(&one, 0, false), ABS2DB_ERR);
    EXPECT_EQ(pwr2dB(&one, -1, false), PWR2DB_ERR);
    EXPECT_EQ(dB2Pwr(nullptr, 3), DB2PWR_ERR);
    EXPECT_EQ(dB2Magn(&one, 0), DB2MAGN_ERR);
}

TEST(Primitives, IndexSearches)
{
    const float a[] = {1.0f, 5.0f, 5.0f};
    // The first of equal maxima wins.
    EXPECT_EQ(findMaxIndex(a, 3), 1);
    EXPECT_EQ(findMaxIndex(a, 1), 0);
    EXPECT_EQ(findMaxIndex(a, 0), -1);
    const double d[] = {-3.0, 2.0, 2.0, 1.0, 2.0};
    EXPECT_EQ(findMaxIndexDouble(d, 5), 1);
    EXPECT_EQ(findMaxIndexDouble(d, 0), -1);

    // Absolute extrema come straight from the 0-based platform search (no second shift).
    const float s[] = {0.5f, -3.0f, 2.0f, 3.0f, -0.1f, 0.1f};
    EXPECT_EQ(findAbsMaxIndex(s, 6), 1);
    EXPECT_EQ(findAbsMinIndex(s, 6), 4);
    EXPECT_EQ(findAbsMaxIndex(s, 0), -1);
    EXPECT_EQ(findAbsMaxIndex(nullptr, 3), -1);

    // Fractions refer to the largest magnitude, here 1.0 at index 4. For 0.5 the first match is
    // 0.6 at index 2, and a fraction of 1.0 finds the peak itself. 0.0005 and 1.5 are refused as
    // out of range. The backward search stops at the peak, so 0.9 at index 5 never counts.
    const float r[] = {0.01f, -0.2f, 0.6f, 0.3f, -1.0f, 0.9f};
    EXPECT_EQ(findFirstIndexAboveFraction(r, 6, 0.5f), 2);
    EXPECT_EQ(findFirstIndexAboveFraction(r, 6, 1.0f), 4);
    EXPECT_EQ(findFirstIndexAboveFraction(r, 6, 0.0005f), -1);
    EXPECT_EQ(findFirstIndexAboveFraction(r, 6, 1.5f), -1);
    EXPECT_EQ(findFirstIndexAboveFraction(nullptr, 6, 0.5f), -1);
    EXPECT_EQ(findLastIndexAboveFractionBeforeMax(r, 6, 0.25f), 3);
    EXPECT_EQ(findLastIndexAboveFractionBeforeMax(r, 6, 0.7f), -1);

    // last is inclusive: with last = 3 the fourth sample is examined.
    const float l[] = {0.1f, 0.2f, -0.3f, 0.9f, 1.0f};
    EXPECT_EQ(findFirstIndexAtLevel(l, 3, 0.9f), 3);
    EXPECT_EQ(findFirstIndexAtLevel(l, 2, 0.9f), -1);
    EXPECT_EQ(findFirstIndexAtLevel(l, 3, 0.25f), 2);
    EXPECT_EQ(findFirstIndexAtLevel(l, 0, 0.0f), -1);
    EXPECT_EQ(findLastIndexAtLevel(l, 5, 0.25f), 4);
    // Here the second argument is a count, not a last index: were index 3 included, its 0.9 would
    // be found instead of -0.3 at index 2.
    EXPECT_EQ(findLastIndexAtLevel(l, 3, 0.25f), 2);
    EXPECT_EQ(findFirstIndexAtOrAboveValue(l, 4, 0.25f), 3); // signed: -0.3 does not count
}

TEST(Primitives, ArrayEdits)
{
    std::vector<float> v = {1, 2, 3, 4};
    // A positive shift moves samples towards the end and fills the gap with zeros. The distance
    // must be smaller than the length, and refused calls leave the array as it was.
    ASSERT_TRUE(shiftArray(v.data(), 4, 1));
    EXPECT_EQ(v, (std::vector<float> {0, 1, 2, 3}));
    v = {1, 2, 3, 4};
    ASSERT_TRUE(shiftArray(v.data(), 4, -1));
    EXPECT_EQ(v, (std::vector<float> {2, 3, 4, 0}));
    v = {1, 2, 3, 4};
    ASSERT_TRUE(shiftArray(v.data(), 4, 0));
    EXPECT_FALSE(shiftArray(v.data(), 4, 4));
    EXPECT_FALSE(shiftArray(v.data(), 4, -4));
    EXPECT_FALSE(shiftArray(v.data(), 1, 0));
    EXPECT_FALSE(shiftArray(nullptr, 4, 1));
    EXPECT_EQ(v, (std::vector<float> {1, 2, 3, 4}));

    v = {0, 1, 2, -1, 3};
    // Clears the run of equal sign around the given index: from index 1 the samples 1 and 2 go,
    // and the -1 ends the run.
    zeroLobe(v.data(), 5, 1);
    EXPECT_EQ(v, (std::vector<float> {0, 0, 0, -1, 3}));
    v = {-1, -2, 0, -3, 4};
    zeroLobe(v.data(), 5, 2); // a zero clears only the negative run before it
    EXPECT_EQ(v, (std::vector<float> {0, 0, 0, -3, 4}));
    v = {-1, -2, 5, -3, -4};
    zeroLobe(v.data(), 5, 4);
    EXPECT_EQ(v, (std::vector<float> {-1, -2, 5, 0, 0}));

    v = {1, 1, 1, 1, 1, 1};
    // The range is clipped at the start of the array, and its upper end is exclusive: centre 1
    // with radius 2 clears indices 0 to 2 and leaves index 3. The next call returns a nonzero code
    // and writes nothing.
    EXPECT_EQ(zeroSamplesAround(1, 2, v.data(), 6), 0);
    EXPECT_EQ(v, (std::vector<float> {0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(zeroSamplesAround(3, 3, v.data(), 6), 7);
    EXPECT_EQ(v, (std::vector<float> {0, 0, 0, 1, 1, 1}));

    const float z[] = {3.0f, 2.0f, -0.5f, -2.0f, 1.0f};
    // The flag selects the backward direction. A crossing is reported at the first sample after
    // the sign change, so 4 is found both forwards from 3 and backwards from 4. With no crossing
    // on the way back, the start index 1 is returned.
    EXPECT_EQ(findNearestZeroCrossing(z, 5, 0, false), 2);
    EXPECT_EQ(findNearestZeroCrossing(z, 5, 3, false), 4);
    EXPECT_EQ(findNearestZeroCrossing(z, 5, 4, true), 4);
    EXPECT_EQ(findNearestZeroCrossing(z, 5, 1, true), 1);
}

TEST(Primitives, ScalePolesAndOctaveSlope)
{
    std::vector<std::complex<double>> p = {std::polar(0.5, 0.3), std::polar(1.2, -1.0)};
    // One factor serves all poles: the largest radius 1.2 must become 0.9, so 0.9/1.2 = 0.75 also
    // takes 0.5 to 0.375. Angles stay. Poles already within the limit are not touched.
    ASSERT_TRUE(scalePoles(p.data(), 2, 0.9));
    EXPECT_NEAR(std::abs(p[0]), 0.375, 1e-15);
    EXPECT_NEAR(std::abs(p[1]), 0.9, 1e-15);
    EXPECT_NEAR(std::arg(p[1]), -1.0, 1e-15);
    std::vector<std::complex<double>> inside = {{0.3, 0.4}};
    ASSERT_TRUE(scalePoles(inside.data(), 1, 0.9));
    EXPECT_EQ(inside[0], std::complex<double>(0.3, 0.4));
    EXPECT_FALSE(scalePoles(p.data(), 2, 1.1));
    EXPECT_FALSE(scalePoles(p.data(), 2, -0.1));
    EXPECT_FALSE(scalePoles(p.data(), 0, 0.9));
    EXPECT_FALSE(scalePoles(nullptr, 2, 0.9));

    // 9 bins over 0..800 Hz (100 Hz apart), corner 200 Hz, -6 dB/octave below it.
    std::vector<float> s(9, 1.0f);
    ASSERT_TRUE(applyOctaveSlope(s.data(), 9, -6.0f, 200.0f, 1600.0f, true));
    // 0 Hz lies infinitely many octaves below the corner, so its bin becomes exactly zero. Bin 1
    // at 100 Hz is one octave down and gets -6 dB.
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_NEAR(s[1], std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_EQ(s[2], 1.0f);
    EXPECT_EQ(s[8], 1.0f);
    s.assign(9, 1.0f);
    ASSERT_TRUE(applyOctaveSlope(s.data(), 9, -12.0f, 200.0f, 1600.0f, false));
    EXPECT_EQ(s[1], 1.0f);
    // With the flag false the slope acts above the corner: 800 Hz is two octaves over 200 Hz,
    // hence 2 * -12 = -24 dB.
    EXPECT_NEAR(s[8], std::pow(10.0, -24.0 / 20.0), 1e-6);
    EXPECT_FALSE(applyOctaveSlope(s.data(), 9, 3.0f, 200.0f, 1600.0f, true));
}
