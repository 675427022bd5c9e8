#pragma once
// The DSP manager: turns work requests into chains of job groups on the DSP job pool. The
// measurement chain (recording -> impulse responses -> channel data -> automatic target) is
// in TunvikDspManagerMeasurement.cpp; the filter optimisation chain lives in a file of its own.

#include "dsp/DspJobManager.h"
#include "dsp/ErrorMessage.h"
#include "dsp/MeasurementsListener.h"
#include "dsp/MessageListenerHandler.h"
#include "model/HalvoDocument.h"
#include "model/MultiChannelMeasurement.h"
#include "utils/Singleton.h"

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** Measurement id of a chain that works on no particular measurement. */
inline constexpr std::uint32_t noMeasurementId = ~std::uint32_t {0};

/**
 * The record that travels along one chain of job groups: registered as each group's context
 * and handed back to the group's completion callback. The callback that starts the next
 * group passes the same record on; the callback that ends the chain deletes it. Deleting it
 * releases the two references; the follow-up job is not deleted.
 */
struct JobGroupContext {
    halvo::MultiChannelMeasurement::Ptr measurement; // null outside the measurement road
    halvo::HalvoDocument::Ptr document;
    MeasurementsListenerAsync* listener = nullptr; // not owned
    DspJobBase* followUpJob = nullptr; // run when an optimisation ends; not owned here
    std::uint32_t measurementId = noMeasurementId;
};

/**
 * Process-wide DSP manager.
 *
 * Threading: startMeasurementProcessing from any thread (the measurement job's); everything
 * else, and every completion callback, on the message thread. The manager lock is held for the
 * whole of startMeasurementProcessing and startChannelDataCreation and while the channel-data
 * listeners are added or called; lock order: this lock, then the job manager's lock and the
 * task lock of createJobTask. Completion callbacks take no lock of this manager.
 */
class TunvikDspManager : public Halvo::Singleton<TunvikDspManager>,
                         public utility::MessageListenerHandler<ErrorMessage> {
public:
    ~TunvikDspManager() override;

    /** Called when an optimisation run ends; the data proxy sets it. Message thread. */
    boost::function<void()> onOptimizationDone;
    /** Offered to the data proxy; nothing emits it. */
    boost::signals2::signal<void(std::uint32_t)> channelChanged;

    /** Appends a function called (in registration order) whenever new channel data is ready. Any thread. */
    void addChannelDataListener(boost::function<void()> listener);
    /** Calls every channel-data listener under the manager lock. */
    void notifyChannelDataListeners();

    /**
     * The listener that chains without a listener of their own tell (the measurement manager's
     * relay once it has installed itself; the no-op listener before and after). The measurement
     * manager sets it at construction and clears it (null) before it dies. Any thread.
     */
    void setMeasurementListener(MeasurementsListenerAsync* listener);
    MeasurementsListenerAsync* getMeasurementListener() const;

    // ---- measurement chain (TunvikDspManagerMeasurement.cpp) ----

    /**
     * Starts processing a recorded measurement: group "RecToImpJob <id + 1>" with one
     * time/distance correction job, which creates one impulse-response job per channel. When
     * the chain has ended the listener hears processingCompleted(measurementId, failed).
     * The measurement must carry its recording and stimulus. Any thread.
     */
    void startMeasurementProcessing(halvo::MultiChannelMeasurement::Ptr measurement,
        MeasurementsListenerAsync* listener, std::uint32_t measurementId);

    /** Rebuilds the channel data (and then the automatic targets) of the whole current document. Message thread. */
    void startChannelDataCreation(std::uint32_t measurementId);

    /** Group callbacks of the measurement chain (message thread; context is a JobGroupContext). */
    void onRecToImpCompleted(std::uint32_t groupId, void* context, const JobResults& results);
    void onChannelDataCreated(std::uint32_t groupId, void* context, const JobResults& results);
    void onAutoTargetCompleted(std::uint32_t groupId, void* context, const JobResults& results);

    // ---- filter optimisation chain (defined with the optimisation jobs) ----

    /** Enters the optimisation chain where the document's state allows; true when a step was started. */
    bool startOptimization(DspJobBase* followUpJob);
    bool startTimeCorrFilterDesign(DspJobBase* followUpJob);
    /** The remote time-correction finalisation of every channel; continues with magnitude design when asked. */
    bool startTimeCorrFinalization(bool continueWithMagnitudeDesign, DspJobBase* followUpJob);
    bool startMagnCorrFilterDesign(DspJobBase* followUpJob);

    /** A group's results as one text ("Ch <n> : <code name>" joined by ";"). */
    static juce::String formatJobErrors(const JobResults& results);

    /** Shows the error as a warning box (message thread). */
    void handleErrorMessage(const ErrorMessage& message);

private:
    friend class Halvo::Singleton<TunvikDspManager>;
    TunvikDspManager();

    void handle(const ErrorMessage& message) override { handleErrorMessage(message); }

    /**
     * The common ending of a measurement-chain group: logs and shows "<jobName> completed!" or
     * "<jobName> completed with errors: <errors>". On errors also tells the listener that
     * processing failed, posts the "Measurement failed" box and deletes the context; returns
     * whether the chain may continue.
     */
    bool finishMeasurementGroup(
        const juce::String& jobName, std::uint32_t groupId, JobGroupContext* context, const JobResults& results);

    juce::CriticalSection lock;
    std::vector<boost::function<void()>> channelDataListeners;
    std::atomic<MeasurementsListenerAsync*> measurementListener {nullptr};
};
