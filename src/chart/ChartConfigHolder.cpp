/*
 * Keeps a chart's series states and zoom steps in one config and brings them back. takeConfig
 * stores a sanitised copy and empties the chart's own history; replayZoomHistory, called after it,
 * applies the first range directly and zooms through the rest. storeState and storeZoomStep later
 * write to the same config, and of these two only storeZoomStep notifies.
 */
#include "chart/ChartConfigHolder.h"

#include "chart/CartesianChart.h"

#include <cmath>

namespace {

bool usableRange(const chart::SSystemRange& r, bool logarithmicX)
{
    for (float v : {r.minX, r.minY, r.maxX, r.maxY})
        if (!std::isfinite(v))
            return false;
    if (!(r.minX < r.maxX) || !(r.minY < r.maxY))
        return false;
    // A logarithmic axis has no place for zero or negative values.
    return !logarithmicX || r.minX > 0.0f;
}

std::int32_t* stateField(chart::ChartControlsConfig& c, int kind)
{
    switch (kind) {
    case chart::AVG_BEFORE_SERIES:
        return &c.AVG_BEFORE;
    case chart::AVG_AFTER_SERIES:
        return &c.AVG_AFTER;
    case chart::ALL_BEFORE_SERIES:
        return &c.ALL_BEFORE;
    case chart::ALL_AFTER_SERIES:
        return &c.ALL_AFTER;
    case chart::FILTER_SERIES:
        return &c.FILTER;
    case chart::TARGET_SERIES:
        return &c.TARGET;
    default:
        return nullptr;
    }
}

} // namespace

chart::ChartControlsConfig ChartConfigHolder::sanitised(chart::ChartControlsConfig c, bool logarithmicX)
{
    for (int kind = chart::AVG_BEFORE_SERIES; kind <= chart::TARGET_SERIES; ++kind) {
        // The pointer is used unchecked, so each kind in the loop's span needs a case in
        // stateField.
        auto* field = stateField(c, kind);
        if (*field < chart::HIDDEN || *field > chart::NO_DATA)
            *field = chart::NO_DATA;
    }
    std::vector<chart::SSystemRange> kept;
    for (const auto& r : c.zoomHistory)
        if (usableRange(r, logarithmicX))
            kept.push_back(r);
    if (kept.size() > maxZoomHistory) {
        // The first entry is the unzoomed view, the last ones the most recent steps.
        std::vector<chart::SSystemRange> capped {kept.front()};
        // With a cap of 10 and 12 usable entries, the first and the last nine remain, that is
        // entries 1 and 4 to 12.
        capped.insert(capped.end(), kept.end() - static_cast<std::ptrdiff_t>(maxZoomHistory - 1), kept.end());
        kept.swap(capped);
    }
    c.zoomHistory = std::move(kept);
    return c;
}

void ChartConfigHolder::takeConfig(CartesianChart& chart, const chart::ChartControlsConfig& saved, bool logarithmicX)
{
    chart.clearZoomHistory();
    config = sanitised(saved, logarithmicX);
}

void ChartConfigHolder::replayZoomHistory(CartesianChart& chart, bool propagated)
{
    // A copy, so the loop does not depend on config.zoomHistory, which storeZoomStep replaces.
    const auto history = config.zoomHistory;
    if (history.empty())
        return;
    chart.applyZoomRange(history.front());
    for (std::size_t i = 1; i < history.size(); ++i)
        chart.zoomTo(history[i], propagated);
}

void ChartConfigHolder::storeState(chart::BaseSeries kind, chart::State state)
{
    if (auto* field = stateField(config, kind))
        *field = state;
}

chart::State ChartConfigHolder::storedState(chart::BaseSeries kind) const
{
    const auto* field = stateField(const_cast<chart::ChartControlsConfig&>(config), kind);
    return field != nullptr ? static_cast<chart::State>(*field) : chart::NO_DATA;
}

void ChartConfigHolder::storeZoomStep(const CartesianChart& chart, const chart::SSystemRange& range)
{
    config.zoomHistory = chart.getZoomHistory();
    // The chart's history holds the earlier views; the new range goes last, so a replay ends on
    // it.
    config.zoomHistory.push_back(range);
    notifyConfigChanged();
}

chart::BaseSeries ChartConfigHolder::kindOf(unsigned seriesId) const
{
    for (std::size_t kind = 0; kind < fixedIds.size(); ++kind)
        if (seriesId != 0 && fixedIds[kind] == seriesId)
            return static_cast<chart::BaseSeries>(kind);
    return chart::OTHER_SERIES;
}
