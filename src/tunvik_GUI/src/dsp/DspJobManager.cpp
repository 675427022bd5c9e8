#include "dsp/DspJobManager.h"

#include "dsp/ITaskManager.h"
#include "platform/ChunkedWork.h"
#include "utils/Log.h"
#include "utils/Settings.h"
#include "utils/TaskCancelledException.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {

/** Drops the jobs a shutdown removes before they ran, so that each tells its listener. */
class DropQueuedJobs final : public juce::ThreadPool::JobSelector {
public:
    bool isJobSuitable(juce::ThreadPoolJob* job) override
    {
        // Called under the pool's lock, so a job that is not running now will not start.
        if (!job->isRunning())
            if (auto* dspJob = dynamic_cast<DspJobBase*>(job))
                dspJob->jobDropped();
        return true;
    }
};

/** One borrowed thread's share of a running job's chunked work. */
class ChunkHelperJob final : public juce::ThreadPoolJob {
public:
    explicit ChunkHelperJob(std::function<void()> helper)
        : juce::ThreadPoolJob("chunk helper"), helper(std::move(helper))
    {
    }

    JobStatus runJob() override
    {
        lowerPoolThreadPriorityOnce();
        try {
            helper();
        } catch (const std::exception& e) {
            HALVO_LOG(halvo::log::Error, "A chunk helper failed: " << e.what());
        }
        return jobHasFinished;
    }

private:
    std::function<void()> helper;
};

/**
 * Lends the pool's threads to a running job that splits its work into chunks (the zero search
 * of a time-correction design): a design that runs alone gets the cores the other channels
 * would otherwise use, and in a full pool the channels that end first help the last ones.
 */
class PoolHelperThreads final : public halvo::platform::HelperThreads {
public:
    explicit PoolHelperThreads(juce::ThreadPool& pool) : pool(pool) { }

    int idleThreads() const override { return std::max(0, pool.getNumThreads() - pool.getNumJobs()); }
    int threads() const override { return pool.getNumThreads(); }

    void start(const std::function<void()>& helper, int count) override
    {
        for (int i = 0; i < count; ++i)
            pool.addJob(new ChunkHelperJob(helper), true);
    }

private:
    juce::ThreadPool& pool;
};

} // namespace

int DspJobManager::clampThreadCount(int requested, int cpuCount)
{
    const int most = std::max(1, cpuCount) * 4;
    return std::clamp(requested, 1, most);
}

int DspJobManager::threadCountFromSettings()
{
    const int cpus = juce::SystemStats::getNumCpus();
    const int requested = SettingsManager::Props::getInstance()->getUserSettings()->getIntValue("CPU", cpus);
    const int threads = clampThreadCount(requested, cpus);
    if (threads != requested)
        HALVO_LOG(halvo::log::Warning,
            "Setting \"CPU\" = " << requested << " is outside 1.." << clampThreadCount(cpus * 4, cpus)
                                 << "; the DSP job pool uses " << threads << " threads");
    HALVO_LOG(halvo::log::Info, "DspJobManager CPU count = " << threads << (threads != cpus ? " (overridden)" : ""));
    return threads;
}

// The pool threads run at the lowest priority that still gets CPU time under load: the
// framework's "background" level is SCHED_IDLE on Linux, which would starve DSP work whenever
// anything else runs, so they start at "low" and lower their own nice value (DspJobBase::runJob).
DspJobManager::DspJobManager()
    : juce::ThreadPool(threadCountFromSettings(), 0, juce::Thread::Priority::low),
      helperThreads(std::make_shared<PoolHelperThreads>(*this))
{
    halvo::platform::setHelperThreads(helperThreads);
}

DspJobManager::~DspJobManager()
{
    // Jobs that start chunked work from now on do it alone; helpers already queued run or are dropped below.
    halvo::platform::removeHelperThreads(helperThreads);
    DropQueuedJobs dropQueued;
    // A running job may still add follow-up jobs; repeat until nothing is left.
    while (getNumJobs() > 0)
        removeAllJobs(true, -1, &dropQueued);
    stopReceiving();
}

bool DspJobManager::stopJobsWithin(int timeoutMs)
{
    DropQueuedJobs dropQueued;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(std::max(0, timeoutMs));
    // A running job may still add follow-up jobs; repeat until nothing is left or time is up.
    while (getNumJobs() > 0) {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            break;
        removeAllJobs(true, static_cast<int>(deadline - now), &dropQueued);
    }
    // Names, not job pointers: a job that ends meanwhile is deleted by its thread. The long
    // jobs are read first: one still among the running names was already running then.
    std::multiset<juce::String> longJobs;
    {
        const juce::ScopedLock sl(lock);
        longJobs = longJobsRunning;
    }
    const auto stuck = getNamesOfAllJobs(true);
    for (const auto& name : stuck) {
        if (const auto found = longJobs.find(name); found != longJobs.end()) {
            longJobs.erase(found);
            HALVO_LOG(halvo::log::Warning,
                "Job '" << name << "' still running after " << timeoutMs
                        << " ms, as its work may take longer; abandoned at shutdown");
            continue;
        }
        HALVO_LOG(halvo::log::Error,
            "Job '" << name << "' did not return within " << timeoutMs
                    << " ms (a plug-in call that never returns?); leaving without waiting for it");
    }
    return getNumJobs() == 0;
}

void DspJobManager::noteLongJobRunning(const juce::String& jobName, bool running)
{
    const juce::ScopedLock sl(lock);
    if (running)
        longJobsRunning.insert(jobName);
    else if (const auto found = longJobsRunning.find(jobName); found != longJobsRunning.end())
        longJobsRunning.erase(found);
}

void DspJobManager::addJob(DspJobBase* job)
{
    if (job != nullptr)
        juce::ThreadPool::addJob(job, true);
}

void DspJobManager::dropJob(DspJobBase* job)
{
    if (job == nullptr)
        return;
    const std::unique_ptr<DspJobBase> owned(job);
    const auto groupId = job->getGroupId();
    try {
        job->jobDropped();
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "Dropping job " << job->getJobName() << " failed: " << e.what());
    }
    setJobResult(groupId, halvotoolbox::ERR_OPERATION_CANCELED, wholeJobChannel);
    notifyJobFinished(groupId);
}

void DspJobManager::registerJobGroup(
    std::uint64_t groupId, void* context, JobGroupCallback onCompleted, std::uint32_t expected)
{
    const juce::ScopedLock sl(lock);
    auto& group = groups[groupId];
    group.outstanding = 0;
    group.expected = expected;
    group.finished = 0;
    group.cancelled = false;
    group.context = context;
    group.onCompleted = std::move(onCompleted);
}

void DspJobManager::addJobToGroup(std::uint64_t groupId)
{
    // Group-less jobs only count in the busy state; they need no entry.
    if (groupId == noJobGroup)
        return;
    const juce::ScopedLock sl(lock);
    ++groups[groupId].outstanding;
}

bool DspJobManager::isGroupCancelled(std::uint64_t groupId) const
{
    if (groupId == noJobGroup)
        return false;
    const juce::ScopedLock sl(lock);
    const auto found = groups.find(groupId);
    return found != groups.end() && found->second.cancelled;
}

bool DspJobManager::cancelGroup(std::uint64_t groupId)
{
    const juce::ScopedLock sl(lock);
    const auto found = groups.find(groupId);
    if (found == groups.end())
        return false;
    found->second.cancelled = true;
    return true;
}

void DspJobManager::setJobResult(std::uint64_t groupId, halvotoolbox::ERR_CODE code, std::uint32_t channel)
{
    const juce::ScopedLock sl(lock);
    const auto found = groups.find(groupId);
    if (found != groups.end())
        found->second.results[channel] = code;
}

void DspJobManager::notifyJobStarted(std::uint64_t groupId)
{
    postMessage(new DspJobStartedMessage(groupId));
}

void DspJobManager::notifyJobFinished(std::uint64_t groupId)
{
    const juce::ScopedLock sl(lock);
    postMessage(new DspJobFinishedMessage(groupId));
}

void DspJobManager::setTaskProgress(std::uint64_t groupId, float fraction)
{
    try {
        halvo::taskManager()->setProgress(static_cast<std::uint32_t>(groupId), fraction);
    } catch (const TaskCancelledException&) {
        // Group tasks are created not cancellable; a cancelled one has nothing left to show.
    }
}

void DspJobManager::handleJobStarted(const DspJobStartedMessage&)
{
    const juce::ScopedLock sl(lock);
    if (activeJobs++ == 0)
        busyStart();
}

void DspJobManager::handleJobFinished(const DspJobFinishedMessage& message)
{
    JobGroupCallback callback;
    JobResults results;
    void* context = nullptr;
    {
        const juce::ScopedLock sl(lock);
        if (--activeJobs == 0)
            busyEnd();

        const auto found = groups.find(message.groupId);
        if (found == groups.end())
            return;
        auto& group = found->second;
        --group.outstanding;
        ++group.finished;
        const float fraction
            = group.expected > 0 ? static_cast<float>(group.finished) / static_cast<float>(group.expected) : 1.0f;
        setTaskProgress(message.groupId, fraction);
        if (group.outstanding > 0)
            return;

        callback = std::move(group.onCompleted);
        results = std::move(group.results);
        context = group.context;
        groups.erase(found);
    }
    if (!callback.empty())
        callback(static_cast<std::uint32_t>(message.groupId), context, results);
}

int DspJobManager::getNumActiveJobs() const
{
    const juce::ScopedLock sl(lock);
    return activeJobs;
}

int DspJobManager::getNumGroups() const
{
    const juce::ScopedLock sl(lock);
    return static_cast<int>(groups.size());
}

std::uint32_t createJobTask(const juce::String& name)
{
    static juce::CriticalSection taskLock;
    const juce::ScopedLock sl(taskLock);
    return halvo::taskManager()->addTask(name, true);
}

DspBusyScope::DspBusyScope()
{
    DspJobManager::getInstance()->notifyJobStarted(noJobGroup);
}

DspBusyScope::~DspBusyScope()
{
    DspJobManager::getInstance()->notifyJobFinished(noJobGroup);
}

juce::String formatJobErrors(const JobResults& results)
{
    juce::String text;
    for (const auto& [channel, code] : results) {
        if (code == -1)
            continue;
        if (text.isNotEmpty())
            text << ";";
        if (channel != wholeJobChannel)
            text << "Ch " << juce::String(channel + 1) << " : ";
        text << halvotoolbox::errCodeToString(code);
    }
    return text;
}

juce::String formatJobErrorsForUser(const JobResults& results, halvo::userText::Work work)
{
    std::vector<std::pair<juce::String, juce::StringArray>> sentences; // sentence, channel numbers
    for (const auto& [channel, code] : results) {
        if (code == -1)
            continue;
        const juce::String sentence = halvo::userText::forToolboxError(code, work);
        auto found = std::find_if(
            sentences.begin(), sentences.end(), [&](const auto& entry) { return entry.first == sentence; });
        if (found == sentences.end())
            found = sentences.insert(sentences.end(), {sentence, {}});
        if (channel != wholeJobChannel)
            found->second.addIfNotAlreadyThere(juce::String(channel + 1));
    }
    juce::StringArray lines;
    for (const auto& [sentence, channels] : sentences)
        lines.add(channels.isEmpty() ? sentence
                                     : juce::translate("UM_ChannelProblem")
                                           .replace("{1}", channels.joinIntoString(", "))
                                           .replace("{2}", sentence));
    return lines.joinIntoString("\n\n");
}
