#include "dsptoolbox/design/fir2fiir.h"

#include "dsptoolbox/design/pole_residues.h"
#include "dsptoolbox/design/warp.h"
#include "dsptoolbox/lib2/fiir_design.h"
#include "dsptoolbox/lib2/pole_stability.h"
#include "dsptoolbox/primitives/diagnostics.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/symmetric_eigen.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace halvotoolbox {

namespace {

constexpr std::int32_t kWarpedLength = 1536;
constexpr Eigen::Index kHankelColumns = 767; // H0 and H1 are 767 × 767; the full Hankel matrix has 768 rows
constexpr double kMinPoleMagnitude = 1e-6;
constexpr double kMaxPoleRadius = 0.9999;
constexpr double kEnergyShare = 0.99; // model order: this share of the singular-value sum
constexpr int kComplexSectionShrinks = 3; // four attempts in all

// Owns a Fiir until it is handed to the caller.
struct FiirOwner {
    Fiir* filter = nullptr;
    ~FiirOwner()
    {
        if (filter != nullptr)
            fiir_release(filter);
    }
};

// Poles of the warped tail's state-space model, back on the normal frequency axis: complex
// poles of the upper half plane (their conjugates implied) and real poles, in eigenvalue order.
struct Poles {
    std::vector<std::complex<double>> complexPoles;
    std::vector<double> realPoles;
};

// Model order from the singular values: the number of them whose sum first exceeds 99 %
// of the total, at most maxPoles.
Eigen::Index modelOrder(const Eigen::VectorXd& sigma, Eigen::Index maxPoles)
{
    const double total = sigma.sum();
    double partial = 0.0;
    for (Eigen::Index i = 0; i < sigma.size(); ++i) {
        partial += sigma[i];
        if (partial > kEnergyShare * total) {
            if (i < maxPoles) {
                diagnostic("99 percent is reached at Singular value " + std::to_string(i) + " of "
                    + std::to_string(kHankelColumns));
                return std::min(i + 1, maxPoles);
            }
            return maxPoles;
        }
    }
    // No sum exceeds the share: the tail is silent (or not a number) and has no poles.
    return total > 0.0 ? maxPoles : 0;
}

ERR_CODE identifyPoles(const double* warped, Eigen::Index maxPoles, double lambda, Poles& poles)
{
    const Eigen::Index n = kHankelColumns;
    Eigen::MatrixXd h0(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = 0; i < n; ++i)
            h0(i, j) = warped[i + j + 1];
    // A Hankel matrix is symmetric, so its eigen-decomposition H0 = Q·Λ·Qᵀ is already an SVD:
    // σ = |λ|, u = q, v = sign(λ)·q. It costs less than a general SVD.
    Eigen::VectorXd lambdas;
    Eigen::MatrixXd q;
    if (symmetricEigen(h0, lambdas, q) != Eigen::Success || !lambdas.allFinite())
        return FIR2FIIR_SVD_FAILED_ERR;
    h0.resize(0, 0);
    std::vector<Eigen::Index> byMagnitude(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i)
        byMagnitude[static_cast<std::size_t>(i)] = i;
    std::stable_sort(byMagnitude.begin(), byMagnitude.end(),
        [&lambdas](Eigen::Index a, Eigen::Index b) { return std::fabs(lambdas[a]) > std::fabs(lambdas[b]); });
    Eigen::VectorXd sigma(n);
    for (Eigen::Index i = 0; i < n; ++i)
        sigma[i] = std::fabs(lambdas[byMagnitude[static_cast<std::size_t>(i)]]);

    const Eigen::Index order = modelOrder(sigma, maxPoles);
    if (order == 0)
        return OK;

    // Balanced realisation: A = U_nᵀ · H1 · V_n · Σ_n⁻¹.
    Eigen::MatrixXd u(n, order);
    Eigen::MatrixXd v(n, order);
    for (Eigen::Index j = 0; j < order; ++j) {
        const Eigen::Index column = byMagnitude[static_cast<std::size_t>(j)];
        u.col(j) = q.col(column);
        v.col(j) = lambdas[column] < 0.0 ? Eigen::VectorXd(-u.col(j)) : Eigen::VectorXd(u.col(j));
    }
    q.resize(0, 0);
    // H1 is made only now, so that the decomposition above works in the cache without it.
    Eigen::MatrixXd h1(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = 0; i < n; ++i)
            h1(i, j) = warped[i + j + 2];
    const Eigen::MatrixXd a = (u.transpose() * h1 * v) * sigma.head(order).cwiseInverse().asDiagonal();
    const Eigen::EigenSolver<Eigen::MatrixXd> poleSolver(a, false);
    if (poleSolver.info() != Eigen::Success)
        return FIR2FIIR_EIGENVALUES_FAILED;

    for (Eigen::Index i = 0; i < order; ++i) {
        const std::complex<double> z = poleSolver.eigenvalues()[i];
        const std::complex<double> p = (z + lambda) / (1.0 + lambda * z); // unwarp
        const double magnitude = std::abs(p);
        if (!(magnitude > kMinPoleMagnitude))
            continue;
        if (p.imag() > 0.0)
            poles.complexPoles.push_back(p); // its conjugate is implied
        else if (p.imag() == 0.0 && magnitude < 1.0)
            poles.realPoles.push_back(p.real());
    }
    return OK;
}

ERR_CODE addSection(Fiir* filter, const halvotoolbox::lib2::FiirSection& section)
{
    return fiir_addBq(filter, section.data()) ? OK : FIR2FIIR_FIIR_ADD_BQ_ERR;
}

ERR_CODE convert(
    const float* fir, std::int32_t firLen, std::int32_t nSections, std::int32_t nTaps, std::int32_t rate, Fiir* filter)
{
    const std::int32_t tailLen = firLen - nTaps;
    const double lambda = halvotoolbox::lib2::fiirWarpingCoefficient(rate);

    double* warpedBlock = nullptr;
    const ERR_CODE warpCode = warpImpulseResponse(fir + nTaps, tailLen, &warpedBlock, kWarpedLength, lambda);
    halvotoolbox::HtbBuffer<double> warped(warpedBlock);
    if (warpCode != OK)
        return warpCode;

    const Eigen::Index maxPoles = 2 * Eigen::Index(nSections) - 2;
    Poles found;
    const ERR_CODE poleCode = identifyPoles(warped.get(), maxPoles, lambda, found);
    if (poleCode != OK)
        return poleCode;
    warped.reset();

    const Eigen::Index nc = static_cast<Eigen::Index>(found.complexPoles.size());
    const Eigen::Index nr = static_cast<Eigen::Index>(found.realPoles.size());
    Eigen::VectorXcd p(2 * nc + nr);
    for (Eigen::Index k = 0; k < nc; ++k) {
        p[k] = found.complexPoles[static_cast<std::size_t>(k)];
        p[nc + k] = std::conj(p[k]);
    }
    for (Eigen::Index k = 0; k < nr; ++k)
        p[2 * nc + k] = found.realPoles[static_cast<std::size_t>(k)];
    if (!scalePoles(p.data(), static_cast<std::int32_t>(p.size()), kMaxPoleRadius))
        return FIR2FIIR_POLE_SCALING_FAILED;

    // Residues and direct term: least squares of tail[k] ≈ Σ r_i·p_i^k + d·δ[k].
    const Eigen::VectorXd tail = Eigen::Map<const Eigen::VectorXf>(fir + nTaps, tailLen).cast<double>();
    Eigen::VectorXcd x;
    if (!halvotoolbox::fitPoleResiduesQr(tail, p, x))
        return FIR2FIIR_LEAST_SQUARES_SOLVER_FAILED;

    halvotoolbox::lib2::FiirSection s {};
    for (Eigen::Index k = 0; k < nc; ++k) {
        if (!halvotoolbox::lib2::makeComplexSection(p[k], x[k], kComplexSectionShrinks, s))
            return FIR2FIIR_FIIR_ADD_BQ_ERR;
        if (const ERR_CODE code = addSection(filter, s); code != OK)
            return code;
    }
    for (Eigen::Index k = 2 * nc; k < 2 * nc + nr; k += 2) {
        const bool pair = k + 1 < 2 * nc + nr;
        const double p2 = pair ? p[k + 1].real() : 0.0;
        const double r2 = pair ? x[k + 1].real() : 0.0;
        if (!halvotoolbox::lib2::makeRealPairSection(p[k].real(), x[k].real(), p2, r2, 0, s))
            return FIR2FIIR_FIIR_ADD_BQ_ERR;
        if (const ERR_CODE code = addSection(filter, s); code != OK)
            return code;
    }
    if (const ERR_CODE code = addSection(filter, {0.0f, 0.0f, static_cast<float>(x[p.size()].real()), 0.0f});
        code != OK)
        return code;
    while (fiir_getNumBq(filter) < static_cast<std::uint32_t>(nSections)) {
        if (const ERR_CODE code = addSection(filter, {0.0f, 0.0f, 0.0f, 0.0f}); code != OK)
            return code;
    }

    if (!fiir_setFir(filter, fir, static_cast<std::uint32_t>(nTaps)))
        return FIR2FIIR_FIIR_SET_FIR_ERR;
    if (!fiir_cook(filter))
        return FIR2FIIR_FIIR_COOK_ERR;
    return OK;
}

} // namespace

bool isSectionUnstable(const float* section)
{
    return halvotoolbox::lib2::isUnstablePolePair(section[0], section[1]);
}

ERR_CODE fir2fiir(const float* fir, std::int32_t firLen, std::int32_t nSections, std::int32_t nTaps, std::int32_t rate,
    Fiir** fiir, float** impulse, std::int32_t impulseLen)
{
    // Fewer than two sections leave no room for a pole next to the direct term.
    if (fir == nullptr || fiir == nullptr || firLen < 8 || !isSupportedSampleRate(rate) || nTaps < 0 || nTaps > firLen
        || nSections < 2 || impulseLen < 0 || (impulseLen > 0 && impulse == nullptr))
        return FIR2FIIR_INVALID_INPUT;
    if (static_cast<double>(firLen - nTaps) < 0.08 * rate)
        return FIR2FIIR_INVALID_INPUT;

    FiirOwner owner;
    if (!fiir_create(0, &owner.filter))
        return FIR2FIIR_MEM_ALLOC_ERR;
    if (impulseLen > 0 && *impulse == nullptr) {
        *impulse = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(impulseLen)));
        if (*impulse == nullptr)
            return FIR2FIIR_MEM_ALLOC_ERR;
    }

    ERR_CODE code = OK;
    try {
        code = convert(fir, firLen, nSections, nTaps, rate, owner.filter);
    } catch (const std::bad_alloc&) {
        code = FIR2FIIR_MEM_ALLOC_ERR;
    } catch (const std::exception&) {
        code = FIR2FIIR_LEAST_SQUARES_SOLVER_FAILED;
    }
    if (code != OK)
        return code;

    if (impulseLen > 0) {
        float* response = *impulse;
        std::fill(response, response + impulseLen, 0.0f);
        response[0] = 1.0f;
        fiir_process(owner.filter, response, response, static_cast<std::uint32_t>(impulseLen));
        fiir_reset(owner.filter);
    }
    *fiir = owner.filter;
    owner.filter = nullptr;
    return OK;
}

} // namespace halvotoolbox
