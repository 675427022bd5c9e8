/*
 * Checks the chain from an impulse response to an excess-phase all-pass: finding the zeros outside
 * the unit circle, thinning them out or moving them to another sample rate, and turning the list
 * into an impulse response. A zero is a radius and an angle in units of pi, and one entry between
 * 0 and 1 stands for a conjugate pair. Test responses are built from known zeros, and expected
 * results come from NumPy, SciPy, closed formulas or a plain biquad run. The comparisons range
 * from the grid resolution of the search to equality bit for bit.
 */
#include "dsptoolbox/design/excess_phase.h"

#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/runtime/hbq.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

using namespace halvotoolbox;

using halvo::test::runPython;
using halvo::test::TempDir;
using halvotoolbox::cplxZeroPolarForm;
using halvotoolbox::HtbBuffer;
using halvotoolbox::ZeroList;

namespace {

// Coefficients (of z^-k) of the real polynomial with the given zeros (pairs for 0 < angle < 1).
std::vector<float> polynomialFromZeros(const std::vector<cplxZeroPolarForm>& zeros)
{
    std::vector<std::complex<double>> c = {1.0};
    // Multiplies the polynomial by (1 - z z^-1) in place. The loop runs from the top down so that
    // c[k - 1] still holds its old value; starting from 1, a zero at 2 gives 1, -2.
    auto multiply = [&c](std::complex<double> z) {
        c.push_back(0.0);
        for (std::size_t k = c.size() - 1; k > 0; --k)
            c[k] -= z * c[k - 1];
    };
    for (const auto& z : zeros) {
        const std::complex<double> q = std::polar(z.radius, M_PI * z.normAngle);
        multiply(q);
        // Angles strictly between 0 and 1 need the conjugate partner to make the coefficients
        // real. Zeros at 0 and 1 lie on the real axis and would be counted twice.
        if (z.normAngle > 0.0 && z.normAngle < 1.0)
            multiply(std::conj(q));
    }
    std::vector<float> out;
    // The imaginary parts are rounding residue once the partners are multiplied in, so they can be
    // dropped.
    for (const auto& v : c)
        out.push_back(static_cast<float>(v.real()));
    return out;
}

// Grid resolution of the zero search for a response of `length` samples near `radius`:
// one step in angle is 1/(8·length) of π, one radial step takes ln r to 1.04·ln r.
double radiusStep(double radius)
{
    // One step leads from r to r^1.04. For r = 2 that is about 0.056, and with the added 0.001 the
    // tolerance is 0.057; the constant keeps it from vanishing close to the unit circle.
    return radius * (std::pow(radius, 0.04) - 1.0) + 1e-3;
}

// The buffer takes the result whatever code was returned, because a deviation beyond the tolerance
// is reported together with a filled output.
HtbBuffer<float> allpass(const ZeroList& zeros, int length, bool reverse, float fadeMs, float tolDb, ERR_CODE expect)
{
    float* out = nullptr;
    EXPECT_EQ(apZeros2Imp(&zeros, &out, length, 48000, reverse, fadeMs, tolDb), expect);
    return HtbBuffer<float>(out);
}

} // namespace

TEST(ExcessPhaseRoots, FindsTheZeroOfATwoTapResponse)
{
    const std::vector<float> h = {1.0f, -2.0f}; // zero at z = 2
    // The entry already in the list must be gone afterwards: the search replaces the contents and
    // does not append to them.
    ZeroList zeros = {{0.3, 9.0}}; // replaced
    ASSERT_EQ(excessPhaseRoots(h.data(), 2, &zeros), OK);
    ASSERT_EQ(zeros.size(), 1u);
    EXPECT_EQ(zeros[0].normAngle, 0.0);
    EXPECT_NEAR(zeros[0].radius, 2.0, radiusStep(2.0));
}

TEST(ExcessPhaseRoots, MinimumPhaseResponseHasNone)
{
    const auto h = polynomialFromZeros({{0.1, 0.9}, {0.35, 0.7}, {0.6, 0.95}, {0.0, 0.5}, {1.0, 0.8}, {0.8, 0.6}});
    ZeroList zeros;
    ASSERT_EQ(excessPhaseRoots(h.data(), static_cast<int>(h.size()), &zeros), OK);
    EXPECT_TRUE(zeros.empty());
}

// Every root numpy finds outside the unit circle is found on the grid, and nothing else.
TEST(ExcessPhaseRoots, AgreesWithNumpyRoots)
{
    // Five of the ten entries lie outside the unit circle, with radii 1.3, 1.6, 1.15, 2.5 and 1.8.
    // The others must not turn up in the result.
    const auto h = polynomialFromZeros({{0.05, 1.3}, {0.2, 0.8}, {0.3, 1.6}, {0.45, 0.6}, {0.55, 1.15}, {0.7, 0.9},
        {0.85, 2.5}, {0.0, 1.8}, {1.0, 0.7}, {0.62, 0.5}});
    TempDir dir;
    halvo::test::writeFloats(dir / "h", h);
    runPython("tc_reference.py", {"roots", (dir / "h").string(), (dir / "r").string()});
    const auto roots = halvo::test::readDoubles(dir / "r"); // (|z|, angle/π) pairs
    std::vector<cplxZeroPolarForm> outside;
    // The script writes the radius first and the list stores the angle first, hence the swapped
    // indices. The count of five below holds only if each conjugate pair is written once.
    for (std::size_t i = 0; i + 1 < roots.size(); i += 2)
        if (roots[i] > 1.0)
            outside.push_back({roots[i + 1], roots[i]});
    ASSERT_EQ(outside.size(), 5u);

    ZeroList zeros;
    const int length = static_cast<int>(h.size());
    ASSERT_EQ(excessPhaseRoots(h.data(), length, &zeros), OK);
    // Equal counts here and a match for each root in the loop below together exclude additional
    // zeros.
    ASSERT_EQ(zeros.size(), outside.size());
    // The zeros must come sorted by rising angle.
    for (std::size_t i = 1; i < zeros.size(); ++i)
        EXPECT_LE(zeros[i - 1].normAngle, zeros[i].normAngle);
    for (const auto& root : outside) {
        // With 19 coefficients the angle tolerance is 2/152, about 0.013. The expected roots are
        // at least 0.05 apart in angle, so one zero cannot serve as the match for two of them.
        bool matched = false;
        for (const auto& z : zeros)
            matched = matched
                || (std::fabs(z.normAngle - root.normAngle) <= 2.0 / (8.0 * length)
                    && std::fabs(z.radius - root.radius) <= radiusStep(root.radius));
        EXPECT_TRUE(matched) << "root at radius " << root.radius << ", angle " << root.normAngle;
    }
}

TEST(DiscardRootsInsideRadius, KeepsTheOrderOfTheRest)
{
    ZeroList zeros = {{0.1, 1.5}, {0.2, 1.01}, {0.3, 2.0}, {0.4, 1.0}};
    // A limit below 1 is refused.
    EXPECT_EQ(discardRootsInsideRadius(&zeros, 0.99), DISCARDROOTSINSIDERADIUS_INVALID_INPUT);
    ASSERT_EQ(discardRootsInsideRadius(&zeros, 1.0), OK);
    // The zero at exactly 1.0 survives a limit of 1.0: entries are dropped when they are smaller
    // than the limit, not when they equal it.
    EXPECT_EQ(zeros.size(), 4u);
    ASSERT_EQ(discardRootsInsideRadius(&zeros, 1.2), OK);
    EXPECT_EQ(zeros, (ZeroList {{0.1, 1.5}, {0.3, 2.0}}));
}

TEST(ResampleExcessPhaseZeros, MovesZerosBetweenRates)
{
    // Up: d = 1/2; strong zeros (radius > 10/9): 2, so n = (int)(24000·2/24000 + 0.5) = 2,
    // top = 0.4, step = 0.3, radius min(1 + 0.3π, 4).
    ZeroList up = {{0.2, 1.5}, {0.5, 1.2}, {0.8, 1.05}};
    ASSERT_TRUE(resampleExcessPhaseZeros(&up, 48000.0, 96000.0));
    const double r = 1.0 + M_PI * 0.3;
    // At twice the rate the angles halve and the radii become square roots. The last two entries
    // are new and fill the added upper range at 0.4 + 0.3 and 0.4 + 0.6, with a radius of about
    // 1.94.
    const ZeroList expectUp
        = {{0.1, std::sqrt(1.5)}, {0.25, std::sqrt(1.2)}, {0.4, std::sqrt(1.05)}, {0.7, r}, {1.0, r}};
    ASSERT_EQ(up.size(), expectUp.size());
    for (std::size_t i = 0; i < up.size(); ++i) {
        EXPECT_NEAR(up[i].normAngle, expectUp[i].normAngle, 1e-12) << i;
        EXPECT_NEAR(up[i].radius, expectUp[i].radius, 1e-12) << i;
    }

    ZeroList down = {{0.2, 1.5}, {0.5, 1.2}, {0.8, 1.05}};
    ASSERT_TRUE(resampleExcessPhaseZeros(&down, 96000.0, 48000.0));
    // At half the rate angles double and radii are squared: 0.2 becomes 0.4 and 1.5 becomes 2.25.
    // The zero at 0.8 would land at 1.6, beyond half the sample rate, and is dropped.
    ASSERT_EQ(down.size(), 2u);
    EXPECT_NEAR(down[0].normAngle, 0.4, 1e-12);
    EXPECT_NEAR(down[0].radius, 2.25, 1e-12);
    EXPECT_NEAR(down[1].normAngle, 1.0, 1e-12);
    EXPECT_NEAR(down[1].radius, 1.44, 1e-12);

    ZeroList same = {{0.2, 1.5}};
    EXPECT_TRUE(resampleExcessPhaseZeros(&same, 44100.0, 44100.0));
    EXPECT_EQ(same, (ZeroList {{0.2, 1.5}}));
    // The target rate of 32000 is refused.
    EXPECT_FALSE(resampleExcessPhaseZeros(&same, 44100.0, 32000.0));
    ZeroList empty;
    // An empty list stays empty even when the rate goes up; no zeros are added to fill the new
    // range.
    EXPECT_TRUE(resampleExcessPhaseZeros(&empty, 44100.0, 96000.0));
    EXPECT_TRUE(empty.empty());
}

TEST(ApZeros2Imp, EmptyListIsAUnitImpulse)
{
    const ZeroList none;
    const auto forward = allpass(none, 64, false, 0.5f, 0.1f, OK);
    const auto reversed = allpass(none, 64, true, 0.5f, 0.1f, OK);
    // The fade of 0.5 ms covers 24 of the 64 samples and must leave the impulse alone in both
    // directions. Reversal moves it from sample 0 to sample 63.
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(forward[k], k == 0 ? 1.0f : 0.0f) << k;
        EXPECT_EQ(reversed[k], k == 63 ? 1.0f : 0.0f) << k;
    }
}

// {0.5, 2}: (0.25 + z^-2)/(1 + 0.25 z^-2), response 0.25, 0, 0.9375, 0, -0.234375, … (closed form),
// scaled to unit energy.
TEST(ApZeros2Imp, SingleZeroPairResponse)
{
    const auto h = allpass({{0.5, 2.0}}, 64, false, 0.0f, 0.1f, OK);
    std::vector<double> expect(64, 0.0);
    expect[0] = 0.25;
    // The odd samples stay zero. k = 2 gives 0.9375 and each further even sample is the previous
    // one times -0.25, so k = 4 gives -0.234375.
    for (int k = 2; k < 64; k += 2)
        expect[k] = (1.0 - 0.0625) * std::pow(-0.25, k / 2 - 1);
    double energy = 0.0;
    for (double v : expect)
        energy += v * v;
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(h[k], expect[k] / std::sqrt(energy), 1e-6) << k;
}

// Zeros at r = 1.05: the all-pass is flat within 0.1 dB (scipy.signal.freqz) and equals the
// response of scipy's all-pass with the same zeros.
TEST(ApZeros2Imp, AllpassOfZerosAtRadius105IsFlat)
{
    // All radii are close to 1, so the response decays slowly, by a factor of 1.05 per sample.
    // 8192 samples leave it long gone before the fade of 480 samples starts.
    const ZeroList zeros = {{0.0125, 1.05}, {0.1, 1.05}, {0.37, 1.05}, {0.0, 1.05}};
    const int length = 8192;
    const auto h = allpass(zeros, length, false, 10.0f, 0.1f, OK);
    TempDir dir;
    halvo::test::writeFloats(dir / "h", std::vector<float>(h.get(), h.get() + length));
    const auto flat = runPython("tc_reference.py", {"flatness", (dir / "h").string()});
    EXPECT_LT(std::stod(flat.out), 0.1);

    // The script takes the radius before the angle, the reverse of the order in the list above.
    const auto ref = runPython("tc_reference.py",
        {"allpassdb", (dir / "ref").string(), "48000", "1.05", "0.0125", "1.05", "0.1", "1.05", "0.37", "1.05", "0"});
    EXPECT_LT(std::stod(ref.out), 1e-9);
    const auto refImp = halvo::test::readDoubles(dir / "ref");
    for (int k = 0; k < 1024; ++k) // well before the fade
        ASSERT_NEAR(h[k], refImp[k], 1e-5) << k;
}

// The sections give, bit for bit, what one biquad section set up and run over the block once
// per zero (state cleared in between) gives, followed by the unit-energy scaling.
// Both the eight-lane and the four-lane cascade (the first only where the processor has it).
TEST(ApZeros2Imp, MatchesOneBiquadRunPerZeroBitForBit)
{
    for (const bool wide : {true, false}) {
        halvotoolbox::detail::allowWideCascade(wide);
        // The generator is seeded anew in each pass, so both cascades work on the same zeros.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> angle(0.0, 1.0), radius(1.001, 3.0);
        // The counts lie below, on and just past whole groups of lanes: 16 fills two groups of
        // eight, 17 leaves one zero over. Length 16 is the shortest that is accepted, as the
        // refused 15 further down shows.
        for (const int count : {1, 3, 16, 17, 40}) {
            for (const int length : {16, 700}) {
                ZeroList zeros;
                // The second and third zeros are forced onto the real axis at angles 0 and 1,
                // which random angles would practically never hit. They need first-order sections
                // between the second-order ones.
                for (int i = 0; i < count; ++i)
                    zeros.push_back({i == 1 ? 0.0 : i == 2 ? 1.0 : angle(rng), radius(rng)});
                // Without a fade the short lengths cut the response off and its magnitude is far
                // from flat. The tolerance of 1000 dB keeps that from being reported as an error.
                const auto h = allpass(zeros, length, false, 0.0f, 1000.0f, OK);

                std::vector<float> ref(static_cast<std::size_t>(length), 0.0f);
                ref[0] = 1.0f;
                Hbq* section = nullptr;
                ASSERT_TRUE(hbq_init(&section, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f));
                for (const auto& z : zeros) {
                    // The zero at radius r has its pole at 1/r, inside the unit circle. The
                    // narrowing to float happens before the division, and the bits of the result
                    // depend on that order.
                    const float q = 1.0f / static_cast<float>(z.radius);
                    if (z.normAngle != 0.0 && z.normAngle != 1.0) {
                        const float c = std::cos(3.1415927f * static_cast<float>(z.normAngle));
                        // Numerator and denominator hold the same numbers in reverse order, which
                        // is what makes the section an all-pass. For radius 2 at angle 0.5 they
                        // are 0.25, 0, 1 over 1, 0, 0.25.
                        hbq_setCoefficients(section, q * q, -2.0f * q * c, 1.0f, -2.0f * q * c, q * q);
                    } else if (z.normAngle < 0.5) {
                        // On the real axis one pole is enough: (q - z^-1) / (1 - q z^-1) for angle
                        // 0, and the same with both signs turned for angle 1.
                        hbq_setCoefficients(section, q, -1.0f, 0.0f, -q, 0.0f);
                    } else {
                        hbq_setCoefficients(section, q, 1.0f, 0.0f, q, 0.0f);
                    }
                    hbq_process(section, ref.data(), static_cast<std::uint32_t>(length));
                    // The coefficients change for the next zero, and the state left by this one
                    // would otherwise ring into the next run.
                    hbq_reset(section);
                }
                hbq_free(section);
                double energy = 0.0;
                for (float v : ref)
                    energy += static_cast<double>(v) * v;
                // The root is taken in double and rounded to float once. A scale computed in float
                // could differ in its last bit and break the equality.
                const float scale = static_cast<float>(std::sqrt(1.0 / energy));
                for (int k = 0; k < length; ++k)
                    ASSERT_EQ(h[k], ref[k] * scale)
                        << count << " zeros, length " << length << ", sample " << k << (wide ? "" : ", four lanes");
            }
        }
    }
    // The setting outlives the loop, so it is switched back on for the tests that follow.
    halvotoolbox::detail::allowWideCascade(true);
}

TEST(ApZeros2Imp, ReportsDeviationButFillsTheOutput)
{
    // Zeros close to the circle ring for long; a short fade cuts their tail and bends the magnitude.
    const ZeroList zeros = {{0.01, 1.002}, {0.2, 1.003}};
    // A pole at 1/1.002 has decayed to only about 60 percent after 256 samples, and the fade
    // covers the last 96 of them.
    const auto h = allpass(zeros, 256, false, 2.0f, 0.5f, APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED);
    ASSERT_NE(h, nullptr);
    double energy = 0.0;
    for (int k = 0; k < 256; ++k)
        energy += static_cast<double>(h[k]) * h[k];
    // The unit-energy scaling applies even when the deviation is reported.
    EXPECT_NEAR(energy, 1.0, 1e-5);

    struct Case {
        const char* name;
        int length, rate;
        float fadeMs;
    } bad[] = {{"short", 15, 48000, 0.0f}, {"rate", 64, 32000, 0.0f}, {"fade as long as the filter", 96, 48000, 2.0f},
        {"negative fade", 64, 48000, -1.0f}};
    // Each row breaks one rule: too short, an unsupported rate, a fade of 96 samples for a filter
    // of 96, a negative fade. The output pointer must still be null afterwards.
    for (const Case& c : bad) {
        float* out = nullptr;
        EXPECT_EQ(apZeros2Imp(&zeros, &out, c.length, c.rate, false, c.fadeMs, 1.0f), APZEROS2IMP_INVALID_INPUT)
            << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

TEST(KeepZerosInBand, KeepsTheBandBoundsIncluded)
{
    ZeroList zeros = {{0.0, 1.5}, {200.0 / 24000, 1.2}, {400.0 / 24000, 1.3}, {401.0 / 24000, 1.1}, {0.5, 1.4}};
    // Refused are a negative lower bound, a band without width and a lower bound above half the
    // sample rate. The size check afterwards shows that no refused call removed entries.
    EXPECT_FALSE(keepZerosInBand(&zeros, 48000, -1.0, 400.0));
    EXPECT_FALSE(keepZerosInBand(&zeros, 48000, 400.0, 400.0));
    EXPECT_FALSE(keepZerosInBand(&zeros, 48000, 24001.0, 30000.0));
    EXPECT_EQ(zeros.size(), 5u);
    // An angle times 24000 is the frequency in Hz. The zeros at 0 and 400 Hz lie on the bounds and
    // stay, the one at 401 Hz goes.
    ASSERT_TRUE(keepZerosInBand(&zeros, 48000, 0.0, 400.0));
    EXPECT_EQ(zeros, (ZeroList {{0.0, 1.5}, {200.0 / 24000, 1.2}, {400.0 / 24000, 1.3}}));
}
