#pragma once
// The filter optimisation: time-correction design, finalisation of the time-correction FIRs,
// magnitude design with its FIR-to-FIIR conversions and quick validation, then delay and gain
// calibration, each step a job group whose completion starts the next.

#include "dsp/DspJobManager.h"
#include "dsp/MeasurementsListener.h"
#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"
#include "utils/FeatureKeys.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo {

/** What the chain needs of the DSP manager that runs it (and, through it, of the devices and the GUI). */
class IOptimisationHost {
public:
    virtual ~IOptimisationHost() = default;
    /** The project being optimised. */
    virtual HalvoDocument::Ptr getCurrentDocument() = 0;
    /** The listener of a user-started time-correction design (the measurement manager's). */
    virtual MeasurementsListenerAsync& getMeasurementListener() = 0;
    /** The time-correction design job of one channel, counted in the group. */
    virtual DspJobBase* createTimeCorrFilterDesignJob(
        std::uint64_t groupId, HalvoDocument::Ptr document, std::uint32_t channel)
        = 0;
    /** Posts an error box (title, text) to the message thread. */
    virtual void postErrorMessage(const juce::String& title, const juce::String& text) = 0;
    /** True when a device is selected and it holds filter slots. */
    virtual bool currentDeviceHasFilterSlots() = 0;
    /** The optimisation-done callback (the data proxy reloads); may do nothing. */
    virtual void optimisationDone() = 0;
};

/**
 * Runs one optimisation at a time on the DSP job pool. A follow-up job handed to a start
 * call runs once the optimisation has succeeded; when the chain ends otherwise (refused, a
 * step with errors, nothing to optimise) it is dropped, which ends its share of the busy state.
 *
 * Threading: message thread (the start calls and every completion callback).
 */
class OptimisationChain {
public:
    /** What travels from group to group. */
    struct Context {
        HalvoDocument::Ptr document;
        MeasurementsListenerAsync* listener = nullptr;
        std::int32_t measurementId = -1;
        DspJobBase* followUpJob = nullptr;
    };

    explicit OptimisationChain(IOptimisationHost& host);

    /** Enters the chain where it must start; false when nothing was started. */
    bool startOptimization(DspJobBase* followUpJob);
    bool startTimeCorrFilterDesign(DspJobBase* followUpJob);
    bool startTimeCorrFinalization(bool continueWithMagnitudeDesign, DspJobBase* followUpJob);
    /** False (and a notice) when every channel is already optimised. */
    bool startMagnCorrFilterDesign(DspJobBase* followUpJob);

    void onTimeCorrFilterDesignCompleted(std::uint32_t groupId, void* context, const JobResults& results);
    void onTimeCorrFinalized(
        std::uint32_t groupId, void* context, const JobResults& results, bool continueWithMagnitude);
    void onMagnCorrCompleted(std::uint32_t groupId, void* context, const JobResults& results);
    void onDelayAndGainCalibrationCompleted(std::uint32_t groupId, void* context, const JobResults& results);

    /** The runtime feature that keeps the export page closed after an optimisation. */
    static constexpr const char* exportLockFeature = halvo::features::guidedMode;

private:
    /** A step ended with errors: task text, error box, optimisation done, follow-up dropped. */
    void reportFailedStep(std::uint32_t groupId, Context& context, const char* step, const JobResults& results);

    IOptimisationHost& host;
};

} // namespace halvo
