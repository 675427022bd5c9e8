#include "audio/capture/MeasurementProcessing.h"

#include "dsp/ServiceSlot.h"
#include "utils/Log.h"

namespace halvo::audio {

namespace {

class NoMeasurementProcessing final : public MeasurementProcessing {
public:
    void startMeasurementProcessing(
        halvo::MultiChannelMeasurement::Ptr, MeasurementsListenerAsync* listener, std::uint32_t measurementId) override
    {
        HALVO_LOG(halvo::log::Error, "No measurement processing installed; measurement " << measurementId << " dropped");
        if (listener != nullptr)
            listener->processingCompleted(measurementId, true);
    }
};

ServiceSlot<MeasurementProcessing, NoMeasurementProcessing>& slot()
{
    static ServiceSlot<MeasurementProcessing, NoMeasurementProcessing> instance;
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
