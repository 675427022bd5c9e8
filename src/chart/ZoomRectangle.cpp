/*
 * A component that starts hidden and empty and paints its outline over the half-transparent fill.
 */
#include "chart/ZoomRectangle.h"

ZoomRectangle::ZoomRectangle()
{
    setVisible(false);
    setSize(0, 0);
}

void ZoomRectangle::paint(juce::Graphics& g)
{
    g.fillAll(fillColour.withAlpha(0.5f));
    g.setColour(juce::Colours::white);
    g.drawRect(0, 0, getWidth(), getHeight(), outlineThickness);
}
