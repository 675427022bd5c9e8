/*
 * Computes one target curve per channel group and writes it to the group's channels. run() hands
 * the proxy's groups to runForGroups, which collects pointers to the average spectra, lets the
 * toolbox allocate the targets and stores the result in the document. The average spectra must
 * exist beforehand, so the job runs after the channel data has been created.
 */
#include "dsp/jobs/AutoTargetJob.h"

#include "dsp/DataProxy.h"
#include "dsptoolbox/design/auto_target.h"
#include "utils/FeatureHolder.h"

#include <map>
#include <memory>
#include <vector>

using namespace halvotoolbox;

namespace {
// Upper bound (Hz) of the automatic high limit; -1 for none.
const char* const maxUpperHzFeature = "ec9c919377a44882";
} // namespace

AutoTargetJob::AutoTargetJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr doc)
    : DspJob<AutoTargetJob>(groupId, "AutoTargetJob"), document(std::move(doc))
{
}

std::int32_t AutoTargetJob::getNumberOfJobs(std::uint32_t, std::uint32_t)
{
    return 1;
}

ERR_CODE AutoTargetJob::run()
{
    return runForGroups(DataProxy::getInstance()->getGroups());
}

ERR_CODE AutoTargetJob::runForGroups(const ChannelGroupMap& groups)
{
    const auto maxUpperHz
        = static_cast<float>(static_cast<double>(FeatureHolder::getFeature(juce::Identifier(maxUpperHzFeature), -1.0)));
    const std::uint32_t channelCount = document->getNumChannels();
    for (const auto& [groupId, channels] : groups) {
        if (channels.empty())
            continue;
        // The channel data is held for the call: the spectra point into it.
        std::vector<halvo::ChannelData::Ptr> data;
        std::map<std::uint32_t, const Vector<float>*> spectra;
        std::map<std::uint32_t, targetParamS*> targets;
        for (const std::uint32_t c : channels) {
            // The index is checked first, so a group naming a channel the document lacks ends in
            // the same error as missing data.
            auto channelData = c < channelCount ? document->getChannelData(c) : nullptr;
            if (channelData == nullptr)
                return CREATEAUTOTARGET_INVALID_INPUT;
            // Stays valid after the move below, which moves the smart pointer and not the channel
            // data.
            spectra[c] = &channelData->getAvgSpectrum();
            // The null entry is the slot in which the toolbox returns this channel's target.
            targets[c] = nullptr;
            data.push_back(std::move(channelData));
        }
        const ERR_CODE code = createAutoTarget(
            targets, spectra, static_cast<std::int32_t>(document->getPlaybackSampleRate()), true, maxUpperHz);
        // Wrapped before the code is checked, so targets allocated by a call that then failed are
        // freed too.
        std::vector<std::unique_ptr<targetParamS>> owned;
        for (auto& entry : targets)
            owned.emplace_back(entry.second);
        if (code != OK)
            return code;
        // Follows the group's own order, not the map's: for channels 2, 0 both get the target of
        // channel 2.
        const targetParamS* first = targets[channels.front()];
        if (first == nullptr)
            return CREATEAUTOTARGET_INVALID_INPUT;
        for (const std::uint32_t c : channels)
            document->setChannelTarget(c, *first);
    }
    return OK;
}
