#pragma once
// The process-wide DSP job pool: job groups with per-channel results, progress tasks and
// completion callbacks on the message thread, cancellation, and the busy signals that lock
// the GUI while DSP work runs.

#include "dsp/MessageListenerHandler.h"
#include "dsp/jobs/DspJobBase.h"
#include "dsptoolbox/primitives/htb_errors.h"
#include "platform/ChunkedWork.h"
#include "utils/Singleton.h"
#include "utils/UserMessages.h"

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

/** A job of the group (or, with noJobGroup, a group-less job or busy scope) has started. */
class DspJobStartedMessage : public juce::Message {
public:
    explicit DspJobStartedMessage(std::uint64_t id) : groupId(id) { }
    const std::uint64_t groupId;
};

/** A job of the group (or a group-less job or busy scope) has ended. */
class DspJobFinishedMessage : public juce::Message {
public:
    explicit DspJobFinishedMessage(std::uint64_t id) : groupId(id) { }
    const std::uint64_t groupId;
};

/** Result codes of a group by channel; wholeJobChannel holds whole-job codes. Successful jobs leave no entry. */
using JobResults = std::map<std::uint32_t, halvotoolbox::ERR_CODE>;

/** Completion callback of a group: (group id as task id, the caller's context, the results). Message thread. */
using JobGroupCallback = boost::function<void(std::uint32_t, void*, const JobResults&)>;

/**
 * The pool and its bookkeeping. Threads: the setting "CPU" (default: the machine's CPU count),
 * kept within 1 .. 4 x the CPU count, all at low priority.
 *
 * Counting: a job counts in its group from its constructor (addJobToGroup) until its
 * finished message is handled on the message thread; the group completes when that count
 * reaches 0, so jobs that create further jobs of their group keep it open. Busy: busyStart
 * fires when the active-job count (started minus finished messages handled) leaves 0,
 * busyEnd when it returns to 0.
 *
 * Idle threads: while the manager lives, a running job that splits work into chunks
 * (halvo::platform::runInChunks) borrows the threads that have no job at that moment.
 *
 * Threading: every operation from any thread unless noted. One re-entrant lock guards the
 * groups and the active count; it is held while the busy signals fire and while progress goes
 * to the task manager, never while a completion callback runs.
 */
class DspJobManager : public juce::ThreadPool,
                      public Halvo::Singleton<DspJobManager>,
                      public utility::MessageListenerHandler<DspJobFinishedMessage>,
                      public utility::MessageListenerHandler<DspJobStartedMessage> {
public:
    /** Waits for running jobs; jobs still queued are dropped (DspJobBase::jobDropped) and deleted. */
    ~DspJobManager() override;

    /**
     * Drops the queued jobs (each told through jobDropped) and waits at most timeoutMs for the
     * running ones. Returns false when a job is still running then; each such job is logged by
     * name: as abandoned (a warning) when its work may rightly take that long (a device scan),
     * else as an error (a plug-in call that never returns?). The pool must then not be deleted: its
     * destructor would wait for that job, and the job may still use what it holds.
     */
    bool stopJobsWithin(int timeoutMs);

    /** How long the program's shutdown waits for running jobs before it leaves without them. */
    static constexpr int shutdownJobWaitMs = 2000;

    /** Hands the job to the pool, which runs it once and deletes it. Null is ignored. */
    void addJob(DspJobBase* job);

    /**
     * Ends a job that will never be added to the pool (a follow-up job a chain does not run):
     * calls its jobDropped(), records ERR_OPERATION_CANCELED for its group, reports its end
     * (so the busy state and its group move on as for a job that ran) and deletes it. Null is ignored.
     */
    void dropJob(DspJobBase* job);

    /**
     * Opens (or reopens) a group before its first job is created: counters 0, not cancelled,
     * the context (not owned; handed back to the callback) and the callback (may be empty).
     * expected is the number of jobs the group will run in all; it only scales the progress.
     * Results already stored for the id stay.
     */
    void registerJobGroup(std::uint64_t groupId, void* context, JobGroupCallback onCompleted, std::uint32_t expected);

    /** Counts one more job in the group (creating an entry for an unknown id). Job constructors only. */
    void addJobToGroup(std::uint64_t groupId);

    /** False for noJobGroup and unknown groups. */
    bool isGroupCancelled(std::uint64_t groupId) const;

    /** Jobs of the group that start from now on do not run and record ERR_OPERATION_CANCELED. False for an unknown
     * group. */
    bool cancelGroup(std::uint64_t groupId);

    /** Stores the code for the channel (replacing an earlier one); ignored without a group entry. */
    void setJobResult(std::uint64_t groupId, halvotoolbox::ERR_CODE code, std::uint32_t channel);

    /** Posts a DspJobStartedMessage to this manager. */
    void notifyJobStarted(std::uint64_t groupId);
    /** Posts a DspJobFinishedMessage to this manager. */
    void notifyJobFinished(std::uint64_t groupId);

    /** Forwards to the task manager's setProgress with the group id as task id. */
    void setTaskProgress(std::uint64_t groupId, float fraction);

    /**
     * Pool thread, around run(): a job that may rightly outlast the shutdown wait (see
     * DspJobBase::mayOutlastShutdownWait) is counted by name while it runs.
     */
    void noteLongJobRunning(const juce::String& jobName, bool running);

    /** Message thread: one more active job; busyStart when it was the first. */
    void handleJobStarted(const DspJobStartedMessage& message);
    /**
     * Message thread: one active job less (busyEnd when it was the last); one outstanding job
     * of the group less, its progress to the task, and once none is outstanding the group is
     * erased and its callback called without the lock.
     */
    void handleJobFinished(const DspJobFinishedMessage& message);

    /** Active-job count as the message thread has seen it so far. */
    int getNumActiveJobs() const;
    /** Number of open groups. */
    int getNumGroups() const;

    /** The pool size for a "CPU" value: the value kept within 1 .. 4 x cpuCount. */
    static int clampThreadCount(int requested, int cpuCount);

    boost::signals2::signal<void()> busyStart;
    boost::signals2::signal<void()> busyEnd;

private:
    friend class Halvo::Singleton<DspJobManager>;

    struct JobGroup {
        bool cancelled = false;
        void* context = nullptr;
        std::int32_t outstanding = 0;
        std::uint32_t expected = 0;
        std::uint32_t finished = 0;
        JobResults results;
        JobGroupCallback onCompleted;
    };

    DspJobManager();
    static int threadCountFromSettings();

    void handle(const DspJobFinishedMessage& message) override { handleJobFinished(message); }
    void handle(const DspJobStartedMessage& message) override { handleJobStarted(message); }

    std::shared_ptr<halvo::platform::HelperThreads> helperThreads; // installed for the pool's lifetime

    juce::CriticalSection lock;
    std::map<std::uint64_t, JobGroup> groups;
    std::multiset<juce::String> longJobsRunning; // names, as the pool reports its running jobs by name
    std::int32_t activeJobs = 0;
};

/**
 * Adds an indeterminate task named `name` to the task manager (under a lock of its own) and
 * returns its id, which the caller then registers as a group id. Any thread.
 */
std::uint32_t createJobTask(const juce::String& name);

/** Counts as one running job (busy state) for its lifetime. Any thread. */
class DspBusyScope {
public:
    DspBusyScope();
    ~DspBusyScope();
    DspBusyScope(const DspBusyScope&) = delete;
    DspBusyScope& operator=(const DspBusyScope&) = delete;
};

/**
 * A group's results as one text: per entry in ascending channel order (entries with code -1
 * skipped), "Ch <channel + 1> : " unless the channel is wholeJobChannel, then the code's
 * name; entries joined by ";". Empty for no entries. Any thread.
 */
juce::String formatJobErrors(const JobResults& results);

/**
 * A group's results as the user reads them: per distinct sentence (halvo::userText::
 * forToolboxError for the work), the sentence alone for whole-job entries, "Channel <numbers>:
 * " and the sentence for channel entries; sentences on their own lines, in ascending channel
 * order of their first entry. Entries with code -1 are skipped. Any thread.
 */
juce::String formatJobErrorsForUser(const JobResults& results, halvo::userText::Work work);
