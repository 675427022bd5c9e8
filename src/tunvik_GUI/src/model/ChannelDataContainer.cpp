#include "model/ChannelDataContainer.h"

#include <algorithm>

ChannelDataContainer::ChannelDataContainer(
    const halvotoolbox::Vector<float>* curve, std::uint32_t rate, bool isTimeAxis)
    : timeAxis(isTimeAxis), sampleRate(rate)
{
    if (curve == nullptr || curve->data == nullptr || curve->size <= 0)
        return;
    yValues = curve->data;
    numPoints = static_cast<std::uint32_t>(curve->size);

    const float step
        = timeAxis ? 1.0f / static_cast<float>(rate) : static_cast<float>(rate) / static_cast<float>(numPoints) * 0.5f;
    xValues = std::make_unique<float[]>(numPoints);
    for (std::uint32_t i = 0; i < numPoints; ++i)
        xValues[i] = static_cast<float>(i) * step;

    minY = maxY = yValues[0];
    for (std::uint32_t i = 1; i < numPoints; ++i) {
        if (yValues[i] > maxY)
            maxY = yValues[i];
        if (yValues[i] < minY)
            minY = yValues[i];
    }
    minX = xValues[0];
    maxX = xValues[numPoints - 1];
}

std::uint32_t ChannelDataContainer::firstIndexAtOrAbove(float x) const
{
    const float* begin = xValues.get();
    return static_cast<std::uint32_t>(std::lower_bound(begin, begin + numPoints, x) - begin);
}

std::int32_t ChannelDataContainer::getIndexForX(float x) const
{
    const std::uint32_t first = firstIndexAtOrAbove(x);
    return first == 0 ? 0 : static_cast<std::int32_t>(first - 1);
}

float ChannelDataContainer::getYAtX(float x) const
{
    const std::uint32_t first = firstIndexAtOrAbove(x);
    return first < numPoints ? yValues[first] : -1.0f;
}
