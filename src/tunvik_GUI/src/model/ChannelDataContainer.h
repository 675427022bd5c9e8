#pragma once
// A chart's view on one stored curve: an impulse response over time or a spectrum over
// frequency, with the x axis derived from the sample rate.

#include "dsptoolbox/primitives/Vector.h"
#include "utils/IDataProvider.h"

#include <cstdint>
#include <memory>
#include <utility>

/**
 * Wraps the values of a halvotoolbox::Vector<float> without copying them: the vector must stay
 * alive and unchanged while the container exists (the holders rebuild their containers when
 * they reload). The x values are computed in single precision: i / rate seconds on a time
 * axis, i * (rate / count) * 0.5 Hz on a frequency axis. They depend only on count, rate and
 * kind, so every live container with the same three shares one immutable x array (a project
 * holds hundreds of curves over a handful of axes). Index arguments must lie below the point
 * count. Immutable after construction; any thread may build or read one.
 */
class ChannelDataContainer : public halvo::IDataProvider<float> {
public:
    /** An empty container: no points, all bounds 0. */
    ChannelDataContainer() = default;
    /** A null vector gives an empty container. */
    ChannelDataContainer(const halvotoolbox::Vector<float>* curve, std::uint32_t sampleRate, bool timeAxis);

    ChannelDataContainer(const ChannelDataContainer&) = delete;
    ChannelDataContainer& operator=(const ChannelDataContainer&) = delete;

    std::int32_t getIndexForX(float x) const override;
    float getMinX() const override { return minX; }
    float getMinY() const override { return minY; }
    float getMaxX() const override { return maxX; }
    float getMaxY() const override { return maxY; }
    std::pair<float, float> getPoint(std::int32_t i) const override { return {xValues[i], yValues[i]}; }
    float getX(std::int32_t i) const override { return xValues[i]; }
    float getY(std::int32_t i) const override { return yValues[i]; }
    float getYAtX(float x) const override;
    std::int32_t getNumPoints() const override { return static_cast<std::int32_t>(numPoints); }

    bool isTimeAxis() const { return timeAxis; }
    std::uint32_t getSampleRate() const { return sampleRate; }

private:
    /** Position of the first point whose x is at least x (numPoints when none is). */
    std::uint32_t firstIndexAtOrAbove(float x) const;

    std::shared_ptr<const float[]> xValues; // shared with every container on the same axis
    const float* yValues = nullptr; // not owned
    std::uint32_t numPoints = 0;
    bool timeAxis = false;
    std::uint32_t sampleRate = 0;
    float minY = 0.0f;
    float maxY = 0.0f;
    float minX = 0.0f;
    float maxX = 0.0f;
};
