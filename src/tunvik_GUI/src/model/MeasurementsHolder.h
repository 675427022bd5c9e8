#pragma once
// The chart curves of every measurement, keyed by measurement id.

#include "model/MeasurementCurves.h"

#include <cstdint>
#include <map>
#include <memory>

/** Base of the data proxy. Changed and read on the message thread only. */
class MeasurementsHolder {
public:
    MeasurementsHolder() = default;
    virtual ~MeasurementsHolder();
    MeasurementsHolder(const MeasurementsHolder&) = delete;
    MeasurementsHolder& operator=(const MeasurementsHolder&) = delete;

    /** Builds the curve set of the measurement, replacing (and deleting) one of the same id. */
    void setMeasurement(std::uint32_t measurementId, halvo::MultiChannelMeasurement* measurement);

    /** The curve of a channel (by name) of a measurement; null when the id or the name is absent. */
    ChannelDataContainer* getSpectrumCurve(const juce::String& channelName, std::uint32_t measurementId) const;
    ChannelDataContainer* getQVSpectrumCurve(const juce::String& channelName, std::uint32_t measurementId) const;
    ChannelDataContainer* getImpulseResponseCurve(const juce::String& channelName, std::uint32_t measurementId) const;
    ChannelDataContainer* getQVImpulseResponseCurve(const juce::String& channelName, std::uint32_t measurementId) const;

    /** Deletes every curve set. */
    void clearMeasurements();
    void removeMeasurement(std::uint32_t measurementId);
    bool hasMeasurement(std::uint32_t measurementId) const;

    /** The curve sets by id (for getMapKeys). */
    const std::map<std::uint32_t, std::unique_ptr<MeasurementCurves>>& getMeasurementCurves() const { return curves; }

private:
    const MeasurementCurves* find(std::uint32_t measurementId) const;

    std::map<std::uint32_t, std::unique_ptr<MeasurementCurves>> curves;
};
