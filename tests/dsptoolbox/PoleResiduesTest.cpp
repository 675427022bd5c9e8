/*
 * Checks a least-squares fit of pole responses to a target signal against numpy, and its refusal
 * of systems without a unique solution. The same target and poles go to the C++ routine and,
 * through binary files, to a Python script, so both solve identical data.
 */
#include "dsptoolbox/design/pole_residues.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace halvotoolbox;

using halvo::test::runPython;
using halvo::test::TempDir;

// Noisy decaying target over several row blocks, three conjugate pairs and a real pole:
// the streamed QR solution equals numpy.linalg.lstsq.
TEST(FitPoleResiduesQr, MatchesNumpyLstsq)
{
    const int length = 5000;
    std::mt19937 rng(23);
    std::normal_distribution<double> g(0.0, 1.0);
    Eigen::VectorXd target(length);
    for (int k = 0; k < length; ++k)
        target[k] = std::pow(0.999, k) * std::cos(0.01 * k) + 0.5 * std::pow(0.99, k) + 0.01 * g(rng);
    const std::complex<double> upper[] = {std::polar(0.9991, 0.0101), std::polar(0.995, 0.3), std::polar(0.98, 2.0)};
    // Conjugates sit three places after their partners, not next to them, and the real pole comes
    // last. The solution has eight entries for these seven poles.
    Eigen::VectorXcd poles(7);
    for (int i = 0; i < 3; ++i) {
        poles[i] = upper[i];
        poles[3 + i] = std::conj(upper[i]);
    }
    poles[6] = 0.99;

    Eigen::VectorXcd x;
    ASSERT_TRUE(halvotoolbox::fitPoleResiduesQr(target, poles, x));
    ASSERT_EQ(x.size(), 8);

    TempDir dir;
    halvo::test::writeDoubles(dir / "t", std::vector<double>(target.data(), target.data() + length));
    std::vector<double> pv;
    for (int i = 0; i < 7; ++i) {
        pv.push_back(poles[i].real());
        pv.push_back(poles[i].imag());
    }
    halvo::test::writeDoubles(dir / "p", pv);
    runPython("tc_reference.py", {"lstsq", (dir / "t").string(), (dir / "p").string(), (dir / "x").string()});
    const auto ref = halvo::test::readDoubles(dir / "x");
    ASSERT_EQ(ref.size(), 16u);
    for (int i = 0; i < 8; ++i) {
        const std::complex<double> r(ref[2 * i], ref[2 * i + 1]);
        // The bound is absolute for small coefficients and relative for large ones: a reference of
        // magnitude 3 allows 4e-8.
        EXPECT_LT(std::abs(x[i] - r), 1e-8 * (1.0 + std::abs(r))) << i << ": " << x[i] << " vs " << r;
    }
}

TEST(FitPoleResiduesQr, RankDeficientOrTooShortFails)
{
    Eigen::VectorXd target = Eigen::VectorXd::Ones(100);
    Eigen::VectorXcd twice(2);
    twice << 0.5, 0.5; // two equal columns
    Eigen::VectorXcd x;
    EXPECT_FALSE(halvotoolbox::fitPoleResiduesQr(target, twice, x));
    // A hundred poles ask for more coefficients than the 100 samples can determine, and their
    // columns are also identical.
    Eigen::VectorXcd many = Eigen::VectorXcd::Constant(100, 0.3);
    EXPECT_FALSE(halvotoolbox::fitPoleResiduesQr(target, many, x));
}
