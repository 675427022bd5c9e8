#include "dsptoolbox/lib2/fft_convolve.h"
#include "dsptoolbox/lib2/log_sweep.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

using namespace halvotoolbox::lib2;

namespace {

Eigen::VectorXf randomSignal(Eigen::Index n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    Eigen::VectorXf x(n);
    for (auto& v : x) {
        v = g(rng);
    }
    return x;
}

std::vector<double> toDoubles(const Eigen::VectorXf& x)
{
    return {x.begin(), x.end()};
}

} // namespace

TEST(FftConvolve, MatchesNumpyConvolve)
{
    // Sizes around the power-of-two boundaries: c = 1023 (nfft 1024), c = 1024 (no doubling),
    // c = 1025, a long-by-short pair as the handlers use it, and a short signal with a long
    // one (many blocks with a partial last one, whichever operand comes first).
    const std::pair<int, int> sizes[]
        = {{512, 512}, {513, 512}, {513, 513}, {1, 7}, {2, 1}, {50000, 597}, {4500, 120001}};
    halvo::test::TempDir dir;
    unsigned seed = 1;
    for (const auto& [n, m] : sizes) {
        const Eigen::VectorXf a = randomSignal(n, seed++);
        const Eigen::VectorXf b = randomSignal(m, seed++);
        const Eigen::VectorXf c = fftConvolve(a, b);
        halvo::test::writeDoubles(dir / "a.f64", toDoubles(a));
        halvo::test::writeDoubles(dir / "b.f64", toDoubles(b));
        halvo::test::runPython(
            "lib2_convolve.py", {(dir / "a.f64").string(), (dir / "b.f64").string(), (dir / "c.f64").string()});
        const std::vector<double> want = halvo::test::readDoubles(dir / "c.f64");
        ASSERT_EQ(std::size_t(c.size()), want.size()) << n << "x" << m;
        const Eigen::Map<const Eigen::VectorXd> w(want.data(), Eigen::Index(want.size()));
        // Relative to the signal's norm: single-precision transforms of these lengths.
        EXPECT_LT((c.cast<double>() - w).norm() / w.norm(), 1e-5) << n << "x" << m;
        EXPECT_TRUE(c.isApprox(fftConvolve(b, a), 1e-5f)) << "symmetric " << n << "x" << m;
    }
}

TEST(FftConvolve, ImpulsesAndScale)
{
    const Eigen::VectorXf sweep = generateExpSineSweep(3000, 20.0, 20000.0, 0, 1, 48000.0, 100.0);
    Eigen::VectorXf one(1);
    one << 1.0f;
    EXPECT_TRUE(fftConvolve(sweep, one).isApprox(sweep, 1e-6f));
    Eigen::VectorXf delay2(3);
    delay2 << 0.0f, 0.0f, 1.0f;
    const Eigen::VectorXf d = fftConvolve(sweep, delay2);
    ASSERT_EQ(d.size(), sweep.size() + 2);
    EXPECT_LT(d.head(2).cwiseAbs().maxCoeff(), 1e-6f);
    EXPECT_LT((d.tail(sweep.size()) - sweep).cwiseAbs().maxCoeff(), 1e-5f);
    // A unit impulse followed by k-1 zeros gives the sweep at its own level, then zeros.
    Eigen::VectorXf padded = Eigen::VectorXf::Zero(1000);
    padded[0] = 1.0f;
    const Eigen::VectorXf e = fftConvolve(padded, sweep);
    ASSERT_EQ(e.size(), sweep.size() + 999);
    EXPECT_LT((e.head(sweep.size()) - sweep).cwiseAbs().maxCoeff(), 1e-5f);
    EXPECT_LT(e.tail(999).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST(FftConvolve, DeconvolutionUndoesConvolution)
{
    const Eigen::VectorXf a = randomSignal(300, 9);
    Eigen::VectorXf b(4);
    b << 1.0f, 0.5f, 0.25f, 0.125f; // minimum phase, no spectral zero
    const Eigen::VectorXf c = fftConvolve(a, b);
    const Eigen::VectorXf back = fftDeconvolve(c, b);
    ASSERT_EQ(back.size(), c.size() + b.size() - 1);
    EXPECT_LT((back.head(a.size()) - a).cwiseAbs().maxCoeff(), 1e-4f);
    EXPECT_LT(back.tail(back.size() - a.size()).cwiseAbs().maxCoeff(), 1e-4f);
}

TEST(FftConvolve, EmptyOperandsAreRefused)
{
    const Eigen::VectorXf x = Eigen::VectorXf::Ones(4);
    EXPECT_THROW(fftConvolve(Eigen::VectorXf(), Eigen::VectorXf()), std::invalid_argument);
    EXPECT_THROW(fftConvolve(x, Eigen::VectorXf()), std::invalid_argument);
    EXPECT_THROW(fftDeconvolve(Eigen::VectorXf(), x), std::invalid_argument);
}
