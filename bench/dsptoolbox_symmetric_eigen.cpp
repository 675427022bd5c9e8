// The eigen-decomposition of the FIR-to-FIIR conversion's 767 × 767 Hankel matrix: the
// toolbox's own decomposition (the QR's rotations applied to blocks of rows) beside Eigen's
// SelfAdjointEigenSolver, whose results it repeats bit for bit. Run on 1 and on 8 threads at
// once, as the job pool converts up to eight channels together: the time per decomposition on
// 8 threads against 1 shows how much the decompositions slow each other down.
#include "dsptoolbox/primitives/symmetric_eigen.h"

#include <benchmark/benchmark.h>

#include <Eigen/Eigenvalues>

#include <cmath>
#include <random>

namespace {

const Eigen::MatrixXd& hankel767()
{
    static const Eigen::MatrixXd matrix = [] {
        constexpr Eigen::Index n = 767;
        std::mt19937 generator(7);
        std::normal_distribution<double> normal;
        Eigen::VectorXd h(2 * n);
        for (Eigen::Index i = 0; i < h.size(); ++i) {
            const auto t = static_cast<double>(i);
            h[i] = 0.2 * normal(generator) * std::exp(-t / 150.0) + std::sin(0.031 * t) * std::exp(-t / 400.0);
        }
        Eigen::MatrixXd m(n, n);
        for (Eigen::Index j = 0; j < n; ++j)
            for (Eigen::Index i = 0; i < n; ++i)
                m(i, j) = h[i + j];
        return m;
    }();
    return matrix;
}

void BM_ToolboxDecomposition(benchmark::State& state)
{
    const Eigen::MatrixXd& m = hankel767();
    for (auto _ : state) {
        Eigen::VectorXd values;
        Eigen::MatrixXd vectors;
        benchmark::DoNotOptimize(halvotoolbox::symmetricEigen(m, values, vectors));
        benchmark::DoNotOptimize(vectors.data());
    }
}

void BM_EigenSelfAdjointSolver(benchmark::State& state)
{
    const Eigen::MatrixXd& m = hankel767();
    for (auto _ : state) {
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(m);
        benchmark::DoNotOptimize(solver.eigenvectors().data());
    }
}

} // namespace

BENCHMARK(BM_ToolboxDecomposition)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenSelfAdjointSolver)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
