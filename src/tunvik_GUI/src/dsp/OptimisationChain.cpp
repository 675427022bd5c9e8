/*
 * Picks the point at which a filter optimisation has to start and carries it from step to step. A
 * start method allocates a Context, creates a task whose id doubles as the group id, registers the
 * group and only then adds its jobs. The group's completion callback takes the Context back and
 * either starts the next step or reports the errors. The follow-up job moves along in the Context
 * until it is queued or dropped.
 */
#include "dsp/OptimisationChain.h"

#include "dsp/ITaskManager.h"
#include "dsp/IWorkflowSteps.h"
#include "dsp/jobs/DelayAndGainCalibrationJob.h"
#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"
#include "dsp/jobs/MagnCorrFilterDesignJob.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/Settings.h"
#include "utils/UserMessages.h"

#include <boost/bind/bind.hpp>

#include <algorithm>
#include <memory>

namespace halvo {

namespace {

constexpr const char* abortedTitle = "Optimization aborted";
constexpr const char* errorsTitle = "Optimization errors";

/** Every channel's filters are up to date. */
bool allChannelsValid(HalvoDocument& document)
{
    for (std::uint32_t c = 0; c < document.getNumChannels(); ++c)
        if (!document.getChannelFilters(c)->isValid())
            return false;
    return true;
}

/** Ends a follow-up job the chain will not run, so that the busy state ends with it. */
void dropFollowUp(OptimisationChain::Context& context)
{
    // The exchange clears the pointer as the job is handed over, so dropping twice through the
    // same context does nothing the second time.
    if (context.followUpJob != nullptr)
        DspJobManager::getInstance()->dropJob(std::exchange(context.followUpJob, nullptr));
}

void dropFollowUp(DspJobBase* job)
{
    if (job != nullptr)
        DspJobManager::getInstance()->dropJob(job);
}

} // namespace

OptimisationChain::OptimisationChain(IOptimisationHost& optimisationHost) : host(optimisationHost) { }

bool OptimisationChain::startOptimization(DspJobBase* followUpJob)
{
    auto document = host.getCurrentDocument();
    const std::vector<std::uint32_t> ids = document->getMeasurementIds();
    const std::vector<std::uint32_t> designRates = document->getDesignSampleRates();
    const std::uint32_t n = document->getNumChannels();

    // Tested before the measurement checks, so a finished project runs its follow-up at once,
    // however few measurements it has. False then means only that no step was started; the
    // follow-up was queued, not dropped.
    if (allChannelsValid(*document)) {
        if (followUpJob != nullptr)
            DspJobManager::getInstance()->addJob(followUpJob);
        return false;
    }

    // Both start true and a single gap clears them: with 2 channels and 2 design rates, all 4 FIRs
    // must exist and be non-empty for haveTimeCorr, and both channels' records must be valid for
    // canFinalise.
    bool haveTimeCorr = true;
    bool canFinalise = true;
    for (std::uint32_t c = 0; c < n; ++c) {
        auto filters = document->getChannelFilters(c);
        for (const std::uint32_t rate : designRates) {
            const auto* fir = filters->getTimeCorrFir(rate);
            if (fir == nullptr || fir->size == 0)
                haveTimeCorr = false;
        }
        if (!filters->getServerInputData().isValid)
            canFinalise = false;
    }

    // The records are stale when the playback rate or the design rates changed since they were made.
    for (std::uint32_t c = 0; c < n; ++c) {
        const auto& record = document->getChannelFilters(c)->getServerInputData();
        // One mismatch, such as a record made at 48000 with playback now at 44100, condemns the
        // records of all channels, because finalisation is one job for the whole document. The
        // search can stop there, as every flag is already cleared.
        if (record.sampleRate != document->getPlaybackSampleRate() || record.desiredSampleRates != designRates) {
            for (std::uint32_t k = 0; k < n; ++k)
                document->getChannelFilters(k)->getServerInputData().isValid = false;
            canFinalise = false;
            break;
        }
    }

    const int required
        = SettingsManager::Props::getInstance()->getUserSettings()->getIntValue("MinNumberOfMeasurements", 1);
    const char* refusal = nullptr;
    // The cast keeps the comparison signed, so a negative setting refuses nobody instead of
    // turning into a huge unsigned number. With 3 required, ids {0, 1} fail here, while {1, 2, 3}
    // pass and fail the next test for lack of id 0.
    if (static_cast<std::int64_t>(ids.size()) < required)
        refusal = "The required number of measurements must have been completed in order to begin optimization! "
                  "Press OK to continue.";
    else if (std::find(ids.begin(), ids.end(), 0u) == ids.end())
        refusal = "The first measurement (in the sweet spot / exact center of listening area) must have been "
                  "completed in order to begin optimization! Press OK to continue.";
    if (refusal != nullptr) {
        messageBoxes()->showMessage(MessageBoxService::Icon::Warning, abortedTitle, refusal);
        dropFollowUp(followUpJob);
        return false;
    }

    // Enters as late as the document allows. Complete FIRs win over the records, so stale records
    // change the route only when some FIR is missing.
    if (haveTimeCorr)
        return startMagnCorrFilterDesign(followUpJob);
    if (canFinalise)
        return startTimeCorrFinalization(true, followUpJob);
    return startTimeCorrFilterDesign(followUpJob);
}

bool OptimisationChain::startTimeCorrFilterDesign(DspJobBase* followUpJob)
{
    // The group carries this as an untyped pointer; the completion callback must wrap it in a
    // unique_ptr again, which then frees it on every path.
    auto* context = new Context {host.getCurrentDocument(), &host.getMeasurementListener(), 0, followUpJob};
    const std::uint32_t id = createJobTask(userText::jobName("TimeCorrFilterDesignJob"));
    const std::uint32_t n = context->document->getNumChannels();
    // The callback is bound to a bare this, so the chain has to outlive the groups it registers.
    // The count must match the loop below: 6 channels make a group of 6 jobs.
    DspJobManager::getInstance()->registerJobGroup(id, context,
        boost::bind(&OptimisationChain::onTimeCorrFilterDesignCompleted, this, boost::placeholders::_1,
            boost::placeholders::_2, boost::placeholders::_3),
        n * 1u);
    for (std::uint32_t c = 0; c < n; ++c)
        DspJobManager::getInstance()->addJob(host.createTimeCorrFilterDesignJob(id, context->document, c));
    return true;
}

void OptimisationChain::onTimeCorrFilterDesignCompleted(
    std::uint32_t groupId, void* contextPointer, const JobResults& results)
{
    std::unique_ptr<Context> context(static_cast<Context*>(contextPointer));
    if (!results.empty()) {
        reportFailedStep(groupId, *context, "TimeCorrFilterDesignJob", results);
        return;
    }
    taskManager()->removeTask(groupId, 0);
    startTimeCorrFinalization(true, std::exchange(context->followUpJob, nullptr));
}

bool OptimisationChain::startTimeCorrFinalization(bool continueWithMagnitudeDesign, DspJobBase* followUpJob)
{
    auto* context = new Context {host.getCurrentDocument(), &dummyAsyncListener, -1, followUpJob};
    const std::uint32_t id = createJobTask(userText::jobName("FinalizeTimeCorrFilterJob"));
    // A completed group passes three arguments; the flag is bound as a fourth so that the callback
    // knows whether to go on.
    DspJobManager::getInstance()->registerJobGroup(id, context,
        boost::bind(&OptimisationChain::onTimeCorrFinalized, this, boost::placeholders::_1, boost::placeholders::_2,
            boost::placeholders::_3, continueWithMagnitudeDesign),
        1);
    DspJobManager::getInstance()->addJob(
        new FinalizeTimeCorrFilterJob(id, context->document, continueWithMagnitudeDesign));
    return true;
}

void OptimisationChain::onTimeCorrFinalized(
    std::uint32_t groupId, void* contextPointer, const JobResults& results, bool continueWithMagnitude)
{
    std::unique_ptr<Context> context(static_cast<Context*>(contextPointer));
    // The time correction has changed: every channel must be optimised again.
    auto document = host.getCurrentDocument();
    // Done on failure too, and before the magnitude design starts: that step takes only channels
    // whose flag is off, so a channel left valid would be skipped and keep filters made for the
    // old time correction.
    for (std::uint32_t c = 0; c < document->getNumChannels(); ++c)
        document->getChannelFilters(c)->setValid(false);

    if (!results.empty()) {
        juce::String text = "FinalizeTimeCorrFilterJob completed with errors ";
        if (const juce::String errors = formatJobErrors(results); errors.isNotEmpty())
            text << ": " << errors;
        HALVO_LOG(halvo::log::Error, text);
        taskManager()->setText(groupId, userText::taskFailed("FinalizeTimeCorrFilterJob"));
        taskManager()->removeTask(groupId, 3000);
        dropFollowUp(*context); // the job has shown its own box
        return;
    }
    taskManager()->setText(groupId, userText::taskDone("FinalizeTimeCorrFilterJob"));
    if (continueWithMagnitude) {
        taskManager()->removeTask(groupId, 500);
        startMagnCorrFilterDesign(std::exchange(context->followUpJob, nullptr));
    } else {
        // The chain ends here, so the follow-up is dropped although finalisation succeeded; it may
        // run only after a whole optimisation.
        taskManager()->removeTask(groupId, 3000);
        dropFollowUp(*context);
    }
}

bool OptimisationChain::startMagnCorrFilterDesign(DspJobBase* followUpJob)
{
    auto context = std::make_unique<Context>(Context {host.getCurrentDocument(), &dummyAsyncListener, -1, followUpJob});
    auto& document = *context->document;
    std::vector<std::uint32_t> channels;
    for (std::uint32_t c = 0; c < document.getNumChannels(); ++c)
        if (!document.getChannelFilters(c)->isValid())
            channels.push_back(c);
    // Unlike startOptimization, which queues the follow-up when all channels are valid, this path
    // drops it. The context is still held by the unique_ptr and goes with the return.
    if (channels.empty()) {
        taskManager()->showNotice("Filters are already optimized!", 3000);
        dropFollowUp(*context);
        return false;
    }

    const std::uint32_t id = createJobTask(userText::jobName("MagnCorrFilterDesignJob"));
    const auto designRates = static_cast<std::uint32_t>(document.getDesignSampleRates().size());
    const auto perChannel = MagnCorrFilterDesignJob::getNumberOfJobs(document.getNumChannels(), designRates);
    Context* shared = context.release();
    // The group expects more than the loop below adds: with 3 channels to redo and 4 jobs per
    // channel it waits for 12 completions, though only 3 jobs are added here.
    DspJobManager::getInstance()->registerJobGroup(id, shared,
        boost::bind(&OptimisationChain::onMagnCorrCompleted, this, boost::placeholders::_1, boost::placeholders::_2,
            boost::placeholders::_3),
        static_cast<std::uint32_t>(channels.size()) * static_cast<std::uint32_t>(perChannel));
    for (const std::uint32_t c : channels)
        DspJobManager::getInstance()->addJob(new MagnCorrFilterDesignJob(id, shared->document, c));
    return true;
}

void OptimisationChain::onMagnCorrCompleted(std::uint32_t groupId, void* contextPointer, const JobResults& results)
{
    std::unique_ptr<Context> context(static_cast<Context*>(contextPointer));
    auto& document = *context->document;
    // Applies to all channels, not just the redesigned ones. If one of 5 fails, all 5 lose their
    // flag and the next run designs all 5 again.
    for (std::uint32_t c = 0; c < document.getNumChannels(); ++c)
        document.getChannelFilters(c)->setValid(results.empty());

    if (!results.empty()) {
        reportFailedStep(groupId, *context, "MagnCorrFilterDesignJob", results);
        return;
    }
    taskManager()->setText(groupId, userText::taskDone("MagnCorrFilterDesignJob"));
    taskManager()->removeTask(groupId, context->followUpJob != nullptr ? 100 : 1000);

    const std::uint32_t id = createJobTask(userText::jobName("DelayAndGainCalibrationJob"));
    // The same context, follow-up included, passes to the calibration group, whose callback now
    // has to free it.
    Context* shared = context.release();
    DspJobManager::getInstance()->registerJobGroup(id, shared,
        boost::bind(&OptimisationChain::onDelayAndGainCalibrationCompleted, this, boost::placeholders::_1,
            boost::placeholders::_2, boost::placeholders::_3),
        1);
    DspJobManager::getInstance()->addJob(new DelayAndGainCalibrationJob(id, shared->document));
}

void OptimisationChain::onDelayAndGainCalibrationCompleted(
    std::uint32_t groupId, void* contextPointer, const JobResults& results)
{
    std::unique_ptr<Context> context(static_cast<Context*>(contextPointer));
    if (!results.empty()) {
        auto& document = *context->document;
        // A failed calibration must not leave a partial result behind, so the correction is
        // cleared on every channel that has data; a channel without any is skipped.
        for (std::uint32_t c = 0; c < document.getNumChannels(); ++c)
            if (auto data = document.getChannelData(c))
                data->clearCorrection();
        reportFailedStep(groupId, *context, "DelayAndGainCalibrationJob", results);
        return;
    }
    if (host.currentDeviceHasFilterSlots() && !static_cast<bool>(FeatureHolder::getFeature(exportLockFeature, false)))
        workflowSteps()->enableStepsUpToExport();
    // Called before the follow-up is queued, so the host hears of the new filters before that job
    // can start.
    host.optimisationDone();
    taskManager()->setText(groupId, userText::taskDone("DelayAndGainCalibrationJob"));
    if (context->followUpJob != nullptr) {
        taskManager()->removeTask(groupId, 0);
        DspJobManager::getInstance()->addJob(std::exchange(context->followUpJob, nullptr));
    } else {
        taskManager()->removeTask(groupId, 2000);
    }
}

// Leaves the context itself to the caller, whose unique_ptr frees it on return. A failed
// finalisation does not come through here, since its job shows its own box and a second one would
// appear.
void OptimisationChain::reportFailedStep(
    std::uint32_t groupId, Context& context, const char* step, const JobResults& results)
{
    // The codes are for the log; the user reads what they mean.
    const juce::String text = juce::String(step) + " completed with errors: " + formatJobErrors(results);
    HALVO_LOG(halvo::log::Error, text);
    // Only a failed time-correction design reaches the host's listener; the contexts of the later
    // steps hold the no-op one.
    if (context.listener != nullptr)
        context.listener->logEntry(text);
    taskManager()->setText(groupId, userText::taskFailed(step));
    taskManager()->removeTask(groupId, 3000);
    host.postErrorMessage(errorsTitle, formatJobErrorsForUser(results, userText::Work::optimisation));
    host.optimisationDone();
    dropFollowUp(context);
}

} // namespace halvo
