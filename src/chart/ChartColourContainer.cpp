/*
 * Looks up series colours in a fixed table by 1-based index.
 */
#include "chart/ChartColourContainer.h"

#include <cstdint>

ChartColourContainer::ChartColourContainer()
    : colours {{250, 137, 137}, {181, 249, 182}, {252, 104, 50}, {166, 226, 255}, {148, 255, 108}, {0, 204, 160},
        {148, 129, 200}, {180, 96, 239}, {237, 78, 78}, {0, 158, 252}, {114, 90, 0}, {255, 178, 141}, {93, 181, 215},
        {236, 11, 224}, {232, 255, 184}, {250, 137, 137}, {130, 208, 252}, {148, 255, 108}, {252, 104, 50},
        {30, 30, 30}, {108, 159, 255}}
{
}

juce::Colour ChartColourContainer::getColour(int index) const
{
    // Index 0 wraps to 4294967295 and negative ones to similarly large values, so one comparison
    // rejects both ends; 21 becomes 20, the last entry.
    const auto position = static_cast<std::uint32_t>(index - 1);
    if (position >= colours.size())
        return juce::Colour(255, 1, 1);
    return colours[position];
}
