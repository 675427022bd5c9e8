#pragma once
// First job of a measurement's processing: level check, microphone calibration, clock-drift
// correction and start detection of the whole recording, then one RecToImpJob per channel.

#include "dsp/jobs/DspJobBase.h"
#include "model/CaptureData.h"
#include "model/HalvoDocument.h"
#include "model/MultiChannelMeasurement.h"

#include <cstdint>

/**
 * Works on the recording of all channels (channel after channel, each `iterations` periods of
 * sweep + silence). The recording's samples are replaced in place by the calibration
 * filtering and the drift correction. Every channel's stretch (from its detected start,
 * block - "MaxInterChannelDelayMs" samples long) must lie inside the recording and pass the
 * level check before any impulse-response job is created; otherwise the job ends with the
 * first failing code (CHECKREC_INVALID_INPUT for a stretch outside the recording) and no
 * channel is processed.
 *
 * Threading: runs on one pool thread; nothing else uses the recording meanwhile.
 */
class TimeDistCorrJob : public DspJob<TimeDistCorrJob> {
public:
    TimeDistCorrJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document,
        halvo::MultiChannelMeasurement::Ptr measurement, CaptureData::Ptr recording);

    halvotoolbox::ERR_CODE run() override;

    /** Jobs one of these accounts for in its group: itself and one RecToImpJob per channel. */
    static std::int32_t getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates);

    /** The clock ratio the drift correction estimated (1 when none ran). Valid after run(). */
    double getEstimatedRatio() const { return estimatedRatio; }

private:
    halvo::HalvoDocument::Ptr document;
    halvo::MultiChannelMeasurement::Ptr measurement;
    CaptureData::Ptr recording;
    double estimatedRatio = 1.0;
};
