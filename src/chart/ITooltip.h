#pragma once
// How a series asks its chart to show and hide the tooltip.

#include <juce_graphics/juce_graphics.h>

class ITooltip {
public:
    /** Shows the values under position (series coordinates) of series id; hitPart names the curve part. */
    virtual void showTooltip(const unsigned& seriesId, const juce::Point<int>& position, int hitPart) = 0;
    /** Hides the tooltip when it shows series id. */
    virtual void hideTooltip(const unsigned& seriesId) = 0;

protected:
    ~ITooltip() = default;
};
