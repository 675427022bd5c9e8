/*
 * Gathers one input record per channel, has the time-correction service compute FIRs from them,
 * and stores the reply in the document once all of it has been checked. The stored FIRs at the
 * playback rate are then read back to look for phase cancellation within each linked group, and
 * affected channels get FIRs rebuilt locally. Exceptions of the service call are turned into a
 * result code, and a failure of either stage ends in the same cleanup at the end of run(). The
 * order matters: the cancellation check works on what the first stage has put into the document.
 */
#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"

#include "dsp/DataProxy.h"
#include "dsptoolbox/design/time_corr.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/UserMessages.h"

#include <algorithm>
#include <map>
#include <sstream>

using halvotoolbox::ERR_CODE;
using namespace halvo::timecorr;

namespace {

/** The result of a failed call that names no toolbox code. */
constexpr ERR_CODE failedCall = static_cast<ERR_CODE>(-1);

/** The run's rate-to-FIR map; owns what apZerosToImpulseResponses made. */
struct OwnedRateMap {
    halvotoolbox::RateFilterMap map;
    ~OwnedRateMap()
    {
        for (auto& [rate, fir] : map)
            delete fir;
    }
    // Frees what the previous channel left at this rate and leaves a null entry, since one map
    // serves all channels of a run.
    void emptySlot(std::uint32_t rate)
    {
        auto& slot = map[rate];
        delete slot;
        slot = nullptr;
    }
};

} // namespace

FinalizeTimeCorrFilterJob::FinalizeTimeCorrFilterJob(
    std::uint64_t groupId, halvo::HalvoDocument::Ptr doc, bool reportErrorsToUser)
    : DspJob(groupId, "FinalizeTimeCorrFilterJob"), document(std::move(doc)), reportErrors(reportErrorsToUser)
{
}

juce::String FinalizeTimeCorrFilterJob::serverErrorText(
    std::int32_t code, const juce::String& response, const juce::String& info)
{
    // The service's own texts and the codes went to the log; the user reads what happened.
    switch (code) {
    // Here the response itself is the translation key, unlike the other cases, which use fixed
    // keys.
    case 20: // "Server timeout!"
    case 21: // "Internet down!"
        return juce::translate(response);
    case 12:
        return juce::translate("UM_ServerReplyUnfit");
    case 24:
        return juce::translate("UM_ServiceSetupRefused");
    case 22:
        // For this code info holds the name of a toolbox error, already without its "HTB:" prefix
        // when it comes from run(). A name that yields OK or a value outside the error range gets
        // the general sentence below.
        if (const auto toolbox = halvotoolbox::errCodeFromString(info.toRawUTF8());
            toolbox != halvotoolbox::OK && toolbox < halvotoolbox::HTB_ERR_CODE_COUNT)
            return halvo::userText::forToolboxError(toolbox, halvo::userText::Work::optimisation);
        break;
    default:
        break;
    }
    return juce::translate("UM_ServerFailed");
}

void FinalizeTimeCorrFilterJob::reportServerError(
    std::int32_t code, const juce::String& response, const juce::String& info)
{
    halvo::showMessageFromAnyThread(
        halvo::MessageBoxService::Icon::Warning, "DSP server processing failed", serverErrorText(code, response, info));
}

ERR_CODE FinalizeTimeCorrFilterJob::run()
{
    const std::uint32_t n = document->getNumChannels();
    InputRecords request;
    request.reserve(n);
    // The position in the request is the only link to the channel: reply[j] is later stored in
    // channel j, so no channel may be left out here.
    for (std::uint32_t i = 0; i < n; ++i)
        request.push_back(document->getChannelFilters(i)->getServerInputData());

    const double start = juce::Time::getMillisecondCounterHiRes();
    ERR_CODE result = halvotoolbox::OK;
    try {
        // A reply of the wrong size is thrown as the same error type the service uses, so it takes
        // the same path: it is logged, gives failedCall because its info has no "HTB:" prefix, and
        // is shown as UM_ServerReplyUnfit.
        OutputRecords reply = createTimeCorrService()->compute(request);
        if (reply.size() != n)
            throw SError {12, "I/O channel mismatch", "DSPERROR"};
        // Everything of the reply is checked before anything of it is stored.
        checkReplyFirs(request, reply);
        for (std::uint32_t j = 0; j < n; ++j) {
            auto filters = document->getChannelFilters(j);
            for (const auto& [rate, fir] : reply[j].timeCorrFilterMap)
                filters->setTimeCorrFir(rate, &fir);
        }
        std::ostringstream elapsed;
        elapsed << (juce::Time::getMillisecondCounterHiRes() - start);
        HALVO_LOG(halvo::log::Trace, "DSP Server call time: " << elapsed.str() << " ms");
    } catch (const SError& error) {
        HALVO_LOG(halvo::log::Error, "DSP Server response '" << error.response << "', info: " << error.info);
        juce::String info = error.info;
        // "HTB:" marks a toolbox error name. The prefix is cut off before the lookup, and the
        // shortened info is also what reportServerError receives.
        if (info.startsWith("HTB:")) {
            info = info.fromFirstOccurrenceOf(":", false, false);
            result = halvotoolbox::errCodeFromString(info.toRawUTF8());
        } else {
            result = failedCall;
        }
        if (reportErrors)
            reportServerError(error.code, error.response, info);
    } catch (const ERR_CODE code) {
        // A bare toolbox code becomes the job's result without a message box or a log line here.
        result = code;
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "DSP Server reply refused: " << e.what());
        result = failedCall;
    }

    if (result == halvotoolbox::OK)
        result = checkPhaseCancellation();
    if (result == halvotoolbox::OK)
        return halvotoolbox::OK;

    // A failed cancellation check lands here as well as a failed reply, so FIRs stored
    // successfully a moment ago are withdrawn too.
    for (std::uint32_t k = 0; k < n; ++k) {
        auto filters = document->getChannelFilters(k);
        for (const std::uint32_t rate : filters->getServerInputData().desiredSampleRates)
            filters->setTimeCorrFir(rate, nullptr);
        filters->setValid(false);
    }
    return result;
}

ERR_CODE FinalizeTimeCorrFilterJob::checkPhaseCancellation()
{
    // Only the playback rate and measurement 0 are examined, even though the FIRs exist for
    // further rates.
    const ChannelGroupMap groups = DataProxy::getInstance()->getGroups();
    const std::uint32_t rate = document->getPlaybackSampleRate();
    const auto measurement = document->getMeasurement(0);
    OwnedRateMap firs;

    for (const auto& [groupId, members] : groups) {
        std::vector<std::uint32_t> channels;
        // Group members beyond the document's channel count and channels without equalisation take
        // no part; a group left with no channel is passed over.
        for (const std::uint32_t c : members)
            if (c < document->getNumChannels() && !document->isNoEq(c))
                channels.push_back(c);
        if (channels.empty())
            continue;

        // The checked band starts as 10 to 1000 Hz and shrinks to what all targets share: limits
        // of 20 to 20000 Hz and 35 to 500 Hz leave 35 to 500 Hz.
        double low = 10.0;
        double high = 1000.0;
        halvotoolbox::ChannelVectorMap filters;
        halvotoolbox::ChannelVectorMap responses;
        bool complete = measurement != nullptr;
        for (const std::uint32_t c : channels) {
            auto* fir = document->getChannelFilters(c)->getTimeCorrFir(rate);
            auto* channelMeasurement = measurement != nullptr ? measurement->getChannel(c) : nullptr;
            const auto target = document->findChannelTarget(c);
            // A channel without its FIR, response or target cannot be checked: the group is skipped.
            if (fir == nullptr || fir->size == 0 || channelMeasurement == nullptr
                || channelMeasurement->getImpResp().size == 0 || !target) {
                complete = false;
                break;
            }
            filters[c] = fir;
            responses[c] = &channelMeasurement->getImpResp();
            low = std::max(low, static_cast<double>(target->lowLimitHz));
            high = std::min(high, static_cast<double>(target->highLimitHz));
        }
        // Targets may leave no common band: a lower limit of 1200 Hz against the ceiling of 1000
        // Hz skips the group, which does not count as a failure.
        if (!complete || !(low < high && low < 1000.0))
            continue;

        bool detected = false;
        // An error from the check itself ends the search through the groups and, by way of run(),
        // costs every channel its FIRs, whereas a skipped group changes nothing.
        const ERR_CODE code = halvotoolbox::phaseCancellationCheck(filters, responses, &rate, low, high, &detected);
        if (code != halvotoolbox::OK)
            return code;
        if (!detected)
            continue;

        HALVO_LOG(halvo::log::Warning, " Phase cancellation was fixed!");
        for (const std::uint32_t c : channels) {
            auto channelFilters = document->getChannelFilters(c);
            // A reference, so the document's own record changes: later readers of this channel's
            // input data also find no excess-phase zeros and no sign reversal.
            auto& record = channelFilters->getServerInputData();
            record.excessPhaseZeros.clear();
            record.reverseSign = false;
            for (const std::uint32_t r : record.desiredSampleRates)
                firs.emptySlot(r);
            // Rebuilds the FIRs in this process from the emptied record, for the desired rates
            // whose slots were just cleared. A failure here is not returned, so the job can still
            // succeed.
            const ERR_CODE made
                = halvotoolbox::apZerosToImpulseResponses(firs.map, record.excessPhaseZeros, record.sampleRate,
                    record.filterLengthMs, record.reverseSign, record.winLengthMs, record.magnDistThreshold);
            if (made != halvotoolbox::OK)
                break; // this and the remaining channels of the group keep the service's FIRs
            for (const std::uint32_t r : record.desiredSampleRates)
                channelFilters->setTimeCorrFir(r, firs.map[r]);
        }
    }
    return halvotoolbox::OK;
}
