/*
 * Turns a long FIR into a short FIR part plus parallel second-order recursive sections, and can
 * run a signal through the result. The tail is warped, its Hankel matrices yield poles, and these
 * are mapped back to the unwarped domain, filtered and pulled inside the unit circle. Residues are
 * then fitted against the unwarped tail, so this step has to follow the pole selection: it works
 * with the poles as they will be used. Packing reads the residues by position, which ties it to
 * the layout that SelectedPoles::fitVector produces. Data passes between the steps by value and no
 * state survives a call.
 */
#include "dsptoolbox/lib2/fiir_design.h"

#include "dsptoolbox/lib2/pole_stability.h"
#include "dsptoolbox/primitives/diagnostics.h"
#include "dsptoolbox/primitives/symmetric_eigen.h"

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace halvotoolbox::lib2 {

namespace {

constexpr int kWarpedLength = 1024; // the warped sequence has kWarpedLength + 1 samples
// hankelModelPoles needs 2·511 + 1 = 1023 samples and the warped sequence has 1025. A size above
// 512 would need a larger kWarpedLength too, or the design throws.
constexpr int kHankelSize = 511; // H0 and H1 are kHankelSize × kHankelSize
// A pole this close to zero has powers that vanish after the first sample, so its column in the
// fit would nearly repeat that of the direct term.
constexpr double kMinPoleMagnitude = 1e-6;
// At this radius a mode still needs about 10000 samples to decay to 1/e.
constexpr double kMaxPoleRadius = 0.9999;
constexpr double kShrinkFactor = 0.9999;
// Rounding a1, a2 to float can move a pole just inside the unit circle onto or past it;
// a few shrinks by kShrinkFactor pull it back. The bound only stops a hopeless pole.
constexpr int kMaxShrinks = 100;
constexpr double kRankTolerance = 1e-13;

bool isFinite(const FiirSection& s)
{
    return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]) && std::isfinite(s[3]);
}

double widened(float x)
{
    return static_cast<double>(x);
}

} // namespace

double fiirWarpingCoefficient(double fs)
{
    // At 48000 Hz the angle is 0.451·44100/48000 ≈ 0.414 and the result about 0.915. Below roughly
    // 12.7 kHz the angle passes π/2 and the coefficient turns negative.
    return std::cos(std::acos(0.9) * 44100.0 / fs);
}

Eigen::MatrixXd hankelMatrix(const Eigen::VectorXd& c, const Eigen::VectorXd& r)
{
    const Eigen::Index rows = c.size();
    const Eigen::Index cols = r.size();
    Eigen::MatrixXd h(rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j) {
        for (Eigen::Index i = 0; i < rows; ++i) {
            const Eigen::Index k = i + j;
            // With 3 rows, k = 2 reads c[2] and k = 3 reads r[1]. r[0] is not read, since it
            // stands for the same sample as the last element of c.
            h(i, j) = k < rows ? c[k] : r[k - rows + 1];
        }
    }
    return h;
}

Eigen::VectorXcd hankelModelPoles(const Eigen::VectorXd& h, int size, int order)
{
    // The last sample read is h[2·size]. Widening size before doubling keeps the comparison from
    // overflowing int.
    if (size < 1 || h.size() < 2 * Eigen::Index(size) + 1) {
        throw std::invalid_argument("hankelModelPoles: " + std::to_string(h.size()) + " samples are too few for "
            + std::to_string(size) + "x" + std::to_string(size) + " Hankel matrices");
    }
    if (order < 0 || order > size) {
        throw std::invalid_argument(
            "hankelModelPoles: order " + std::to_string(order) + " is outside 0 ... " + std::to_string(size));
    }
    if (order == 0) {
        return {};
    }
    // H has size + 1 rows: H0 drops its last row, H1 its first.
    const Eigen::MatrixXd hankel = hankelMatrix(h.segment(1, size + 1), h.segment(size + 1, size));
    // Both blocks come from one matrix, so H1 is H0 advanced by one sample. h[0] is in neither;
    // the direct term of the later fit takes up what the poles miss at the first sample.
    const Eigen::MatrixXd h0 = hankel.topRows(size);
    const Eigen::MatrixXd h1 = hankel.bottomRows(size);

    // H0 is a square Hankel matrix, hence symmetric: its singular value decomposition follows
    // from the symmetric eigendecomposition H0 = Q·diag(μ)·Qᵀ with σ = |μ|, U = Q and
    // V = Q·sign(μ), at a fraction of the cost of a general SVD.
    Eigen::VectorXd mu;
    Eigen::MatrixXd q;
    if (halvotoolbox::symmetricEigen(h0, mu, q) != Eigen::Success) {
        throw std::runtime_error("FIIR design: the decomposition of the Hankel matrix did not converge");
    }
    std::vector<Eigen::Index> byMagnitude(static_cast<std::size_t>(size));
    std::iota(byMagnitude.begin(), byMagnitude.end(), Eigen::Index(0));
    // The order has to follow |μ|, not μ: eigenvalues -5, 1, 3 rank as 5, 3, 1. Sorting indices
    // leaves mu and the columns of q in step.
    std::stable_sort(byMagnitude.begin(), byMagnitude.end(),
        [&](Eigen::Index a, Eigen::Index b) { return std::abs(mu[a]) > std::abs(mu[b]); });
    const double largest = std::abs(mu[byMagnitude[0]]);
    int rank = 0;
    while (rank < order) {
        const double s = std::abs(mu[byMagnitude[std::size_t(rank)]]);
        // The negated comparison also stops on NaN. With an all-zero H0 it tests 0 > 0, so the
        // rank stays 0 and no poles are returned.
        if (!(s > kRankTolerance * largest) || !std::isfinite(s)) {
            break;
        }
        ++rank;
    }
    if (rank == 0) {
        return {};
    }
    Eigen::MatrixXd u1(size, rank);
    Eigen::MatrixXd v1(size, rank);
    Eigen::VectorXd inverseSigma(rank);
    for (int k = 0; k < rank; ++k) {
        const Eigen::Index col = byMagnitude[std::size_t(k)];
        u1.col(k) = q.col(col);
        v1.col(k) = mu[col] < 0.0 ? Eigen::VectorXd(-u1.col(k)) : Eigen::VectorXd(u1.col(k));
        // The rank loop has let through nonzero finite values only, so this division has a nonzero
        // divisor.
        inverseSigma[k] = 1.0 / std::abs(mu[col]);
    }
    // The balanced form is Σ^-½·Uᵀ·H1·V·Σ^-½. Putting the whole Σ^-1 on the right gives a similar
    // matrix, which has the same eigenvalues and needs no square roots.
    const Eigen::MatrixXd reduced = (u1.transpose() * h1 * v1) * inverseSigma.asDiagonal();

    // Only eigenvalues are requested. The matrix is real, so complex ones come in conjugate pairs,
    // which lets selectStablePoles keep one of each pair.
    Eigen::EigenSolver<Eigen::MatrixXd> eig(reduced, false);
    if (eig.info() != Eigen::Success) {
        throw std::runtime_error("FIIR design: the eigenvalues of the reduced " + std::to_string(rank) + "x"
            + std::to_string(rank) + " system did not converge");
    }
    return eig.eigenvalues();
}

Eigen::VectorXcd SelectedPoles::fitVector() const
{
    const Eigen::Index nc = static_cast<Eigen::Index>(complexPoles.size());
    const Eigen::Index nr = static_cast<Eigen::Index>(realPoles.size());
    // Two complex poles and one real pole give p0, p1, conj(p0), conj(p1), r0. designFiirFromFir
    // indexes the residues by this layout, so the two must change together.
    Eigen::VectorXcd p(2 * nc + nr);
    for (Eigen::Index k = 0; k < nc; ++k) {
        p[k] = complexPoles[k];
        p[nc + k] = std::conj(complexPoles[k]);
    }
    for (Eigen::Index k = 0; k < nr; ++k) {
        p[2 * nc + k] = realPoles[k];
    }
    return p;
}

SelectedPoles selectStablePoles(const Eigen::VectorXcd& poles, double minMagnitude, double maxRadius)
{
    SelectedPoles out;
    for (Eigen::Index i = 0; i < poles.size(); ++i) {
        std::complex<double> p = poles[i];
        const double mag = std::abs(p);
        if (!(mag > minMagnitude && mag < 1.0)) {
            continue; // vanishing, on or outside the unit circle, or not a number
        }
        if (mag > maxRadius) {
            // Scaling by a real factor keeps the angle, and so the frequency: a magnitude of
            // 0.99995 becomes 0.9999.
            p *= maxRadius / mag;
        }
        // An exact test is enough here: a real eigenvalue has a zero imaginary part, and the
        // mapping with a real coefficient keeps it zero.
        if (p.imag() == 0.0) {
            out.realPoles.push_back(p.real());
        } else if (p.imag() > 0.0) {
            // Poles in the lower half plane are dropped because fitVector adds the conjugates
            // again; keeping them would put each pair into the fit twice.
            out.complexPoles.push_back(p);
        }
    }
    return out;
}

Eigen::VectorXcd fitPoleResidues(const Eigen::VectorXd& target, const Eigen::VectorXcd& poles)
{
    const Eigen::Index len = target.size();
    if (len == 0) {
        throw std::invalid_argument("fitPoleResidues: empty target");
    }
    const Eigen::Index np = poles.size();
    Eigen::MatrixXcd x = Eigen::MatrixXcd::Zero(len, np + 1);
    // Row 0 is P^0 = 1 for the poles and δ[0] = 1 for the direct term. The last column stays zero
    // below it.
    x.row(0).setOnes();
    // Column k holds P_k^j. Successive products are much cheaper than a complex power per
    // entry; re-anchoring on the exact power every kPowerAnchor rows keeps the rounding
    // error of the product chain at a few ulps.
    constexpr Eigen::Index kPowerAnchor = 64;
    for (Eigen::Index k = 0; k < np; ++k) {
        const std::complex<double> p = poles[k];
        std::complex<double> v = 1.0;
        for (Eigen::Index j = 1; j < len; ++j) {
            v = j % kPowerAnchor == 0 ? std::pow(p, std::complex<double>(double(j), 0.0)) : v * p;
            x(j, k) = v;
        }
    }
    const Eigen::VectorXcd rhs = target.cast<std::complex<double>>();
    // Minimum-norm least squares by SVD. X is tall and narrow, so it is first reduced by a
    // Householder QR (X = Q·R) and only the small R is decomposed: R = U·Σ·Vᴴ makes
    // X = (Q·U)·Σ·Vᴴ a thin SVD of X, and the solution V·Σ⁺·Uᴴ·Qᴴ·t is the same.
    if (len > np + 1) {
        const Eigen::HouseholderQR<Eigen::MatrixXcd> qr(x);
        // The reflectors are applied to the right-hand side without forming Q. Entries after the
        // first np + 1 hold the part of the target that no residues can reach, so they are left
        // out of the solve.
        const Eigen::VectorXcd qt = qr.householderQ().adjoint() * rhs;
        // matrixQR keeps the reflectors below the diagonal, so the upper triangle has to be cut
        // out before R is used.
        const Eigen::MatrixXcd r = qr.matrixQR().topRows(np + 1).triangularView<Eigen::Upper>();
        const Eigen::BDCSVD<Eigen::MatrixXcd> svd(r, Eigen::ComputeThinU | Eigen::ComputeThinV);
        return svd.solve(qt.head(np + 1));
    }
    // Without surplus rows there is nothing to reduce, and topRows(np + 1) could exceed the
    // matrix. Three tail samples with four poles end up here and get the minimum-norm solution.
    const Eigen::BDCSVD<Eigen::MatrixXcd> svd(x, Eigen::ComputeThinU | Eigen::ComputeThinV);
    return svd.solve(rhs);
}

bool makeComplexSection(std::complex<double> p, std::complex<double> c, int maxShrinks, FiirSection& section)
{
    for (int shrinks = 0;; ++shrinks) {
        // Sum of c/(1 - p·z^-1) and its conjugate over a common denominator. For p = 0.5 + 0.5i
        // and c = 1 this gives a1 = -1, a2 = 0.5, b0 = 2, b1 = -1.
        section = {static_cast<float>(-2.0 * p.real()), static_cast<float>(std::norm(p)),
            static_cast<float>(2.0 * c.real()), static_cast<float>(-2.0 * (c.real() * p.real() + c.imag() * p.imag()))};
        // The test sees the rounded floats, widened without change, because these are the
        // coefficients that will run.
        if (isFinite(section) && !isUnstablePolePair(widened(section[0]), widened(section[1]))) {
            return true;
        }
        // A limit of 100 allows 101 tries and shrinks the radius to about 0.99 of its start. A
        // residue that is not finite fails every try, as only the pole changes.
        if (shrinks >= maxShrinks) {
            section = {0.0f, 0.0f, 0.0f, 0.0f};
            return false;
        }
        p *= kShrinkFactor; // the residue stays
    }
}

bool makeRealPairSection(double p1, double c1, double p2, double c2, int maxShrinks, FiirSection& section)
{
    for (int shrinks = 0;; ++shrinks) {
        // Poles 0.5 and 0.25 with residues 1 and 2 give a1 = -0.75, a2 = 0.125, b0 = 3, b1 =
        // -1.25. With p2 = c2 = 0 both a2 and b1 vanish and a first-order section remains.
        section = {static_cast<float>(-(p1 + p2)), static_cast<float>(p1 * p2), static_cast<float>(c1 + c2),
            static_cast<float>(-(p2 * c1 + p1 * c2))};
        if (isFinite(section) && !isUnstablePolePair(widened(section[0]), widened(section[1]))) {
            return true;
        }
        if (shrinks >= maxShrinks) {
            section = {0.0f, 0.0f, 0.0f, 0.0f};
            return false;
        }
        p1 *= kShrinkFactor;
        p2 *= kShrinkFactor;
    }
}

FiirDesign designFiirFromFir(const Eigen::VectorXf& fir, int nFir, int nSec, double fs)
{
    const Eigen::Index n = fir.size();
    if (nFir < 0 || nFir >= n) {
        throw std::invalid_argument("FIIR design: " + std::to_string(nFir) + " FIR taps requested of a filter of "
            + std::to_string(n) + " taps (need 0 <= taps < filter length)");
    }
    if (nSec < 1) {
        throw std::invalid_argument(
            "FIIR design: " + std::to_string(nSec) + " IIR sections requested (need at least 1)");
    }
    // Written as a negation so that NaN is refused as well.
    if (!(fs > 0.0) || !std::isfinite(fs)) {
        throw std::invalid_argument("FIIR design: sample rate " + std::to_string(fs) + " Hz is not a positive number");
    }
    if (!fir.allFinite()) {
        throw std::invalid_argument("FIIR design: the filter holds taps that are not finite");
    }

    const double lambda = fiirWarpingCoefficient(fs);
    const Eigen::VectorXd tail = fir.segment(nFir, n - nFir).cast<double>();
    const Eigen::VectorXd warped = warpedImpulseResponse(tail, kWarpedLength, lambda);
    // One section is kept for the direct term; the Hankel matrices bound the order.
    const int order = static_cast<int>(std::min<long long>(2LL * nSec - 2, kHankelSize - 1));
    // Eight sections give order 14, which fills at most seven sections and leaves one for the
    // direct term. One section gives order 0, hence no poles and a direct term alone.
    const Eigen::VectorXcd warpedPoles = hankelModelPoles(warped, kHankelSize, order);

    Eigen::VectorXcd poles(warpedPoles.size());
    for (Eigen::Index i = 0; i < warpedPoles.size(); ++i) {
        // Undoes the warping for each pole: with a coefficient of 0.9, a warped pole at 0 lands at
        // 0.9 and one at 0.5 at about 0.966.
        poles[i] = (warpedPoles[i] + lambda) / (1.0 + lambda * warpedPoles[i]);
    }
    const SelectedPoles selected = selectStablePoles(poles, kMinPoleMagnitude, kMaxPoleRadius);
    const Eigen::VectorXcd fitPoles = selected.fitVector();
    const Eigen::VectorXcd residues = fitPoleResidues(tail, fitPoles);

    FiirDesign design;
    design.firTaps = fir.head(nFir);
    design.sections.reserve(static_cast<std::size_t>(nSec));
    auto append = [&](bool stable, const FiirSection& s) {
        if (!stable) {
            // The zero section is still appended, so later sections keep their positions.
            ++design.replacedSections;
            diagnostic("FIIR design: section " + std::to_string(design.sections.size())
                + " is unstable or not finite after pulling its poles in; replaced by a zero section");
        }
        design.sections.push_back(s);
    };

    const std::size_t nc = selected.complexPoles.size();
    const std::size_t nr = selected.realPoles.size();
    FiirSection s;
    for (std::size_t k = 0; k < nc; ++k) {
        // append takes s by reference, so it sees what the call in its first argument wrote,
        // whichever argument is evaluated first. Taking s by value would break this. The residue
        // at nc + k is not read; the section formula implies it.
        append(makeComplexSection(selected.complexPoles[k], residues[Eigen::Index(k)], kMaxShrinks, s), s);
    }
    const Eigen::Index realStart = Eigen::Index(2 * nc);
    // Written as j + 1 < nr because nr - 1 would wrap around for nr = 0. Three real poles give one
    // pair, and the third is handled below.
    for (std::size_t j = 0; j + 1 < nr; j += 2) {
        const Eigen::Index k = realStart + Eigen::Index(j);
        append(makeRealPairSection(selected.realPoles[j], residues[k].real(), selected.realPoles[j + 1],
                   residues[k + 1].real(), kMaxShrinks, s),
            s);
    }
    if (nr % 2 == 1) {
        const Eigen::Index k = realStart + Eigen::Index(nr - 1);
        append(makeRealPairSection(selected.realPoles[nr - 1], residues[k].real(), 0.0, 0.0, kMaxShrinks, s), s);
    }
    // The direct term is the last residue. A double too large for float becomes infinite here and
    // is counted as a replaced section.
    const float direct = static_cast<float>(residues[fitPoles.size()].real());
    append(std::isfinite(direct), {0.0f, 0.0f, std::isfinite(direct) ? direct : 0.0f, 0.0f});
    // This pads and does not cut: the order limit keeps the list at nSec entries or fewer.
    design.sections.resize(static_cast<std::size_t>(nSec), FiirSection {0.0f, 0.0f, 0.0f, 0.0f});
    return design;
}

Eigen::VectorXf applyFiirDesign(const Eigen::VectorXf& signal, const FiirDesign& design)
{
    const Eigen::Index n = signal.size();
    const Eigen::Index nFir = design.firTaps.size();
    Eigen::VectorXd acc = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        // Samples before the start count as zero: at i = 2 with five taps, three are used.
        const Eigen::Index taps = std::min(nFir, i + 1);
        double sum = 0.0;
        for (Eigen::Index k = 0; k < taps; ++k) {
            sum += double(design.firTaps[k]) * double(signal[i - k]);
        }
        acc[i] = sum;
    }
    for (const FiirSection& s : design.sections) {
        const double a1 = s[0], a2 = s[1], b0 = s[2], b1 = s[3];
        double u1 = 0.0, y1 = 0.0, y2 = 0.0;
        for (Eigen::Index i = 0; i < n; ++i) {
            // The sections model the tail, whose first tap sits at nFir, so signal[0] reaches them
            // at i = nFir.
            const double u = i >= nFir ? double(signal[i - nFir]) : 0.0;
            const double y = b0 * u + b1 * u1 - a1 * y1 - a2 * y2;
            u1 = u;
            // y2 has to take the old y1 before y1 is overwritten.
            y2 = y1;
            y1 = y;
            acc[i] += y;
        }
    }
    // Summing in double and rounding once keeps the float error from growing with the number of
    // sections.
    return acc.cast<float>();
}

} // namespace halvotoolbox::lib2
