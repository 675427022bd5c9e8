#pragma once
// One listed device as pages, jobs and managers see it: a value record that borrows its
// plug-in and device and forwards every device operation to them.

#include "audio/DeviceDescription.h"
#include "audio/OutputChannelInfo.h"
#include "audio/TunvikIo.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace halvo::audio {

/**
 * Copied freely. The device belongs to its plug-in, and every copy of a listed entry shares
 * the ownership of that plug-in: a rescan drops the audio manager's share, and the plug-in
 * with its devices goes with the last copy, so a job or a poller that still holds a copy
 * keeps using a live device. (A device that its plug-in replaces on its own is not covered.)
 *
 * An entry without a device (default constructed) stands for no device: every device
 * operation then answers its "not available" value (0, false, -1 for the volume,
 * Result_kNotImplemented, an empty text or list) and touches nothing.
 *
 * Threading: an entry is not shared between threads (each thread works on its own copy);
 * the device guards itself.
 */
class AudioDeviceInfo {
public:
    AudioDeviceInfo() = default;
    /**
     * An entry for device of plugin with the fields of its description. device2 is the same
     * device when it offers Device2 (null otherwise). builtIn: the plug-in is not from a library.
     */
    AudioDeviceInfo(tunvik_io::Plugin* plugin, tunvik_io::Device* device, tunvik_io::Device2* device2,
        bool plainChannelNames, bool builtIn, const DeviceDescription& description);

    // Fields of the description and of the listing.
    const juce::String& getManufacturer() const { return description.manufacturer; }
    const juce::String& getModelName() const { return description.modelName; }
    /** The device's own name from its description; may be empty. */
    const juce::String& getName() const { return description.name; }
    const juce::String& getSystemName() const { return description.systemName; }
    float getAttenuationStepSize() const { return description.attenuationStepSize; }
    float getVolumeStepSize() const { return description.volumeStepSize; }
    bool getSkipPostRecDelay() const { return description.skipPostRecDelay; }
    const MicFilter& getMicFilter() const { return description.micFilter; }
    bool hasPlainChannelNames() const { return plainChannelNames; }
    bool isBuiltIn() const { return builtIn; }
    /**
     * For a Device2: isConnected at listing time, or as the audio manager found it since
     * (AudioManager::refreshConnections); true otherwise.
     */
    bool wasConnectedWhenListed() const { return connected; }
    /**
     * A device of the list before the rescan that runs now: its name stays on show, but it
     * has no device any more (its plug-in is being let go of) and cannot be chosen.
     */
    bool isBeingRescanned() const { return rescanning; }
    /** manufacturer ":" modelName (":" for an empty entry). */
    juce::String getKey() const;
    /** modelName, followed by " '" name "'" when the description gave a name. */
    juce::String getDisplayName() const;

    tunvik_io::Plugin* getPlugin() const { return plugin; }
    tunvik_io::Device* getDevice() const { return device; }
    /** The device as Device2, or null when it does not offer it (or its plug-in's interface is older). */
    tunvik_io::Device2* getDevice2() const { return device2; }
    bool isEmpty() const { return device == nullptr; }

    // Device operations (see tunvik_io::Device for their contracts).
    /** Capability bits, read from the device once per entry and kept; 0 without a device. */
    std::int32_t getCapabilities();
    /** Whether the device has filter slots (Capability_kFilterSlots) for the export page; false without one. */
    bool hasFilterSlots()
    {
        return (static_cast<std::uint32_t>(getCapabilities()) & tunvik_io::Capability_kFilterSlots) != 0;
    }
    std::uint32_t getNumInputChannels() const;
    tunvik_io::EResult getInputChannelName(std::uint32_t index, char* buf, std::uint32_t len) const;
    std::uint32_t getNumOutputChannels() const;
    /**
     * The record of output channel `channel` in a layout of channelCount channels, from the
     * device's channel description (or the tool's own name when the device gives none).
     * customSystem is the project's custom-system flag.
     */
    OutputChannelInfo getOutputChannelInfo(bool customSystem, std::uint32_t channel, std::int32_t channelCount) const;
    /**
     * The label of a channel in a layout of channelCount channels: the device's own label
     * (then *fromDevice = true), else the built-in label of the layout, else
     * "Channel #<channel + 1>" (*fromDevice left as the caller set it). fromDevice may be null.
     */
    juce::String getChannelLabel(std::uint32_t channelCount, std::uint32_t channel, bool* fromDevice) const;
    /** The offered rates, asked from index 0 until the device says no more. */
    std::vector<std::int32_t> getSampleRates() const;
    /** True when the device offers no rates or not this one. */
    bool lacksSampleRate(std::int32_t rate) const;
    std::int32_t getDefaultSampleRate() const;
    tunvik_io::EResult playStimulus(
        std::int32_t kind, const std::int32_t* channels, std::uint32_t count, tunvik_io::IStimulusCallback* cb) const;
    tunvik_io::EResult playStimulusBuffer(const float* samples, std::uint32_t length, const std::int32_t* channels,
        std::uint32_t count, tunvik_io::IStimulusCallback* cb) const;
    void stopStimulus() const;
    bool isStimulusPlaying() const;
    tunvik_io::EResult queryStimulus(std::int32_t kind, std::uint32_t sampleRate, char* buf, std::uint32_t len) const;
    double getLatency() const;
    std::uint32_t getNumFilterSlots() const;
    bool setActiveFilterSlot(std::int32_t slot) const;
    std::int32_t getActiveFilterSlot() const;
    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) const;
    /** The filter set's index-th filter; false for a null set. */
    bool getFilter(tunvik_io::FilterSet* set, std::uint32_t index, tunvik_io::Filter** out) const;
    /** Device2::loadFilterWithProgress when the device offers it, else Device::loadFilter without progress. */
    tunvik_io::EResult loadFilter(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) const;
    bool discardFilter(tunvik_io::FilterSet* set) const;
    void setFilteringEnabled(bool on) const;
    bool isFilteringEnabled() const;
    bool setVolume(float position) const;
    float getVolume(char* text, std::uint32_t len) const;
    float getMaxChannelAttenuation() const;
    bool setChannelAttenuation(std::uint32_t channel, float dB) const;
    float getChannelAttenuation(std::uint32_t channel) const;
    tunvik_io::EResult showControlPanel() const;
    tunvik_io::EResult reservedOp33(std::int32_t a, std::int32_t b, void* c) const;
    tunvik_io::EResult getTopologyInformation(
        const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len) const;
    /** The device's pending error text when it answers Result_kOk, else empty. */
    juce::String getLastErrorMessage() const;
    /** Device2::isConnected; false without Device2. */
    bool isConnected() const;
    /** Device2::getSerialNumber; Result_kNotImplemented without Device2. */
    tunvik_io::EResult getSerialNumber(char* buf, std::uint32_t len) const;
    juce::String getPluginManufacturer() const;
    juce::String getPluginVersion() const;
    juce::String getPluginBuildDate() const;

private:
    friend class AudioManager;

    DeviceDescription description;
    std::shared_ptr<const void> owner; // keeps the plug-in (and so the device) alive; null when not listed
    tunvik_io::Plugin* plugin = nullptr;
    tunvik_io::Device* device = nullptr;
    tunvik_io::Device2* device2 = nullptr;
    std::int32_t capabilities = -1; // -1: not read yet
    bool connected = true;
    bool rescanning = false;
    bool plainChannelNames = false;
    bool builtIn = false;
};

} // namespace halvo::audio
