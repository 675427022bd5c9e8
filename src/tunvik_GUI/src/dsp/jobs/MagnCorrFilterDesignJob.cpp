/*
 * Designs one channel's minimum-phase FIRs from its measured responses and, at rates that have a
 * time-correction FIR, combines both into a mixed-phase FIR. Each result is stored in the document
 * before a job is queued to convert it to a FIIR, because that job reads it from there. With
 * all-pass correction on, the design runs twice: the first pass takes the time correction into
 * account and feeds the mixed-phase filters, the second ignores it and supplies the minimum-phase
 * ones. A failure in either pass resets both kinds of FIR at the design rates.
 */
#include "dsp/jobs/MagnCorrFilterDesignJob.h"

#include "dsp/DspJobManager.h"
#include "dsp/jobs/FirToFiirJobs.h"
#include "dsp/jobs/OptimisationJobSupport.h"
#include "dsptoolbox/design/magn_corr.h"
#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/primitives/halfwindow.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "utils/DebugDump.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

using halvotoolbox::ERR_CODE;

namespace {

/** The designed FIRs per rate; the vectors are the job's until they are freed. */
struct FilterMap {
    std::unordered_map<std::uint32_t, halvotoolbox::Vector<float>*> map;
    ~FilterMap() { freeFilters(); }
    // Keeps the keys and nulls the pointers, so the same rates can be designed again and a later
    // call, such as the destructor's, deletes nothing twice.
    void freeFilters()
    {
        for (auto& [rate, fir] : map) {
            delete fir;
            fir = nullptr;
        }
    }
    std::vector<std::uint32_t> rates() const
    {
        std::vector<std::uint32_t> keys;
        for (const auto& [rate, fir] : map)
            keys.push_back(rate);
        // The hash map has no useful order; sorting makes filters and follow-up jobs come in
        // ascending rate.
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

juce::String dumpName(const char* prefix, std::uint32_t rate, std::uint32_t channel)
{
    return juce::String(prefix) + juce::String(rate) + "_" + juce::String(channel);
}

} // namespace

MagnCorrFilterDesignJob::MagnCorrFilterDesignJob(
    std::uint64_t groupId, halvo::HalvoDocument::Ptr doc, std::uint32_t channelIndex)
    : DspChannelJob(groupId, "MagnCorrFilterDesignJob", channelIndex), document(std::move(doc))
{
}

std::int32_t MagnCorrFilterDesignJob::getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates)
{
    // Each design rate brings one conversion per kind, so three rates give 3 x (1 + 1) + 2 = 8.
    return static_cast<std::int32_t>(designRates)
        * (FIRtoFIIRMixedPhaseJob::getNumberOfJobs(channels, designRates)
            + FIRtoFIIRMinPhaseJob::getNumberOfJobs(channels, designRates))
        + 2;
}

ERR_CODE MagnCorrFilterDesignJob::runForChannel(std::uint32_t ch)
{
    using namespace halvo::optimisation;

    // The channel's responses in ascending measurement order; their length is the last one's.
    std::vector<halvo::MultiChannelMeasurement::Ptr> measurements;
    std::vector<const float*> responses;
    std::int32_t length = 0;
    for (const std::uint32_t id : document->getMeasurementIds()) {
        auto measurement = document->getMeasurement(id);
        auto* channelMeasurement = measurement != nullptr ? measurement->getChannel(ch) : nullptr;
        if (channelMeasurement != nullptr) {
            responses.push_back(channelMeasurement->getImpResp().data);
            length = channelMeasurement->getImpResp().size;
        } else {
            // A null entry holds the place of a measurement that lacks this channel, so positions
            // still match the list of measurement ids.
            responses.push_back(nullptr);
        }
        measurements.push_back(std::move(measurement)); // keeps the responses alive
    }

    const std::uint32_t playbackRate = document->getPlaybackSampleRate();
    const auto firLengthMs = static_cast<float>(doubleSetting("FIRLengthsMs", 500.0));
    const bool allPassCorrection = boolSetting("CorrectForAllPassImperfections", false);
    const bool dump = isDataDumpOn();
    const std::vector<std::uint32_t> designRates = document->getDesignSampleRates();
    auto filters = document->getChannelFilters(ch);
    const auto target = document->findChannelTarget(ch);

    FilterMap firs;
    // The playback rate gets a slot even if it is not a design rate; if it is one, the second
    // emplace leaves the existing slot alone.
    firs.map.emplace(playbackRate, nullptr);
    for (const std::uint32_t rate : designRates)
        firs.map.emplace(rate, nullptr);

    // Stays empty without all-pass correction, in which case the first design already yields the
    // final minimum-phase filters.
    std::map<std::uint32_t, const halvotoolbox::Vector<float>*> timeCorr;
    if (allPassCorrection)
        for (const std::uint32_t rate : designRates)
            timeCorr[rate] = filters->getTimeCorrFir(rate);

    // Both passes write into the same rate map and differ only in the all-pass filters passed in.
    const auto design = [&](std::map<std::uint32_t, const halvotoolbox::Vector<float>*> allPass) {
        return halvotoolbox::designMinPhaseFilters(responses.data(), static_cast<std::int32_t>(responses.size()),
            length, static_cast<std::int32_t>(playbackRate), target ? &*target : nullptr, firLengthMs, &firs.map,
            std::move(allPass));
    };
    const auto addMinPhase = [&](std::uint32_t rate, const halvotoolbox::Vector<float>* fir) {
        filters->setMinPhaseFir(rate, fir);
        if (dump)
            dumpVectorToTextFile(dumpName("MinPhase_FIR_", rate, ch), *fir);
        getManager().addJob(new FIRtoFIIRMinPhaseJob(getGroupId(), document, ch, rate));
    };

    ERR_CODE code = design(timeCorr);
    if (code == halvotoolbox::OK) {
        for (const std::uint32_t rate : firs.rates()) {
            const halvotoolbox::Vector<float>* fir = firs.map[rate];
            const halvotoolbox::Vector<float>* allPass = filters->getTimeCorrFir(rate);
            // A rate without a time-correction FIR gets no mixed-phase filter, which is not an
            // error.
            if (allPass != nullptr && allPass->size > 0) {
                // At 48000 Hz and 500 ms this gives 24000 taps, and the 1 ms fade below gives 48
                // samples.
                const auto taps = static_cast<std::int32_t>(firLengthMs / 1000.0f * static_cast<float>(rate) + 0.5f);
                const auto fade = static_cast<std::int32_t>(static_cast<float>(rate) * 0.001f + 0.5f);
                float* mixed = nullptr;
                code = halvotoolbox::fftFiltToNewBuffer(
                    fir->data, fir->size, allPass->data, allPass->size, &mixed, taps);
                if (code == halvotoolbox::OK) {
                    // The window works in place on the new buffer; if it fails, nothing has taken
                    // the buffer yet, so it is freed here.
                    code = halvotoolbox::applyHalfWindow(mixed, taps, fade, false);
                    if (code != halvotoolbox::OK)
                        halvotoolbox::htb_free(mixed);
                }
                // Leaves the rate loop with the error code still set, which also skips the second
                // design and leads to the cleanup.
                if (code != halvotoolbox::OK)
                    break;
                filters->setMixedPhaseFir(rate, mixed, taps);
                if (dump)
                    dumpSamplesToTextFile(
                        dumpName("MixedPhase_FIR_", rate, ch), mixed, static_cast<std::uint32_t>(taps));
                getManager().addJob(new FIRtoFIIRMixedPhaseJob(getGroupId(), document, ch, rate));
            }
            // With all-pass correction on, this FIR was designed around the time correction, so it
            // is not stored as the minimum-phase one; the second pass supplies that.
            if (!allPassCorrection)
                addMinPhase(rate, fir);
        }
    }
    if (code == halvotoolbox::OK && allPassCorrection) {
        // The stored minimum-phase filters are designed without the time correction.
        firs.freeFilters();
        // The empty map leaves the time correction out; the design fills the slots that were just
        // nulled.
        code = design({});
        if (code == halvotoolbox::OK)
            for (const std::uint32_t rate : firs.rates())
                addMinPhase(rate, firs.map[rate]);
    }
    if (code == halvotoolbox::OK)
        return halvotoolbox::OK;

    firs.freeFilters();
    // Rates finished before the failure are already in the document, so both kinds are reset for
    // the design rates, not just the one that failed.
    for (const std::uint32_t rate : designRates) {
        filters->setMinPhaseFir(rate, nullptr);
        filters->setMixedPhaseFir(rate, nullptr, 0);
    }
    return code;
}
