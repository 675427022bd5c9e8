/*
 * Designs digital Butterworth filters by way of an analog prototype and applies them to signals.
 * The prototype poles are expanded into polynomials, a substitution for s moves the corner or
 * forms a band, and the bilinear transform turns the result into coefficients in z^-1. The
 * convenience variants all end in designButterworthIir, which checks its arguments before it
 * computes anything. The four frequency transformations differ only in the P and Q they hand to
 * one shared substitution. The cascade corrections stand apart from this path and just adjust an
 * order and its cutoffs.
 */
#include "dsptoolbox/lib2/iir_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>

namespace halvotoolbox::lib2 {

namespace {

using cd = std::complex<double>;

// Product of two polynomials (coefficient order is kept: either both highest power first
// or both lowest first).
Eigen::VectorXcd multiply(const Eigen::VectorXcd& a, const Eigen::VectorXcd& b)
{
    // Both operands need at least one coefficient, or the length is wrong. {1, 1} times {1, 2}
    // gives {1, 3, 2}.
    Eigen::VectorXcd c = Eigen::VectorXcd::Zero(a.size() + b.size() - 1);
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        for (Eigen::Index j = 0; j < b.size(); ++j) {
            c[i + j] += a[i] * b[j];
        }
    }
    return c;
}

Eigen::VectorXcd power(const Eigen::VectorXcd& p, Eigen::Index k)
{
    // Power 0 yields the constant 1, which substitute relies on for its terms with d = 0 or d = n.
    Eigen::VectorXcd r = Eigen::VectorXcd::Ones(1);
    for (Eigen::Index i = 0; i < k; ++i) {
        r = multiply(r, p);
    }
    return r;
}

Eigen::Index orderOf(const Eigen::VectorXcd& poly)
{
    return std::max<Eigen::Index>(poly.size() - 1, 0);
}

// Σ_d c_d·P^d·Q^(n−d) for the polynomial Σ_d c_d·s^d (highest power first): the rational
// substitution s → P/Q multiplied through by Q^n. The result is as long as its highest
// term needs.
Eigen::VectorXcd substitute(
    const Eigen::VectorXcd& c, const Eigen::VectorXcd& p, const Eigen::VectorXcd& q, Eigen::Index n)
{
    const Eigen::Index deg = orderOf(c);
    Eigen::Index longest = 1;
    for (Eigen::Index d = 0; d <= deg; ++d) {
        // n must not be below the degree of c, or n - d turns negative. For a band-pass with n =
        // 2, P of order 2 and Q of order 1, a constant needs 3 coefficients and a quadratic 5.
        longest = std::max(longest, d * orderOf(p) + (n - d) * orderOf(q) + 1);
    }
    Eigen::VectorXcd out = Eigen::VectorXcd::Zero(longest);
    for (Eigen::Index k = 0; k < c.size(); ++k) {
        const Eigen::Index d = deg - k; // power of s of coefficient k
        const Eigen::VectorXcd term = c[k] * multiply(power(p, d), power(q, n - d));
        out.tail(term.size()) += term; // aligned at the lowest power
    }
    return out;
}

void substituteBoth(Eigen::VectorXcd& num, Eigen::VectorXcd& den, const Eigen::VectorXcd& p, const Eigen::VectorXcd& q)
{
    if (num.size() == 0 || den.size() == 0) {
        throw std::invalid_argument("prototype transformation: empty polynomial");
    }
    // The shared order keeps B/A unchanged, since both are multiplied by the same Q^n. It has to
    // be taken before num is overwritten.
    const Eigen::Index n = std::max(orderOf(num), orderOf(den));
    num = substitute(num, p, q, n);
    den = substitute(den, p, q, n);
}

Eigen::VectorXcd poly(std::initializer_list<cd> c)
{
    Eigen::VectorXcd v(Eigen::Index(c.size()));
    std::copy(c.begin(), c.end(), v.begin());
    return v;
}

bool isOpenUnit(double e)
{
    return e > 0.0 && e < 1.0;
}

} // namespace

void lowpassToLowpass(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0)
{
    // With w0 = 2, 1/(s + 1) becomes 2/(s + 2).
    substituteBoth(num, den, poly({1.0, 0.0}), poly({w0}));
}

void lowpassToHighpass(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0)
{
    // With w0 = 2, 1/(s + 1) becomes s/(s + 2), so the response at zero frequency vanishes.
    substituteBoth(num, den, poly({w0}), poly({1.0, 0.0}));
}

void lowpassToBandpass(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0, double bw)
{
    // P vanishes at s = i·w0, so the band centre gets the response the prototype has at zero
    // frequency.
    substituteBoth(num, den, poly({1.0, 0.0, w0 * w0}), poly({bw, 0.0}));
}

void lowpassToBandstop(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0, double bw)
{
    // Here Q vanishes at s = i·w0, so the centre gets the prototype's response at infinite
    // frequency, which is zero for a Butterworth low-pass.
    substituteBoth(num, den, poly({bw, 0.0}), poly({1.0, 0.0, w0 * w0}));
}

std::pair<Eigen::VectorXcd, Eigen::VectorXcd> zpkToPolynomials(
    const Eigen::VectorXcd& zeros, const Eigen::VectorXcd& poles, double gain)
{
    Eigen::VectorXcd num = Eigen::VectorXcd::Ones(1);
    for (const cd z : zeros) {
        num = multiply(num, poly({1.0, -z}));
    }
    Eigen::VectorXcd den = Eigen::VectorXcd::Ones(1);
    for (const cd p : poles) {
        den = multiply(den, poly({1.0, -p}));
    }
    return {num * gain, den};
}

std::pair<Eigen::VectorXd, Eigen::VectorXd> bilinearTransform(const Eigen::VectorXcd& num, const Eigen::VectorXcd& den)
{
    if (num.size() == 0 || den.size() == 0) {
        throw std::invalid_argument("bilinearTransform: empty polynomial");
    }
    // Each term c·s^d becomes c·4^d·(1 − z^-1)^d·(1 + z^-1)^(n − d): polynomials in z^-1,
    // lowest power first, all of n + 1 coefficients.
    const Eigen::Index n = std::max(orderOf(num), orderOf(den));
    auto transform = [n](const Eigen::VectorXcd& c) {
        const Eigen::Index deg = orderOf(c);
        Eigen::VectorXcd out = Eigen::VectorXcd::Zero(n + 1);
        for (Eigen::Index k = 0; k < c.size(); ++k) {
            const Eigen::Index d = deg - k;
            // For s + w with n = 1 the two terms add up to (4 + w) + (w - 4)·z^-1. The factor (1 +
            // z^-1)^(n - d) brings terms of lower degree to the common denominator.
            out += c[k] * std::pow(4.0, double(d))
                * multiply(power(poly({1.0, -1.0}), d), power(poly({1.0, 1.0}), n - d));
        }
        return out;
    };
    const Eigen::VectorXcd num2 = transform(num);
    const Eigen::VectorXcd den2 = transform(den);
    // This is the sum of c_d·4^d, the denominator at s = 4. It becomes the divisor for both
    // polynomials, so it must be neither zero nor infinite.
    const cd a0 = den2[0];
    if (a0 == 0.0 || !std::isfinite(std::abs(a0))) {
        throw std::invalid_argument("bilinearTransform: the denominator vanishes at z^-1 = 0");
    }
    // Conjugate poles give real coefficients up to rounding. The division comes first because a0
    // itself is complex.
    return {(num2 / a0).real(), (den2 / a0).real()};
}

void butterworthPrototypePoles(Eigen::VectorXcd& poles, double& gain, std::int32_t order)
{
    poles.resize(std::max(order, 0));
    for (std::int32_t k = 1; k <= order; ++k) {
        // Order 2 gives the angles 3π/4 and 5π/4, order 1 the single pole -1. The poles lie on the
        // left half of the unit circle, as a stable filter requires.
        poles[k - 1] = std::exp(cd(0.0, std::numbers::pi * (2.0 * k - 1.0) / (2.0 * order) + std::numbers::pi / 2.0));
    }
    gain = 1.0;
}

std::int32_t butterworthCascadeCutoff(std::int32_t& order, double& cutoff)
{
    if (order < 1) {
        throw std::invalid_argument("butterworthCascadeCutoff: order " + std::to_string(order) + " is below 1");
    }
    // Uses the full order, so it has to run before the halving. Order 2 divides by (√2 - 1)^¼ ≈
    // 0.802 and turns a cutoff of 1000 into about 1246.
    cutoff /= std::pow(std::pow(2.0, 1.0 / order) - 1.0, 0.25);
    // Integer division: order 5 becomes 2 and order 1 becomes 0.
    order /= 2;
    return order;
}

std::int32_t butterworthCascadeCutoffPair(std::int32_t& order, double (&cutoffs)[2])
{
    // Each call halves the order it is given, so the second cutoff needs a fresh copy to get the
    // same correction.
    std::int32_t o = order;
    butterworthCascadeCutoff(o, cutoffs[0]);
    o = order;
    butterworthCascadeCutoff(o, cutoffs[1]);
    order = o;
    return order;
}

bool designButterworthIir(Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, const double (&edges)[2],
    std::int32_t kind, std::int32_t prototype)
{
    if (prototype != 1 || order < 1 || kind < kLowPass || kind > kBandStop) {
        return false;
    }
    const bool band = kind == kBandPass || kind == kBandStop;
    // -1 marks an absent second edge and is compared exactly. NaN edges fail the range test and
    // are refused.
    if (!isOpenUnit(edges[0]) || (!band && edges[1] != -1.0)
        || (band && !(isOpenUnit(edges[1]) && edges[1] > edges[0]))) {
        return false;
    }
    Eigen::VectorXcd poles;
    double gain = 1.0;
    butterworthPrototypePoles(poles, gain, order);
    auto [num, den] = zpkToPolynomials(Eigen::VectorXcd(), poles, gain);
    // Pre-warping makes the corner land on the requested edge after the bilinear transform: edge
    // 0.5 gives 4·tan(π/4) = 4. Edges below 1 keep the tangent finite.
    const double u1 = 4.0 * std::tan(std::numbers::pi * edges[0] / 2.0);
    switch (kind) {
    case kLowPass:
        lowpassToLowpass(num, den, u1);
        break;
    case kHighPass:
        lowpassToHighpass(num, den, u1);
        break;
    default: {
        const double u2 = 4.0 * std::tan(std::numbers::pi * edges[1] / 2.0);
        if (kind == kBandPass) {
            // With the geometric mean as centre and u2 - u1 as width, both band edges map to ±1,
            // the prototype's corner. The digital filter has twice the given order.
            lowpassToBandpass(num, den, std::sqrt(u1 * u2), u2 - u1);
        } else {
            lowpassToBandstop(num, den, std::sqrt(u1 * u2), u2 - u1);
        }
    }
    }
    // b and a are assigned after the transform has returned, so an exception from it leaves them
    // as they were.
    std::tie(b, a) = bilinearTransform(num, den);
    return true;
}

bool designButterworthIirSingleEdge(
    Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, double edge, std::int32_t kind)
{
    return designButterworthIirChecked(b, a, order, edge, {}, {}, kind, 1);
}

bool designButterworthIirEdges(
    Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, const double (&edges)[2], std::int32_t kind)
{
    return designButterworthIir(b, a, order, edges, kind, 1);
}

bool designButterworthIirChecked(Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, double edge,
    const Eigen::VectorXd& /*unused1*/, const Eigen::VectorXd& /*unused2*/, std::int32_t kind, std::int32_t prototype)
{
    // One edge cannot describe a band, so these kinds are refused before the -1 marker is filled
    // in.
    if (kind == kBandPass || kind == kBandStop) {
        return false;
    }
    const double edges[2] = {edge, -1.0};
    return designButterworthIir(b, a, order, edges, kind, prototype);
}

Eigen::VectorXd filterSignal(const Eigen::VectorXd& b, const Eigen::VectorXd& a, const Eigen::VectorXd& x)
{
    // The recursion does not divide by a[0], so any other leading value would give a wrongly
    // scaled output.
    if (a.size() == 0 || a[0] != 1.0) {
        throw std::invalid_argument("filterSignal: the denominator must start with 1");
    }
    Eigen::VectorXd y(x.size());
    for (Eigen::Index n = 0; n < x.size(); ++n) {
        double acc = 0.0;
        // The bound k <= n treats samples before the start as zero: at n = 1 at most b[0]·x[1] and
        // b[1]·x[0] are added.
        for (Eigen::Index k = 0; k < b.size() && k <= n; ++k) {
            acc += b[k] * x[n - k];
        }
        // Starts at 1 because a[0] belongs to y[n] itself. Running n upwards ensures that the
        // earlier outputs read here are already computed.
        for (Eigen::Index k = 1; k < a.size() && k <= n; ++k) {
            acc -= a[k] * y[n - k];
        }
        y[n] = acc;
    }
    return y;
}

} // namespace halvotoolbox::lib2
