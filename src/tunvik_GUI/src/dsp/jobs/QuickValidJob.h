#pragma once
// Predicted corrected responses of one channel with its new mixed-phase FIIR.

#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"

#include <cstdint>

/**
 * Applies the channel's mixed-phase FIIR at the playback rate to every measured response and
 * spectrum of the channel and stores the results per measurement and as averages; the FIIR's
 * own impulse response and spectrum go with the channel's filters.
 *
 * Settings: "ApproxPowerSpectrumResolHz" (1.0), "AverageImpulseResponseLenMs" (186),
 * "SmoothResdBOct" (1/12), "DataDump" (false).
 * Threading: pool thread; writes only its own channel's curves.
 */
class QuickValidJob : public DspChannelJob<QuickValidJob> {
public:
    QuickValidJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document, std::uint32_t channel);

    halvotoolbox::ERR_CODE runForChannel(std::uint32_t channelIndex) override;

private:
    halvo::HalvoDocument::Ptr document;
};
