#include "dsptoolbox/design/butterworth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace halvotoolbox {

namespace {

using Complex = std::complex<double>;

const Complex kInfinity {std::numeric_limits<double>::infinity(), 0.0};

constexpr std::int32_t kMaxBandOrder = PoleZeroLayout::kMaxPoles / 2;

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
// form directly, two real roots their sum and product. A root at infinity contributes
// no factor.
void rootsToCoefficients(Complex r1, Complex r2, double& c0, double& c1, double& c2)
{
    c0 = 1.0;
    if (isInfinite(r1) && isInfinite(r2)) {
        c1 = 0.0;
        c2 = 0.0;
    } else if (isInfinite(r1) || isInfinite(r2)) {
        const Complex r = isInfinite(r1) ? r2 : r1;
        c1 = -r.real();
        c2 = 0.0;
    } else if (r1.imag() != 0.0) {
        c1 = -2.0 * r1.real();
        c2 = std::norm(r1);
    } else {
        c1 = -(r1 + r2).real();
        c2 = (r1 * r2).real();
    }
}

// Roots of c0 z^2 + c1 z + c2 (c0 != 0), the larger one first, without cancellation.
void quadraticRoots(double c0, double c1, double c2, Complex& r1, Complex& r2)
{
    const double b = c1 / c0;
    const double c = c2 / c0;
    const double d = b * b - 4.0 * c;
    if (d < 0.0) {
        const double im = std::sqrt(-d) / 2.0;
        r1 = Complex(-b / 2.0, im);
        r2 = std::conj(r1);
        return;
    }
    const double q = -0.5 * (b + std::copysign(std::sqrt(d), b));
    r1 = q;
    r2 = q != 0.0 ? c / q : 0.0;
}

// The digital band edges as the band transforms use them: alpha = cos(w0) of the centre
// on the warped axis, k = tan of half the band width in radians per sample.
struct BandEdges {
    double alpha;
    double k;
};

BandEdges bandEdges(double sampleRate, double centerHz, double widthHz)
{
    const double w1 = 2.0 * std::numbers::pi * (centerHz - 0.5 * widthHz) / sampleRate;
    const double w2 = 2.0 * std::numbers::pi * (centerHz + 0.5 * widthHz) / sampleRate;
    return {std::cos((w2 + w1) / 2.0) / std::cos((w2 - w1) / 2.0), std::tan((w2 - w1) / 2.0)};
}

// Both digital images of an analog pole or zero under the band-pass transform
// s = (z^2 - 2 alpha z + 1) / (k (z^2 - 1)), which maps the prototype's 0 to the band
// centre and its ±j to the band edges. Infinity lands on z = +1 and z = -1.
void bandPassTransform(const BandEdges& e, Complex s, Complex& z1, Complex& z2)
{
    if (isInfinite(s)) {
        z1 = Complex(1.0, 0.0);
        z2 = Complex(-1.0, 0.0);
        return;
    }
    const Complex ks = e.k * s;
    const Complex root = std::sqrt(e.alpha * e.alpha - (1.0 - ks * ks));
    z1 = (e.alpha + root) / (1.0 - ks);
    z2 = (e.alpha - root) / (1.0 - ks);
}

// The band-stop transform s = k (z^2 - 1) / (z^2 - 2 alpha z + 1): infinity lands on the
// band centre e^(±j w0).
void bandStopTransform(const BandEdges& e, Complex s, Complex& z1, Complex& z2)
{
    if (isInfinite(s)) {
        const double im = std::sqrt(std::max(0.0, 1.0 - e.alpha * e.alpha));
        z1 = Complex(e.alpha, im);
        z2 = Complex(e.alpha, -im);
        return;
    }
    const Complex as = e.alpha * s;
    const Complex root = std::sqrt(as * as - s * s + e.k * e.k);
    z1 = (as + root) / (s - e.k);
    z2 = (as - root) / (s - e.k);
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

// Every analog pole and zero becomes two: a conjugate analog pair gives two conjugate
// digital pairs, the odd real pole one pair of its two images.
PoleZeroLayout transformBandLayout(const PoleZeroLayout& analog, const BandEdges& edges, bool stop)
{
    PoleZeroLayout digital;
    digital.clear();
    const auto transform = stop ? bandStopTransform : bandPassTransform;
    const std::int32_t pairs = analog.numPairs();
    for (std::int32_t i = 0; i < pairs; ++i) {
        const PoleZeroPair& pair = analog.pairs[i];
        Complex p1, p2, z1, z2;
        transform(edges, pair.pole1, p1, p2);
        transform(edges, pair.zero1, z1, z2);
        if (pair.isSinglePole()) {
            digital.addPair(p1, z1, p2, z2);
        } else {
            digital.addConjugatePairs(p1, z1);
            digital.addConjugatePairs(p2, z2);
        }
    }
    // The pass band: the centre for the band-pass, 0 Hz for the band-stop.
    digital.normalW = stop ? 0.0 : std::acos(std::clamp(edges.alpha, -1.0, 1.0));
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

void PoleZeroLayout::addPair(Complex pole1, Complex zero1, Complex pole2, Complex zero2)
{
    if (numPoles + 2 > kMaxPoles)
        return;
    pairs[numPoles / 2] = PoleZeroPair {pole1, pole2, zero1, zero2};
    numPoles += 2;
}

void IirSection::setFromPair(const PoleZeroPair& pair)
{
    if (pair.isSinglePole()) {
        // (1 - zero z^-1) / (1 - pole z^-1): the zero stays where it was placed.
        a0 = 1.0;
        a1 = -pair.pole1.real();
        a2 = 0.0;
        b0 = 1.0;
        b1 = isInfinite(pair.zero1) ? 0.0 : -pair.zero1.real();
        b2 = 0.0;
        return;
    }
    rootsToCoefficients(pair.pole1, pair.pole2, a0, a1, a2);
    rootsToCoefficients(pair.zero1, pair.zero2, b0, b1, b2);
}

void IirSection::setCoefficients(double a0In, double a1In, double a2In, double b0In, double b1In, double b2In)
{
    a0 = a0In;
    a1 = a1In;
    a2 = a2In;
    b0 = b0In;
    b1 = b1In;
    b2 = b2In;
}

void IirSection::setIdentity()
{
    setCoefficients(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
}

void IirSection::applyScale(double scale)
{
    b0 *= scale;
    b1 *= scale;
    b2 *= scale;
}

std::complex<double> IirSection::response(double f) const
{
    const double w = 2.0 * std::numbers::pi * f;
    const Complex czn1 = std::polar(1.0, -w);
    const Complex czn2 = std::polar(1.0, -2.0 * w);
    const Complex numerator = b0 + b1 * czn1 + b2 * czn2;
    const Complex denominator = a0 + a1 * czn1 + a2 * czn2;
    return numerator / denominator;
}

PoleZeroPair IirSection::poleZeros() const
{
    PoleZeroPair pair {};
    if (a2 == 0.0 && b2 == 0.0) {
        pair.pole1 = -a1 / a0;
        pair.zero1 = b0 != 0.0 ? Complex(-b1 / b0) : kInfinity;
        return pair;
    }
    quadraticRoots(a0, a1, a2, pair.pole1, pair.pole2);
    if (b0 != 0.0) {
        quadraticRoots(b0, b1, b2, pair.zero1, pair.zero2);
    } else {
        // b1 z + b2: one finite zero, the other at infinity.
        pair.zero1 = b1 != 0.0 ? Complex(-b2 / b1) : kInfinity;
        pair.zero2 = kInfinity;
    }
    return pair;
}

void ButterworthFilter::designAnalogPrototype(std::int32_t order)
{
    if (order == prototypePoles && prototypeKind == Prototype::butterworth)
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
    prototypeKind = Prototype::butterworth;
}

// Butterworth angles with the poles on a circle of radius 10^(-g/(40n)) and the zeros on
// one of radius 10^(g/(40n)): |H(jw)|^2 = (A + w^2n) / (1/A + w^2n) with A = 10^(g/20),
// so g dB at 0, 0 dB at infinity and g/2 dB at w = 1.
void ButterworthFilter::designShelfPrototype(std::int32_t order, double gainDb)
{
    if (order == prototypePoles && prototypeKind == Prototype::shelf && gainDb == prototypeGainDb)
        return;
    analog.clear();
    const double n = order;
    const double poleRadius = order > 0 ? std::pow(10.0, -gainDb / (40.0 * n)) : 1.0;
    const double zeroRadius = order > 0 ? std::pow(10.0, gainDb / (40.0 * n)) : 1.0;
    for (std::int32_t i = 0; i < order / 2; ++i) {
        const double angle = std::numbers::pi / 2.0 + (2.0 * i + 1.0) * std::numbers::pi / (2.0 * n);
        analog.addConjugatePairs(std::polar(poleRadius, angle), std::polar(zeroRadius, angle));
    }
    if (order % 2 == 1)
        analog.add(Complex(-poleRadius, 0.0), Complex(-zeroRadius, 0.0));
    analog.normalW = std::numbers::pi;
    analog.normalGain = 1.0;
    prototypePoles = order;
    prototypeKind = Prototype::shelf;
    prototypeGainDb = gainDb;
}

void ButterworthFilter::setLayout(const PoleZeroLayout& layout)
{
    sectionCount = layout.numPairs();
    for (std::int32_t i = 0; i < sectionCount; ++i)
        sections[i].setFromPair(layout.pairs[i]);

    const double magnitude = std::abs(chainResponse(layout.normalW / (2.0 * std::numbers::pi)));
    if (sectionCount > 0 && magnitude > 0.0)
        sections[0].applyScale(layout.normalGain / magnitude);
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

void ButterworthFilter::setupBandPass(std::int32_t order, double sampleRate, double centerHz, double widthHz)
{
    designAnalogPrototype(std::clamp(order, 0, kMaxBandOrder));
    digital = transformBandLayout(analog, bandEdges(sampleRate, centerHz, widthHz), false);
    setLayout(digital);
}

void ButterworthFilter::setupBandStop(std::int32_t order, double sampleRate, double centerHz, double widthHz)
{
    designAnalogPrototype(std::clamp(order, 0, kMaxBandOrder));
    digital = transformBandLayout(analog, bandEdges(sampleRate, centerHz, widthHz), true);
    setLayout(digital);
}

void ButterworthFilter::setupLowShelf(std::int32_t order, double sampleRate, double cutoffHz, double gainDb)
{
    designShelfPrototype(std::clamp(order, 0, PoleZeroLayout::kMaxPoles), gainDb);
    digital = transformLayout(analog, std::tan(std::numbers::pi * (cutoffHz / sampleRate)), false);
    digital.normalW = std::numbers::pi; // the prototype's 0 dB end lands at Nyquist
    setLayout(digital);
}

void ButterworthFilter::setupHighShelf(std::int32_t order, double sampleRate, double cutoffHz, double gainDb)
{
    designShelfPrototype(std::clamp(order, 0, PoleZeroLayout::kMaxPoles), gainDb);
    digital = transformLayout(analog, 1.0 / std::tan(std::numbers::pi * (cutoffHz / sampleRate)), true);
    digital.normalW = 0.0; // ... and here at 0 Hz
    setLayout(digital);
}

void ButterworthFilter::setupBandShelf(
    std::int32_t order, double sampleRate, double centerHz, double widthHz, double gainDb)
{
    designShelfPrototype(std::clamp(order, 0, kMaxBandOrder), gainDb);
    digital = transformBandLayout(analog, bandEdges(sampleRate, centerHz, widthHz), false);
    digital.normalW = 0.0; // the prototype's 0 dB end lies at 0 Hz and Nyquist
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

std::vector<PoleZeroPair> ButterworthFilter::poleZeros() const
{
    std::vector<PoleZeroPair> pairs;
    pairs.reserve(static_cast<std::size_t>(sectionCount));
    for (std::int32_t i = 0; i < sectionCount; ++i)
        pairs.push_back(sections[i].poleZeros());
    return pairs;
}

double ButterworthFilter::gain() const
{
    double k = 1.0;
    for (std::int32_t i = 0; i < sectionCount; ++i)
        k *= sections[i].gain();
    return k;
}

} // namespace halvotoolbox
