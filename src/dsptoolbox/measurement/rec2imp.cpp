#include "dsptoolbox/measurement/rec2imp.h"

#include "dsptoolbox/measurement/zero_phase.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/spectrum_conv.h"
#include "dsptoolbox/runtime/hbq.h"
#include "platform/Fft.h"
#include "platform/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::HtbBuffer;

ERR_CODE checkRec(const float* samples, std::int32_t count)
{
    if (samples == nullptr || count < 1)
        return CHECKREC_INVALID_INPUT;
    std::int32_t run = 0;
    std::int32_t longestRun = 0;
    std::int32_t clipped = 0;
    // Sample 0 is skipped (it often holds the device's start-up value) but counts in the RMS.
    double sum = 0.0;
    float peak = 0.0f;
    for (std::int32_t i = 1; i < count; ++i) {
        const float v = samples[i];
        if (std::isnan(v))
            return CHECKREC_RECORDING_CONTAINS_NAN;
        const float a = std::abs(v);
        if (a >= 0.9999f) {
            ++run;
            ++clipped;
            longestRun = std::max(longestRun, run);
        } else {
            run = 0;
        }
        sum += static_cast<double>(v) * v;
        peak = std::max(peak, a);
    }
    const double rms = std::sqrt(sum / count);
    if (20.0 * std::log10(rms) < -35.0 || 20.0 * std::log10(static_cast<double>(peak)) < -30.0)
        return CHECKREC_REC_LEVEL_TOO_LOW;
    if (longestRun > 2 || clipped > 10)
        return CHECKREC_TOO_MANY_CLIPPED_SAMPLES;
    return OK;
}

namespace {

constexpr std::int32_t gapChunk = 4096;

// scale/S for every bin, in double so that neither the division nor |S|^2 over- or
// underflows. Folding the 1/(N·periods) of the inverse transforms and the average into
// the inverse spectrum saves a pass over every period's result.
// False when some bin has no finite inverse in single precision.
bool invert(const std::complex<float>* spectrum, std::complex<float>* inverse, std::int32_t bins, double scale)
{
    bool finite = true;
    for (std::int32_t k = 0; k < bins; ++k) {
        const double re = spectrum[k].real();
        const double im = spectrum[k].imag();
        const double factor = scale / (re * re + im * im);
        inverse[k] = {static_cast<float>(re * factor), static_cast<float>(-im * factor)};
        finite &= std::isfinite(inverse[k].real()) && std::isfinite(inverse[k].imag());
    }
    return finite;
}

// Start of the response in the averaged deconvolution `sum` (n samples): the onset of
// its dominant peak less a 10 ms pre-roll. Negative results mean leading zeros.
ERR_CODE findStart(const float* sum, float* lowPassed, std::int32_t n, std::int32_t sampleRate, Hbq* lowPass,
    bool isSubwoofer, std::int32_t& start)
{
    const std::int32_t half = n / 2;
    const std::int32_t searchEnd = std::min(half, sampleRate);
    const std::int32_t preRoll = roundToInt(0.01f * static_cast<float>(sampleRate));
    const float* trace = sum;
    if (isSubwoofer) {
        std::memcpy(lowPassed, sum, sizeof(float) * static_cast<std::size_t>(n));
        hbq_process(lowPass, lowPassed, static_cast<std::uint32_t>(n));
        trace = lowPassed;
    }
    const std::int32_t p = findAbsMaxIndex(trace, n);
    if (p > half)
        return REC2IMP_IMP_START_IDX_IS_NEGATIVE;
    if (p < 1) {
        start = 0;
        return OK;
    }
    const float peak = std::abs(trace[p]);
    std::int32_t j = findFirstIndexAtLevel(trace, searchEnd, (isSubwoofer ? 0.07f : 0.2f) * peak);
    // No onset within the searched second: cutting at index -1 would deliver a wrong
    // response as a good one.
    if (j < 0)
        return REC2IMP_IMP_START_IDX_DETECTION_ERROR;
    if (!isSubwoofer) {
        const float quiet = 0.07f * peak;
        for (std::int32_t m = j; m >= 1; --m) {
            if (std::abs(trace[m]) <= quiet) {
                j = m;
                break;
            }
        }
    }
    start = j - preRoll;
    return OK;
}

} // namespace

ERR_CODE rec2Imp(const float* recording, std::int32_t recordingLength, const float* stimulus,
    std::int32_t stimulusLength, std::int32_t silence, std::int32_t tailLength, std::int32_t periods,
    std::int32_t sampleRate, double flatAboveHz, float** impulse, std::int32_t impulseLength, std::int32_t* startOffset,
    float* gain, bool isSubwoofer)
{
    if (recording == nullptr || stimulus == nullptr || impulse == nullptr || startOffset == nullptr || gain == nullptr)
        return REC2IMP_INVALID_INPUT;
    // Lengths are checked in 64 bits: period counts and sweep lengths come from settings
    // and devices and must not wrap.
    const std::int64_t segment = static_cast<std::int64_t>(stimulusLength) + tailLength;
    const std::int64_t period = static_cast<std::int64_t>(stimulusLength) + silence;
    if (periods < 1 || silence < 0 || tailLength < 0 || tailLength > silence || stimulusLength < 100
        || recordingLength < 100 || *impulse != nullptr || !isSupportedSampleRate(sampleRate)
        || 2 * segment > std::numeric_limits<std::int32_t>::max()
        || recordingLength < period * periods - silence + tailLength)
        return REC2IMP_INVALID_INPUT;
    const std::int32_t n = nextFftSize(static_cast<std::int32_t>(2 * segment));
    if (n == 0 || impulseLength > n / 2 || impulseLength < 10)
        return REC2IMP_INVALID_INPUT;
    const std::int32_t bins = n / 2 + 1;
    // The held top band starts at bin i0 and copies bin i0-1: both must exist.
    const double flatBin = flatAboveHz / (0.5 * sampleRate) * bins;
    if (!(flatBin >= 1.0 && flatBin <= bins))
        return REC2IMP_INVALID_INPUT;
    const auto i0 = static_cast<std::int32_t>(flatBin);
    const double scale = 1.0 / (static_cast<double>(n) * periods);
    // The recording check skips sample 0 and does not look for infinities: non-finite
    // samples anywhere would make the whole response NaN.
    if (!allFinite(recording, recordingLength) || !allFinite(stimulus, stimulusLength))
        return REC2IMP_INVALID_INPUT;

    auto spectrum = htbAllocArray<std::complex<float>>(bins);
    auto inverse = htbAllocArray<std::complex<float>>(bins);
    if (!spectrum || !inverse)
        return REC2IMP_FFT_MEM_ALLOC_ERR;
    HtbBuffer<float> lowPassed;
    if (isSubwoofer && !(lowPassed = htbAllocArray<float>(n)))
        return REC2IMP_MEM_ALLOC_ERR;
    halvotoolbox::HbqSection lowPass = halvotoolbox::makeUnitySection();
    halvotoolbox::HbqSection highPass = halvotoolbox::makeUnitySection();
    if (!lowPass || !highPass)
        return REC2IMP_HBQ_INIT_ERR;
    // With a single period the work buffer itself holds the average.
    auto work = htbAllocArray<float>(n);
    auto sumBlock = periods > 1 ? htbAllocArray<float>(n) : nullptr;
    float* const sum = periods > 1 ? sumBlock.get() : work.get();
    auto gap = htbAllocArray<float>(gapChunk);
    *impulse = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(impulseLength)));
    if (!work || sum == nullptr || !gap || *impulse == nullptr)
        return REC2IMP_MEM_ALLOC_ERR;
    std::fill(*impulse, *impulse + impulseLength, 0.0f);
    std::optional<halvo::platform::RealFft<float>> fft;
    try {
        fft.emplace(n);
    } catch (const std::bad_alloc&) {
        return REC2IMP_FFT_MEM_ALLOC_ERR;
    } catch (const std::exception&) {
        return REC2IMP_FFT_SETUP_ERR;
    }
    hbq_designLowPass(lowPass.get(), static_cast<float>(sampleRate), 500.0f, 0.7f);
    hbq_designHighPass(highPass.get(), static_cast<float>(sampleRate), 5.0f, 0.7f);

    // Inverse of the stimulus spectrum, its top band held at the level just below it.
    std::memcpy(work.get(), stimulus, sizeof(float) * static_cast<std::size_t>(stimulusLength));
    std::fill(work.get() + stimulusLength, work.get() + n, 0.0f);
    fft->forward(work.get(), spectrum.get());
    const float held = std::abs(spectrum[i0 - 1]);
    for (std::int32_t k = i0; k < bins; ++k)
        spectrum[k] = {held, 0.0f};
    // A stimulus without energy in some bin (an all-zero one in every bin) cannot be
    // inverted.
    if (!invert(spectrum.get(), inverse.get(), bins, scale))
        return REC2IMP_INVALID_INPUT;

    // The recording is high-passed in one forward pass, as one stream: each analysed
    // segment is filtered straight into the work buffer, the samples between segments
    // through a small scratch block (they only carry the filter's state).
    const auto take = static_cast<std::int32_t>(segment);
    const std::int64_t skipped = period - segment;
    for (std::int32_t k = 0; k < periods; ++k) {
        if (k > 0) {
            const float* from = recording + (k - 1) * period + segment;
            for (std::int64_t done = 0; done < skipped;) {
                const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(gapChunk, skipped - done));
                std::memcpy(gap.get(), from + done, sizeof(float) * static_cast<std::size_t>(chunk));
                hbq_process(highPass.get(), gap.get(), static_cast<std::uint32_t>(chunk));
                done += chunk;
            }
        }
        std::memcpy(work.get(), recording + k * period, sizeof(float) * static_cast<std::size_t>(take));
        hbq_process(highPass.get(), work.get(), static_cast<std::uint32_t>(take));
        std::fill(work.get() + take, work.get() + n, 0.0f);
        fft->forward(work.get(), spectrum.get());
        halvo::platform::vcMul(bins, spectrum.get(), inverse.get(), spectrum.get());
        fft->inverseDestroyingInput(spectrum.get(), work.get());
        if (periods > 1 && k == 0)
            std::memcpy(sum, work.get(), sizeof(float) * static_cast<std::size_t>(n));
        else if (periods > 1)
            halvo::platform::vsAdd(n, sum, work.get(), sum);
    }

    std::int32_t start = 0;
    if (ERR_CODE code = findStart(sum, lowPassed.get(), n, sampleRate, lowPass.get(), isSubwoofer, start); code != OK)
        return code;
    *startOffset += start;
    if (static_cast<std::int64_t>(start) + impulseLength >= n)
        return REC2IMP_IMP_START_IDX_DETECTION_ERROR;

    // The response is cut from the unfiltered sum, also for subwoofers.
    if (start < 0) {
        const std::int32_t available = start + impulseLength;
        if (available > 0)
            std::memcpy(*impulse - start, sum, sizeof(float) * static_cast<std::size_t>(available));
    } else {
        std::memcpy(*impulse, sum + start, sizeof(float) * static_cast<std::size_t>(impulseLength));
    }
    const ERR_CODE code
        = pwrNormalizeLog(*impulse, impulseLength, 16.0f, isSubwoofer ? 250.0f : 20000.0f, sampleRate, gain);
    // Finite input and an invertible stimulus give a finite response; this is the last
    // guard that a response is never reported good when it is not.
    if (code == OK && !(allFinite(*impulse, impulseLength) && std::isfinite(*gain)))
        return REC2IMP_INVALID_INPUT;
    return code;
}

} // namespace halvotoolbox
