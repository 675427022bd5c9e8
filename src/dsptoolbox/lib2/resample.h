#pragma once
// Sample-rate conversion of the second toolbox library: a streaming converter object and
// whole-signal resampling whose output is aligned with its input (no filter delay), both
// over the platform's libsoxr converter (platform/SoxrResampler.h).
// Ratios are output rate / input rate, from 0.1 to 10 (conventions: see pole_stability.h).

#include <Eigen/Dense>

#include <memory>

namespace halvotoolbox::lib2 {

/**
 * Linear-phase streaming converter by a fixed ratio. Its output is aligned with its input:
 * the samples produced over successive process calls form the converted signal from its
 * first sample on, so a feature at input sample m appears near output sample m·ratio.
 * A ratio of exactly 1 passes blocks through unchanged.
 *
 * Threading: one object is used by one thread at a time; objects share nothing.
 */
class Resampler {
public:
    /**
     * ratio: output rate / input rate, 0.1 … 10. maxInLen: largest block per process call
     * (>= 1). attenuationDb: stop-band attenuation, 40 … 180 dB. transitionBand: per cent of
     * the Nyquist frequency (of the lower of the two rates) between the end of the flat pass
     * band and the start of the stop band at Nyquist, 0.1 … 40.
     * Throws std::invalid_argument for a value outside these ranges, std::runtime_error when
     * the converter cannot be set up.
     */
    Resampler(double ratio, int maxInLen, double attenuationDb, double transitionBand);
    virtual ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    /**
     * Converts a block of at most maxInLen samples; returns how many output samples are ready
     * and points output at them (a buffer of this object, valid until the next call). Early
     * calls may yield none while the filter fills. Throws std::invalid_argument for a longer
     * block or a null input with length > 0, std::runtime_error when the converter fails.
     */
    int process(const double* input, int length, const double*& output);

    double ratio() const;
    int maxInputLength() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/**
 * The signal converted by ratio (output rate / input rate) with the given stop-band
 * attenuation: ⌊n·ratio + 0.5⌋ samples, aligned with the input. Ratio 1 copies the input.
 * Throws std::invalid_argument for a ratio that is not a number in 0.1 … 10, an
 * attenuation outside 40 … 180 dB or more than 2^31 − 1 samples.
 */
Eigen::VectorXf resampleSignal(const Eigen::VectorXf& signal, double ratio, double attenuationDb);
Eigen::VectorXd resampleSignal(const Eigen::VectorXd& signal, double ratio, double attenuationDb);

/**
 * Makes a converter (transition band 0.5 %) for the caller, who deletes it. False, *out
 * untouched, for a null out, a ratio outside 0.1 … 10 (or not a number), maxInLen < 1 or
 * an attenuation the converter does not accept.
 */
bool createResampler(Resampler** out, double ratio, int maxInLen, double attenuationDb);

/**
 * Pushes one block (at most the converter's maxInLen samples) through the converter and
 * returns what it produced for it (possibly nothing). No flushing: the caller feeds zeros
 * at the end if it wants the tail.
 */
Eigen::VectorXf resampleBlock(Resampler& resampler, const Eigen::VectorXf& block);
Eigen::VectorXd resampleBlock(Resampler& resampler, const Eigen::VectorXd& block);

} // namespace halvotoolbox::lib2
