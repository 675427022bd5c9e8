#pragma once
// The final time-correction FIRs of every channel: computed by the configured service (in
// this process unless the user has set up a remote one), stored per sample rate, then checked
// for phase cancellation in every group of linked channels.

#include "dsp/jobs/DspJobBase.h"
#include "dsp/jobs/TimeCorrService.h"
#include "model/HalvoDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/**
 * One job for all channels, the only job of the group "FinalizeTimeCorrFilterJob". On any
 * failure every channel loses its time-correction FIRs for its desired rates and its valid
 * flag; nothing of a failed reply is stored.
 *
 * Threading: runs on a pool thread; a failure box (reportErrors) is shown through the
 * message thread while the job waits.
 */
class FinalizeTimeCorrFilterJob : public DspJob<FinalizeTimeCorrFilterJob> {
public:
    FinalizeTimeCorrFilterJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document, bool reportErrors);

    halvotoolbox::ERR_CODE run() override;

    /** Shows "DSP server processing failed" with the text for code (any thread; waits for the box). */
    static void reportServerError(std::int32_t code, const juce::String& response, const juce::String& info);

    /**
     * The text reportServerError shows: the language file's sentence for the kind of failure
     * (no answer, no connection, an answer that does not fit, a toolbox code), never the
     * service's own text, which the job logs.
     */
    static juce::String serverErrorText(std::int32_t code, const juce::String& response, const juce::String& info);

private:
    /** Steps 15: the phase-cancellation check of every group of linked channels. */
    halvotoolbox::ERR_CODE checkPhaseCancellation();

    halvo::HalvoDocument::Ptr document;
    bool reportErrors;
};
