/*
 * Holds four vectors of chart containers and one of names that grow in step, so one position
 * addresses everything about a channel. The getters by name turn the name into that position and
 * then index the vector they stand for. The held reference keeps the measurement alive, but not a
 * channel result that its setChannel() or deleteChannels() deletes, so after such a change the set
 * has to be rebuilt.
 */
#include "model/MeasurementCurves.h"

#include "model/HalvoFileManager.h"
#include "utils/Utf8Text.h"

MeasurementCurves::MeasurementCurves(std::uint32_t measurementId) : id(measurementId) { }

MeasurementCurves::MeasurementCurves(std::uint32_t measurementId, halvo::MultiChannelMeasurement* source)
    : id(measurementId), measurement(source)
{
    if (source == nullptr)
        return;
    // Fetched after the null check because getDocument() creates a document when none is held.
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    // A channel without a result is still added, with a null pointer, so that positions keep
    // matching channel indices.
    for (std::uint32_t c = 0; c < source->getNumChannels(); ++c)
        addChannel(document->getChannelName(c), source->getChannel(c));
}

void MeasurementCurves::addChannel(const juce::String& name, halvo::ChannelMeasurement* channel)
{
    const std::uint32_t rate = channel != nullptr ? channel->getSampleRate() : 0;
    // Taking the getter as a member pointer keeps the null test in one place; the address of the
    // returned reference is passed on, so no samples are copied here.
    const auto curve = [&](halvotoolbox::Vector<float>& (halvo::ChannelMeasurement::*get)(), bool timeAxis) {
        return std::make_unique<ChannelDataContainer>(
            channel != nullptr ? &(channel->*get)() : nullptr, rate, timeAxis);
    };
    channelNames.push_back(name.toStdString());
    spectrumCurves.push_back(curve(&halvo::ChannelMeasurement::getSpectrum, false));
    qvSpectrumCurves.push_back(curve(&halvo::ChannelMeasurement::getQVSpectrum, false));
    impulseResponseCurves.push_back(curve(&halvo::ChannelMeasurement::getImpResp, true));
    qvImpulseResponseCurves.push_back(curve(&halvo::ChannelMeasurement::getQVImpResp, true));
}

std::int32_t MeasurementCurves::indexOfChannel(const juce::String& name) const
{
    const std::string wanted = name.toStdString();
    // With duplicate names the first position wins, and the later ones cannot be reached by name.
    for (std::size_t i = 0; i < channelNames.size(); ++i)
        if (channelNames[i] == wanted)
            return static_cast<std::int32_t>(i);
    return -1;
}

ChannelDataContainer* MeasurementCurves::curveOf(const Curves& curves, const juce::String& name) const
{
    const std::int32_t i = indexOfChannel(name);
    // The sign is tested before the cast, which would turn -1 into a huge index.
    return i >= 0 ? curves[static_cast<std::size_t>(i)].get() : nullptr;
}

ChannelDataContainer* MeasurementCurves::getSpectrumCurve(const juce::String& name) const
{
    return curveOf(spectrumCurves, name);
}

ChannelDataContainer* MeasurementCurves::getQVSpectrumCurve(const juce::String& name) const
{
    return curveOf(qvSpectrumCurves, name);
}

ChannelDataContainer* MeasurementCurves::getImpulseResponseCurve(const juce::String& name) const
{
    return curveOf(impulseResponseCurves, name);
}

ChannelDataContainer* MeasurementCurves::getQVImpulseResponseCurve(const juce::String& name) const
{
    return curveOf(qvImpulseResponseCurves, name);
}

juce::String MeasurementCurves::getChannelName(std::int32_t position) const
{
    // With two channels, positions -1 and 2 both give an empty string.
    if (position < 0 || static_cast<std::size_t>(position) >= channelNames.size())
        return {};
    return halvo::lenientUtf8ToString(channelNames[static_cast<std::size_t>(position)]);
}

std::uint32_t MeasurementCurves::getNumChannels()
{
    channelCount = static_cast<std::uint32_t>(channelNames.size());
    return channelCount;
}
