#include "dsptoolbox/design/butterworth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace halvotoolbox {

namespace {

using Complex = std::complex<double>;

const Complex kInfinity {std::numeric_limits<double>::infinity(), 0.0};

bool isInfinite(Complex c)
{
    return std::isinf(c.real()) || std::isinf(c.imag());
}

// Bilinear transform of an analog pole or zero for the low-pass (pre-warped by
// f = tan(pi*fc)); a zero at infinity lands on z = -1.
Complex lowPassTransform(double f, Complex c)
{
    if (isInfinite(c))
        return Complex(-1.0, 0.0);
    c *= f;
    return (1.0 + c) / (1.0 - c);
}

// The high-pass mirror (f = 1/tan(pi*fc)); a zero at infinity lands on z = +1.
Complex highPassTransform(double f, Complex c)
{
    if (isInfinite(c))
        return Complex(1.0, 0.0);
    c *= f;
    return -(1.0 + c) / (1.0 - c);
}

// Coefficients 1, c1, c2 of (1 - r1 z^-1)(1 - r2 z^-1): a conjugate pair gives the real
// form directly, two real roots their sum and product.
void rootsToCoefficients(Complex r1, Complex r2, double& c1, double& c2)
{
    if (r1.imag() != 0.0) {
        c1 = -2.0 * r1.real();
        c2 = std::norm(r1);
    } else {
        c1 = -(r1 + r2).real();
        c2 = (r1 * r2).real();
    }
}

PoleZeroLayout transformLayout(const PoleZeroLayout& analog, double f, bool highPass)
{
    PoleZeroLayout digital;
    digital.clear();
    const auto transform = highPass ? highPassTransform : lowPassTransform;
    const std::int32_t pairs = analog.numPairs();
    for (std::int32_t i = 0; i < pairs; ++i) {
        const PoleZeroPair& pair = analog.pairs[i];
        if (pair.isSinglePole())
            digital.add(transform(f, pair.pole1), transform(f, pair.zero1));
        else
            digital.addConjugatePairs(transform(f, pair.pole1), transform(f, pair.zero1));
    }
    digital.normalW = highPass ? std::numbers::pi : 0.0;
    digital.normalGain = 1.0;
    return digital;
}

} // namespace

void PoleZeroLayout::addConjugatePairs(Complex pole, Complex zero)
{
    if (numPoles + 2 > kMaxPoles)
        return;
    pairs[numPoles / 2] = PoleZeroPair {pole, std::conj(pole), zero, std::conj(zero)};
    numPoles += 2;
}

void PoleZeroLayout::add(Complex pole, Complex zero)
{
    if (numPoles + 1 > kMaxPoles)
        return;
    pairs[numPoles / 2] = PoleZeroPair {pole, Complex(0.0, 0.0), zero, Complex(0.0, 0.0)};
    ++numPoles;
}

void IirSection::setFromPair(const PoleZeroPair& pair)
{
    a0 = 1.0;
    b0 = 1.0;
    if (pair.isSinglePole()) {
        a1 = -pair.pole1.real();
        a2 = 0.0;
        b0 = -pair.zero1.real();
        b1 = 1.0;
        b2 = 0.0;
        return;
    }
    rootsToCoefficients(pair.pole1, pair.pole2, a1, a2);
    rootsToCoefficients(pair.zero1, pair.zero2, b1, b2);
}

void ButterworthFilter::designAnalogPrototype(std::int32_t order)
{
    if (order == prototypePoles)
        return;
    analog.clear();
    const double n = order;
    for (std::int32_t i = 0; i < order / 2; ++i) {
        const double angle = std::numbers::pi / 2.0 + (2.0 * i + 1.0) * std::numbers::pi / (2.0 * n);
        analog.addConjugatePairs(std::polar(1.0, angle), kInfinity);
    }
    if (order % 2 == 1)
        analog.add(Complex(-1.0, 0.0), kInfinity);
    analog.normalW = 0.0;
    analog.normalGain = 1.0;
    prototypePoles = order;
}

void ButterworthFilter::setLayout(const PoleZeroLayout& layout)
{
    sectionCount = layout.numPairs();
    for (std::int32_t i = 0; i < sectionCount; ++i)
        sections[i].setFromPair(layout.pairs[i]);

    const double magnitude = std::abs(chainResponse(layout.normalW / (2.0 * std::numbers::pi)));
    if (sectionCount > 0 && magnitude > 0.0) {
        const double g = layout.normalGain / magnitude;
        sections[0].b0 *= g;
        sections[0].b1 *= g;
        sections[0].b2 *= g;
    }
}

void ButterworthFilter::setupLowPass(std::int32_t order, double sampleRate, double cutoffHz)
{
    designAnalogPrototype(std::clamp(order, 0, PoleZeroLayout::kMaxPoles));
    digital = transformLayout(analog, std::tan(std::numbers::pi * (cutoffHz / sampleRate)), false);
    setLayout(digital);
}

void ButterworthFilter::setupHighPass(std::int32_t order, double sampleRate, double cutoffHz)
{
    designAnalogPrototype(std::clamp(order, 0, PoleZeroLayout::kMaxPoles));
    digital = transformLayout(analog, 1.0 / std::tan(std::numbers::pi * (cutoffHz / sampleRate)), true);
    setLayout(digital);
}

std::complex<double> ButterworthFilter::chainResponse(double f) const
{
    const double w = 2.0 * std::numbers::pi * f;
    const Complex czn1 = std::polar(1.0, -w);
    const Complex czn2 = std::polar(1.0, -2.0 * w);
    Complex numerator(1.0, 0.0);
    Complex denominator(1.0, 0.0);
    for (std::int32_t i = 0; i < sectionCount; ++i) {
        const IirSection& s = sections[i];
        Complex ct(s.b0 / s.a0, 0.0);
        Complex cb(1.0, 0.0);
        ct += (s.b1 / s.a0) * czn1;
        ct += (s.b2 / s.a0) * czn2;
        cb += (s.a1 / s.a0) * czn1;
        cb += (s.a2 / s.a0) * czn2;
        numerator *= ct;
        denominator *= cb;
    }
    // std::complex division scales its operands (no overflow for large magnitudes).
    return numerator / denominator;
}

} // namespace halvotoolbox
