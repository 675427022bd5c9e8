/*
 * Turns the data points within the visible frequency range into splines and paths, and formats the
 * cursor's readout. recalculate selects the point indices first, since refreshSplines reads them
 * for the main curve and the keyed curves alike.
 */
#include "chart/FrequencyResponse.h"

#include "chart/ChartBase.h"

namespace chart {

juce::String cutNumberText(const std::string& text, int decimals)
{
    // Digits are cut off, not rounded: with one decimal, "1234.56" has its dot at 4, keeps 4 + 1 +
    // 1 = 6 characters and gives "1234.5".
    std::string cut = text.substr(0, 10);
    const auto dot = cut.find('.');
    if (dot != std::string::npos)
        cut = cut.substr(0, dot + 1 + static_cast<std::size_t>(decimals));
    return juce::String(cut);
}

} // namespace chart

FrequencyResponse::FrequencyResponse(const juce::String& name, int controlId, float width)
    : LineChartSeries(name, controlId)
{
    logarithmic = true;
    setColour(juce::Colour(228, 174, 48));
    lineWidth = width;
}

FrequencyResponse::~FrequencyResponse() = default;

juce::String FrequencyResponse::formatXValue(std::string text)
{
    return "X: " + chart::cutNumberText(text, 1) + " Hz";
}

juce::String FrequencyResponse::formatYValue(std::string text)
{
    return "Y: " + chart::cutNumberText(text, 1) + " dB";
}

void FrequencyResponse::recalculate()
{
    const int width = getWidth();
    chart::SSystemRange range;
    if (chart != nullptr) {
        range = chart->getSystemRange();
    } else {
        // Without a chart, the limits are the values under the left and right edges of the
        // component.
        range.minX = mapToValue({0.0f, 0.0f}).x;
        range.maxX = mapToValue({static_cast<float>(width), 0.0f}).x;
    }
    selectedIndices = width > 0 ? selectIndices(range.minX, range.maxX, static_cast<unsigned>(width), dataProvider)
                                : std::vector<int> {};
    updateSplines();
    rebuildPaths();
    updateSignal();
}

void FrequencyResponse::refreshSplines()
{
    keyedSplines.clear();
    std::vector<std::pair<float, float>> points;
    if (dataProvider != nullptr) {
        points.reserve(selectedIndices.size());
        for (int i : selectedIndices)
            points.push_back(dataProvider->getPoint(i));
    }
    for (const auto& [key, provider] : keyedProviders) {
        if (provider == nullptr)
            continue;
        auto spline = std::make_unique<Spline>(juce::String());
        std::vector<std::pair<float, float>> keyed;
        keyed.reserve(selectedIndices.size());
        // A keyed provider shorter than the main one is read only as far as it reaches.
        for (int i : selectedIndices)
            if (i < provider->getNumPoints())
                keyed.push_back(provider->getPoint(i));
        // Only a successful fit is kept, so a provider with too little data has no entry in
        // keyedSplines.
        if (fitSpline(*spline, keyed))
            keyedSplines.emplace(key, std::move(spline));
    }
    // The series is itself the main spline. It is fitted even without a provider, then with an
    // empty list.
    fitSpline(*this, points);
}
