#pragma once
// The fixed palette of 21 series colours the charts take their curve colours from.

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Immutable after construction; message thread with its chart. */
class ChartColourContainer {
public:
    ChartColourContainer();
    /** The colour at the 1-based index; (255, 1, 1) for an index outside 1..21. */
    juce::Colour getColour(int index) const;

private:
    std::vector<juce::Colour> colours;
};
