#pragma once
// The chart curves of every channel of one measurement.

#include "model/ChannelDataContainer.h"
#include "model/MultiChannelMeasurement.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/**
 * Per channel (position i = channel index i): spectrum and quick-validation spectrum on a
 * frequency axis, impulse response and quick-validation impulse response on a time axis, and
 * the channel's name. The containers read the channel measurements' vectors in place; the set
 * keeps a reference to its measurement so those vectors outlive it.
 * Built and read on the message thread.
 */
class MeasurementCurves {
public:
    /** An empty set for the id. */
    explicit MeasurementCurves(std::uint32_t measurementId);
    /** One channel per channel index of the measurement, named as the current document names it. */
    MeasurementCurves(std::uint32_t measurementId, halvo::MultiChannelMeasurement* measurement);

    MeasurementCurves(const MeasurementCurves&) = delete;
    MeasurementCurves& operator=(const MeasurementCurves&) = delete;

    /** Appends a channel; a null channel measurement gives empty curves. */
    void addChannel(const juce::String& name, halvo::ChannelMeasurement* channel);
    /** Position of the first channel of that name (exact, case-sensitive); -1 when absent. */
    std::int32_t indexOfChannel(const juce::String& name) const;

    /** The curve of the named channel; null when the name is absent. Owned by the set. */
    ChannelDataContainer* getSpectrumCurve(const juce::String& name) const;
    ChannelDataContainer* getQVSpectrumCurve(const juce::String& name) const;
    ChannelDataContainer* getImpulseResponseCurve(const juce::String& name) const;
    ChannelDataContainer* getQVImpulseResponseCurve(const juce::String& name) const;

    juce::String getChannelName(std::int32_t position) const;
    std::uint32_t getNumChannels();
    std::uint32_t getId() const { return id; }

private:
    using Curves = std::vector<std::unique_ptr<ChannelDataContainer>>;
    ChannelDataContainer* curveOf(const Curves& curves, const juce::String& name) const;

    std::uint32_t id;
    std::uint32_t channelCount = 0;
    Curves spectrumCurves;
    Curves qvSpectrumCurves;
    Curves impulseResponseCurves;
    Curves qvImpulseResponseCurves;
    std::vector<std::string> channelNames; // UTF-8
    halvo::MultiChannelMeasurement::Ptr measurement; // keeps the curves' samples alive
};
