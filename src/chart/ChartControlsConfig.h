#pragma once
// View settings of one chart as the project keeps them: the shown range, the curve modes
// (chart::State values) and the zoom history. The chart library interprets the modes; the
// project only stores them.

#include <cstdint>
#include <vector>

namespace chart {

/** The visible range of a chart, in data units (Hz or seconds on x, dB or amplitude on y). */
struct SSystemRange {
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = 0.0f;
    float maxY = 0.0f;

    friend bool operator==(const SSystemRange&, const SSystemRange&) = default;
};

struct ChartControlsConfig {
    std::int32_t AVG_BEFORE = 3;
    std::int32_t AVG_AFTER = 3;
    std::int32_t ALL_BEFORE = 3;
    std::int32_t ALL_AFTER = 3;
    std::int32_t FILTER = 3;
    std::int32_t TARGET = 3;
    bool IMPULSE_VIEW = false;
    bool ZOOMED = false;
    /** Zoom steps, most recent last. */
    std::vector<SSystemRange> zoomHistory;

    friend bool operator==(const ChartControlsConfig&, const ChartControlsConfig&) = default;
};

} // namespace chart
