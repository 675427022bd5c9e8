/*
 * Keeps one replaceable processing object in a service slot and hands it out as a shared pointer;
 * the default forwards each recording to the DSP manager.
 */
#include "audio/capture/MeasurementProcessing.h"

#include "dsp/TunvikDspManager.h"
#include "platform/ServiceSlot.h"

namespace halvo::audio {

namespace {

/** The DSP manager's measurement chain. */
class DspChainProcessing final : public MeasurementProcessing {
public:
    void startMeasurementProcessing(halvo::MultiChannelMeasurement::Ptr measurement,
        MeasurementsListenerAsync* listener, std::uint32_t measurementId) override
    {
        TunvikDspManager::getInstance()->startMeasurementProcessing(std::move(measurement), listener, measurementId);
    }
};

// A function-local static is built on first use, so the slot is ready even for callers that run
// during static initialisation.
halvo::platform::ServiceSlot<MeasurementProcessing, DspChainProcessing>& slot()
{
    static halvo::platform::ServiceSlot<MeasurementProcessing, DspChainProcessing> instance;
    return instance;
}

} // namespace

std::shared_ptr<MeasurementProcessing> measurementProcessing()
{
    return slot().get();
}

std::shared_ptr<MeasurementProcessing> setMeasurementProcessing(std::shared_ptr<MeasurementProcessing> processing)
{
    return slot().install(std::move(processing));
}

} // namespace halvo::audio
