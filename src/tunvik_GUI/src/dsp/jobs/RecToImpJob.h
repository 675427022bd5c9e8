#pragma once
// One channel's stretch of a measurement recording -> its impulse response, smoothed power
// spectrum, gain and delay, stored as the channel's ChannelMeasurement.

#include "dsp/jobs/DspJobBase.h"
#include "dsptoolbox/primitives/Vector.h"
#include "model/CaptureData.h"
#include "model/HalvoDocument.h"
#include "model/MultiChannelMeasurement.h"

#include <cstdint>

/**
 * Copies its stretch at construction (so the recording may change afterwards). The channel
 * always ends with a stored channel measurement: a complete one, or a failed one carrying the
 * code (REC2IMP_INVALID_INPUT when the copy could not be made or the stimulus is missing or
 * shorter than the sweep).
 *
 * Threading: constructed on the creating thread; runs on a pool thread beside the other
 * channels' jobs; stores its result through MultiChannelMeasurement::setChannel (locked).
 */
class RecToImpJob : public DspChannelJob<RecToImpJob> {
public:
    /** stretch points at segmentLength samples; delayOffset is the stretch's start inside the channel's block. */
    RecToImpJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document,
        halvo::MultiChannelMeasurement::Ptr measurement, CaptureData::Ptr recording, std::uint32_t channel,
        const float* stretch, std::int32_t segmentLength, std::int32_t delayOffset, bool isSubwoofer);

    halvotoolbox::ERR_CODE runForChannel(std::uint32_t channelIndex) override;

    /** Jobs one channel accounts for: 1. */
    static std::int32_t getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates);

private:
    halvo::HalvoDocument::Ptr document;
    halvo::MultiChannelMeasurement::Ptr measurement;
    CaptureData::Ptr recording;
    halvotoolbox::Vector<float> segment;
    const std::int32_t delayOffset;
    const bool isSubwoofer;
};
