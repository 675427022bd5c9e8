#pragma once
// Eigen-decomposition of a real symmetric matrix, for the Hankel matrices of the FIR-to-FIIR
// conversion.

#include <Eigen/Core>

namespace halvotoolbox {

/**
 * Eigenvalues (ascending) and eigenvectors (as columns) of the symmetric n×n `matrix`, n ≥ 1;
 * only its lower triangle is read. The results are those of Eigen's SelfAdjointEigenSolver bit
 * for bit: the same scaling, Householder tridiagonalisation, implicit QR with Wilkinson shifts
 * and final sort. Only the QR's Givens rotations reach the eigenvector matrix differently: they
 * are collected over many sweeps and applied to blocks of rows that stay in the cache, so the
 * matrix streams through memory once per batch rather than once per sweep. Each element sees
 * the same rotations in the same order with the same arithmetic, so nothing changes in the
 * result; what changes is that several conversions running at once no longer compete for the
 * shared cache. Success, or NoConvergence after 30·n QR steps. Reentrant.
 */
Eigen::ComputationInfo symmetricEigen(const Eigen::MatrixXd& matrix, Eigen::VectorXd& values, Eigen::MatrixXd& vectors);

/** Tests: false keeps the rotations on SSE2 even where the processor has AVX (default true). */
void setSymmetricEigenWideVectorsForTesting(bool enabled);

} // namespace halvotoolbox
