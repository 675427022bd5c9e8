/*
 * Picks provider indices for x values spaced evenly, linearly or by logarithm, dropping an index
 * equal to the one just before it.
 */
#include "chart/Scale.h"

#include <cmath>

namespace {

void appendIndex(std::vector<int>& indices, int index)
{
    if (indices.empty() || indices.back() != index)
        indices.push_back(index);
}

} // namespace

std::vector<int> LinearScale::selectIndices(float min, float max, unsigned count, halvo::IDataProvider<float>* provider)
{
    std::vector<int> indices;
    if (provider == nullptr)
        return indices;
    // max itself is not sampled: 0 to 100 with count 4 asks for 0, 25, 50 and 75. A count of 0
    // never enters the loop.
    const float step = (max - min) / static_cast<float>(count);
    for (unsigned i = 0; i < count; ++i)
        appendIndex(indices, provider->getIndexForX(min + static_cast<float>(i) * step));
    return indices;
}

std::vector<int> LogarithmicScale::selectIndices(
    float min, float max, unsigned count, halvo::IDataProvider<float>* provider)
{
    std::vector<int> indices;
    if (provider == nullptr || count == 0)
        return indices;
    // min must be above 0 for the logarithm. 10 to 1000 with count 3 asks for 10, 100, then max.
    const float logMin = std::log10(min);
    const float logStep = count > 1 ? (std::log10(max) - logMin) / static_cast<float>(count - 1) : 0.0f;
    for (unsigned i = 0; i + 1 < count; ++i)
        appendIndex(indices, provider->getIndexForX(std::pow(10.0f, logMin + static_cast<float>(i) * logStep)));
    // Passed as given, so rounding in pow cannot shift the last sample; with count 1 it is the
    // only one.
    appendIndex(indices, provider->getIndexForX(max));
    return indices;
}
