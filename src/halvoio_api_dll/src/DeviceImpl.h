#pragma once
// The plug-in's device for processors of the TCP device protocol. Every command becomes one
// message and a bounded wait for the processor's Acknowledge, every query one Request and a
// bounded wait for its report (ExchangeHandlers.h). The unit, topology and stimulus reports
// of the connection sequence are kept as copies and answer most queries without traffic.
// The object is also the permanent handler of the AudioData the processor streams while it
// measures.
//
// Threading: the host calls a device from one thread at a time; exchanges are serialised
// per processor anyway (ExchangeHandlers.h). handleEvent (capture) runs on the connection's
// reader thread; the capture callback is an atomic pointer read once per packet, and the
// capture counters are written by start before its command leaves and afterwards only by
// the reader thread.

#include "halvoio_api/ExchangeHandlers.h"
#include "halvoio_api/FilterSetsImpl.h"

#include "audio/TunvikIo.h"
#include "ipc/TcpConnection.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvo::halvoio {

/** Settings of "halvoio.settings" read by the TCP device. */
inline constexpr const char* kTcpTimeoutKey = "Timeout";
inline constexpr const char* kDumpPathKey = "DumpPath";
inline constexpr const char* kNoEqCompensateLimitsKey = "NoEqCompensateLimits";
inline constexpr const char* kFilterDataChunkTimeoutKey = "FilterDataChunkTimeout";
inline constexpr const char* kFilterDataChunkRetriesKey = "FilterDataChunkRetries";

/** Longest lastError kept, in bytes; longer texts are cut at a character boundary. */
inline constexpr std::size_t kMaxLastErrorBytes = 1024;

class DeviceImpl final : public tunvik_io::Device2, public ::halvoio::TypedMessageHandler<::halvoio::AudioData> {
public:
    /**
     * Copies the reports and builds name, sample rates and the placeholder sets of occupied
     * slots. The unit must list entry deviceIndex (createTcpDeviceSession refuses units
     * without a device). dispatcher and settings (may be null) are not owned and must
     * outlive the device. Registers for AudioData once the device is complete.
     */
    DeviceImpl(::halvoio::DeviceDispatcher* dispatcher, const ::halvoio::Unit& unit,
        const ::halvoio::TopologyInfo& topologyInfo, const ::halvoio::StimulusInfo& stimulusInfo,
        juce::PropertySet* settings, std::int32_t deviceIndex, const std::string& fallbackName);
    /** Leaves the connection first, then deletes the slots' filter sets; sends nothing. */
    ~DeviceImpl() override;

    // --- answered from the copies ---------------------------------------------------------
    const char* getName() override { return name.c_str(); }
    std::uint32_t getCapabilities() override;
    std::uint32_t getNumInputChannels() override { return 0; }
    tunvik_io::EResult getInputChannelName(std::uint32_t, char*, std::uint32_t) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    std::uint32_t getNumOutputChannels() override;
    tunvik_io::EResult getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override;
    bool getSampleRate(std::uint32_t index, std::int32_t* out) override;
    std::int32_t getDefaultSampleRate() override;
    tunvik_io::EResult getChannelLabel(std::uint32_t, std::uint32_t, char*, std::uint32_t) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    tunvik_io::EResult showControlPanel() override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult reservedOp33(std::int32_t, std::int32_t, void*) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    /**
     * Whether the connection to the processor still stands: false from the moment the
     * processor closed it or a read or write failed (the connection closes itself then). Sends
     * nothing; any thread.
     */
    bool isConnected() override
    {
        auto* connection = dispatcher != nullptr ? dispatcher->getConnection() : nullptr;
        // Without waiting for a send under way: the TCP connection keeps whether it lost its peer.
        const auto* tcp = dynamic_cast<const halvo::ipc::TcpConnection*>(connection);
        return connection != nullptr && (tcp != nullptr ? !tcp->hasLostConnection() : connection->isConnected());
    }
    tunvik_io::EResult reservedOp37() override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult getSerialNumber(char* buf, std::uint32_t len) override;
    tunvik_io::EResult getLastErrorMessage(char* buf, std::uint32_t len) override;

    // --- measurement ----------------------------------------------------------------------
    tunvik_io::EResult start(std::int32_t sampleRate, const std::int32_t* channels, std::uint32_t count,
        tunvik_io::ICaptureCallback* capture) override;
    bool stop() override;
    tunvik_io::EResult playStimulus(
        std::int32_t kind, const std::int32_t* channels, std::uint32_t count, tunvik_io::IStimulusCallback*) override;
    tunvik_io::EResult playStimulusBuffer(
        const float*, std::uint32_t, const std::int32_t*, std::uint32_t, tunvik_io::IStimulusCallback*) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    void stopStimulus() override;
    bool isStimulusPlaying() override;
    tunvik_io::EResult queryStimulus(
        std::int32_t kind, std::uint32_t sampleRate, char* buf, std::uint32_t len) override;
    double getLatency() override;
    /** One AudioData packet; reader thread. */
    void handleEvent(const ::halvoio::AudioData& packet) override;

    // --- filter slots and download ----------------------------------------------------------
    std::uint32_t getNumFilterSlots() override;
    bool setActiveFilterSlot(std::int32_t slot) override;
    std::int32_t getActiveFilterSlot() override;
    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override;
    tunvik_io::EResult reloadFilter(std::uint32_t, const char*) override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult loadFilter(std::uint32_t slot, const char* text, std::uint32_t length) override;
    tunvik_io::EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) override;
    bool discardFilter(tunvik_io::FilterSet* set) override { return removeFilterSet(set, false); }
    bool discardFilterWithProgress(tunvik_io::FilterSet* set, tunvik_io::IProgressCallback*) override
    {
        return removeFilterSet(set, false);
    }
    tunvik_io::EResult getTopologyInformation(
        const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len) override;

    // --- levels and filtering ---------------------------------------------------------------
    void setFilteringEnabled(bool on) override;
    bool isFilteringEnabled() override;
    bool setVolume(float position) override;
    float getVolume(char* text, std::uint32_t len) override;
    float getMaxChannelAttenuation() override { return unit.maxchannelattenuation_db(); }
    bool setChannelAttenuation(std::uint32_t channel, float dB) override;
    float getChannelAttenuation(std::uint32_t channel) override;

    /** Takes set out of its slot (localOnly: without telling the processor) and deletes it; false when no slot holds
     * it or the processor did not acknowledge the removal. */
    bool removeFilterSet(tunvik_io::FilterSet* set, bool localOnly);

    /** Gain compensation of a download: comp is added to equalised channels, excess taken from unequalised ones. */
    struct Compensation {
        float comp = 0.0f;
        float excess = 0.0f;
    };
    /** Sends the FilterChannel of the filter at position; false (what failed in lastError) when not acked. */
    bool sendFilterChannels(std::uint32_t position, const FilterImpl& filter, const Compensation& compensation);

    /** Capture statistics since the last start (for the log and tests); reader thread writes them. */
    std::uint64_t getCapturedPackets() const { return capturedPackets.load(); }
    std::uint64_t getMissingPackets() const { return missingPackets.load(); }
    /** Answers of the processor dropped as not belonging to any exchange (DeviceDispatcher); any thread. */
    std::uint64_t getDroppedAnswers() const { return dispatcher->getDroppedAnswers(); }

private:
    using Outcome = ::halvoio::CommandOutcome;
    template <typename Message> Outcome command(const Message& message, std::uint32_t limitMs)
    {
        return ::halvoio::runCommand(*dispatcher, message, limitMs);
    }
    template <typename Report>
    bool query(::halvoio::Request::RequestType requestType, Report& reply, std::uint32_t limitMs,
        const std::uint32_t* channel = nullptr, std::string* errorMessage = nullptr)
    {
        return ::halvoio::runQuery(
            *dispatcher, requestType, static_cast<std::uint32_t>(deviceIndex), reply, limitMs, channel, errorMessage);
    }
    /** start/stop/playStimulus's mapping of a failed outcome into lastError. */
    void noteCommandFailure(const Outcome& outcome);
    /** Why a message did not leave, from AcknowledgeHandler::send's answer, in words. */
    std::string notSentReason(std::int32_t sendResult) const;
    /**
     * The last error of a download step (what: "the filter set", "the settings of channel
     * filter 2 (Sub)") that was not acknowledged: the processor's own text of a rejection, else
     * what failed and why (not sent, refused, or no answer within limitMs).
     */
    std::string stepFailure(const std::string& what, const Outcome& outcome, std::uint32_t limitMs) const;

    void setLastError(const std::string& text);
    void appendLastError(const std::string& text);
    void clearFilterSets();
    bool isMinPhaseDevice() const;
    /** The filter download after the set is in the slot; any failure appends to lastError and answers false. */
    bool downloadFilterSet(std::uint32_t slot, FilterSetsImpl& set, tunvik_io::IProgressCallback* progress);
    /**
     * Sends one block in acknowledged chunks. A cancel (progress answering false) lets a block
     * finish, except the download's last one (finalBlock): its remaining chunks would complete
     * the download on the processor, so it stops at once. A cancel that comes only after the
     * last chunk is acknowledged is too late and is dropped (cancelled stays false).
     */
    bool streamBlock(std::uint32_t slot, std::uint32_t sampleRate, const std::vector<std::uint32_t>& channels,
        const juce::MemoryBlock& blob, bool finalBlock, std::uint32_t& chunkSize, std::uint64_t& sent,
        std::uint64_t total, tunvik_io::IProgressCallback* progress, bool& cancelled);

    std::map<std::uint32_t, std::vector<FilterSetsImpl*>> filterSets;
    std::int32_t activeSlot = -1;
    ::halvoio::DeviceDispatcher* dispatcher;
    ::halvoio::Unit unit;
    ::halvoio::TopologyInfo topologyInfo;
    ::halvoio::StimulusInfo stimulusInfo;
    std::int32_t deviceIndex;
    const ::halvoio::Unit_Device* unitDevice = nullptr;
    std::string name;
    juce::PropertySet* settings;
    std::int32_t sampleRate = 0;
    std::vector<std::int32_t> sampleRates;
    std::string lastError;
    std::atomic<tunvik_io::ICaptureCallback*> captureCallback {nullptr};
    std::atomic<std::uint64_t> capturedPackets {0};
    std::atomic<std::int64_t> nextCaptureLogTime {0};
    // Set by an acknowledged start, cleared by stop: StartStimulus needs a measurement rate.
    bool measuring = false;
    // The outputs given to the last start, by the processor's own numbers (their channelIndex,
    // as the filter download names them); a stimulus names its channels by position in this list.
    std::vector<std::uint32_t> startedOutputs;
    std::atomic<std::uint64_t> missingPackets {0};
    std::atomic<std::uint64_t> missingLogged {0};
    std::uint32_t nextPacketNumber = 0;
};

/** text copied as zero-terminated bytes of at most len bytes (terminator included), cut at a UTF-8 character
 * boundary; nothing for a null buf or len 0. True when it fitted whole. */
bool copyTextToBuffer(const std::string& text, char* buf, std::uint32_t len);
/** The first maxChars characters of UTF-8 bytes (a continuation byte never starts a character). */
std::string utf8Prefix(const std::string& text, std::size_t maxChars);
/** text cut to at most maxBytes bytes at a UTF-8 character boundary. */
std::string utf8Truncated(const std::string& text, std::size_t maxBytes);

} // namespace halvo::halvoio
