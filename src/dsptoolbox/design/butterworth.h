#pragma once
// Digital Butterworth low-pass and high-pass design (bilinear transform with
// pre-warping) as a chain of second-order sections, and the chain's complex frequency
// response. The target routines use the magnitude of this response for the high-pass
// and low-pass slopes of a target curve.
//
// Coefficient convention of a section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).

#include <complex>
#include <cstdint>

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

    /** Coefficients whose roots are the pair's poles and zeros (leading coefficients 1). */
    void setFromPair(const PoleZeroPair& pair);
};

/**
 * A Butterworth low-pass or high-pass of order 0 … 16 as up to 8 sections. The analog
 * prototype is cached by order: a new design of the same order only redoes the digital
 * transform. Order 0 leaves no section in use, so the response is 1 everywhere.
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

    /** Response of the section chain at f cycles per sample (0 … 0.5 is 0 Hz … Nyquist). */
    std::complex<double> chainResponse(double f) const;

    std::int32_t numSections() const { return sectionCount; }
    const IirSection& section(std::int32_t index) const { return sections[index]; }

private:
    void designAnalogPrototype(std::int32_t order);
    void setLayout(const PoleZeroLayout& layout);

    std::int32_t sectionCount = 0;
    std::int32_t prototypePoles = -1; // order the analog prototype was built for
    PoleZeroLayout analog;
    PoleZeroLayout digital;
    IirSection sections[kMaxSections];
};

} // namespace halvotoolbox
