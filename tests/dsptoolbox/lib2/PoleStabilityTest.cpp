/*
 * Tests the building blocks around pole handling and frequency warping: the stability check on
 * second-order denominators, an in-place allpass filter, the warped impulse response, rows of
 * powers and zero padding. Most expectations are small hand-computed numbers; the warped responses
 * are compared with a Python script that receives the same coefficients by file. Marker values and
 * exact comparisons check that elements outside the requested range stay untouched.
 */
#include "dsptoolbox/lib2/pole_stability.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

using namespace halvotoolbox::lib2;

TEST(PoleStability, UnstablePolePairs)
{
    // The poles are the roots of z² + a1·z + a2, and touching the unit circle already counts as
    // unstable. For a1 = 1, a2 = 0.5 they are -0.5 ± 0.5j, with magnitude 0.707.
    struct Case {
        double a1, a2;
        bool unstable;
    } cases[] = {
        {0.0, 1.0, true}, // ±j on the unit circle
        {-1.8, 0.81, false}, // double pole 0.9
        {0.0, -1.0, true}, // ±1
        {1.0, 0.5, false}, // |p| = √0.5
        {-2.0, 1.0, true}, // double pole at 1
        {-1.5, 0.5, true}, // poles 1 and 0.5
        {0.5, -0.5, true}, // poles 0.5 and -1
        {1e200, 1.0, true}, // huge coefficient: no overflow to NaN
        {0.0, 0.0, false},
    };
    for (const auto& c : cases) {
        // Squaring 1e200 would exceed the double range, so that row checks that the decision
        // survives extreme input.
        EXPECT_EQ(isUnstablePolePair(c.a1, c.a2), c.unstable) << c.a1 << " " << c.a2;
    }
}

TEST(PoleStability, AllpassBlockAlternatesItsOffset)
{
    AllpassState s {0.5, 0.5, 0.0, 1e-20};
    std::vector<double> x = {1.0, 0.0, 0.0};
    // Filters the buffer in place and updates the state for the next block.
    processAllpassBlock(s, x.data(), 3);
    EXPECT_EQ(s.d, -1e-20);
    // (0.5 + z^-1)/(1 + 0.5 z^-1): 0.5, 0.75, -0.375 (the offset is far below these values).
    EXPECT_NEAR(x[0], 0.5, 1e-15);
    // The second output is the delayed input minus half the first output: 1 - 0.5·0.5 = 0.75; the
    // third is -0.5·0.75.
    EXPECT_NEAR(x[1], 0.75, 1e-15);
    EXPECT_NEAR(x[2], -0.375, 1e-15);
    // Silence in: only the offset circulates, now with the negative sign.
    AllpassState q {0.0, 1.0, 0.0, -1e-20};
    std::vector<double> z(2, 0.0);
    processAllpassBlock(q, z.data(), 2);
    EXPECT_EQ(z[0], -1e-20);
    // The first offset comes back through the feedback and a second one is added.
    EXPECT_EQ(z[1], -2e-20);
    // The sign changed once for a block of two samples; a flip per sample would have restored the
    // negative sign.
    EXPECT_EQ(q.d, 1e-20);
}

TEST(PoleStability, WarpedImpulseResponseMatchesCascadedAllpasses)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    Eigen::VectorXd c(40);
    for (auto& v : c) {
        v = uni(rng);
    }
    halvo::test::TempDir dir;
    // The script gets the generated coefficients themselves, so the comparison does not depend on
    // the random sequence.
    halvo::test::writeDoubles(dir / "c.f64", std::vector<double>(c.begin(), c.end()));
    // The same values, in the same order, must be passed as text to the script below.
    const double lambdas[] = {0.9, 0.97861, -0.5};
    halvo::test::runPython(
        "lib2_warp.py", {(dir / "c.f64").string(), "256", (dir / "r.f64").string(), "0.9", "0.97861", "-0.5"});
    const std::vector<double> want = halvo::test::readDoubles(dir / "r.f64");
    // Three responses of 257 samples, indices 0 to 256, stored one after another; hence the offset
    // k·257.
    ASSERT_EQ(want.size(), 3u * 257u);
    for (int k = 0; k < 3; ++k) {
        const Eigen::VectorXd r = warpedImpulseResponse(c, 256, lambdas[k]);
        ASSERT_EQ(r.size(), 257);
        for (Eigen::Index i = 0; i < r.size(); ++i) {
            EXPECT_NEAR(r[i], want[std::size_t(k * 257 + i)], 1e-12) << lambdas[k] << " " << i;
        }
    }
    // λ = 0: the plain FIR, cut or padded to N + 1 samples.
    const Eigen::VectorXd plain = warpedImpulseResponse(c, 50, 0.0);
    // N = 50 gives 51 samples: the 40 coefficients and 11 padded ones. N = 9 keeps the first 10.
    EXPECT_TRUE(plain.head(40).isApprox(c, 1e-15));
    EXPECT_LT(plain.tail(11).cwiseAbs().maxCoeff(), 1e-18);
    EXPECT_TRUE(warpedImpulseResponse(c, 9, 0.0).isApprox(c.head(10), 1e-15));
    // One coefficient: c[0] then zeros.
    const Eigen::VectorXd one = warpedImpulseResponse(c.head(1), 5, 0.9);
    EXPECT_EQ(one[0], c[0]);
    // Here the zeros must be exact, while the padded tail above tolerates a residue below 1e-18.
    EXPECT_TRUE(one.tail(5).isZero(0.0));
    EXPECT_THROW(warpedImpulseResponse(Eigen::VectorXd(), 5, 0.9), std::invalid_argument);
    EXPECT_THROW(warpedImpulseResponse(c, -1, 0.9), std::invalid_argument);
}

TEST(PoleStability, PowerRowsAndZeroPad)
{
    // Filled with 7+7j so that any write outside the requested row or past the length of z shows
    // up.
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Constant(4, 3, {7.0, 7.0});
    Eigen::VectorXcd z(2);
    z << std::complex<double>(0.0, 1.0), std::complex<double>(-0.5, 0.0);
    // The row number is the exponent: row 3 receives z³, and row 0 below receives ones.
    fillPowerRow(m, z, 3);
    EXPECT_NEAR(std::abs(m(3, 0) - std::complex<double>(0.0, -1.0)), 0.0, 1e-15); // j³ = -j
    EXPECT_NEAR(std::abs(m(3, 1) - std::complex<double>(-0.125, 0.0)), 0.0, 1e-15);
    EXPECT_EQ(m(3, 2), std::complex<double>(7.0, 7.0)); // beyond z: untouched
    EXPECT_EQ(m(2, 0), std::complex<double>(7.0, 7.0)); // other rows untouched
    fillPowerRow(m, z, 0);
    EXPECT_EQ(m(0, 1), std::complex<double>(1.0, 0.0));
    // The matrix has rows 0 to 3.
    EXPECT_THROW(fillPowerRow(m, z, 4), std::invalid_argument);

    Eigen::VectorXf x(3);
    x << 1.0f, 2.0f, 3.0f;
    const Eigen::VectorXf p = zeroPad(x, 5);
    EXPECT_EQ(p, (Eigen::VectorXf(5) << 1.0f, 2.0f, 3.0f, 0.0f, 0.0f).finished());
    // Equal length is allowed and returns the input unchanged; a shorter target is refused rather
    // than truncating the data.
    EXPECT_EQ(zeroPad(x, 3), x);
    EXPECT_EQ(zeroPad(Eigen::VectorXd(x.cast<double>()), 4)[3], 0.0);
    EXPECT_THROW(zeroPad(x, 2), std::invalid_argument);
}
