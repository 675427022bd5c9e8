#pragma once
// Base of every job that runs on the DSP job pool.

#include "dsptoolbox/primitives/htb_errors.h"

#include <juce_core/juce_core.h>

#include <cstdint>

class DspJobManager;

/** Lowers the calling pool thread's priority below every normal thread, once per thread. Pool threads only. */
void lowerPoolThreadPriorityOnce();

/** Group id of a job that belongs to no group. */
inline constexpr std::uint64_t noJobGroup = ~std::uint64_t {0};
/** Channel under which a whole job's result code is stored. */
inline constexpr std::uint32_t wholeJobChannel = ~std::uint32_t {0};

/**
 * A job of the DSP pool. Its constructor counts it in its group and in the busy state (on
 * the creating thread, before the job reaches the pool), so every job that is constructed
 * must end in exactly one of two ways: DspJobManager::addJob (the pool runs it, reports its
 * end and deletes it) or DspJobManager::dropJob (it is reported as dropped and deleted).
 *
 * run() does the work and returns a toolbox result code (0 = success); runJob() records a
 * non-zero code under wholeJobChannel, never lets an exception out, and reports the job's end.
 * A job of a cancelled group does not call run() and records ERR_OPERATION_CANCELED.
 *
 * Threading: constructed on any thread; run() on a pool thread.
 */
class DspJobBase : public juce::ThreadPoolJob {
public:
    DspJobBase(std::uint64_t groupId, const juce::String& jobName);
    ~DspJobBase() override;

    /** The pool's entry (pool thread): cancellation check, run(), result, end report. */
    JobStatus runJob() override;

    /** Does the work; a toolbox result code, 0 on success. */
    virtual halvotoolbox::ERR_CODE run() = 0;

    /**
     * Called instead of run() when the job will never run (dropped by a chain, or still
     * queued when the pool shuts down), just before it is deleted. A job that reports to a
     * listener posts its failure result here. Does nothing by default. Any thread.
     */
    virtual void jobDropped() { }

    /**
     * True for a job whose work may rightly take longer than the shutdown's wait for running
     * jobs (a device scan waits on devices and the network): still running then, it is logged
     * as abandoned, not as hung. False by default.
     */
    virtual bool mayOutlastShutdownWait() const { return false; }

    std::uint64_t getGroupId() const { return groupId; }

    /** Reports progress of this job within its group's task (fraction 0..1). Pool thread. */
    void setProgress(float fraction);

protected:
    DspJobManager& getManager() const { return manager; }

private:
    DspJobManager& manager; // taken at construction: a running job never goes through the singleton's lock
    const std::uint64_t groupId;
};

/** Base of a concrete job class T (the class derives from DspJob<T>, directly or through DspChannelJob<T>). */
template <typename T> class DspJob : public DspJobBase {
public:
    using DspJobBase::DspJobBase;
};

/**
 * A job that works on one channel: run() calls runForChannel(channel) and stores a non-zero
 * code under the channel (not under wholeJobChannel), so other channels' jobs carry on and
 * the group's results name the channel.
 */
template <typename T> class DspChannelJob : public DspJob<T> {
public:
    DspChannelJob(std::uint64_t groupId, const juce::String& jobName, std::uint32_t channelIndex)
        : DspJob<T>(groupId, jobName), channel(channelIndex)
    {
    }

    halvotoolbox::ERR_CODE run() override;

    /** The channel's work; a toolbox result code. */
    virtual halvotoolbox::ERR_CODE runForChannel(std::uint32_t channelIndex) = 0;

    std::uint32_t getChannel() const { return channel; }

protected:
    const std::uint32_t channel;
};

/** Stores a channel job's failure under its channel (DspChannelJob::run's body, shared by every T). */
void recordChannelResult(
    DspJobManager& manager, std::uint64_t groupId, halvotoolbox::ERR_CODE code, std::uint32_t channel);

template <typename T> halvotoolbox::ERR_CODE DspChannelJob<T>::run()
{
    recordChannelResult(this->getManager(), this->getGroupId(), runForChannel(channel), channel);
    return halvotoolbox::OK;
}
