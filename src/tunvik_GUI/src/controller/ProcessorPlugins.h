#pragma once
// The program's choice of processor plug-ins: the audio layer knows only how to create
// plug-ins in its order, the network plug-in lives in its own library above it.

#include "audio/PluginHolder.h"
#include "halvoio_api/PluginImpl.h"
#include "utils/Settings.h"

#include <juce_core/juce_core.h>

/**
 * Has the audio manager create, at every rescan, the plug-and-play processor plug-in
 * (reporting applicationVersion) and the network processor plug-in over the shared
 * "halvoio.settings", whose scan note tells what became of a processor named there by hand.
 */
void installProcessorPlugins(const juce::String& applicationVersion);

/** The network processor plug-in over settings as the program makes it, with its scan note. */
std::unique_ptr<halvo::audio::PluginHolder> makeNetworkPluginHolder(
    std::shared_ptr<SettingsManager::SettingsFile> settings);

/**
 * The plain sentence for a processor named by hand in "halvoio.settings" that gave no device
 * (a malformed address, an unknown protocol, nothing at the address, or no answer there);
 * empty when none is named or it was listed.
 */
juce::String manualAddressNote(const halvo::halvoio::ManualAddressReport& report);
