#include "dsp/jobs/DspJobBase.h"

#include "dsp/DspJobManager.h"
#include "utils/Log.h"
#include "utils/TaskCancelledException.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace {

/** Nice value of the pool threads: below every normal thread, but never starved like SCHED_IDLE. */
constexpr int poolThreadNiceness = 10;

} // namespace

void lowerPoolThreadPriorityOnce()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // On Linux the nice value is per thread when addressed by thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), poolThreadNiceness);
}

namespace {

/** The manager of the job running on this pool thread: jobs created by a running job use it directly. */
thread_local DspJobManager* runningJobsManager = nullptr;

/**
 * The manager for a new job. A job created by a running job must not go through the
 * singleton's lock: the manager's destructor runs under that lock and waits for running jobs.
 */
DspJobManager& managerForNewJob()
{
    return runningJobsManager != nullptr ? *runningJobsManager : *DspJobManager::getInstance();
}

} // namespace

DspJobBase::DspJobBase(std::uint64_t group, const juce::String& jobName)
    : juce::ThreadPoolJob(jobName), manager(managerForNewJob()), groupId(group)
{
    manager.addJobToGroup(groupId);
    manager.notifyJobStarted(groupId);
}

DspJobBase::~DspJobBase() = default;

juce::ThreadPoolJob::JobStatus DspJobBase::runJob()
{
    lowerPoolThreadPriorityOnce();
    if (manager.isGroupCancelled(groupId)) {
        manager.setJobResult(groupId, halvotoolbox::ERR_OPERATION_CANCELED, wholeJobChannel);
    } else {
        halvotoolbox::ERR_CODE code = halvotoolbox::OK;
        // Counted for as long as run() lasts, however it ends.
        struct LongJobNote {
            DspJobManager* manager;
            juce::String name;
            ~LongJobNote()
            {
                if (manager != nullptr)
                    manager->noteLongJobRunning(name, false);
            }
        } longJob {mayOutlastShutdownWait() ? &manager : nullptr, getJobName()};
        if (longJob.manager != nullptr)
            manager.noteLongJobRunning(longJob.name, true);
        // A job reports by its code; an exception must not end the pool thread (and the process).
        try {
            const juce::ScopedValueSetter<DspJobManager*> current(runningJobsManager, &manager);
            code = run();
        } catch (const TaskCancelledException&) {
            code = halvotoolbox::ERR_OPERATION_CANCELED;
        } catch (const std::bad_alloc&) {
            HALVO_LOG(halvo::log::Error, getJobName() << ": out of memory");
            code = halvotoolbox::GENERAL_MEM_ALLOC_ERR;
        } catch (const std::exception& e) {
            HALVO_LOG(halvo::log::Error, getJobName() << " ended by an exception: " << e.what());
            code = halvotoolbox::ERR_OPERATION_CANCELED;
        }
        if (code != halvotoolbox::OK)
            manager.setJobResult(groupId, code, wholeJobChannel);
    }
    manager.notifyJobFinished(groupId);
    return jobHasFinished;
}

void DspJobBase::setProgress(float fraction)
{
    manager.setTaskProgress(groupId, fraction);
}

void recordChannelResult(
    DspJobManager& manager, std::uint64_t groupId, halvotoolbox::ERR_CODE code, std::uint32_t channel)
{
    if (code != halvotoolbox::OK)
        manager.setJobResult(groupId, code, channel);
}
