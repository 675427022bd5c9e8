#pragma once
// A channel's averaged data over all stored measurements, followed by its time-correction design.

#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"

#include <cstdint>

/**
 * Aligns the channel's impulse responses of every stored measurement, stores their average
 * response and smoothed average power spectrum (dB) as the channel's ChannelData, writes the
 * aligned delays back into the measurements and then adds the channel's
 * TimeCorrFilterDesignJob to the same group. On failure the channel's ChannelData is removed
 * and no design job is created. A measurement without a usable response for the channel
 * (failed, missing, or shorter than "ImpulseResponseLenMs") fails the channel with
 * CREATECHANNELDATA_INVALID_INPUT.
 *
 * Threading: pool thread, beside the other channels' jobs; touches only its own channel.
 */
class CreateChannelDataJob : public DspChannelJob<CreateChannelDataJob> {
public:
    CreateChannelDataJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document, std::uint32_t channel);

    halvotoolbox::ERR_CODE runForChannel(std::uint32_t channelIndex) override;

    /** Jobs one channel accounts for: this job and its time-correction design job (2). */
    static std::int32_t getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates);

private:
    halvo::HalvoDocument::Ptr document;
};
