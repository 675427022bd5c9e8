#pragma once
// A channel's time-correction input: the excess-phase zeros common to its measured responses
// and the sizes of the filters the finalisation will compute from them.

#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"

#include <cstdint>
#include <vector>

/**
 * Clears the channel's time-correction FIRs for every rate it asks for and fills its server
 * input record (isValid true); on failure only isValid is cleared.
 *
 * Threading: pool thread, beside the other channels' jobs; writes only its channel's filters.
 */
class TimeCorrFilterDesignJob : public DspChannelJob<TimeCorrFilterDesignJob> {
public:
    TimeCorrFilterDesignJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document, std::uint32_t channel);

    halvotoolbox::ERR_CODE runForChannel(std::uint32_t channelIndex) override;

    /** Jobs one channel accounts for: 1. */
    static std::int32_t getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates);

    /** The document's design sample rates plus the playback rate when it is not among them, ascending. */
    static std::vector<std::uint32_t> getDesiredSampleRates(const halvo::HalvoDocument& document);

    /**
     * The time-correction filter length in ms: the shortest FIR the device holds at any of the
     * rates ("FIIR" topology, else "FIR"), less marginMs, within 1 .. 1000; rates without
     * either topology set no limit.
     */
    static float getFilterLengthMs(
        const halvo::HalvoDocument& document, const std::vector<std::uint32_t>& rates, float marginMs);

private:
    halvo::HalvoDocument::Ptr document;
};
