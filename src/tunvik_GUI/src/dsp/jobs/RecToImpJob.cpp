/*
 * Turns one channel's recorded sweep into an impulse response and a smoothed spectrum in decibels.
 * The constructor copies the recorded stretch; runForChannel later gives the copy and the
 * measurement's stimulus to rec2Imp and derives the spectrum from the result. Both buffers stay
 * local until the end, where they are either freed or passed to the new ChannelMeasurement.
 */
#include "dsp/jobs/RecToImpJob.h"

#include "dsp/jobs/DspSettings.h"
#include "dsptoolbox/measurement/rec2imp.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "utils/DebugDump.h"

#include <cmath>

using namespace halvotoolbox;

RecToImpJob::RecToImpJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr doc, halvo::MultiChannelMeasurement::Ptr meas,
    CaptureData::Ptr rec, std::uint32_t channelIndex, const float* stretch, std::int32_t segmentLength,
    std::int32_t offset, bool subwoofer)
    : DspChannelJob<RecToImpJob>(groupId, "RecToImpJob", channelIndex),
      document(std::move(doc)),
      measurement(std::move(meas)),
      recording(std::move(rec)),
      delayOffset(offset),
      isSubwoofer(subwoofer)
{
    // An allocation failure leaves the segment empty; rec2Imp then refuses it.
    if (stretch != nullptr)
        segment.assign(stretch, segmentLength);
}

std::int32_t RecToImpJob::getNumberOfJobs(std::uint32_t, std::uint32_t)
{
    return 1;
}

ERR_CODE RecToImpJob::runForChannel(std::uint32_t channelIndex)
{
    using halvo::dsp::settingDouble;
    const std::uint32_t playbackRate = document->getPlaybackSampleRate();
    const std::int32_t bins = halvo::dsp::spectrumBins(playbackRate, settingDouble("ApproxPowerSpectrumResolHz", 1.0));
    const std::int32_t maxInterChannelDelay = halvo::dsp::msToSamples(
        settingDouble("MaxInterChannelDelayMs", 240.0, halvo::model::durationSettingRangeMs), playbackRate);
    const auto& stimulusParameters = measurement->getStimulusParameters();
    const auto silence = static_cast<std::int32_t>(stimulusParameters.silence);
    const auto sweepLength = static_cast<std::int32_t>(stimulusParameters.length);
    // What is left of the silence once the largest delay between channels is taken off: 48000
    // samples of silence less 240 ms at 48000 Hz (11520 samples) leave 36480.
    const std::int32_t usableTail = silence - maxInterChannelDelay;
    const std::int32_t impulseLength = halvo::dsp::impulseResponseLength(
        static_cast<float>(settingDouble("ImpulseResponseLenMs", 500.0)), playbackRate);
    const float attenuationDb = document->getChannelAttenuation(channelIndex);

    float* impulse = nullptr;
    float* spectrum = nullptr;
    std::int32_t startIndex = 0;
    float gain = 1.0f;
    ERR_CODE code = OK;
    const auto* stimulus = measurement->stimulus.get();
    // The stimulus may be longer than the sweep but not shorter, as rec2Imp is told to read
    // sweepLength samples of it. Setting a code instead of returning keeps bad input on the common
    // failure path, which stores the failed record.
    if (segment.empty() || stimulus == nullptr || stimulus->data == nullptr || stimulus->size < sweepLength)
        code = REC2IMP_INVALID_INPUT;
    else
        code = rec2Imp(segment.data, segment.size, stimulus->data, sweepLength, silence, usableTail,
            static_cast<std::int32_t>(stimulusParameters.iterations), static_cast<std::int32_t>(playbackRate),
            stimulusParameters.end - stimulusParameters.fadeOutWinStartHzFromEnd, &impulse, impulseLength, &startIndex,
            &gain, isSubwoofer);
    // Scales the gain up by the channel's attenuation: 6 dB gives a divisor of 0.501, so the gain
    // is about doubled. After a failure the value goes unused.
    gain = gain / std::pow(10.0f, attenuationDb / -20.0f);

    if (code == OK) {
        if (halvo::dsp::settingBool("DataDump", false)) {
            dumpSamplesToTextFile("ImpResp_" + juce::String(playbackRate) + "_" + juce::String(channelIndex), impulse,
                static_cast<std::uint32_t>(impulseLength));
            dumpVectorToTextFile("RecordedSegment_" + juce::String(channelIndex), segment);
        }
        // Each step runs only if the one before succeeded. Smoothing comes ahead of pwr2dB so that
        // it works on power and not on decibel values.
        code = imp2Spectrum(impulse, impulseLength, &spectrum, bins, false, true);
        if (code == OK)
            code = octMagnSmooth(
                spectrum, bins, &spectrum, static_cast<float>(settingDouble("SmoothResdBOct", 1.0 / 12.0)));
        if (code == OK)
            code = pwr2dB(spectrum, bins, false);
    }

    // Depending on the step that failed, one or both pointers are still null here.
    if (code != OK) {
        htb_free(impulse);
        htb_free(spectrum);
        measurement->setChannel(channelIndex, new halvo::ChannelMeasurement(static_cast<std::int32_t>(code)));
        return code;
    }
    // The new ChannelMeasurement receives both buffers, so they are not freed here. startIndex
    // counts from the start of the segment; a start of 300 in a stretch that begins at 1000 is
    // stored as 1300.
    measurement->setChannel(channelIndex,
        new halvo::ChannelMeasurement(
            impulse, impulseLength, startIndex + delayOffset, gain, spectrum, bins, playbackRate));
    return OK;
}
