#pragma once
// Magnitude-correction filters of one channel at the playback rate and every design rate.

#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"

#include <cstdint>

/**
 * Designs one minimum-phase FIR per rate from all of the channel's measured responses and its
 * target; where the channel has a time-correction FIR for a rate, also the mixed-phase FIR
 * (the two convolved, cut to the FIR length, the last millisecond faded out). Each stored
 * filter gets its FIR-to-FIIR conversion job in this job's group.
 *
 * Settings: "FIRLengthsMs" (500), "CorrectForAllPassImperfections" (false), "DataDump" (false).
 * Threading: pool thread; writes only its own channel's filters.
 */
class MagnCorrFilterDesignJob : public DspChannelJob<MagnCorrFilterDesignJob> {
public:
    MagnCorrFilterDesignJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document, std::uint32_t channel);

    halvotoolbox::ERR_CODE runForChannel(std::uint32_t channelIndex) override;

    /** Jobs of one channel's design: this job, the quick validation and two conversions per design rate. */
    static std::int32_t getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates);

private:
    halvo::HalvoDocument::Ptr document;
};
