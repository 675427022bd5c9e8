#pragma once
// The program's choice of processor plug-ins: the audio layer knows only how to create
// plug-ins in its order, the network plug-in lives in its own library above it.

#include <juce_core/juce_core.h>

/**
 * Has the audio manager create, at every rescan, the plug-and-play processor plug-in
 * (reporting applicationVersion) and the network processor plug-in over the shared
 * "halvoio.settings".
 */
void installProcessorPlugins(const juce::String& applicationVersion);
