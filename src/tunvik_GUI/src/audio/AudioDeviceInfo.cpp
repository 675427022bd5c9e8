/*
 * Puts a null-tolerant layer over the plug-in interfaces of one audio device. Most methods forward
 * to device and return a fixed fallback when it is null, such as 0, false, an empty text or
 * Result_kNotImplemented. The connection state and serial number come from device2 alone, while
 * loadFilter prefers device2 and falls back to device. Texts that the class fetches for itself go
 * through zero-filled local buffers and are converted to juce::String, while methods with a buf
 * parameter hand the caller's buffer straight to the device. Only the capabilities are remembered
 * between calls; the other device queries ask again each time.
 */
#include "audio/AudioDeviceInfo.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace halvo::audio {

using namespace tunvik_io;

namespace {

/** A text from a zero-filled buffer of which the device may have written at most len bytes. */
juce::String textOf(const char* buffer, std::size_t len)
{
    // strnlen stops at the first zero byte or at len, so a device that fills the whole buffer
    // without ending its text is still read within bounds.
    return fromDeviceText(std::string_view(buffer, strnlen(buffer, len)));
}

// A plug-in may return null for a text; it becomes an empty string here because a string view
// cannot be built from a null pointer.
juce::String pluginText(const char* text)
{
    return text == nullptr ? juce::String() : fromDeviceText(text);
}

} // namespace

// Only stores its arguments and calls nothing on the device. Each of the three pointers may be
// null, and the methods test the one they use; device2 is tested separately from device, so one
// can be present without the other.
AudioDeviceInfo::AudioDeviceInfo(Plugin* plugin_, Device* device_, Device2* device2_, bool plainChannelNames_,
    bool builtIn_, const DeviceDescription& description_)
    : description(description_),
      plugin(plugin_),
      device(device_),
      device2(device2_),
      plainChannelNames(plainChannelNames_),
      builtIn(builtIn_)
{
}

// The description's name is left out, so two units of the same model with different names share
// one key. Manufacturer "M" and model "X1" give "M:X1".
juce::String AudioDeviceInfo::getKey() const
{
    return description.manufacturer + ":" + description.modelName;
}

// Model "X1" with the name "Left" gives "X1 'Left'"; without a name it is just "X1".
juce::String AudioDeviceInfo::getDisplayName() const
{
    if (description.name.isEmpty())
        return description.modelName;
    return description.modelName + " '" + description.name + "'";
}

std::int32_t AudioDeviceInfo::getCapabilities()
{
    if (device == nullptr)
        return 0;
    // -1 means not asked yet. The first call with a device stores the answer and later calls reuse
    // it, so a change in the device's capabilities goes unnoticed; an answer of -1 itself would be
    // asked for again each time.
    if (capabilities == -1)
        capabilities = static_cast<std::int32_t>(device->getCapabilities());
    return capabilities;
}

std::uint32_t AudioDeviceInfo::getNumInputChannels() const
{
    return device == nullptr ? 0 : device->getNumInputChannels();
}

EResult AudioDeviceInfo::getInputChannelName(std::uint32_t index, char* buf, std::uint32_t len) const
{
    return device == nullptr ? Result_kNotImplemented : device->getInputChannelName(index, buf, len);
}

std::uint32_t AudioDeviceInfo::getNumOutputChannels() const
{
    return device == nullptr ? 0 : device->getNumOutputChannels();
}

OutputChannelInfo AudioDeviceInfo::getOutputChannelInfo(
    bool customSystem, std::uint32_t channel, std::int32_t channelCount) const
{
    // Built before the null test because both fallbacks below need it as well as the parser.
    // Without a device its last value, the output channel count, is 0.
    const OutputChannelQuery query {customSystem, channel, channelCount, getNumOutputChannels()};
    if (device == nullptr)
        return unnamedOutputChannel(query);
    std::array<char, 4096> buffer {}; // one byte more than the device is told, so the text always ends
    if (device->getOutputChannelName(channel, buffer.data(), buffer.size() - 1) != Result_kOk)
        return unnamedOutputChannel(query);
    // The parser gets an explicit length of at most 4095 bytes, ending at the first zero byte if
    // there is one.
    const std::size_t length = strnlen(buffer.data(), buffer.size() - 1);
    return parseOutputChannelText(std::string_view(buffer.data(), length), plainChannelNames, query);
}

// Tries three sources in order: the device, the built-in labels for small layouts, then the
// default name. fromDevice may be null; it is set to true when the device answers but is not
// cleared otherwise, so the caller must set it to false beforehand.
juce::String AudioDeviceInfo::getChannelLabel(std::uint32_t channelCount, std::uint32_t channel, bool* fromDevice) const
{
    if (device != nullptr) {
        std::array<char, 512> buffer {};
        if (device->getChannelLabel(channelCount, channel, buffer.data(), buffer.size() - 1) == Result_kOk) {
            if (fromDevice != nullptr)
                *fromDevice = true;
            // An accepted but empty text is returned as it is; the built-in labels are used only
            // when the device declines or is null.
            return textOf(buffer.data(), buffer.size() - 1);
        }
    }
    // Both limits must hold: 8 channels with channel 7 asks for a built-in label, while 10
    // channels with channel 2 goes straight to the default name. An empty built-in label also
    // falls through to the default.
    if (channelCount <= 8 && channel <= 7)
        if (auto label = builtInChannelLabel(channelCount, channel); label.isNotEmpty())
            return label;
    return defaultChannelName(channel);
}

std::vector<std::int32_t> AudioDeviceInfo::getSampleRates() const
{
    std::vector<std::int32_t> rates;
    if (device == nullptr)
        return rates;
    std::int32_t rate = 0;
    // The device ends the list by returning false for an index; there is no separate count. A
    // device with two rates is asked for indices 0, 1 and 2, and the rates keep its order.
    for (std::uint32_t i = 0; device->getSampleRate(i, &rate); ++i)
        rates.push_back(rate);
    return rates;
}

// Fetches the whole list from the device on each call. Without a device the list is empty, so
// every rate counts as lacking.
bool AudioDeviceInfo::lacksSampleRate(std::int32_t rate) const
{
    const auto rates = getSampleRates();
    return std::find(rates.begin(), rates.end(), rate) == rates.end();
}

std::int32_t AudioDeviceInfo::getDefaultSampleRate() const
{
    return device == nullptr ? 0 : device->getDefaultSampleRate();
}

EResult AudioDeviceInfo::playStimulus(
    std::int32_t kind, const std::int32_t* channels, std::uint32_t count, IStimulusCallback* cb) const
{
    return device == nullptr ? Result_kNotImplemented : device->playStimulus(kind, channels, count, cb);
}

EResult AudioDeviceInfo::playStimulusBuffer(const float* samples, std::uint32_t length, const std::int32_t* channels,
    std::uint32_t count, IStimulusCallback* cb) const
{
    return device == nullptr ? Result_kNotImplemented
                             : device->playStimulusBuffer(samples, length, channels, count, cb);
}

void AudioDeviceInfo::stopStimulus() const
{
    if (device != nullptr)
        device->stopStimulus();
}

bool AudioDeviceInfo::isStimulusPlaying() const
{
    return device != nullptr && device->isStimulusPlaying();
}

EResult AudioDeviceInfo::queryStimulus(std::int32_t kind, std::uint32_t sampleRate, char* buf, std::uint32_t len) const
{
    return device == nullptr ? Result_kNotImplemented : device->queryStimulus(kind, sampleRate, buf, len);
}

double AudioDeviceInfo::getLatency() const
{
    return device == nullptr ? 0.0 : device->getLatency();
}

std::uint32_t AudioDeviceInfo::getNumFilterSlots() const
{
    return device == nullptr ? 0 : device->getNumFilterSlots();
}

bool AudioDeviceInfo::setActiveFilterSlot(std::int32_t slot) const
{
    return device != nullptr && device->setActiveFilterSlot(slot);
}

// 0 is returned both for slot 0 and for a missing device; getNumFilterSlots tells them apart when
// the device reports at least one slot.
std::int32_t AudioDeviceInfo::getActiveFilterSlot() const
{
    return device == nullptr ? 0 : device->getActiveFilterSlot();
}

bool AudioDeviceInfo::getFilterSet(std::uint32_t slot, std::uint32_t index, FilterSet** out) const
{
    return device != nullptr && device->getFilterSet(slot, index, out);
}

// The filter comes from the set, not from the device, yet a device is still required. When either
// is null the result is false and out is left untouched, so callers must check the result before
// reading it.
bool AudioDeviceInfo::getFilter(FilterSet* set, std::uint32_t index, Filter** out) const
{
    return device != nullptr && set != nullptr && set->getFilter(index, out);
}

EResult AudioDeviceInfo::loadFilter(
    std::uint32_t slot, const char* text, std::uint32_t length, IProgressCallback* progress) const
{
    // device2 is tested first because only its call takes the progress callback. On the plain path
    // below progress is dropped, so a caller must not wait for callbacks to learn that loading has
    // ended; the returned result tells it.
    if (device2 != nullptr)
        return device2->loadFilterWithProgress(slot, text, length, progress);
    return device == nullptr ? Result_kNotImplemented : device->loadFilter(slot, text, length);
}

bool AudioDeviceInfo::discardFilter(FilterSet* set) const
{
    return device != nullptr && device->discardFilter(set);
}

void AudioDeviceInfo::setFilteringEnabled(bool on) const
{
    if (device != nullptr)
        device->setFilteringEnabled(on);
}

bool AudioDeviceInfo::isFilteringEnabled() const
{
    return device != nullptr && device->isFilteringEnabled();
}

bool AudioDeviceInfo::setVolume(float position) const
{
    return device != nullptr && device->setVolume(position);
}

// Without a device the result is -1 and text is not written, so the caller must prepare the buffer
// itself if it reads it regardless.
float AudioDeviceInfo::getVolume(char* text, std::uint32_t len) const
{
    return device == nullptr ? -1.0f : device->getVolume(text, len);
}

float AudioDeviceInfo::getMaxChannelAttenuation() const
{
    return device == nullptr ? 0.0f : device->getMaxChannelAttenuation();
}

bool AudioDeviceInfo::setChannelAttenuation(std::uint32_t channel, float dB) const
{
    return device != nullptr && device->setChannelAttenuation(channel, dB);
}

float AudioDeviceInfo::getChannelAttenuation(std::uint32_t channel) const
{
    return device == nullptr ? 0.0f : device->getChannelAttenuation(channel);
}

EResult AudioDeviceInfo::showControlPanel() const
{
    return device == nullptr ? Result_kNotImplemented : device->showControlPanel();
}

EResult AudioDeviceInfo::reservedOp33(std::int32_t a, std::int32_t b, void* c) const
{
    return device == nullptr ? Result_kNotImplemented : device->reservedOp33(a, b, c);
}

EResult AudioDeviceInfo::getTopologyInformation(
    const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len) const
{
    return device == nullptr ? Result_kNotImplemented : device->getTopologyInformation(topology, sampleRate, buf, len);
}

// An empty result can mean no device, a device that refused the request or a text that is itself
// empty.
juce::String AudioDeviceInfo::getLastErrorMessage() const
{
    if (device == nullptr)
        return {};
    std::array<char, 1025> buffer {}; // the device is told 1024 bytes; the extra byte always ends the text
    if (device->getLastErrorMessage(buffer.data(), 1024) != Result_kOk)
        return {};
    return textOf(buffer.data(), 1024);
}

// False also covers devices without the device2 interface, so it does not prove that the device is
// unplugged.
bool AudioDeviceInfo::isConnected() const
{
    return device2 != nullptr && device2->isConnected();
}

EResult AudioDeviceInfo::getSerialNumber(char* buf, std::uint32_t len) const
{
    return device2 == nullptr ? Result_kNotImplemented : device2->getSerialNumber(buf, len);
}

// This and the two getters below read from the plug-in, not the device, so they work even when
// device is null. A missing plug-in and a null text both give an empty string.
juce::String AudioDeviceInfo::getPluginManufacturer() const
{
    return plugin == nullptr ? juce::String() : pluginText(plugin->getManufacturer());
}

juce::String AudioDeviceInfo::getPluginVersion() const
{
    return plugin == nullptr ? juce::String() : pluginText(plugin->getVersion());
}

juce::String AudioDeviceInfo::getPluginBuildDate() const
{
    return plugin == nullptr ? juce::String() : pluginText(plugin->getBuildDate());
}

} // namespace halvo::audio
