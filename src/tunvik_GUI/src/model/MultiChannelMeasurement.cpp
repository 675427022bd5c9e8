/*
 * Fills the stimulus description, either from a device's key and value pairs or from the program's
 * settings, and manages the owned channel results. The results are raw pointers in a map, and the
 * map is the sole owner. Pointers are swapped under the lock and deleted after it is released, so
 * a lengthy delete does not hold up other channel jobs.
 */
#include "model/MultiChannelMeasurement.h"

#include "model/CoreServices.h"

#include <functional>
#include <optional>
#include <utility>

namespace halvo {

namespace {

/** The value of key, compared without regard to case; nullopt when absent. */
std::optional<juce::String> findValue(const juce::StringPairArray& pairs, const char* key)
{
    // Keys and values are parallel arrays, so the index of the matching key also selects its
    // value. If keys differ only in case, the first one is taken.
    const auto& keys = pairs.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase(key))
            return pairs.getAllValues()[i];
    return std::nullopt;
}

} // namespace

MultiChannelMeasurement::MultiChannelMeasurement(std::uint32_t channelCount, bool asynchronous)
    : nbrOfChannels(channelCount), asyncFlag(asynchronous)
{
}

MultiChannelMeasurement::~MultiChannelMeasurement()
{
    deleteChannels();
}

bool MultiChannelMeasurement::setStimulusParameters(const juce::StringPairArray& parameters, std::uint32_t playbackRate)
{
    auto& s = Stimulus;
    if (parameters.size() > 0) {
        // Required, in this order; a value is the leading number of its text (0 without one).
        const auto asDouble = [](const juce::String& v) { return v.getDoubleValue(); };
        // A negative number wraps in the cast, so "-1" becomes 4294967295.
        const auto asCount = [](const juce::String& v) { return static_cast<std::uint32_t>(v.getIntValue()); };
        const std::pair<const char*, std::function<void(const juce::String&)>> required[] = {
            {"StartFreq", [&](const juce::String& v) { s.start = asDouble(v); }},
            {"EndFreq", [&](const juce::String& v) { s.end = asDouble(v); }},
            {"Length", [&](const juce::String& v) { s.length = asCount(v); }},
            {"Silence", [&](const juce::String& v) { s.silence = asCount(v); }},
            {"Periods", [&](const juce::String& v) { s.iterations = asCount(v); }},
        };
        // The array order decides which fields are already overwritten when a missing key ends the
        // call with false.
        for (const auto& [key, store] : required) {
            const auto value = findValue(parameters, key);
            if (!value)
                return false;
            store(*value);
        }

        const auto rampStart = findValue(parameters, "RampStartFreq");
        const auto rampEnd = findValue(parameters, "RampEndFreq");
        const auto rampAmplitude = findValue(parameters, "RampFinalAmplitude");
        // A device that names no ramp gets zeros, which clears values left by an earlier call.
        if (!rampStart && !rampEnd && !rampAmplitude) {
            s.rampStartFreq = s.rampEndFreq = s.rampFinalAmplitude = 0.0;
        } else {
            if (!rampStart)
                return false;
            s.rampStartFreq = rampStart->getDoubleValue();
            if (!rampEnd)
                return false;
            s.rampEndFreq = rampEnd->getDoubleValue();
            if (!rampAmplitude)
                return false;
            s.rampFinalAmplitude = rampAmplitude->getDoubleValue();
        }

        // Without this key the field keeps its previous value, unlike the ramp fields.
        if (const auto v = findValue(parameters, "FadeOutTailHz"))
            s.fadeOutWinStartHzFromEnd = v->getDoubleValue();
        return true;
    }

    // The program plays its own sweep. Lengths are computed in unsigned 32-bit arithmetic
    // with a truncating division, as the sweep generator expects them.
    const std::uint32_t rate = playbackRate;
    s.start = 10.0;
    // Half the playback rate, the highest frequency it can represent; 48000 gives 24000.
    s.end = rate * 0.5;
    s.fadeOutWinStartHzFromEnd = model::settingDouble("SweepFadeOutWinStartHzFromEnd", 300.0);
    // Multiplying before dividing keeps the precision: 44100 * 500 / 1000 is 22050, while dividing
    // first would give 44 * 500 = 22000. The product must stay below 2^32, which at 5000 ms allows
    // rates up to 858993.
    s.length = rate * static_cast<std::uint32_t>(model::settingInt("SweepFramesMs", 5000)) / 1000u;
    s.silence = rate * static_cast<std::uint32_t>(model::settingInt("SilenceFramesMs", 500)) / 1000u;
    s.iterations = static_cast<std::uint32_t>(model::settingInt("SweepIterations", 1));
    s.rampStartFreq = s.rampEndFreq = s.rampFinalAmplitude = 0.0;
    return true;
}

void MultiChannelMeasurement::setChannel(std::uint32_t channel, ChannelMeasurement* measurement)
{
    ChannelMeasurement* replaced = nullptr;
    {
        const juce::ScopedLock sl(lock);
        // Indexing creates a null slot for a new channel, so a first store has nothing to delete.
        auto& slot = channels[channel];
        // Storing the pointer that is already there must not delete it, since the slot goes on
        // using it.
        if (slot != measurement)
            replaced = slot;
        slot = measurement;
    }
    delete replaced;
}

ChannelMeasurement* MultiChannelMeasurement::getChannel(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    // Uses find because indexing would insert an empty entry for every channel asked about.
    const auto it = channels.find(channel);
    return it != channels.end() ? it->second : nullptr;
}

void MultiChannelMeasurement::deleteChannels()
{
    std::map<std::uint32_t, ChannelMeasurement*> old;
    {
        const juce::ScopedLock sl(lock);
        // The map is already empty for other threads when the deletion starts, so getChannel()
        // cannot return a pointer that is being deleted. Pointers handed out earlier become
        // invalid.
        old.swap(channels);
    }
    for (auto& entry : old)
        delete entry.second;
}

} // namespace halvo
