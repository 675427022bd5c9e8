/*
 * Turns one channel's impulse responses from the stored measurements into an average response and
 * spectrum. The job collects pointers into the measurements, has the toolbox align and average
 * them, stores the result in the document and then queues the channel's filter design in the same
 * group. Responses, delays and measurements are parallel lists, and the final write-back of the
 * delays relies on that.
 */
#include "dsp/jobs/CreateChannelDataJob.h"

#include "dsp/DspJobManager.h"
#include "dsp/jobs/DspSettings.h"
#include "dsp/jobs/TimeCorrFilterDesignJob.h"
#include "dsptoolbox/measurement/channel_data.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "utils/DebugDump.h"

#include <cmath>
#include <vector>

using namespace halvotoolbox;

CreateChannelDataJob::CreateChannelDataJob(
    std::uint64_t groupId, halvo::HalvoDocument::Ptr doc, std::uint32_t channelIndex)
    : DspChannelJob<CreateChannelDataJob>(groupId, "CreateChannelDataJob", channelIndex), document(std::move(doc))
{
}

std::int32_t CreateChannelDataJob::getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates)
{
    return TimeCorrFilterDesignJob::getNumberOfJobs(channels, designRates) + 1;
}

ERR_CODE CreateChannelDataJob::runForChannel(std::uint32_t channelIndex)
{
    using halvo::dsp::settingDouble;
    // The measurements are held for the whole run: the responses are aligned in place.
    std::vector<halvo::MultiChannelMeasurement::Ptr> measurements;
    // Ids whose measurement is gone are skipped and do not fail the channel.
    for (const std::uint32_t id : document->getMeasurementIds())
        if (auto measurement = document->getMeasurement(id))
            measurements.push_back(std::move(measurement));

    const bool isSubwoofer = document->isSubwoofer(channelIndex);
    const std::uint32_t playbackRate = document->getPlaybackSampleRate();
    const std::int32_t bins = halvo::dsp::spectrumBins(playbackRate, settingDouble("ApproxPowerSpectrumResolHz", 1.0));
    // For example, the default 186 ms at 48000 Hz is about 8928 samples.
    const std::int32_t averageLength
        = halvo::dsp::msToSamples(settingDouble("AverageImpulseResponseLenMs", 186.0), playbackRate);
    const std::int32_t impulseLength = halvo::dsp::impulseResponseLength(
        static_cast<float>(settingDouble("ImpulseResponseLenMs", 500.0)), playbackRate);

    // Entry i belongs to measurements[i]. A measurement without this channel still adds a null
    // response and a zero delay, so the indices keep matching.
    std::vector<float*> responses;
    std::vector<std::int32_t> delays;
    bool complete = true;
    for (const auto& measurement : measurements) {
        auto* channelMeasurement = measurement->getChannel(channelIndex);
        float* response = channelMeasurement != nullptr ? channelMeasurement->getImpResp().data : nullptr;
        // A response shorter than the length the toolbox reads would be read past its end.
        if (response == nullptr || channelMeasurement->getImpResp().size < impulseLength)
            complete = false;
        responses.push_back(response);
        delays.push_back(channelMeasurement != nullptr ? channelMeasurement->getDelay() : 0);
    }

    // Has to run before createChannelData, which aligns the responses in place. The complete flag
    // guarantees that impulseLength samples can be read from each.
    if (halvo::dsp::settingBool("DataDump", false))
        for (std::size_t i = 0; i < responses.size(); ++i)
            if (responses[i] != nullptr && complete)
                dumpSamplesToTextFile("impNoTimeAlign_Ch" + juce::String(channelIndex) + "_" + juce::String(i),
                    responses[i], static_cast<std::uint32_t>(impulseLength));

    // Both start as null because the failure path frees them even when the toolbox was not called.
    float* averageResponse = nullptr;
    float* averageSpectrum = nullptr;
    // Remains the result when there are no measurements or one of them is unusable.
    ERR_CODE code = CREATECHANNELDATA_INVALID_INPUT;
    if (complete && !responses.empty())
        code = createChannelData(responses.data(), static_cast<std::int32_t>(responses.size()), impulseLength,
            delays.data(), &averageResponse, averageLength, &averageSpectrum, bins,
            static_cast<float>(settingDouble("SmoothResdBOct", 1.0 / 12.0)), true, false,
            static_cast<std::int32_t>(playbackRate), isSubwoofer);
    // Removing the stored data keeps averages of an earlier run from being taken for current ones.
    if (code != OK) {
        htb_free(averageResponse);
        htb_free(averageSpectrum);
        document->removeChannelData(channelIndex);
        return code;
    }

    document->setChannelData(
        new halvo::ChannelData(averageResponse, averageLength, averageSpectrum, bins), channelIndex);
    // getChannel needs no null check here, because a missing channel would have cleared the
    // complete flag.
    for (std::size_t i = 0; i < measurements.size(); ++i)
        measurements[i]->getChannel(channelIndex)->setDelay(delays[i]);
    // Added while this job is still running, so the group cannot finish between the two, and only
    // after the channel data is in the document.
    getManager().addJob(new TimeCorrFilterDesignJob(getGroupId(), document, channelIndex));
    return OK;
}
