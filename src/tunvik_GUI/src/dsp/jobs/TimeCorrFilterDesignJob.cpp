/*
 * Looks for the excess-phase zeros that one channel shows across its measurements and leaves them,
 * with the filter sizes, in the input record of the channel's filters. runForChannel gets its
 * rates from getDesiredSampleRates and passes the same list to getFilterLengthMs, so one length in
 * ms serves all of them. No FIR is computed here: the old ones are dropped, and the record counts
 * only while isValid is true.
 */
#include "dsp/jobs/TimeCorrFilterDesignJob.h"

#include "dsp/jobs/DspSettings.h"
#include "dsptoolbox/design/time_corr.h"

#include <algorithm>

using namespace halvotoolbox;

TimeCorrFilterDesignJob::TimeCorrFilterDesignJob(
    std::uint64_t groupId, halvo::HalvoDocument::Ptr doc, std::uint32_t channelIndex)
    : DspChannelJob<TimeCorrFilterDesignJob>(groupId, "TimeCorrFilterDesignJob", channelIndex), document(std::move(doc))
{
}

std::int32_t TimeCorrFilterDesignJob::getNumberOfJobs(std::uint32_t, std::uint32_t)
{
    return 1;
}

std::vector<std::uint32_t> TimeCorrFilterDesignJob::getDesiredSampleRates(const halvo::HalvoDocument& doc)
{
    auto rates = doc.getDesignSampleRates();
    const std::uint32_t playbackRate = doc.getPlaybackSampleRate();
    // Design rates 44100 and 96000 with playback at 48000 give 44100, 48000, 96000. If the
    // playback rate is already listed, the document's own order is kept.
    if (std::find(rates.begin(), rates.end(), playbackRate) == rates.end()) {
        rates.push_back(playbackRate);
        std::sort(rates.begin(), rates.end());
    }
    return rates;
}

float TimeCorrFilterDesignJob::getFilterLengthMs(
    const halvo::HalvoDocument& doc, const std::vector<std::uint32_t>& rates, float marginMs)
{
    float lengthMs = 1000.0f;
    for (const std::uint32_t rate : rates) {
        std::int32_t taps = doc.getTopologyIntValue("FIIR", rate, "NbrOfFIRTaps", 2000);
        // If this is -1 as well, the cast below makes it 4294967295 taps, about 89 million ms at
        // 48000 Hz, which the minimum ignores.
        if (taps == -1)
            taps = doc.getTopologyIntValue("FIR", rate, "NbrOfFIRTaps", 20000);
        // A rate without any topology (-1 read as unsigned) gives a huge length: no limit.
        const float x
            = static_cast<float>(static_cast<std::uint32_t>(taps)) / static_cast<float>(rate) * 1000.0f - marginMs;
        // Once a rate yields less than 1 ms the result stays 1, because no later rate can give
        // less. With a margin of 4.5 ms, 2000 taps give 37.17 ms at 48000 Hz, and the same count
        // at 96000 Hz then lowers the result to 16.33 ms.
        lengthMs = x < 1.0f ? 1.0f : std::min(lengthMs, x);
    }
    return lengthMs;
}

ERR_CODE TimeCorrFilterDesignJob::runForChannel(std::uint32_t channelIndex)
{
    using halvo::dsp::settingDouble;
    // Missing measurements are left out altogether, whereas a measurement without this channel
    // stays in the list and adds a null response.
    std::vector<halvo::MultiChannelMeasurement::Ptr> measurements;
    for (const std::uint32_t id : document->getMeasurementIds())
        if (auto measurement = document->getMeasurement(id))
            measurements.push_back(std::move(measurement));
    std::vector<const float*> responses;
    // -1 means no usable length. It remains when no measurement has the channel and comes back
    // below when a response is shorter than the last one; a longer response is accepted.
    std::int32_t responseLength = -1;
    for (const auto& measurement : measurements) {
        auto* channelMeasurement = measurement->getChannel(channelIndex);
        responses.push_back(channelMeasurement != nullptr ? channelMeasurement->getImpResp().data : nullptr);
        if (channelMeasurement != nullptr)
            responseLength = channelMeasurement->getImpResp().size;
    }
    // Every response must hold the length read from the last one.
    for (const auto& measurement : measurements)
        if (auto* channelMeasurement = measurement->getChannel(channelIndex);
            channelMeasurement != nullptr && channelMeasurement->getImpResp().size < responseLength)
            responseLength = -1;

    const bool isSubwoofer = document->isSubwoofer(channelIndex);
    const std::uint32_t playbackRate = document->getPlaybackSampleRate();
    const auto rates = getDesiredSampleRates(*document);

    // Without a channel target these limits stay, wide enough to leave the whole audible band
    // open.
    float lowLimitHz = 0.0f;
    float highLimitHz = 1e10f;
    if (const auto target = document->findChannelTarget(channelIndex)) {
        lowLimitHz = target->lowLimitHz;
        highLimitHz = target->highLimitHz;
    }

    const float lengthMs
        = getFilterLengthMs(*document, rates, static_cast<float>(settingDouble("TimeCorrFIRSafetyMarginMs", 4.5)));
    auto filters = document->getChannelFilters(channelIndex);
    // Done before the search, so the former FIRs of these rates are gone even if it fails.
    for (const std::uint32_t rate : rates)
        filters->setTimeCorrFir(rate, nullptr);

    const auto magnitudeToleranceDb = static_cast<float>(settingDouble("dBMagnDeviationFromAllPassTolerance", 0.5));
    ZeroList zeros;
    bool reverseSign = false;
    const ERR_CODE code = excessPhaseZerosForTimeCorrFilter(responses.data(),
        static_cast<std::int32_t>(responses.size()), responseLength, static_cast<std::int32_t>(playbackRate), lengthMs,
        &zeros, magnitudeToleranceDb, static_cast<float>(settingDouble("PreRingingTolerance", 1.0)), lengthMs * 0.1f,
        &reverseSign, halvo::dsp::settingBool("OnlyFirstImpRespForTimeCorrFilterDesign", false), isSubwoofer,
        lowLimitHz, highLimitHz);

    // A reference into the channel's filters: the assignments below change the stored record
    // itself. After a failure its other fields keep their previous values, so isValid has to be
    // checked before they are read.
    auto& input = filters->getServerInputData();
    if (code != OK) {
        input.isValid = false;
        return code;
    }
    input.desiredSampleRates = rates;
    input.excessPhaseZeros = std::move(zeros);
    input.reverseSign = reverseSign;
    input.sampleRate = playbackRate;
    input.filterLengthMs = lengthMs;
    // The same tenth of the filter length that the search was given: 37.17 ms makes 3.717 ms.
    input.winLengthMs = lengthMs * 0.1f;
    // Half as much again as the search tolerance, so 0.5 dB becomes 0.75 dB.
    input.magnDistThreshold = magnitudeToleranceDb * 1.5f;
    input.isValid = true;
    return OK;
}
