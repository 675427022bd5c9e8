// The measurement processing chain of the DSP manager:
// recording -> (TimeDistCorrJob, RecToImpJob per channel) -> store the measurement ->
// (CreateChannelDataJob + TimeCorrFilterDesignJob per channel) -> (AutoTargetJob) -> listeners,
// and the time-correction finalisation once enough measurements exist.

#include "dsp/DataProxy.h"
#include "dsp/ITaskManager.h"
#include "dsp/TunvikDspManager.h"
#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/DspSettings.h"
#include "dsp/jobs/TimeDistCorrJob.h"
#include "model/HalvoFileManager.h"
#include "utils/Log.h"

#include <boost/bind/bind.hpp>

#include <memory>

namespace {

using namespace boost::placeholders;

// Passed to removeTask when a group ends: a failed task stays listed three times as long as a
// finished one, which leaves time to read its text.
constexpr std::uint32_t successRemovalDelayMs = 1000;
constexpr std::uint32_t errorRemovalDelayMs = 3000;

// Feeds the getNumberOfJobs calls below, which size each job group before its jobs exist.
std::uint32_t numDesignRates(const halvo::HalvoDocument& document)
{
    return static_cast<std::uint32_t>(document.getDesignSampleRates().size());
}

// Falls back to the shared dummy when processing was started without a listener, so the callbacks
// can log and report without a null check.
MeasurementsListenerAsync& listenerOf(const JobGroupContext& context)
{
    return context.listener != nullptr ? *context.listener : dummyAsyncListener;
}

} // namespace

// Closes the group's task and tells the caller whether the chain goes on; an empty result list
// means success. On true the context stays alive and the caller passes it to the next group or
// frees it. On false the context has been deleted here, so the caller must return without touching
// it.
bool TunvikDspManager::finishMeasurementGroup(
    const juce::String& jobName, std::uint32_t groupId, JobGroupContext* context, const JobResults& results)
{
    auto& listener = listenerOf(*context);
    auto tasks = halvo::taskManager();
    if (results.empty()) {
        listener.logEntry(jobName + " completed!");
        tasks->setText(groupId, halvo::userText::taskDone(jobName));
        tasks->removeTask(groupId, successRemovalDelayMs);
        return true;
    }
    // The codes are for the log; the user reads what they mean.
    const juce::String technical = jobName + " completed with errors: " + formatJobErrors(results);
    HALVO_LOG(halvo::log::Error, technical);
    listener.logEntry(technical);
    tasks->setText(groupId, halvo::userText::taskFailed(jobName));
    tasks->removeTask(groupId, errorRemovalDelayMs);
    listener.processingCompleted(context->measurementId, true);
    postMessage(
        new ErrorMessage("Measurement failed", formatJobErrorsForUser(results, halvo::userText::Work::measurement)));
    // Comes last because the error report above still reads measurementId from the context.
    delete context;
    return false;
}

// Starts the chain for a fresh recording. The context allocated here travels through all groups as
// their user pointer; it is freed by finishMeasurementGroup on failure or by onAutoTargetCompleted
// at the end.
void TunvikDspManager::startMeasurementProcessing(
    halvo::MultiChannelMeasurement::Ptr measurement, MeasurementsListenerAsync* listener, std::uint32_t measurementId)
{
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    const juce::ScopedLock sl(lock);
    auto* context = new JobGroupContext {measurement, document, listener, nullptr, measurementId};
    // The task id doubles as the job group id, which is how the completion callbacks find the task
    // to close. The shown number counts from one: measurement id 0 appears as 1.
    const std::uint32_t groupId = createJobTask(juce::translate("UM_MeasurementTask")
                                                    .replace("{1}", halvo::userText::jobName("RecToImpJob"))
                                                    .replace("{2}", juce::String(measurementId + 1)));
    auto* jobs = DspJobManager::getInstance();
    const std::uint32_t channels = measurement->getNumChannels();
    // Register the group before adding its first job, which could otherwise finish before its
    // callback is known.
    jobs->registerJobGroup(groupId, context, boost::bind(&TunvikDspManager::onRecToImpCompleted, this, _1, _2, _3),
        static_cast<std::uint32_t>(TimeDistCorrJob::getNumberOfJobs(channels, numDesignRates(*document))));
    jobs->addJob(new TimeDistCorrJob(groupId, document, measurement, measurement->recording));
}

void TunvikDspManager::onRecToImpCompleted(std::uint32_t groupId, void* contextPointer, const JobResults& results)
{
    auto* context = static_cast<JobGroupContext*>(contextPointer);
    if (!finishMeasurementGroup("RecToImpJob", groupId, context, results))
        return;
    // The group that needed the raw recording is done, so the measurement lets go of it before it
    // is stored.
    context->measurement->recording = nullptr;
    // Must precede the next group: CreateChannelDataJob averages over the measurements it finds in
    // the document, and this one has to be among them.
    context->document->setMeasurement(context->measurement, context->measurementId);

    const std::uint32_t channels = context->measurement->getNumChannels();
    const std::uint32_t nextGroup = createJobTask(halvo::userText::jobName("CreateChannelDataJob"));
    auto* jobs = DspJobManager::getInstance();
    // The count covers jobs that are not added here: each CreateChannelDataJob adds a design job
    // to the same group when it succeeds. With one design job per channel, two channels register 2
    // * 2 = 4 jobs, while the loop below adds 2.
    jobs->registerJobGroup(nextGroup, context, boost::bind(&TunvikDspManager::onChannelDataCreated, this, _1, _2, _3),
        channels
            * static_cast<std::uint32_t>(
                CreateChannelDataJob::getNumberOfJobs(channels, numDesignRates(*context->document))));
    for (std::uint32_t c = 0; c < channels; ++c)
        jobs->addJob(new CreateChannelDataJob(nextGroup, context->document, c));
}

// Enters the chain at its second stage and recomputes the channel data from the measurements
// already stored. The context has no measurement, which works because the later callbacks use only
// its document, listener and id.
void TunvikDspManager::startChannelDataCreation(std::uint32_t measurementId)
{
    const juce::ScopedLock sl(lock);
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    auto* context = new JobGroupContext {nullptr, document, getMeasurementListener(), nullptr, measurementId};
    const std::uint32_t channels = document->getNumChannels();
    const std::uint32_t groupId = createJobTask(halvo::userText::jobName("CreateChannelDataJob"));
    auto* jobs = DspJobManager::getInstance();
    jobs->registerJobGroup(groupId, context, boost::bind(&TunvikDspManager::onChannelDataCreated, this, _1, _2, _3),
        channels
            * static_cast<std::uint32_t>(CreateChannelDataJob::getNumberOfJobs(channels, numDesignRates(*document))));
    for (std::uint32_t c = 0; c < channels; ++c)
        jobs->addJob(new CreateChannelDataJob(groupId, document, c));
}

void TunvikDspManager::onChannelDataCreated(std::uint32_t groupId, void* contextPointer, const JobResults& results)
{
    auto* context = static_cast<JobGroupContext*>(contextPointer);
    if (!finishMeasurementGroup("CreateChannelDataJob", groupId, context, results))
        return;
    // AutoTargetJob reads its groups from the proxy, so they must be reloaded before that job is
    // added.
    DataProxy::getInstance()->reloadGroups();
    const std::uint32_t nextGroup = createJobTask(halvo::userText::jobName("AutoTargetJob"));
    auto* jobs = DspJobManager::getInstance();
    // The job count ignores its arguments, so zeros do here.
    jobs->registerJobGroup(nextGroup, context, boost::bind(&TunvikDspManager::onAutoTargetCompleted, this, _1, _2, _3),
        static_cast<std::uint32_t>(AutoTargetJob::getNumberOfJobs(0, 0)));
    jobs->addJob(new AutoTargetJob(nextGroup, context->document));
}

void TunvikDspManager::onAutoTargetCompleted(std::uint32_t groupId, void* contextPointer, const JobResults& results)
{
    auto* context = static_cast<JobGroupContext*>(contextPointer);
    if (!finishMeasurementGroup("AutoTargetJob", groupId, context, results))
        return;
    // Takes ownership only after the check above, because on failure the context is already
    // deleted and a second delete would follow. From here on it is freed when the function
    // returns.
    const std::unique_ptr<JobGroupContext> owned(context);
    // Reload before notifying, so that listeners reading the proxy in response find the new
    // measurement.
    DataProxy::getInstance()->reloadMeasurements();
    notifyChannelDataListeners();
    listenerOf(*context).processingCompleted(context->measurementId, false);
    // The signed type keeps the comparison below correct for a negative setting, which would turn
    // into a huge number against an unsigned size. With a required count of 3, finalisation starts
    // after the third stored measurement and again after each later one.
    const auto measurements = static_cast<std::int64_t>(context->document->getMeasurementIds().size());
    const std::int32_t required = halvo::dsp::settingInt("MinNumberOfMeasurements", 1);
    if (measurements >= required)
        startTimeCorrFinalization(false, nullptr);
}
