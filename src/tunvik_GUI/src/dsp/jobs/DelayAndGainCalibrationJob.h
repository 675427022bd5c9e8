#pragma once
// Delay and gain corrections that level-match and time-align the corrected channels.

#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"

#include <cstdint>

/**
 * The last job of an optimisation: from the quick-validation responses at the main listening
 * position (measurement 0) it decides every channel's gain (dB) and delay (ms) correction,
 * aligns the quick-validation responses of every measurement and the averages, and stores
 * the corrections. Any failure, also a channel missing from measurement 0, leaves every
 * correction at 0.
 *
 * Progress: the fraction of its steps done (measurements + 4 steps).
 * Threading: pool thread, the only job of its group.
 */
class DelayAndGainCalibrationJob : public DspJob<DelayAndGainCalibrationJob> {
public:
    DelayAndGainCalibrationJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document);

    halvotoolbox::ERR_CODE run() override;

private:
    halvo::HalvoDocument::Ptr document;
};
