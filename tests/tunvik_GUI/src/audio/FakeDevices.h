/*
 * Answers the device interfaces from a spec filled in beforehand and records selected calls in a
 * log, so a test sets up a device, lets the code under test use it and reads the log afterwards. A
 * scan of the plug-in turns each spec into a fresh device that the plug-in owns; getDevice then
 * lends out bare pointers, which the next scan invalidates. Spec and log are public and
 * unsynchronised except for the stop counter, so they are best changed or read while no other
 * thread uses the device. The filter and filter set classes stand apart: the base device reports
 * no sets in its slots, and a subclass must override getFilterSet to offer some.
 */
#pragma once
// A device plug-in of table-driven fake devices, for the audio manager's tests and for the
// plug-in library that the tests build with another compiler. Uses nothing but the device
// interfaces and std, so it compiles into a shared library of its own.

#include "audio/DeviceText.h"
#include "audio/TunvikIo.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvo::fakes {

/** What one fake device answers. */
struct FakeDeviceSpec {
    std::string description = "VESKO|AVR-1|Living room";
    // Offered by index in this order. The first entry is also the default rate, and an empty list
    // makes the default 0.
    std::vector<std::int32_t> rates {48000};
    std::uint32_t outputs = 8;
    std::uint32_t capabilities = tunvik_io::Capability_kStimulusBuffer;
    std::vector<std::string> channelTexts; // per output; outputs past the list cannot be named
    std::string lastError; // answered with Result_kOk when not empty
    bool connected = true;
    // Returned by start() after the call has been logged, so a refused start still leaves its rate
    // and channels in the log.
    tunvik_io::EResult startResult = tunvik_io::Result_kOk;
    float maxAttenuation = 0.0f; // dB; 0: no per-channel attenuation
};

/** What was done to one fake device. */
struct FakeDeviceLog {
    // Counts attempts, including those that the spec's startResult refuses.
    int starts = 0;
    std::atomic<int> stops {0}; // a rescan's job stops the stream on its thread, the pages on theirs
    // This field, the channels and the capture callback hold the arguments of the latest start()
    // only; each start overwrites them.
    std::int32_t rate = 0;
    std::vector<std::int32_t> channels;
    // Borrowed from the caller and not cleared by stop(), so a test may use it only while the
    // callback object is still alive.
    tunvik_io::ICaptureCallback* capture = nullptr;
    int plainLoads = 0; // Device::loadFilter
    int progressLoads = 0; // Device2::loadFilterWithProgress
    std::vector<std::pair<std::uint32_t, float>> attenuations; // setChannelAttenuation calls (output, dB)
};

// Operations that the spec does not cover answer "not implemented", false or a fixed value and
// leave no trace in the log. A subclass that overrides a logging method replaces the logging too,
// so the matching counter then stays at 0.
class FakeDevice : public tunvik_io::Device2 {
public:
    explicit FakeDevice(FakeDeviceSpec spec_) : spec(std::move(spec_)) { }

    FakeDeviceSpec spec;
    FakeDeviceLog log;

    // The pointer leads into the spec, so it holds until the description is changed or the device
    // is destroyed.
    const char* getName() override { return spec.description.c_str(); }
    std::uint32_t getCapabilities() override { return spec.capabilities; }
    std::uint32_t getNumInputChannels() override { return 0; }
    tunvik_io::EResult getInputChannelName(std::uint32_t, char*, std::uint32_t) override
    {
        return tunvik_io::Result_kIndexOutOfRange;
    }
    std::uint32_t getNumOutputChannels() override { return spec.outputs; }
    tunvik_io::EResult getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override
    {
        // The limit is the length of the text list, not the number of outputs: with 8 outputs and
        // 2 texts, indexes 0 and 1 get names and 2 to 7 answer "not implemented".
        if (index >= spec.channelTexts.size())
            return tunvik_io::Result_kNotImplemented;
        return tunvik_io::copyText(spec.channelTexts[index], buf, len);
    }
    // Callers can walk the rates until the first false: with the default spec, index 0 gives 48000
    // and index 1 ends the list. A failed call leaves *out untouched.
    bool getSampleRate(std::uint32_t index, std::int32_t* out) override
    {
        if (out == nullptr || index >= spec.rates.size())
            return false;
        *out = spec.rates[index];
        return true;
    }
    std::int32_t getDefaultSampleRate() override { return spec.rates.empty() ? 0 : spec.rates.front(); }
    tunvik_io::EResult start(std::int32_t rate, const std::int32_t* channels, std::uint32_t count,
        tunvik_io::ICaptureCallback* capture) override
    {
        ++log.starts;
        log.rate = rate;
        // Copies the list, so the log does not depend on the caller's array. The pointer must
        // cover count entries.
        log.channels.assign(channels, channels + count);
        log.capture = capture;
        return spec.startResult;
    }
    // Counts each call, whether or not a start came before it.
    bool stop() override
    {
        ++log.stops;
        return true;
    }
    tunvik_io::EResult playStimulus(
        std::int32_t, const std::int32_t*, std::uint32_t, tunvik_io::IStimulusCallback*) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    tunvik_io::EResult playStimulusBuffer(
        const float*, std::uint32_t, const std::int32_t*, std::uint32_t, tunvik_io::IStimulusCallback*) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    void stopStimulus() override { }
    bool isStimulusPlaying() override { return false; }
    tunvik_io::EResult queryStimulus(std::int32_t, std::uint32_t, char*, std::uint32_t) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    double getLatency() override { return 0.0; }
    // Both load methods check against this number, so slots 0 and 1 are accepted and slot 2 is
    // refused.
    std::uint32_t getNumFilterSlots() override { return 2; }
    bool setActiveFilterSlot(std::int32_t) override { return false; }
    std::int32_t getActiveFilterSlot() override { return 0; }
    bool getFilterSet(std::uint32_t, std::uint32_t, tunvik_io::FilterSet**) override { return false; }
    tunvik_io::EResult reloadFilter(std::uint32_t, const char*) override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult loadFilter(std::uint32_t slot, const char* text, std::uint32_t) override
    {
        // Counted before the arguments are checked, so a refused download shows up as well.
        ++log.plainLoads;
        return slot < getNumFilterSlots() && text != nullptr ? tunvik_io::Result_kOk : tunvik_io::Result_kFailed;
    }
    bool discardFilter(tunvik_io::FilterSet*) override { return false; }
    void setFilteringEnabled(bool) override { }
    bool isFilteringEnabled() override { return false; }
    bool setVolume(float) override { return false; }
    float getVolume(char*, std::uint32_t) override { return -1.0f; }
    float getMaxChannelAttenuation() override { return spec.maxAttenuation; }
    bool setChannelAttenuation(std::uint32_t channel, float dB) override
    {
        // Logged before the range check: with 8 outputs, a call for channel 8 returns false but is
        // still recorded. The dB value is not compared with the maximum.
        log.attenuations.emplace_back(channel, dB);
        return channel < spec.outputs;
    }
    // Does not follow setChannelAttenuation; what was set can be read from the log only.
    float getChannelAttenuation(std::uint32_t) override { return 0.0f; }
    tunvik_io::EResult getChannelLabel(std::uint32_t, std::uint32_t, char*, std::uint32_t) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    tunvik_io::EResult showControlPanel() override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult reservedOp33(std::int32_t, std::int32_t, void*) override { return tunvik_io::Result_kOk; }
    tunvik_io::EResult getTopologyInformation(
        const char* topology, std::uint32_t rate, char* buf, std::uint32_t len) override
    {
        // The topology name is only checked for null. Any other name gets the same default
        // topology for the given rate.
        if (topology == nullptr || buf == nullptr)
            return tunvik_io::Result_kParameterNull;
        return tunvik_io::writeDefaultFiirTopology(rate, buf, len);
    }
    tunvik_io::EResult getLastErrorMessage(char* buf, std::uint32_t len) override
    {
        if (buf == nullptr)
            return tunvik_io::Result_kParameterNull;
        return tunvik_io::copyText(spec.lastError, buf, len);
    }

    bool isConnected() override { return spec.connected; }
    tunvik_io::EResult reservedOp37() override { return tunvik_io::Result_kNotImplemented; }
    /** Reports "loading <length> bytes into slot <slot>" and progress 0.5 and 1 on the way. */
    tunvik_io::EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) override
    {
        ++log.progressLoads;
        if (slot >= getNumFilterSlots() || text == nullptr)
            return tunvik_io::Result_kFailed;
        // The callback is optional; without one the load succeeds silently.
        if (progress != nullptr) {
            const std::string status = "loading " + std::to_string(length) + " bytes into slot " + std::to_string(slot);
            // The text is a local string passed with its length, so the receiver has to copy what
            // it wants to keep. What the callback returns is not looked at, so it cannot stop this
            // load.
            progress->setStatusText(status.c_str(), static_cast<std::uint32_t>(status.size()));
            progress->setProgress(0.5f);
            progress->setProgress(1.0f);
        }
        return tunvik_io::Result_kOk;
    }
    bool discardFilterWithProgress(tunvik_io::FilterSet*, tunvik_io::IProgressCallback*) override { return false; }
    tunvik_io::EResult getSerialNumber(char* buf, std::uint32_t len) override
    {
        return tunvik_io::copyText("SN-0001", buf, len);
    }
};

/** A plug-in whose scans list one fake device per spec. */
class FakePlugin : public tunvik_io::Plugin {
public:
    FakePlugin(std::string name_, std::vector<FakeDeviceSpec> specs_) : name(std::move(name_)), specs(std::move(specs_))
    {
    }

    std::string name;
    std::string buildDate = "Jan 01 2024";
    // Read afresh by each scan, so a test can change the list to make devices appear or vanish at
    // the next one.
    std::vector<FakeDeviceSpec> specs;
    std::vector<std::unique_ptr<FakeDevice>> devices;
    int scans = 0;

    const char* getName() override { return name.c_str(); }
    const char* getManufacturer() override { return "Fake makers"; }
    const char* getVersion() override { return "1.2.3"; }
    const char* getBuildDate() override { return buildDate.c_str(); }
    bool scanForDevices() override
    {
        ++scans;
        // Destroys the devices of the previous scan together with their logs. Pointers obtained
        // from getDevice before this point dangle afterwards.
        devices.clear();
        for (const auto& spec : specs)
            devices.push_back(std::make_unique<FakeDevice>(spec));
        return true;
    }
    // Lends a pointer that the plug-in keeps owning. Before the first scan the list is empty and
    // every index gives false.
    bool getDevice(std::uint32_t index, tunvik_io::Device** out) override
    {
        if (out == nullptr || index >= devices.size())
            return false;
        *out = devices[index].get();
        return true;
    }
};

/** A filter of a slot's set: a name and the device channel it is for. */
class FakeFilter : public tunvik_io::Filter {
public:
    FakeFilter(std::string n, std::uint32_t channel) : name(std::move(n)), channelIndex(channel) { }
    std::string name;
    std::uint32_t channelIndex;
    const char* getName() override { return name.c_str(); }
    const char* getDescription() override { return ""; }
    std::uint32_t getChannelIndex() override { return channelIndex; }
    tunvik_io::EResult reservedOp4() override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult reservedOp5() override { return tunvik_io::Result_kNotImplemented; }
    float getGain() override { return 0.0f; }
    tunvik_io::EResult reservedOp7() override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult reservedOp8() override { return tunvik_io::Result_kNotImplemented; }
    float getDelay() override { return 0.0f; }
    void reservedOp10() override { }
};

/** A filter set held by a fake processor's slot: one filter "Ch<c>" per channel c. */
class FakeFilterSet : public tunvik_io::FilterSet {
public:
    // The channels need not be contiguous: {0, 3} makes "Ch0" at index 0 and "Ch3" at index 1, so
    // a filter's index and its channel can differ.
    FakeFilterSet(std::string n, std::vector<std::uint32_t> channels) : name(std::move(n))
    {
        for (auto c : channels)
            filters.push_back(std::make_unique<FakeFilter>("Ch" + std::to_string(c), c));
    }
    std::string name;
    std::vector<std::unique_ptr<FakeFilter>> filters;
    const char* getName() override { return name.c_str(); }
    const char* getTechnology() override { return "FIIR"; }
    bool getFilter(std::uint32_t index, tunvik_io::Filter** out) override
    {
        if (index >= filters.size())
            return false;
        // A null out is allowed here, unlike in getDevice, and turns the call into a mere test of
        // whether the index exists.
        if (out != nullptr)
            *out = filters[index].get();
        return true;
    }
};

} // namespace halvo::fakes
