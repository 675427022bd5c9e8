/*
 * Maps a measurement id to its own set of curves and answers a curve query in two steps, first the
 * id here, then the channel name inside the set. The returned pointers belong to the set, so they
 * dangle once that id is set again, removed or cleared.
 */
#include "model/MeasurementsHolder.h"

MeasurementsHolder::~MeasurementsHolder()
{
    clearMeasurements();
}

void MeasurementsHolder::setMeasurement(std::uint32_t measurementId, halvo::MultiChannelMeasurement* measurement)
{
    // The erase has to come first, because emplace leaves an existing entry untouched and the old
    // curves would stay. A null measurement still gets an entry, with an empty set.
    curves.erase(measurementId);
    curves.emplace(measurementId, std::make_unique<MeasurementCurves>(measurementId, measurement));
}

const MeasurementCurves* MeasurementsHolder::find(std::uint32_t measurementId) const
{
    const auto it = curves.find(measurementId);
    return it != curves.end() ? it->second.get() : nullptr;
}

ChannelDataContainer* MeasurementsHolder::getSpectrumCurve(const juce::String& name, std::uint32_t measurementId) const
{
    // An unknown id ends here as null, just as an unknown name does inside the set.
    const auto* set = find(measurementId);
    return set != nullptr ? set->getSpectrumCurve(name) : nullptr;
}

ChannelDataContainer* MeasurementsHolder::getQVSpectrumCurve(
    const juce::String& name, std::uint32_t measurementId) const
{
    const auto* set = find(measurementId);
    return set != nullptr ? set->getQVSpectrumCurve(name) : nullptr;
}

ChannelDataContainer* MeasurementsHolder::getImpulseResponseCurve(
    const juce::String& name, std::uint32_t measurementId) const
{
    const auto* set = find(measurementId);
    return set != nullptr ? set->getImpulseResponseCurve(name) : nullptr;
}

ChannelDataContainer* MeasurementsHolder::getQVImpulseResponseCurve(
    const juce::String& name, std::uint32_t measurementId) const
{
    const auto* set = find(measurementId);
    return set != nullptr ? set->getQVImpulseResponseCurve(name) : nullptr;
}

void MeasurementsHolder::clearMeasurements()
{
    curves.clear();
}

void MeasurementsHolder::removeMeasurement(std::uint32_t measurementId)
{
    // Erasing an id that is not present does nothing.
    curves.erase(measurementId);
}

bool MeasurementsHolder::hasMeasurement(std::uint32_t measurementId) const
{
    return curves.count(measurementId) != 0;
}
