#include "dsptoolbox/primitives/symmetric_eigen.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Jacobi>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace halvotoolbox {

namespace {

using Eigen::Index;

std::atomic<bool> wideVectorsAllowed {true};

/** Eigen's SelfAdjointEigenSolver gives up after this many QR steps per row. */
constexpr Index kMaxIterations = 30;
/** Rotations collected before they are applied: 128 KiB of them beside a row block of up to 196 KiB. */
constexpr std::size_t kBatchRotations = 8192;

// Blocks of rows of the eigenvector matrix, as vectors of the compiler's vector extension:
// element-wise IEEE operations whatever the instruction set, so that the SSE2 and the AVX form
// round alike. Unaligned, as the rows of a column start anywhere.
using Pair = double __attribute__((vector_size(16), aligned(8)));
using Quad = double __attribute__((vector_size(32), aligned(8)));
/** Vectors per block: independent of each other, they fill the registers with the rotation. */
constexpr Index kVectorsPerBlock = 8;

/**
 * A rotation of columns k and k+1 of Q, as Q·G applies it: column k becomes c·x + m·y and
 * column k+1 becomes c·y − m·x, with m = −s of the Givens rotation. These are the operations
 * of Eigen's vectorised rotation; its scalar form −m·x + c·y rounds the same.
 */
struct Rotation {
    double c;
    double m;
    /** Eigen leaves the columns untouched for c = 1, s = 0 (not even 0·inf would change them). */
    bool identity() const { return c == 1.0 && m == 0.0; }
};

/** One QR sweep's rotations: columns start … start+count, its rotations from `first` on. */
struct Sweep {
    Index start;
    Index count;
    std::size_t first;
};

/** Collects the sweeps' rotations and applies them to Q in batches, row block by row block. */
class RotationBatch {
public:
    explicit RotationBatch(Eigen::MatrixXd& q) : q(q) { rotations.reserve(kBatchRotations + q.cols()); }

    void beginSweep(Index start) { sweeps.push_back({start, 0, rotations.size()}); }
    void add(double c, double s)
    {
        rotations.push_back({c, -s});
        ++sweeps.back().count;
    }
    void endSweep()
    {
        if (sweeps.back().count == 0)
            sweeps.pop_back();
        else if (rotations.size() >= kBatchRotations)
            flush();
    }
    void flush()
    {
        const Index rows = q.rows();
        Index r = 0;
        if (avx)
            for (; r + 4 * kVectorsPerBlock <= rows; r += 4 * kVectorsPerBlock)
                applyToQuads(r);
        for (; r + 2 * kVectorsPerBlock <= rows; r += 2 * kVectorsPerBlock)
            applyToPairs(r);
        for (; r < rows; ++r)
            applyToRow(r);
        sweeps.clear();
        rotations.clear();
    }

private:
    double* column(Index k) { return q.data() + k * q.outerStride(); }

    /**
     * Rows r … r + 8·lanes of every sweep, the running column k+1 in registers from one rotation
     * to the next. Inlined into each caller, so that it takes the caller's instruction set.
     */
    template <typename V> __attribute__((always_inline)) void applyToBlock(Index r)
    {
        constexpr Index lanes = sizeof(V) / sizeof(double);
        for (const Sweep& sweep : sweeps) {
            V x[kVectorsPerBlock];
            const double* first = column(sweep.start) + r;
#pragma GCC unroll 8
            for (Index p = 0; p < kVectorsPerBlock; ++p)
                x[p] = *reinterpret_cast<const V*>(first + lanes * p);
            const Rotation* rotation = rotations.data() + sweep.first;
            for (Index k = sweep.start; k < sweep.start + sweep.count; ++k, ++rotation) {
                V* left = reinterpret_cast<V*>(column(k) + r);
                const V* right = reinterpret_cast<const V*>(column(k + 1) + r);
                if (rotation->identity()) {
#pragma GCC unroll 8
                    for (Index p = 0; p < kVectorsPerBlock; ++p) {
                        left[p] = x[p];
                        x[p] = right[p];
                    }
                    continue;
                }
                const double c = rotation->c;
                const double m = rotation->m;
#pragma GCC unroll 8
                for (Index p = 0; p < kVectorsPerBlock; ++p) {
                    const V y = right[p];
                    left[p] = c * x[p] + m * y;
                    x[p] = c * y - m * x[p];
                }
            }
            V* last = reinterpret_cast<V*>(column(sweep.start + sweep.count) + r);
#pragma GCC unroll 8
            for (Index p = 0; p < kVectorsPerBlock; ++p)
                last[p] = x[p];
        }
    }

    void applyToPairs(Index r)
    {
        applyToBlock<Pair>(r);
    }
    __attribute__((target("avx"))) void applyToQuads(Index r)
    {
        applyToBlock<Quad>(r);
    }

    /** The rows a whole block does not cover, one at a time with the same arithmetic. */
    void applyToRow(Index r)
    {
        for (const Sweep& sweep : sweeps) {
            double x = column(sweep.start)[r];
            const Rotation* rotation = rotations.data() + sweep.first;
            for (Index k = sweep.start; k < sweep.start + sweep.count; ++k, ++rotation) {
                const double y = column(k + 1)[r];
                if (rotation->identity()) {
                    column(k)[r] = x;
                    x = y;
                    continue;
                }
                column(k)[r] = rotation->c * x + rotation->m * y;
                x = rotation->c * y - rotation->m * x;
            }
            column(sweep.start + sweep.count)[r] = x;
        }
    }

    Eigen::MatrixXd& q;
    const bool avx = wideVectorsAllowed.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx");
    std::vector<Sweep> sweeps;
    std::vector<Rotation> rotations;
};

/** One implicit QR step with a Wilkinson shift on rows start … end of the tridiagonal matrix. */
void qrStep(double* diag, double* subdiag, Index start, Index end, RotationBatch& batch)
{
    const double td = (diag[end - 1] - diag[end]) * 0.5;
    const double e = subdiag[end - 1];
    // e² or td² cannot overflow after the scaling, but they can underflow; the shift is
    // formed so that an underflowing e² gives no inf or NaN.
    double mu = diag[end];
    if (td == 0.0) {
        mu -= std::abs(e);
    } else if (e != 0.0) {
        const double e2 = e * e;
        const double h = Eigen::numext::hypot(td, e);
        if (e2 == 0.0)
            mu -= e / ((td + (td > 0.0 ? h : -h)) / e);
        else
            mu -= e2 / (td + (td > 0.0 ? h : -h));
    }

    double x = diag[start] - mu;
    double z = subdiag[start];
    batch.beginSweep(start);
    // A zero z makes every further rotation the identity: the sweep ends there.
    for (Index k = start; k < end && z != 0.0; ++k) {
        Eigen::JacobiRotation<double> rot;
        rot.makeGivens(x, z);

        // T = Gᵀ·T·G
        const double sdk = rot.s() * diag[k] + rot.c() * subdiag[k];
        const double dkp1 = rot.s() * subdiag[k] + rot.c() * diag[k + 1];
        diag[k] = rot.c() * (rot.c() * diag[k] - rot.s() * subdiag[k])
            - rot.s() * (rot.c() * subdiag[k] - rot.s() * diag[k + 1]);
        diag[k + 1] = rot.s() * sdk + rot.c() * dkp1;
        subdiag[k] = rot.c() * sdk - rot.s() * dkp1;
        if (k > start)
            subdiag[k - 1] = rot.c() * subdiag[k - 1] - rot.s() * z;

        // Chase the bulge back to tridiagonal form.
        x = subdiag[k];
        if (k < end - 1) {
            z = -rot.s() * subdiag[k + 1];
            subdiag[k + 1] = rot.c() * subdiag[k + 1];
        }
        batch.add(rot.c(), rot.s());
    }
    batch.endSweep();
}

/** The QR iteration on the tridiagonal (diag, subdiag), its rotations accumulated into q. */
Eigen::ComputationInfo fromTridiagonal(Eigen::VectorXd& diag, Eigen::VectorXd& subdiag, Eigen::MatrixXd& q)
{
    const Index n = diag.size();
    Index end = n - 1;
    Index start = 0;
    Index iterations = 0;
    const double considerAsZero = std::numeric_limits<double>::min();
    const double precisionInverse = 1.0 / std::numeric_limits<double>::epsilon();
    RotationBatch batch(q);
    while (end > 0) {
        for (Index i = start; i < end; ++i) {
            if (std::abs(subdiag[i]) < considerAsZero) {
                subdiag[i] = 0.0;
            } else {
                // |subdiag[i]| ≤ ε·sqrt(|diag[i]| + |diag[i+1]|), scaled against underflow.
                const double scaled = precisionInverse * subdiag[i];
                if (scaled * scaled <= std::abs(diag[i]) + std::abs(diag[i + 1]))
                    subdiag[i] = 0.0;
            }
        }
        // The largest unreduced block at the end of the matrix.
        while (end > 0 && subdiag[end - 1] == 0.0)
            --end;
        if (end <= 0)
            break;
        if (++iterations > kMaxIterations * n)
            break;
        start = end - 1;
        while (start > 0 && subdiag[start - 1] != 0.0)
            --start;
        qrStep(diag.data(), subdiag.data(), start, end, batch);
    }
    batch.flush();
    if (iterations > kMaxIterations * n)
        return Eigen::NoConvergence;

    // Ascending order, by the same selection as Eigen's so that equal values keep their place.
    for (Index i = 0; i < n - 1; ++i) {
        Index k = 0;
        diag.segment(i, n - i).minCoeff(&k);
        if (k > 0) {
            std::swap(diag[i], diag[k + i]);
            q.col(i).swap(q.col(k + i));
        }
    }
    return Eigen::Success;
}

} // namespace

Eigen::ComputationInfo symmetricEigen(const Eigen::MatrixXd& matrix, Eigen::VectorXd& values, Eigen::MatrixXd& vectors)
{
    const Index n = matrix.cols();
    values.resize(n);
    if (n == 1) {
        values[0] = matrix(0, 0);
        vectors.setOnes(1, 1);
        return Eigen::Success;
    }
    // Coefficients mapped to [-1, 1] against over- and underflow.
    vectors = matrix.triangularView<Eigen::Lower>();
    double scale = vectors.cwiseAbs().maxCoeff();
    if (scale == 0.0)
        scale = 1.0;
    vectors.triangularView<Eigen::Lower>() /= scale;
    Eigen::VectorXd subdiag(n - 1);
    Eigen::VectorXd householder(n - 1);
    Eigen::internal::tridiagonalization_inplace(vectors, values, subdiag, householder, true);
    const Eigen::ComputationInfo info = fromTridiagonal(values, subdiag, vectors);
    values *= scale;
    return info;
}

void setSymmetricEigenWideVectorsForTesting(bool enabled)
{
    wideVectorsAllowed.store(enabled, std::memory_order_relaxed);
}

} // namespace halvotoolbox
