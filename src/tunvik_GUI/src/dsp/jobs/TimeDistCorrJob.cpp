/*
 * Prepares the recording of a multi-channel sweep measurement and hands each channel's stretch to
 * its own job. run() validates the layout, checks the level, applies the microphone calibration,
 * corrects clock drift for asynchronous measurements and then detects where each channel starts.
 * The order matters: calibration uses the capture rate, while detection counts in playback-rate
 * samples, and drift correction replaces the sample block, so pointers into it are taken only
 * afterwards. The queued jobs receive such raw pointers, so the block must not be replaced while
 * they work.
 */
#include "dsp/jobs/TimeDistCorrJob.h"

#include "dsp/DspJobManager.h"
#include "dsp/jobs/DspSettings.h"
#include "dsp/jobs/RecToImpJob.h"
#include "dsptoolbox/design/miccal_filter.h"
#include "dsptoolbox/measurement/drift.h"
#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/measurement/rec2imp.h"
#include "dsptoolbox/measurement/start_detection.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include <cmath>
#include <limits>
#include <map>

using namespace halvotoolbox;

TimeDistCorrJob::TimeDistCorrJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr doc,
    halvo::MultiChannelMeasurement::Ptr meas, CaptureData::Ptr rec)
    : DspJob<TimeDistCorrJob>(groupId, "TimeDistCorrJob"),
      document(std::move(doc)),
      measurement(std::move(meas)),
      recording(std::move(rec))
{
}

std::int32_t TimeDistCorrJob::getNumberOfJobs(std::uint32_t channels, std::uint32_t)
{
    // The 1 is this job itself. The total has to agree with the addJob calls in run(), which queue
    // one job per channel; the second parameter has no influence.
    return static_cast<std::int32_t>(channels) * RecToImpJob::getNumberOfJobs(channels, 0) + 1;
}

ERR_CODE TimeDistCorrJob::run()
{
    if (document == nullptr || measurement == nullptr || recording == nullptr)
        return CHECKREC_INVALID_INPUT;
    using halvo::dsp::msToSamples;
    using halvo::dsp::settingDouble;

    const std::uint32_t captureRate = document->getCaptureSampleRate();
    const std::uint32_t playbackRate = document->getPlaybackSampleRate();
    const std::int32_t maxInterChannelDelay = msToSamples(
        settingDouble("MaxInterChannelDelayMs", 240.0, halvo::model::durationSettingRangeMs), playbackRate);
    const std::int32_t maxInitialDelay
        = msToSamples(settingDouble("MaxInitialDelayMs", 1000.0, halvo::model::durationSettingRangeMs), playbackRate);
    const std::int32_t safetyMargin = msToSamples(
        settingDouble("StartPointSafetyMarginMs", 50.0, halvo::model::durationSettingRangeMs), playbackRate);
    // Adding 0.5 before truncating rounds to the nearest sample: 48000 Hz gives 8880.
    const auto micCalLength
        = static_cast<std::int32_t>(std::trunc(0.185f * static_cast<float>(playbackRate) + 0.5f)); // 185 ms

    const auto& stimulusParameters = measurement->getStimulusParameters();
    const std::uint32_t channels = measurement->getNumChannels();
    // The layout comes from the measurement (a device may have supplied it): computed in 64 bits
    // and refused when it does not fit the toolbox's 32-bit counts.
    const std::int64_t sweepLength = stimulusParameters.length;
    const std::int64_t silence = stimulusParameters.silence;
    const std::int64_t iterations = stimulusParameters.iterations;
    const std::int64_t period = sweepLength + silence;
    const std::int64_t block = period * iterations;
    // The 1 makes both ends of the delay range count: at 48000 Hz the defaults give 48000 + 11520
    // + 1 = 59521 positions.
    const std::int64_t correlationLength = std::int64_t {maxInitialDelay} + maxInterChannelDelay + 1;
    // One sweep longer than the range of positions, so that a sweep starting at the last position
    // still fits.
    const std::int64_t searchLength = correlationLength + sweepLength;
    // Shortened so that a channel starting late by up to the allowed delay still ends within its
    // nominal block: 480000 - 11520 = 468480 samples. A short block can make this zero or
    // negative, which the stretch check below refuses.
    const std::int64_t segmentLength = block - maxInterChannelDelay;
    const std::int64_t periodCount = std::int64_t {channels} * iterations + 1;
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    // The narrowing casts further down rely on this test.
    if (channels == 0 || block * channels > most || searchLength > most || periodCount > most)
        return CHECKREC_INVALID_INPUT;

    std::map<std::uint32_t, std::int32_t> startIndices;
    std::map<std::uint32_t, bool> subwoofers;
    for (std::uint32_t c = 0; c < channels; ++c) {
        startIndices[c] = 0;
        subwoofers[c] = document->isSubwoofer(c);
    }

    auto& samples = recording->samples;
    // Rejects a bad capture before any filtering; the check is repeated per channel below, because
    // the recording as a whole can pass while one stretch does not.
    if (const ERR_CODE code = checkRec(samples.data, samples.size); code != OK)
        return code;

    // Microphone calibration, in place.
    const auto micCalPoints = document->getMicCalPoints();
    if (!micCalPoints.empty()) {
        float* filter = nullptr;
        ERR_CODE code = designMicCalFilter(&filter, micCalLength, micCalPoints, static_cast<std::int32_t>(captureRate));
        if (code == OK && filter != nullptr)
            code = fftFilt(&samples.data, samples.size, filter, micCalLength, &samples.data, samples.size);
        // Freed before the code is tested, so the early return cannot leak the filter.
        htb_free(filter);
        if (code != OK)
            return code;
    }

    // A stimulus shorter than one sweep would be read past its end.
    const auto* stimulus = measurement->stimulus.get();
    if (stimulus == nullptr || stimulus->data == nullptr || stimulus->size < sweepLength)
        return DETECTDATASTARTINDICESINREC_INVALID_INPUT;

    // For other measurements the samples stay as they are and estimatedRatio keeps its initial 1.
    if (measurement->isAsync()) {
        float* corrected = nullptr;
        std::int32_t correctedLength = 0;
        const ERR_CODE code = timeDistCorrection(samples.data, samples.size, static_cast<std::int32_t>(captureRate),
            &corrected, &correctedLength, static_cast<std::int32_t>(playbackRate), stimulus->data,
            static_cast<std::int32_t>(sweepLength), static_cast<std::int32_t>(silence),
            static_cast<std::int32_t>(periodCount), settingDouble("MaxTimeDistFactor", 1.01),
            settingDouble("MinTimeDistFactor", 1.0000001), &estimatedRatio, subwoofers);
        if (code != OK) {
            htb_free(corrected);
            return code;
        }
        // The recording takes over the new block, and both its address and its length may change,
        // so later steps must read them again from samples.
        samples.setData(corrected, correctedLength);
    }

    if (const ERR_CODE code = detectDataStartIndicesInRec(samples.data, samples.size, stimulus->data,
            static_cast<std::int32_t>(sweepLength), static_cast<std::int32_t>(searchLength),
            static_cast<std::int32_t>(correlationLength), safetyMargin, static_cast<std::int32_t>(period),
            static_cast<std::int32_t>(iterations), static_cast<std::int32_t>(channels),
            static_cast<std::int32_t>(playbackRate), startIndices, subwoofers);
        code != OK)
        return code;

    // Every stretch must lie inside the recording and pass the level check before any channel
    // is processed.
    for (std::uint32_t c = 0; c < channels; ++c) {
        // The sum is formed in 64 bits and cannot wrap. With 1000000 samples and a stretch of
        // 468480, a start of 530000 ends at 998480 and passes; 540000 would end at 1008480 and is
        // refused.
        const auto found = startIndices.find(c);
        if (found == startIndices.end() || found->second < 0 || segmentLength < 1
            || found->second + segmentLength > samples.size)
            return CHECKREC_INVALID_INPUT;
        if (const ERR_CODE code = checkRec(samples.data + found->second, static_cast<std::int32_t>(segmentLength));
            code != OK)
            return code;
    }

    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::int32_t start = startIndices[c];
        // The distance from the channel's nominal position: with blocks of 480000, channel 2 found
        // at 965000 has an offset of 5000.
        const auto delayOffset = static_cast<std::int32_t>(start - std::int64_t {c} * block);
        getManager().addJob(new RecToImpJob(getGroupId(), document, measurement, recording, c, samples.data + start,
            static_cast<std::int32_t>(segmentLength), delayOffset, subwoofers[c]));
    }
    return OK;
}
