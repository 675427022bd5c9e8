/*
 * Estimates how far a recording's clock runs from the nominal one and resamples the recording to
 * cancel the difference. A filtered copy is used to find the first sweep, which is then correlated
 * with the region where the last sweep should lie; the offset of the peak, divided by the distance
 * between the two, gives the factor. All positions are counted in samples at the recording rate,
 * so the stimulus is converted to that rate first. The outputs are written only once every check
 * has passed.
 */
#include "dsptoolbox/measurement/drift.h"

#include "dsptoolbox/measurement/resampler.h"
#include "dsptoolbox/measurement/start_detection.h"
#include "dsptoolbox/measurement/zero_phase.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/xcorr.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::htbAllocZeroed;
using halvotoolbox::HtbBuffer;

ERR_CODE timeDistCorrection(const float* recording, std::int32_t recordingLength, std::int32_t recordingRate,
    float** output, std::int32_t* outputLength, std::int32_t outputRate, const float* stimulus,
    std::int32_t stimulusLength, std::int32_t silence, std::int32_t sweepCount, double maxFactor, double minFactor,
    double* factor, const std::map<std::uint32_t, bool>& subwooferFlags)
{
    // The factor checks are written as negations so that NaN fails them too. At least two sweeps
    // are needed because the drift is read from the distance between the first and the last.
    if (sweepCount < 2 || !isSupportedSampleRate(outputRate) || !isSupportedSampleRate(recordingRate)
        || recordingLength < 1 || recording == nullptr || stimulusLength < 1 || output == nullptr || *output != nullptr
        || outputLength == nullptr || *outputLength != 0 || stimulus == nullptr || factor == nullptr || silence < 0
        || !(maxFactor >= 1.0) || !(minFactor >= 1.0) || minFactor > maxFactor)
        return TIMEDISTCORRECTION_INVALID_INPUT;

    // Recording samples per stimulus sample. For 44100 against 48000 it is 0.91875, so a sweep of
    // 48000 samples becomes 44100, a silence of 24000 becomes 22050, and the period is 66150.
    const double rateRatio = static_cast<double>(recordingRate) / outputRate;
    const auto sweepAtRecordingRate = static_cast<std::int64_t>(std::ceil(stimulusLength * rateRatio));
    const std::int64_t period = static_cast<std::int64_t>(silence * rateRatio + 0.5) + sweepAtRecordingRate;
    // The search reaches 0.5 % of the recording length to either side: about 5000 lags each way
    // for a million samples.
    const auto halfWindow = static_cast<std::int32_t>(std::floor(0.005f * static_cast<float>(recordingLength)));
    const std::int64_t span = (sweepCount - 1) * period; // first sweep to last, nominal
    const std::int32_t lagCount = 2 * halfWindow + 1;
    // Every later length is an int32: refuse sequences whose nominal span does not fit.
    if (span + sweepAtRecordingRate + lagCount > std::numeric_limits<std::int32_t>::max())
        return TIMEDISTCORRECTION_INVALID_INPUT;
    const auto g = static_cast<std::int32_t>(sweepAtRecordingRate);

    auto correlation = htbAllocZeroed<float>(lagCount);
    auto copy = htbAllocArray<float>(recordingLength);
    if (!correlation || !copy)
        return TIMEDISTCORRECTION_MEM_ALLOC_ERR;
    // The 35 Hz filter runs on a copy that serves the measurement only; the resampling at the end
    // reads the unfiltered recording.
    std::memcpy(copy.get(), recording, sizeof(float) * static_cast<std::size_t>(recordingLength));
    if (!halvotoolbox::filterZeroPhase(copy.get(), recordingLength, recordingRate, 35.0f, true))
        return TIMEDISTCORRECTION_HBQ_INIT_ERR;

    // The sweep as it should appear in the recording.
    HtbBuffer<float> converted;
    const float* sweep = stimulus;
    if (recordingRate != outputRate) {
        auto* source = const_cast<float*>(stimulus); // read only: output is a separate block
        std::int32_t length = stimulusLength;
        float* out = nullptr;
        const ERR_CODE code = resampl(&source, &length, rateRatio, &out, g);
        // The block is taken over before the code is looked at, so it is released on the error
        // return as well.
        converted.reset(out);
        if (code != OK)
            return code;
        sweep = converted.get();
    }

    std::map<std::uint32_t, std::int32_t> starts;
    // 1.1 seconds of lags, for example 52800 at 48000 Hz.
    const std::int32_t searchLags = recordingRate + recordingRate / 10;
    if (period > std::numeric_limits<std::int32_t>::max()
        || detectDataStartIndicesInRec(copy.get(), recordingLength, sweep, g, searchLags + g, searchLags,
               recordingRate * 10 / 1000, static_cast<std::int32_t>(period), 1, 1, recordingRate, starts,
               subwooferFlags)
            != OK)
        return TIMEDISTCORRECTION_SIGNAL_START_DETECTION_FAILED;
    // A start reported before the recording begins is moved to sample 0, which keeps the pointer
    // arithmetic below inside the buffer.
    const std::int64_t first = std::max(starts[0], 0);
    // At the largest lag the last sweep ends at first + span + halfWindow + g, and the correlation
    // reads up to there. The next check covers the smallest lag, which must not begin before
    // sample 0.
    if (recordingLength < first + span + halfWindow + g)
        return TIMEDISTCORRECTION_SIGNAL_APPEARS_TOO_LATE_IN_RECORDING;
    if (first + span - halfWindow < 0)
        return TIMEDISTCORRECTION_SIGNAL_APPEARS_TOO_LATE_IN_RECORDING;

    // Lag k: the last sweep starts k - halfWindow samples later than nominal.
    float* lags = correlation.get();
    // The recording's own first sweep is the reference, not the stimulus. Sliding g samples
    // through g + 2 * halfWindow gives exactly lagCount full overlaps.
    if (xcorr(copy.get() + first, g, copy.get() + first + span - halfWindow, g + 2 * halfWindow, &lags, lagCount) != OK)
        return TIMEDISTCORRECTION_XCORR_FAILED;
    const std::int32_t k = findMaxIndex(lags, lagCount);
    // Both neighbours of the peak are read next, so a peak at the edge is refused. With a half
    // window below 2 lags no index passes.
    if (k < 1 || k > 2 * halfWindow - 2)
        return TIMEDISTCORRECTION_MAXIDX_FAILED;
    const float y0 = lags[k - 1], y1 = lags[k], y2 = lags[k + 1];
    const float curvature = y0 - 2.0f * y1 + y2;
    // Vertex of the parabola through the three points, as an offset from k. With 0.8, 1.0 and 0.9
    // the curvature is -0.3 and the offset +0.17, towards the larger neighbour; a flat top gives
    // 0.
    const float frac = curvature != 0.0f ? (y0 - y2) / curvature * 0.5f : 0.0f;
    // With a span of 198450 samples and a peak 20.17 lags after nominal, rho is about 1.000102.
    const double rho = (static_cast<double>(frac) + k - halfWindow) / static_cast<double>(span) + 1.0;
    if (std::abs(rho - 1.0) > std::abs(maxFactor - 1.0))
        return TIMEDISTCORRECTION_TIME_DISTORTION_TOO_HIGH;

    // With the main peak's lobe cleared, the next maximum is its strongest rival. A rival above
    // about 0.84 of the peak (-1.5 dB) makes the position ambiguous. The peak value was saved in
    // y1 before the clearing.
    zeroLobe(lags, lagCount, k);
    const std::int32_t second = findMaxIndex(lags, lagCount);
    if (second < 0)
        return TIMEDISTCORRECTION_MAXIDX_FAILED;
    if (20.0f * std::log10(lags[second] / y1) > -1.5f)
        return TIMEDISTCORRECTION_MAXCORR_PEAK_INDISTINCT;

    // Drift too small to matter needs no resampling when the rates agree, but the measured factor
    // is still reported. A minFactor of 1.0 disables this shortcut.
    if (outputRate == recordingRate && std::abs(rho - 1.0) < std::abs(minFactor - 1.0)) {
        auto same = htbAllocArray<float>(recordingLength);
        if (!same)
            return TIMEDISTCORRECTION_MEM_ALLOC_ERR;
        std::memcpy(same.get(), recording, sizeof(float) * static_cast<std::size_t>(recordingLength));
        *output = same.release();
        *outputLength = recordingLength;
        *factor = rho;
        return OK;
    }
    // Dividing by rho shortens a recording that has too many samples: at equal rates, 441000
    // samples with rho 1.0001 become 440956 after rounding up.
    const double ratio = (static_cast<double>(outputRate) / recordingRate) / rho;
    const double corrected = std::ceil(recordingLength * ratio);
    if (corrected > std::numeric_limits<std::int32_t>::max())
        return TIMEDISTCORRECTION_RESAMPLING_FAILED;
    auto* source = const_cast<float*>(recording); // read only: output is a separate block
    std::int32_t length = recordingLength;
    float* out = nullptr;
    if (resampl(&source, &length, ratio, &out, static_cast<std::int32_t>(corrected)) != OK) {
        htb_free(out);
        return TIMEDISTCORRECTION_RESAMPLING_FAILED;
    }
    *output = out;
    *outputLength = static_cast<std::int32_t>(corrected);
    *factor = rho;
    return OK;
}

} // namespace halvotoolbox
