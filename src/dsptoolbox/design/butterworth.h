#pragma once
// Digital Butterworth design (bilinear transform with pre-warping) as a chain of
// second-order sections, and the chain's complex frequency response: low-pass and
// high-pass, which the target routines use (the magnitude, for the slopes of a target
// curve), and band-pass, band-stop and shelving designs of the same family.
//
// Coefficient convention of a section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).

#include <complex>
#include <cstdint>
#include <vector>

namespace halvotoolbox {

/**
 * Two poles and two zeros. A pair whose second pole and second zero are both 0 is a
 * first-order section (pole1, zero1). A zero at infinity is stored as an infinite real part.
 */
struct PoleZeroPair {
    std::complex<double> pole1;
    std::complex<double> pole2;
    std::complex<double> zero1;
    std::complex<double> zero2;

    bool isSinglePole() const { return pole2 == 0.0 && zero2 == 0.0; }
};

/**
 * Poles and zeros of one design, up to kMaxPoles poles, with the point at which the
 * design is normalised: normalW in radians per sample, normalGain the wanted magnitude there.
 */
struct PoleZeroLayout {
    static constexpr std::int32_t kMaxPoles = 16;

    std::int32_t numPoles = 0;
    PoleZeroPair pairs[kMaxPoles / 2] = {};
    double normalW = 0.0;
    double normalGain = 1.0;

    void clear()
    {
        numPoles = 0;
        normalW = 0.0;
        normalGain = 1.0;
    }
    /** Adds a conjugate pair of poles with a conjugate pair of zeros (second-order pair). */
    void addConjugatePairs(std::complex<double> pole, std::complex<double> zero);
    /** Adds one real pole with one zero (first-order pair). */
    void add(std::complex<double> pole, std::complex<double> zero);
    /** Adds two poles with two zeros, each pole or zero real or the conjugate of its partner. */
    void addPair(
        std::complex<double> pole1, std::complex<double> zero1, std::complex<double> pole2, std::complex<double> zero2);
    std::int32_t numPairs() const { return (numPoles + 1) / 2; }
};

/** One second-order section; the member order (a0, a1, a2, b1, b2, b0) is the stored order. */
struct IirSection {
    double a0 = 1.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double b0 = 1.0;

    /**
     * Coefficients whose roots are the pair's poles and zeros (leading coefficients 1): a
     * first-order pair gives (1 - zero z^-1) / (1 - pole z^-1). A zero at infinity
     * contributes no factor.
     */
    void setFromPair(const PoleZeroPair& pair);
    /** Explicit coefficients; a0 must not be 0. */
    void setCoefficients(double a0, double a1, double a2, double b0, double b1, double b2);
    /** H(z) = 1. */
    void setIdentity();
    /** Multiplies the numerator (b0, b1, b2) by scale. */
    void applyScale(double scale);

    /** Response at f cycles per sample. */
    std::complex<double> response(double f) const;
    /**
     * The section's poles and zeros read back from its coefficients: a section with
     * a2 = b2 = 0 gives a first-order pair, a zero that the numerator lacks (b0 = 0) lies
     * at infinity.
     */
    PoleZeroPair poleZeros() const;
    /** b0/a0: the factor k of H(z) = k (1 - z1 z^-1)(1 - z2 z^-1) / ((1 - p1 z^-1)(1 - p2 z^-1)). */
    double gain() const { return b0 / a0; }
};

/**
 * A Butterworth design of up to 16 poles as up to 8 sections. Low-pass, high-pass and
 * the shelves take orders 0 … 16; band-pass, band-stop and the band shelf double the
 * poles and take orders 0 … 8 (larger orders are limited to these). The analog prototype
 * is cached: a new design of the same order (and, for shelves, the same gain) only redoes
 * the digital transform. Order 0 leaves no section in use, so the response is 1
 * everywhere.
 *
 * Band designs are given by their centre and width: the band edges are centerHz ±
 * widthHz/2, and both must lie strictly between 0 and sampleRate/2. A cutoff must lie in
 * (0, sampleRate/2). Nothing is checked: values outside give a meaningless design.
 *
 * Threading: an object is used by one thread at a time; objects are independent.
 */
class ButterworthFilter {
public:
    static constexpr std::int32_t kMaxSections = PoleZeroLayout::kMaxPoles / 2;

    /**
     * Designs the low-pass with |H(0)| = 1 and |H(cutoff)|^2 = 0.5. order is limited to
     * 0 … 16; cutoffHz must lie in (0, sampleRate/2).
     */
    void setupLowPass(std::int32_t order, double sampleRate, double cutoffHz);

    /** Designs the high-pass with |H(sampleRate/2)| = 1 and |H(cutoff)|^2 = 0.5. Limits as above. */
    void setupHighPass(std::int32_t order, double sampleRate, double cutoffHz);

    /** Band-pass: |H| = 1 at the band's centre on the warped axis, |H|^2 = 0.5 at both edges. */
    void setupBandPass(std::int32_t order, double sampleRate, double centerHz, double widthHz);

    /** Band-stop: |H(0)| = 1, |H|^2 = 0.5 at both edges, 0 at the band's centre on the warped axis. */
    void setupBandStop(std::int32_t order, double sampleRate, double centerHz, double widthHz);

    /**
     * Low shelf: gainDb below the cutoff, 0 dB above (|H(sampleRate/2)| = 1), half of
     * gainDb at the cutoff. The prototype's poles lie at radius 10^(-gainDb/(40 order)),
     * its zeros at 10^(gainDb/(40 order)).
     */
    void setupLowShelf(std::int32_t order, double sampleRate, double cutoffHz, double gainDb);

    /** High shelf: gainDb above the cutoff, 0 dB below (|H(0)| = 1), half of gainDb at the cutoff. */
    void setupHighShelf(std::int32_t order, double sampleRate, double cutoffHz, double gainDb);

    /** Band shelf: gainDb inside the band, 0 dB outside (|H(0)| = 1), half of gainDb at its edges. */
    void setupBandShelf(std::int32_t order, double sampleRate, double centerHz, double widthHz, double gainDb);

    /** Response of the section chain at f cycles per sample (0 … 0.5 is 0 Hz … Nyquist). */
    std::complex<double> chainResponse(double f) const;

    std::int32_t numSections() const { return sectionCount; }
    const IirSection& section(std::int32_t index) const { return sections[index]; }

    /** The poles and zeros of the sections in use, read back from their coefficients. */
    std::vector<PoleZeroPair> poleZeros() const;
    /** The product of the sections' gains (1 with no section in use). */
    double gain() const;

private:
    enum class Prototype { butterworth, shelf };

    void designAnalogPrototype(std::int32_t order);
    void designShelfPrototype(std::int32_t order, double gainDb);
    void setLayout(const PoleZeroLayout& layout);

    std::int32_t sectionCount = 0;
    std::int32_t prototypePoles = -1; // order the analog prototype was built for
    Prototype prototypeKind = Prototype::butterworth;
    double prototypeGainDb = 0.0; // shelves only
    PoleZeroLayout analog;
    PoleZeroLayout digital;
    IirSection sections[kMaxSections];
};

} // namespace halvotoolbox
