#pragma once
// Where a finished recording goes: the DSP manager's measurement chain unless another
// processing is installed (tests install their own).

#include "dsp/MeasurementsListener.h"
#include "model/MultiChannelMeasurement.h"

#include <cstdint>
#include <memory>

namespace halvo::audio {

/** Threading: called on the measurement job's thread; returns once the processing is queued. */
class MeasurementProcessing {
public:
    virtual ~MeasurementProcessing() = default;
    /**
     * Turns the measurement's recording into impulse responses and stores the result under
     * measurementId, reporting to listener (which outlives the processing).
     */
    virtual void startMeasurementProcessing(halvo::MultiChannelMeasurement::Ptr measurement,
        MeasurementsListenerAsync* listener, std::uint32_t measurementId)
        = 0;
};

/** The installed processing (the DSP manager's measurement chain until another is installed). Any thread. */
std::shared_ptr<MeasurementProcessing> measurementProcessing();

/** Installs processing (null restores the stand-in) and returns the previous one. Any thread. */
std::shared_ptr<MeasurementProcessing> setMeasurementProcessing(std::shared_ptr<MeasurementProcessing> processing);

} // namespace halvo::audio
