#pragma once
// Least-squares residues of a sum of decaying exponentials, shared by the FIR-to-FIIR
// conversions: target[k] ≈ Σ_i x_i·p_i^k + x_n·δ[k] for k = 0 … length-1, with n poles p_i
// and a direct term x_n. The (length × n+1) power matrix is never held whole: its rows are
// made block by block and folded into a running QR factorisation, so memory stays at a few
// blocks of rows however long the target is, and the cost is that of one Householder QR.
// Reentrant; throws std::bad_alloc when memory runs out.

#include <Eigen/Dense>

#include <complex>

namespace halvotoolbox {

/**
 * Solves the least-squares problem above (the full-rank QR solution that LAPACK's zgels gives)
 * into residues (n + 1 values, the last the direct term). Row 0 holds 1 in every column;
 * row k >= 1 holds p_i^k (principal power) and 0 in the last column. False when the
 * problem is numerically rank deficient (a diagonal entry of R at most 1e-13 of the
 * largest), the result is not finite, or there are fewer rows than unknowns.
 */
bool fitPoleResiduesQr(
    const Eigen::Ref<const Eigen::VectorXd>& target, const Eigen::VectorXcd& poles, Eigen::VectorXcd& residues);

} // namespace halvotoolbox
