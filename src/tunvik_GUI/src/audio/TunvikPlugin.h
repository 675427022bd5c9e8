#pragma once
// The built-in plug-in of processors that announce themselves by plug-and-play discovery
// under "TunvikPlugin": one TCP event connection per processor and a small request/reply
// protocol of typed events over it (capabilities, channel mapping, stimuli, attenuation).

#include "audio/TunvikIo.h"

#include "ipc/Events.h"
#include "ipc/PlugAndPlay.h"
#include "ipc/TcpConnection.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvo::audio {

/**
 * One processor over its connection (owned by the plug-in, not by the device). The processor
 * records nothing and holds no filters; it plays what the tool sends. Requests wait once for
 * their reply within the time-out of their kind; one request per device at a time.
 */
class TunvikPluginDevice : public tunvik_io::Device2 {
public:
    // Reply time-outs of the requests.
    static constexpr int capsTimeoutMs = 1000;
    static constexpr int startTimeoutMs = 2000;
    static constexpr int playTimeoutMs = 2000;
    static constexpr int shortTimeoutMs = 1000; // stop, playing query, attenuation

    /** The capabilities as the last QueryCapsReply gave them. */
    struct Caps {
        std::int32_t reserved = 0;
        std::string capsName = "Tunvik";
        std::int32_t outputChannels = 0;
        std::int32_t capsSampleRate = 0;
        std::int32_t filterSlots = 0;
        float maxAttenuation = 0.0f;
    };

    // What a processor can have: a reply outside these bounds is no processor we can drive.
    static constexpr std::int32_t maxOutputChannels = 256;
    static constexpr std::int32_t maxFilterSlots = 64;
    static constexpr std::int32_t minSampleRateHz = 8000;
    static constexpr std::int32_t maxSampleRateHz = 768000;
    static constexpr float maxAttenuationDb = 200.0f;
    static constexpr std::size_t maxNameBytes = 255;
    /**
     * The largest message taken from a processor. Its largest reply is the capabilities' with
     * a name of maxNameBytes: 284 bytes; anything larger is no answer the plug-in asked for.
     */
    static constexpr std::int32_t maxMessageBytes = 1024;

    /**
     * Asks the processor for its capabilities (1000 ms). Without an answer, or with a reply
     * outside the bounds above, the defaults stay and getCapsRefusal tells why; the plug-in
     * then lists no device for it.
     */
    explicit TunvikPluginDevice(ipc::Connection* connection);

    const Caps& getCaps() const { return caps; }
    /**
     * Why the capabilities were not taken (no answer, an answer larger than maxMessageBytes, or
     * the first field outside the bounds); empty when they were.
     */
    const std::string& getCapsRefusal() const { return capsRefusal; }
    /** What is wrong with reply for a processor: the first field outside its bounds, or empty. Pure. */
    static std::string checkCaps(const tunvik::QueryCapsReply& reply);
    /** Tells the processor whether it is the selected device; no answer is awaited. */
    void setHostSelection(bool selected);

    const char* getName() override;
    std::uint32_t getCapabilities() override;
    std::uint32_t getNumInputChannels() override;
    tunvik_io::EResult getInputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override;
    std::uint32_t getNumOutputChannels() override;
    tunvik_io::EResult getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override;
    bool getSampleRate(std::uint32_t index, std::int32_t* out) override;
    std::int32_t getDefaultSampleRate() override;
    tunvik_io::EResult start(std::int32_t sampleRate, const std::int32_t* channels, std::uint32_t count,
        tunvik_io::ICaptureCallback* capture) override;
    bool stop() override;
    tunvik_io::EResult playStimulus(std::int32_t kind, const std::int32_t* channels, std::uint32_t count,
        tunvik_io::IStimulusCallback* cb) override;
    tunvik_io::EResult playStimulusBuffer(const float* samples, std::uint32_t length, const std::int32_t* channels,
        std::uint32_t count, tunvik_io::IStimulusCallback* cb) override;
    void stopStimulus() override;
    bool isStimulusPlaying() override;
    tunvik_io::EResult queryStimulus(
        std::int32_t kind, std::uint32_t sampleRate, char* buf, std::uint32_t len) override;
    double getLatency() override;
    std::uint32_t getNumFilterSlots() override;
    bool setActiveFilterSlot(std::int32_t slot) override;
    std::int32_t getActiveFilterSlot() override;
    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override;
    tunvik_io::EResult reloadFilter(std::uint32_t slot, const char* text) override;
    tunvik_io::EResult loadFilter(std::uint32_t slot, const char* text, std::uint32_t length) override;
    bool discardFilter(tunvik_io::FilterSet* set) override;
    void setFilteringEnabled(bool on) override;
    bool isFilteringEnabled() override;
    bool setVolume(float position) override;
    float getVolume(char* text, std::uint32_t len) override;
    float getMaxChannelAttenuation() override;
    bool setChannelAttenuation(std::uint32_t channel, float dB) override;
    float getChannelAttenuation(std::uint32_t channel) override;
    tunvik_io::EResult getChannelLabel(
        std::uint32_t channelCount, std::uint32_t channel, char* buf, std::uint32_t len) override;
    tunvik_io::EResult showControlPanel() override;
    tunvik_io::EResult reservedOp33(std::int32_t a, std::int32_t b, void* c) override;
    tunvik_io::EResult getTopologyInformation(
        const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len) override;
    tunvik_io::EResult getLastErrorMessage(char* buf, std::uint32_t len) override;
    bool isConnected() override;
    tunvik_io::EResult reservedOp37() override;
    tunvik_io::EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) override;
    bool discardFilterWithProgress(tunvik_io::FilterSet* set, tunvik_io::IProgressCallback* progress) override;
    tunvik_io::EResult getSerialNumber(char* buf, std::uint32_t len) override;

private:
    /**
     * Registers a handler for Reply, sends request and waits up to timeoutMs; true when a
     * reply came. record holds the reply's fields then (its defaults otherwise).
     */
    template <typename Request, typename Reply> bool exchange(const Request& request, Reply& record, int timeoutMs);

    ipc::Connection* connection;
    std::vector<std::int32_t> channelList;
    Caps caps;
    std::string capsRefusal;
};

/**
 * The plug-in: each scan discovers processors for 1000 ms, then sets up every processor found
 * at the same time (connects, up to 3000 ms per service address, and asks its capabilities)
 * within one set-up budget of 4000 ms; a processor not set up by then is left out, and so is
 * one that does not answer its capabilities query or whose capabilities are refused. Construction sets the process's
 * discovery ports to 32774 (queries) and 32775 (replies).
 *
 * Threading: a scan sets up each processor on a thread of its own and returns once all of them
 * have ended; the plug-in's own calls come from one thread at a time.
 */
class TunvikPlugin : public tunvik_io::Plugin {
public:
    static constexpr int discoveryMs = 1000;
    static constexpr int connectTimeoutMs = 3000;
    /** One connect and the capabilities' reply: the longest one processor's set-up may take. */
    static constexpr int setUpBudgetMs = connectTimeoutMs + TunvikPluginDevice::capsTimeoutMs;
    static constexpr int readerPriority = 5;

    explicit TunvikPlugin(juce::String applicationVersion);
    /** Deletes each device before its connection. */
    ~TunvikPlugin() override;
    TunvikPlugin(const TunvikPlugin&) = delete;
    TunvikPlugin& operator=(const TunvikPlugin&) = delete;

    const char* getName() override;
    const char* getManufacturer() override;
    const char* getVersion() override;
    const char* getBuildDate() override;
    /** Replaces the devices by those of a new discovery; always true. */
    bool scanForDevices() override;
    bool getDevice(std::uint32_t index, tunvik_io::Device** out) override;

private:
    using Entry = std::pair<std::unique_ptr<TunvikPluginDevice>, std::unique_ptr<ipc::TcpConnection>>;

    void clear();
    /** Connects to processor's services in order and makes its device, all before deadline; empty on failure. */
    static Entry setUp(const pnp::PlugAndPlayDevice& processor, std::chrono::steady_clock::time_point deadline);

    std::string version;
    std::vector<Entry> entries;
};

} // namespace halvo::audio
