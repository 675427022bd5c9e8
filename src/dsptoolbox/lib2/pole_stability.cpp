/*
 * Holds independent numeric helpers: a pole test, an all-pass filter with the warped response
 * built on it, a row of complex powers and zero padding. The warped response sends a unit impulse
 * through the all-pass section again and again and sums the weighted results. Filter memory and
 * the alternating offset live in the state that the caller passes in, so nothing is shared between
 * calls.
 */
#include "dsptoolbox/lib2/pole_stability.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace halvotoolbox::lib2 {

bool isUnstablePolePair(double a1, double a2)
{
    const double c = a1 * a1 * 0.25 - a2;
    // A negative c means a conjugate pair, so the root goes into the imaginary part. For a1 = 0,
    // a2 = 0.25 the poles are ±0.5i and the result is false; for a1 = -2, a2 = 1 both poles sit at
    // 1 and it is true.
    const std::complex<double> s
        = c >= 0.0 ? std::complex<double>(std::sqrt(c), 0.0) : std::complex<double>(0.0, std::sqrt(-c));
    const std::complex<double> p1 = -a1 / 2.0 + s;
    const std::complex<double> p2 = -a1 / 2.0 - s;
    // std::abs on complex is hypot-based, so it does not overflow for huge coefficients.
    return std::max(std::abs(p1), std::abs(p2)) >= 1.0;
}

void processAllpassBlock(AllpassState& state, double* samples, std::uint32_t count)
{
    double prev = state.v;
    for (std::uint32_t i = 0; i < count; ++i) {
        // One stored value serves both the recursion and the output, and the sample is read before
        // it is overwritten. Keeping prev in the state lets the next block continue the recursion.
        const double v = samples[i] - state.a * prev + state.d;
        samples[i] = state.b * v + prev;
        prev = v;
    }
    state.v = prev;
    state.d = -state.d;
}

Eigen::VectorXd warpedImpulseResponse(const Eigen::VectorXd& c, int numSamples, double lambda)
{
    if (c.size() == 0) {
        throw std::invalid_argument("warpedImpulseResponse: no coefficients");
    }
    if (numSamples < 0) {
        throw std::invalid_argument("warpedImpulseResponse: length " + std::to_string(numSamples) + " is negative");
    }
    // Widened before adding 1, so that the largest int does not overflow.
    const Eigen::Index len = Eigen::Index(numSamples) + 1;
    Eigen::VectorXd r = Eigen::VectorXd::Zero(len);
    r[0] = c[0];
    Eigen::VectorXd u = Eigen::VectorXd::Zero(len);
    u[0] = 1.0;
    AllpassState state {lambda, lambda, 0.0, 1e-20};
    for (Eigen::Index i = 1; i < c.size(); ++i) {
        // Filtering u in place means that pass i leaves the impulse after i sections, ready to be
        // weighted by c[i].
        processAllpassBlock(state, u.data(), static_cast<std::uint32_t>(len));
        r += c[i] * u;
        // Each pass filters the whole (truncated) sequence afresh; the offset keeps alternating.
        state.v = 0.0;
    }
    return r;
}

void fillPowerRow(Eigen::MatrixXcd& m, const Eigen::VectorXcd& z, Eigen::Index row)
{
    if (row < 0 || row >= m.rows() || z.size() > m.cols()) {
        throw std::invalid_argument("fillPowerRow: row " + std::to_string(row) + " or " + std::to_string(z.size())
            + " powers do not fit a " + std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + " matrix");
    }
    const std::complex<double> exponent(static_cast<double>(row), 0.0);
    for (Eigen::Index k = 0; k < z.size(); ++k) {
        m(row, k) = std::pow(z[k], exponent);
    }
}

namespace {
template <typename V> V zeroPadImpl(const V& x, Eigen::Index n)
{
    // Equal lengths are allowed and give a plain copy; a shorter target would make the head
    // assignment run out of range.
    if (n < x.size()) {
        throw std::invalid_argument(
            "zeroPad: length " + std::to_string(n) + " is below the input's " + std::to_string(x.size()) + " samples");
    }
    V out = V::Zero(n);
    out.head(x.size()) = x;
    return out;
}
} // namespace

Eigen::VectorXf zeroPad(const Eigen::VectorXf& x, Eigen::Index n)
{
    return zeroPadImpl(x, n);
}
Eigen::VectorXd zeroPad(const Eigen::VectorXd& x, Eigen::Index n)
{
    return zeroPadImpl(x, n);
}

} // namespace halvotoolbox::lib2
