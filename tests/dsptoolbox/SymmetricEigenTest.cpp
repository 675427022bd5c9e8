#include "dsptoolbox/primitives/symmetric_eigen.h"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using halvotoolbox::symmetricEigen;

namespace {

bool sameBits(const double* a, const double* b, Eigen::Index count)
{
    return std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(double)) == 0;
}

Eigen::MatrixXd randomSymmetric(Eigen::Index n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = j; i < n; ++i)
            m(i, j) = m(j, i) = normal(generator);
    return m;
}

/** The Hankel matrix of a decaying, ringing response: the conversion's own kind of problem. */
Eigen::MatrixXd hankel(Eigen::Index n)
{
    std::mt19937 generator(7);
    std::normal_distribution<double> normal;
    Eigen::VectorXd h(2 * n);
    for (Eigen::Index i = 0; i < h.size(); ++i) {
        const auto t = static_cast<double>(i);
        h[i] = 0.2 * normal(generator) * std::exp(-t / 150.0) + std::sin(0.031 * t) * std::exp(-t / 400.0)
            + 0.5 * std::cos(0.2 * t) * std::exp(-t / 90.0);
    }
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = 0; i < n; ++i)
            m(i, j) = h[i + j];
    return m;
}

struct WideVectors {
    explicit WideVectors(bool on) { halvotoolbox::setSymmetricEigenWideVectorsForTesting(on); }
    ~WideVectors() { halvotoolbox::setSymmetricEigenWideVectorsForTesting(true); }
};

} // namespace

// Eigen's own solver is the reference: the decomposition must give its eigenvalues and
// eigenvectors bit for bit, on the SSE2 and on the AVX path of the rotations, for matrices
// whose row count is no multiple of a block, whose tridiagonal form splits into blocks, whose
// eigenvalues repeat, and for the 767-row Hankel matrices the FIR-to-FIIR conversion decomposes.
TEST(SymmetricEigen, GivesEigensResultsBitForBit)
{
    struct Case {
        std::string name;
        std::function<Eigen::MatrixXd()> make;
    };
    const Case cases[] = {
        {"1x1", [] { return Eigen::MatrixXd::Constant(1, 1, -2.5); }},
        {"2x2", [] { return randomSymmetric(2, 1); }},
        {"3x3", [] { return randomSymmetric(3, 2); }},
        {"47 random", [] { return randomSymmetric(47, 3); }},
        {"zero", [] { return Eigen::MatrixXd::Zero(20, 20); }},
        {"identity", [] { return Eigen::MatrixXd::Identity(33, 33); }},
        {"repeated eigenvalues",
            [] {
                const Eigen::VectorXd v = Eigen::VectorXd::LinSpaced(70, -1.0, 1.0);
                return Eigen::MatrixXd(Eigen::MatrixXd::Identity(70, 70) + v * v.transpose());
            }},
        {"block diagonal",
            [] {
                Eigen::MatrixXd m = Eigen::MatrixXd::Zero(90, 90);
                m.topLeftCorner(40, 40) = randomSymmetric(40, 4);
                m.bottomRightCorner(50, 50) = 1e-3 * randomSymmetric(50, 5);
                return m;
            }},
        {"wide range", [] { return Eigen::MatrixXd(1e-200 * randomSymmetric(25, 6)); }},
        {"hankel 200", [] { return hankel(200); }},
        {"hankel 767", [] { return hankel(767); }},
    };
    for (const bool wide : {false, true}) {
        const WideVectors vectors(wide);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (wide ? " (AVX where present)" : " (SSE2)"));
            const Eigen::MatrixXd m = c.make();
            const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> reference(m);
            ASSERT_EQ(reference.info(), Eigen::Success);
            Eigen::VectorXd values;
            Eigen::MatrixXd q;
            ASSERT_EQ(symmetricEigen(m, values, q), Eigen::Success);
            ASSERT_EQ(values.size(), m.rows());
            ASSERT_EQ(q.rows(), m.rows());
            ASSERT_EQ(q.cols(), m.rows());
            EXPECT_TRUE(sameBits(values.data(), reference.eigenvalues().data(), values.size()));
            EXPECT_TRUE(sameBits(q.data(), reference.eigenvectors().data(), q.size()));
        }
    }
}

// Only the lower triangle is read, as by Eigen's solver; a result that is no decomposition
// is caught by the residual, whatever the reference says.
TEST(SymmetricEigen, ReadsTheLowerTriangleAndDecomposes)
{
    const Eigen::MatrixXd symmetric = randomSymmetric(61, 8);
    Eigen::MatrixXd lowerOnly = symmetric;
    lowerOnly.triangularView<Eigen::StrictlyUpper>().setConstant(1e300);
    Eigen::VectorXd values;
    Eigen::MatrixXd q;
    ASSERT_EQ(symmetricEigen(lowerOnly, values, q), Eigen::Success);
    EXPECT_LT((symmetric * q - q * values.asDiagonal()).norm(), 1e-12 * symmetric.norm());
    EXPECT_LT((q.transpose() * q - Eigen::MatrixXd::Identity(61, 61)).norm(), 1e-12);
    for (Eigen::Index i = 1; i < values.size(); ++i)
        EXPECT_LE(values[i - 1], values[i]);
}
