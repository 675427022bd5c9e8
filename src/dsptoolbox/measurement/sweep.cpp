/*
 * Builds the sweep stimulus in two forms that share argument checks, fade-out and repetition. Both
 * compute one period into a zeroed result, fade its top band, copy it into the later periods and
 * hand the buffer to the output vector as the last step. The first form works on a
 * double-precision array with vector routines and can shape the gain; the second computes sample
 * by sample, needs no double array and has no gain ramp.
 */
#include "dsptoolbox/measurement/sweep.h"

#include "dsptoolbox/primitives/halfwindow.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "platform/VectorMath.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::htbAllocZeroed;

namespace {

// R as the system defines it: the ratio of the two angular frequencies.
double logRange(double startHz, double endHz)
{
    // The factors of 2 pi cancel apart from rounding: 20 Hz to 20000 Hz gives ln(1000), about
    // 6.908. Callers divide by this value, so startHz must be below endHz.
    return std::log((2.0 * std::numbers::pi * endHz) / (2.0 * std::numbers::pi * startHz));
}

// Sample index (0..L) at which the sweep passes frequency hz.
std::int32_t indexAt(double hz, double startHz, double range, std::int32_t sweepLength)
{
    // Frequency grows exponentially with time, so the position follows the logarithm: in a
    // 48000-sample sweep from 20 Hz to 20000 Hz, 200 Hz lies at ln(10)/ln(1000) = 1/3, index
    // 16000. The result can equal sweepLength, so it serves as a loop bound and not as a sample to
    // read.
    return roundToInt(std::log(hz / startHz) / range * sweepLength);
}

bool isWithinSweep(double hz, double startHz, double endHz)
{
    return hz < 0.0 || (hz >= startHz && hz <= endHz); // negative: the sweep's own end
}

} // namespace

void halvotoolbox::detail::logSweepPhase(
    double* phase, std::int32_t sweepLength, double startHz, double endHz, std::int32_t sampleRate)
{
    const double range = logRange(startHz, endHz);
    // Scaled so that the first phase steps are about k*step, close to 2*pi*startHz/sampleRate,
    // which is the advance per sample of a sine at startHz.
    const double k = sweepLength * 2.0 * std::numbers::pi * startHz / (sampleRate * range);
    // Dividing by sweepLength - 1 puts the last sample at exponent range, where the frequency has
    // reached endHz.
    const double step = range / (sweepLength - 1);
    for (std::int32_t i = 0; i < sweepLength; ++i)
        phase[i] = i * step;
    // The exponents are replaced in place, so the one caller-supplied array is enough for the
    // whole calculation.
    halvo::platform::vdExp(sweepLength, phase, phase);
    // Subtracting 1 makes the phase start at 0, so the sine begins at a zero crossing.
    for (std::int32_t i = 0; i < sweepLength; ++i)
        phase[i] = k * (phase[i] - 1.0);
}

namespace {

// The checks both forms share; the ramp frequencies are -1 for the form without a ramp.
bool validArguments(std::int32_t sweepLength, double startHz, double endHz, std::int32_t silence, std::int32_t periods,
    std::int32_t sampleRate, double fadeOutHz, double endGain, double rampStartHz, double rampEndHz)
{
    // The negated comparisons also reject NaN, which would pass a plain startHz < 0.1 test.
    if (!isSupportedSampleRate(sampleRate) || !(startHz >= 0.1) || !(endHz <= 0.5 * sampleRate) || sweepLength < 8
        || static_cast<std::int64_t>(sweepLength) > 20LL * sampleRate || silence < 0 || periods < 1
        || !(fadeOutHz <= sampleRate / 2) || !std::isfinite(endGain))
        return false;
    // A sweep of no range divides by zero; a fade band or ramp outside the sweep would
    // index outside it.
    if (!(startHz < endHz) || (fadeOutHz > 1.0 && !(endHz - fadeOutHz > startHz))
        || !isWithinSweep(rampStartHz, startHz, endHz) || !isWithinSweep(rampEndHz, startHz, endHz))
        return false;
    // Calculated in 64 bits because the product can pass the int32 range: 1920000 samples per
    // period times 1119 periods is 2148480000, above 2147483647.
    const std::int64_t total = (static_cast<std::int64_t>(sweepLength) + silence) * periods;
    return total <= std::numeric_limits<std::int32_t>::max();
}

// Fades the top band out (fadeOutHz > 1) and copies the first period into the others.
ERR_CODE fadeAndRepeat(float* r, std::int32_t sweepLength, double startHz, double endHz, std::int32_t silence,
    std::int32_t periods, double fadeOutHz)
{
    if (fadeOutHz > 1.0) {
        // The fade covers the samples from where the sweep passes endHz - fadeOutHz to its end.
        // validArguments keeps that frequency above startHz, so the index is not negative.
        const std::int32_t fadeFrom = indexAt(endHz - fadeOutHz, startHz, logRange(startHz, endHz), sweepLength);
        const ERR_CODE code = applyHalfWindow(r, sweepLength, sweepLength - fadeFrom, false);
        if (code != OK)
            return code;
    }
    // Only the sweep part is copied; the silence after each period is already zero because the
    // callers allocate zeroed memory. Fading must come first so that the copies carry it.
    const std::int64_t period = static_cast<std::int64_t>(sweepLength) + silence;
    for (std::int32_t j = 1; j < periods; ++j)
        std::memcpy(r + j * period, r, sizeof(float) * static_cast<std::size_t>(sweepLength));
    return OK;
}

std::int64_t totalLength(std::int32_t sweepLength, std::int32_t silence, std::int32_t periods)
{
    return (static_cast<std::int64_t>(sweepLength) + silence) * periods;
}

} // namespace

ERR_CODE generateLogSweep(halvotoolbox::Vector<float>& out, std::int32_t sweepLength, double startHz, double endHz,
    std::int32_t silence, std::int32_t periods, std::int32_t sampleRate, double fadeOutHz, double endGain,
    double rampStartHz, double rampEndHz)
{
    if (!validArguments(
            sweepLength, startHz, endHz, silence, periods, sampleRate, fadeOutHz, endGain, rampStartHz, rampEndHz))
        return GENERATELOGSWEEP_INVALID_INPUT;
    const std::int64_t total = totalLength(sweepLength, silence, periods);

    auto result = htbAllocZeroed<float>(total);
    auto sweep = htbAllocZeroed<double>(sweepLength);
    if (!result || !sweep)
        return GENERATELOGSWEEP_MEM_ALLOC_ERR;

    double* s = sweep.get();
    halvotoolbox::detail::logSweepPhase(s, sweepLength, startHz, endHz, sampleRate);
    halvo::platform::vdSin(sweepLength, s, s);

    const double range = logRange(startHz, endHz);
    // A negative ramp frequency selects the sweep's own end, giving index 0 for the start and
    // sweepLength for the end; in that default case the hold loop below has nothing to do.
    const std::int32_t rampFrom = indexAt(rampStartHz < 0.0 ? startHz : rampStartHz, startHz, range, sweepLength);
    const std::int32_t rampTo = indexAt(rampEndHz < 0.0 ? endHz : rampEndHz, startHz, range, sweepLength);
    if (rampFrom < rampTo) {
        // For endGain 0.5 over 1000 samples the step is 0.0005: the first ramp sample keeps gain
        // 1, the last gets 0.5005, and the hold after it uses 0.5. With endGain 1 the step is 0
        // and the sweep is unchanged.
        const double step = (1.0 - endGain) / (rampTo - rampFrom);
        double g = 1.0;
        for (std::int32_t i = rampFrom; i < rampTo; ++i) {
            s[i] *= g;
            g -= step;
        }
        for (std::int32_t i = rampTo; i < sweepLength; ++i)
            s[i] *= endGain;
    } else {
        // Ramp points that coincide or are reversed leave no room for a slope, which would divide
        // by zero or less, so the gain jumps to endGain at rampFrom.
        for (std::int32_t i = rampFrom; i < sweepLength; ++i)
            s[i] *= endGain;
    }

    float* r = result.get();
    for (std::int32_t i = 0; i < sweepLength; ++i)
        r[i] = static_cast<float>(s[i]);
    if (const ERR_CODE code = fadeAndRepeat(r, sweepLength, startHz, endHz, silence, periods, fadeOutHz); code != OK)
        return code;

    // Ownership passes to the vector after the last step that can fail, which is why an error
    // leaves its old content alone.
    out.setData(result.release(), static_cast<std::int32_t>(total));
    return OK;
}

// Passing endGain 1 and ramp frequencies of -1 satisfies the shared checks without asking for a
// ramp.
ERR_CODE halvotoolbox::detail::generateLogSweepInto(Vector<float>& out, std::int32_t sweepLength, double startHz,
    double endHz, std::int32_t silence, std::int32_t periods, std::int32_t sampleRate, double fadeOutHz)
{
    if (!validArguments(sweepLength, startHz, endHz, silence, periods, sampleRate, fadeOutHz, 1.0, -1.0, -1.0))
        return GENERATELOGSWEEP_INVALID_INPUT;
    const std::int64_t total = totalLength(sweepLength, silence, periods);
    auto result = htbAllocZeroed<float>(total);
    if (!result)
        return GENERATELOGSWEEP_MEM_ALLOC_ERR;

    // The same phase as the vector form, one sample at a time.
    const double range = logRange(startHz, endHz);
    const double k = sweepLength * 2.0 * std::numbers::pi * startHz / (sampleRate * range);
    const double step = range / (sweepLength - 1);
    float* r = result.get();
    for (std::int32_t i = 0; i < sweepLength; ++i)
        r[i] = static_cast<float>(std::sin(k * (std::exp(i * step) - 1.0)));
    if (const ERR_CODE code = fadeAndRepeat(r, sweepLength, startHz, endHz, silence, periods, fadeOutHz); code != OK)
        return code;

    out.setData(result.release(), static_cast<std::int32_t>(total));
    return OK;
}

} // namespace halvotoolbox
