#include "dsptoolbox/design/pole_residues.h"

#include <Eigen/QR>

#include <algorithm>
#include <cmath>

namespace halvotoolbox {

namespace {

constexpr Eigen::Index kBlockRows = 2048;
constexpr double kRankTolerance = 1e-13;

// p^k for k >= 1 as the library's complex power does it: |p|^k at the angle k·arg p.
inline std::complex<double> power(std::complex<double> p, double k)
{
    if (p.imag() == 0.0 && p.real() > 0.0)
        return {std::pow(p.real(), k), 0.0};
    return std::polar(std::pow(std::abs(p), k), k * std::arg(p));
}

} // namespace

bool fitPoleResiduesQr(
    const Eigen::Ref<const Eigen::VectorXd>& target, const Eigen::VectorXcd& poles, Eigen::VectorXcd& residues)
{
    const Eigen::Index length = target.size();
    const Eigen::Index np = poles.size();
    const Eigen::Index cols = np + 1;
    if (length < cols)
        return false;

    // Stack = [R; next block of rows], right side = [Qᴴb so far; next block of target].
    Eigen::MatrixXcd stack(cols + kBlockRows, cols);
    Eigen::VectorXcd rhs(cols + kBlockRows);
    Eigen::MatrixXcd r = Eigen::MatrixXcd::Zero(cols, cols);
    Eigen::VectorXcd qb = Eigen::VectorXcd::Zero(cols);
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(cols + kBlockRows, cols);

    for (Eigen::Index first = 0; first < length; first += kBlockRows) {
        const Eigen::Index rows = std::min(kBlockRows, length - first);
        const Eigen::Index height = cols + rows;
        stack.topRows(cols) = r;
        rhs.head(cols) = qb;
        for (Eigen::Index j = 0; j < rows; ++j) {
            const Eigen::Index k = first + j;
            for (Eigen::Index i = 0; i < np; ++i)
                stack(cols + j, i) = k == 0 ? std::complex<double>(1.0) : power(poles[i], static_cast<double>(k));
            stack(cols + j, np) = k == 0 ? 1.0 : 0.0;
            rhs[cols + j] = target[k];
        }
        qr.compute(stack.topRows(height));
        Eigen::VectorXcd rotated = rhs.head(height);
        rotated.applyOnTheLeft(qr.householderQ().adjoint());
        r = qr.matrixQR().topRows(cols).triangularView<Eigen::Upper>();
        qb = rotated.head(cols);
    }

    // Numerically rank deficient (columns of equal poles, for example): no unique solution.
    const double largest = r.diagonal().cwiseAbs().maxCoeff();
    for (Eigen::Index i = 0; i < cols; ++i)
        if (!(std::abs(r(i, i)) > kRankTolerance * largest))
            return false;
    residues = r.triangularView<Eigen::Upper>().solve(qb);
    return residues.allFinite();
}

} // namespace halvotoolbox
