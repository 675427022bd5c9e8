/*
 * Works out how much each channel must be turned down and delayed so that the channels match at
 * the main position. Gains are calibrated first, then delays, both on the responses of measurement
 * 0. The resulting shifts are applied to the responses of each measurement and to the averages,
 * and the corrections are stored last. The steps share one set of maps keyed by channel index, in
 * which the response pointers are replaced from step to step. An error at any step goes through
 * one exit that zeroes the corrections.
 */
#include "dsp/jobs/DelayAndGainCalibrationJob.h"

#include "dsp/jobs/OptimisationJobSupport.h"
#include "dsptoolbox/design/gain_delay_cal.h"
#include "dsptoolbox/design/target.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "utils/DebugDump.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <vector>

using halvotoolbox::ERR_CODE;

DelayAndGainCalibrationJob::DelayAndGainCalibrationJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr doc)
    : DspJob(groupId, "DelayAndGainCalibrationJob"), document(std::move(doc))
{
}

ERR_CODE DelayAndGainCalibrationJob::run()
{
    const std::vector<std::uint32_t> ids = document->getMeasurementIds();
    const std::uint32_t n = document->getNumChannels();
    // The reference for the whole calibration: gains and delays are derived from it alone, and the
    // other measurements are only shifted to follow. Holding it here keeps the response pointers
    // taken from it valid.
    const auto m0 = document->getMeasurement(0);
    if (m0 == nullptr)
        return halvotoolbox::OK; // nothing to calibrate: the corrections stay as they are
    const bool dump = halvo::optimisation::isDataDumpOn();
    const auto rate = static_cast<std::int32_t>(document->getPlaybackSampleRate());

    // Dumps the inputs before the calibration changes the responses.
    if (dump) {
        for (std::uint32_t i = 0; i < n; ++i) {
            std::vector<float> delays;
            for (const std::uint32_t id : ids)
                if (auto m = document->getMeasurement(id); m != nullptr && m->getChannel(i) != nullptr)
                    delays.push_back(static_cast<float>(m->getChannel(i)->getDelay()));
            dumpSamplesToTextFile(
                "bulkDelays_Ch" + juce::String(i), delays.data(), static_cast<std::uint32_t>(delays.size()));
            // Allocated by packTargetParams, hence released with the toolbox's own htb_free.
            float* packed = nullptr;
            std::int32_t packedLength = 0;
            const auto target = document->findChannelTarget(i);
            if (target && halvotoolbox::packTargetParams(&packed, &packedLength, *target)) {
                dumpSamplesToTextFile("target_ch" + juce::String(i), packed, static_cast<std::uint32_t>(packedLength));
                halvotoolbox::htb_free(packed);
            }
        }
        std::vector<float> gains;
        for (std::uint32_t i = 0; i < n; ++i)
            if (const auto* cm = m0->getChannel(i))
                gains.push_back(cm->getGain());
        dumpSamplesToTextFile("NormFactorsMicPos0", gains.data(), static_cast<std::uint32_t>(gains.size()));
    }

    // A single channel skips the calibration below, and these zeros are then what gets stored.
    std::map<std::uint32_t, float> gainCal;
    std::map<std::uint32_t, float> delayCal;
    for (std::uint32_t i = 0; i < n; ++i) {
        gainCal[i] = 0.0f;
        delayCal[i] = 0.0f;
    }

    // One flag per step: gain, delay, each measurement's responses, the averages.
    std::vector<float> done(ids.size() + 4, 0.0f);
    // Marks a step and reports the share of flags set. With 3 measurements there are 7 flags: gain
    // is step 0, delay step 1, the measurements steps 2 to 4 and the averages step 5. That makes
    // 6/7 after the averages, and the call at the end of run() brings it to 1.
    const auto stepDone = [&](std::size_t step) {
        done[step] = 1.0f;
        setProgress(std::accumulate(done.begin(), done.end(), 0.0f) / static_cast<float>(done.size()));
    };

    // The common error exit: it zeroes delay and gain for the channels that have data and passes
    // the code through, so no correction of an earlier run survives.
    const auto fail = [&](ERR_CODE code) {
        for (std::uint32_t c = 0; c < n; ++c)
            if (auto data = document->getChannelData(c))
                data->setCorrection(0.0f, 0.0f);
        return code;
    };

    // One channel has nothing to be matched against.
    if (n > 1) {
        // The toolbox takes pointers, while the target found in the loop is a local that ends with
        // each pass. The vector has its full size from the start, so pointers to its elements stay
        // valid.
        std::vector<halvotoolbox::targetParamS> targetCopies(n);
        std::map<std::uint32_t, halvotoolbox::targetParamS*> targets;
        std::map<std::uint32_t, halvotoolbox::Vector<float>*> responses;
        std::map<std::uint32_t, float> measuredGains;
        std::map<std::uint32_t, std::int32_t> measuredDelays;
        std::map<std::uint32_t, bool> subwoofers;
        for (std::uint32_t i = 0; i < n; ++i) {
            auto* cm = m0->getChannel(i);
            const auto target = document->findChannelTarget(i);
            // Every channel must have been measured at the main position and have a target.
            if (cm == nullptr || !target)
                return fail(halvotoolbox::GAINCALIBRATION_INVALID_INPUT);
            targetCopies[i] = *target;
            targets[i] = &targetCopies[i];
            // Points into the measurement itself, so the shifts applied later change the stored
            // response.
            responses[i] = &cm->getQVImpResp();
            measuredGains[i] = cm->getGain();
            measuredDelays[i] = cm->getDelay();
            subwoofers[i] = document->isSubwoofer(i);
        }

        ERR_CODE code = halvotoolbox::gainCalibration(targets, responses, measuredGains, gainCal, subwoofers, rate);
        if (code != halvotoolbox::OK)
            return fail(code);
        stepDone(0);

        // Only for systems of more than two channels that are not custom. The search runs to the
        // end, so sub holds the highest subwoofer index.
        if (n > 2 && !document->isCustomSystem()) {
            std::optional<std::uint32_t> sub;
            for (std::uint32_t i = 0; i < n; ++i)
                if (document->isSubwoofer(i))
                    sub = i;
            if (sub) {
                // Example: gains of -2, 0 and -4 dB with the subwoofer last become -2, 0 and 6;
                // the excess of 6 is taken off all, giving -8, -6 and 0. A subwoofer at -12 dB
                // only rises to -2, and the others stay as they are.
                gainCal[*sub] += 10.0f;
                // No channel gets a positive gain: all come down by the subwoofer's excess.
                if (const float excess = gainCal[*sub]; excess > 0.0f)
                    for (auto& [channel, gain] : gainCal)
                        gain -= excess;
            }
        }

        // One whole-number shift per channel, used to move the responses, while delayCal holds the
        // delay in ms that is stored as the correction.
        std::map<std::uint32_t, std::int32_t> shifts;
        code = halvotoolbox::delayCalibration(responses, measuredDelays, delayCal, shifts, subwoofers, rate);
        if (code != halvotoolbox::OK)
            return fail(code);
        stepDone(1);

        // The shifts found at the main position are applied unchanged to each measurement,
        // measurement 0 included, so the delay differences between positions are kept. A missing
        // measurement or channel is passed as null.
        for (std::size_t k = 0; k < ids.size(); ++k) {
            auto m = document->getMeasurement(ids[k]);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto* cm = m != nullptr ? m->getChannel(i) : nullptr;
                responses[i] = cm != nullptr ? &cm->getQVImpResp() : nullptr;
            }
            code = halvotoolbox::applyDelayCalToQvImps(responses, shifts);
            if (code != halvotoolbox::OK)
                return fail(code);
            stepDone(2 + k);
        }

        // Holds the channel data during the call, since the map has only plain pointers into it.
        std::vector<halvo::ChannelData::Ptr> channelData(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            channelData[i] = document->getChannelData(i);
            responses[i] = channelData[i] != nullptr ? &channelData[i]->getAvgQVImpResp() : nullptr;
        }
        code = halvotoolbox::applyDelayCalToQvImps(responses, shifts);
        if (code != halvotoolbox::OK)
            return fail(code);
        stepDone(ids.size() + 2);
    }

    if (dump) {
        std::vector<float> gains;
        std::vector<float> delays;
        for (std::uint32_t i = 0; i < n; ++i) {
            gains.push_back(gainCal[i]);
            delays.push_back(delayCal[i]);
        }
        dumpSamplesToTextFile("gainCalValues", gains.data(), n);
        dumpSamplesToTextFile("delayCalValues", delays.data(), n);
    }
    // Reached only when no step failed. The delay is the first argument and the gain the second;
    // channels without channel data are skipped.
    for (std::uint32_t c = 0; c < n; ++c)
        if (auto data = document->getChannelData(c))
            data->setCorrection(delayCal[c], gainCal[c]);
    // Also covers a single channel, for which no step has reported progress.
    setProgress(1.0f);
    return halvotoolbox::OK;
}
