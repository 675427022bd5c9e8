// The plug-in's device for processors of the gRPC endpoint protocol. It learns what it needs
// once, while it is constructed (device information, speakers, gain ranges, stimuli and the
// capture stream), and serves most queries from that; capture, stimuli, filter slots, gains
// and the operation mode call the processor each time.
//
// Failures: every operation that calls the processor catches what the call layer throws; the
// text becomes the device's last error and the operation answers its failure value. No
// exception leaves the device interface.
//
// Threading: the host calls the device from one thread at a time. The device adds a capture
// thread (between start and stop) and a stimulus task (while a stimulus stream runs); they
// share with the host's thread only atomics, the last error (behind its own mutex) and the
// open stream handles (behind streamMutex, so that stop and stopStimulus can cancel them).
#include "halvoio_api/EndpointDeviceSession.h"

#include "halvoio_api/EndpointJson.h"
#include "halvoio_api/FIIRSourceImpl.h"
#include "halvoio_api/FilterSetsImpl.h"
#include "halvoio_api/NetworkTarget.h"
#include "halvoio_api/parser/FiirParser.h"

#include "audio/DeviceText.h"
#include "endpoint/client/StreamCancel.h"
#include "endpoint/client/StubHandle.h"
#include "halvoioapi/topology/EndpointDownload.h"
#include "utils/Utf8Text.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <locale>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvo::halvoio {

namespace {

namespace ep = kelo::endpoint;
using kelo::client::grpc_exception;
using tunvik_io::EResult;
using Clock = std::chrono::steady_clock;

/** The manufacturer (compared in lower case) whose processors take two ZKFIR cascades by default. */
constexpr const char* kTwoCascadeManufacturer = "skarnova";

// Used when there are no settings or they hold no timeout.
constexpr int kDefaultTimeoutMs = 2000;

int configuredTimeoutMs(juce::PropertySet* settings)
{
    return settings != nullptr ? settings->getIntValue(kEndpointTimeoutKey, kDefaultTimeoutMs) : kDefaultTimeoutMs;
}

/**
 * The teardown's calls (stopping a stimulus, switching the filters back on) together: a
 * processor that stopped answering, or "Timeout" 0, must not hold the scan that replaces the
 * device or the program's exit.
 */
constexpr auto kTeardownBudget = std::chrono::milliseconds(2000);
/** The shortest wait for a capture block, the first one included; twice "Timeout" when that is longer. */
constexpr int kMinCaptureSilenceMs = 5000;
// Counted in samples. It is both the length told to the host and the base of the play time, about
// 5461 ms at 48000 Hz.
constexpr std::uint32_t kPinkNoiseLength = 262144;
/** A stimulus stream may run this much longer than its sweeps or noise take to play. */
constexpr double kStimulusStreamMarginMs = 15000.0;
/** However long a processor says its stimulus is, its stream ends after this. */
constexpr double kMaxStimulusStreamMs = 600000.0;

// Bounds of the counts a processor reports: beyond them it is no processor we can drive.
constexpr std::int32_t kMaxSpeakers = 256;
// Checked only for a processor that supports recording.
constexpr std::int32_t kMaxMics = 64;
constexpr std::int32_t kMaxFilterSlots = 64;
constexpr std::int32_t kMaxBufferSize = 1 << 16;
// Each listed stimulus may cost one more call during set-up, so the list must be bounded.
constexpr int kMaxStimuli = 256;

// Numeric gRPC status codes, compared with grpc_exception::code to tell expected answers from real
// failures.
constexpr int kStatusCancelled = 1;
constexpr int kStatusNotFound = 5;
constexpr int kStatusUnimplemented = 12;

// How the capture thread tells startCapture what became of the stream: running after the first
// block has been read, failed when the thread ends before that.
enum ThreadStartResult : std::int32_t {
    ThreadStart_kPending = 0,
    ThreadStart_kRunning = 1,
    ThreadStart_kFailed = 2,
};

log4cplus::Logger rootLogger()
{
    return log4cplus::Logger::getRoot();
}

// Refuses a count above the maximum but turns a negative one into 0. The limit protects loops and
// allocations that take their size from the processor's answer.
std::int32_t checkedCount(std::int32_t value, std::int32_t maximum, const char* what)
{
    if (value > maximum)
        throw std::runtime_error(
            std::string(what) + " " + std::to_string(value) + " out of range (0 to " + std::to_string(maximum) + ")");
    return std::max(value, 0);
}

bool isUnimplemented(const grpc_exception& e)
{
    return e.code == kStatusUnimplemented;
}

// The device as the host sees it. The constructor reads the processor's description once. start
// then selects a rate and channels, which playStimulus builds on, and optionally runs the capture
// thread; loaded filter sets are kept by slot in filterSets. Host entry points that call the
// processor run their work through guarded or a matching try block, so private helpers may throw
// freely.
class LocalDeviceImpl final : public tunvik_io::Device2 {
public:
    /** Runs the whole set-up within setUpEnd: each call keeps its "Timeout", and none outlives the budget. */
    LocalDeviceImpl(
        const std::string& target, juce::PropertySet* settings_, std::chrono::steady_clock::time_point setUpEnd)
        : settings(settings_), stub(kelo::client::make_stub(target, configuredTimeoutMs(settings_)))
    {
        // One deadline covers all calls of initialise. If that throws, the destructor does not run
        // and only the members are released; no thread or task exists yet at that point.
        stub.limitCallsUntil(setUpEnd);
        initialise();
        // Lifts the deadline, or every later call of the device would run into it once it had
        // passed.
        stub.limitCallsUntil(std::nullopt);
    }

    ~LocalDeviceImpl() override
    {
        // The deadline is fixed once, so the calls below share the two seconds instead of getting
        // two seconds each.
        stub.limitCallsUntil(Clock::now() + kTeardownBudget);
        stop();
        stopStimulus();
        // Bypass false switches gain, delay and filtering on again. guarded keeps a failure from
        // leaving the destructor.
        guarded(1, [&] { return sendOperationMode(false); });
        // A stimulus task that still runs ends now; releasing its future waits for it.
        if (stimulusCancel)
            stimulusCancel->cancel();
    }

    LocalDeviceImpl(const LocalDeviceImpl&) = delete;
    LocalDeviceImpl& operator=(const LocalDeviceImpl&) = delete;

    // --- description and channels -------------------------------------------------------

    const char* getName() override { return description.c_str(); }
    // Filter slots are reported for each device; volume and capture are added by initialise when
    // the processor offers them.
    std::uint32_t getCapabilities() override { return capabilities | tunvik_io::Capability_kFilterSlots; }
    std::uint32_t getNumInputChannels() override { return 0; }
    EResult getInputChannelName(std::uint32_t, char*, std::uint32_t) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    std::uint32_t getNumOutputChannels() override { return static_cast<std::uint32_t>(speakers.size()); }

    EResult getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override
    {
        if (index >= speakers.size())
            return tunvik_io::Result_kIndexOutOfRange;
        const auto& speaker = speakers[index];
        // The channel name is a JSON object, so the host also learns the speaker's group and
        // whether it is a subwoofer.
        JsonObjectWriter json;
        json.addString("name", speaker.name())
            .addBool("subwoofer", speaker.type() == ep::SUBWOOFER_SPEAKER)
            .addInteger("group_id", speaker.group_id());
        return tunvik_io::copyText(json.toString(), buf, len);
    }

    bool getSampleRate(std::uint32_t index, std::int32_t* out) override
    {
        if (out == nullptr || index >= sampleRates.size())
            return false;
        *out = sampleRates[index];
        return true;
    }

    std::int32_t getDefaultSampleRate() override
    {
        if (sampleRates.empty())
            return 0; // a processor without sweep or noise offers no rate at all
        // Picks the rate nearest to 48000: from 44100 and 96000 it takes 44100, being 3900 away
        // and not 48000. The list ascends and the comparison is strict, so the lower rate wins a
        // tie.
        std::int32_t best = sampleRates.front();
        for (const std::int32_t rate : sampleRates)
            if (std::abs(rate - 48000) < std::abs(best - 48000))
                best = rate;
        return best;
    }

    double getLatency() override { return 0.0; }
    EResult reloadFilter(std::uint32_t, const char*) override { return tunvik_io::Result_kNotImplemented; }
    EResult getChannelLabel(std::uint32_t, std::uint32_t, char*, std::uint32_t) override
    {
        return tunvik_io::Result_kNotImplemented;
    }
    EResult showControlPanel() override { return tunvik_io::Result_kNotImplemented; }
    EResult reservedOp33(std::int32_t, std::int32_t, void*) override { return tunvik_io::Result_kNotImplemented; }
    // Whether the processor can still be reached: gRPC reconnects by itself, so this turns true
    // again when the processor answers again.
    bool isConnected() override { return stub.getStub().channelReachable(); }
    EResult reservedOp37() override { return tunvik_io::Result_kNotImplemented; }

    EResult getLastErrorMessage(char* buf, std::uint32_t len) override
    {
        std::string text;
        {
            const std::lock_guard lock(errorMutex);
            // Swapping empties the stored text, so each failure is handed out once, even when the
            // caller passes no buffer. The copy to the host happens after the lock is released.
            text.swap(lastError);
        }
        if (buf != nullptr && len != 0)
            tunvik_io::copyText(text, buf, len);
        return tunvik_io::Result_kOk;
    }

    EResult getSerialNumber(char* buf, std::uint32_t len) override
    {
        if (buf != nullptr && len != 0)
            tunvik_io::copyText(deviceInfo.unique_device_identifier(), buf, len);
        return tunvik_io::Result_kOk;
    }

    // --- capture --------------------------------------------------------------------------

    EResult start(std::int32_t rate, const std::int32_t* channelList, std::uint32_t count,
        tunvik_io::ICaptureCallback* capture) override
    {
        // Whatever startCapture throws, a thread that could not be created included, becomes
        // kFailed with a last error.
        return guarded(tunvik_io::Result_kFailed, [&] { return startCapture(rate, channelList, count, capture); });
    }

    bool stop() override
    {
        LOG4CPLUS_TRACE(rootLogger(), "(anonymous namespace)::LocalDeviceImpl::stop");
        guarded(false, [&] {
            // Only a start with a callback creates the thread, so there may be nothing to join.
            if (captureThread.joinable()) {
                endCaptureThread();
                LOG4CPLUS_TRACE(rootLogger(), "(anonymous namespace)::LocalDeviceImpl::stop: joined!");
            }
            return false;
        });
        // Without channels and rate, playStimulus finds no valid position and no matching variant
        // until the next start.
        channels.clear();
        sampleRate = 0;
        // The answer is false in every case; it does not tell whether a capture was running.
        return false;
    }

    // --- stimuli --------------------------------------------------------------------------

    EResult playStimulus(
        std::int32_t kind, const std::int32_t* positions, std::uint32_t count, tunvik_io::IStimulusCallback*) override
    {
        return guarded(tunvik_io::Result_kFailed, [&] { return startStimulus(kind, positions, count); });
    }

    EResult playStimulusBuffer(
        const float*, std::uint32_t, const std::int32_t*, std::uint32_t, tunvik_io::IStimulusCallback*) override
    {
        return tunvik_io::Result_kNotImplemented;
    }

    void stopStimulus() override
    {
        try {
            // The older protocol has no stream and no task here, so a plain call stops the
            // stimulus.
            if (useOldStimulusRpcs) {
                stub.stopStimuli();
                return;
            }
            // Nothing was started, or the stop was already asked for. The flag is reset by the
            // next runStimulus.
            if (!stimulusTask.valid() || stopStimulusRequested.load())
                return;
            if (stimulusTask.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready)
                return; // its result stays unread
            // Set before the cancel, so a progress message that still comes through also meets the
            // stop request.
            stopStimulusRequested.exchange(true);
            // The stream ends now, not at the processor's next progress message.
            stimulusCancel->cancel();
            // Waits for the task and rethrows what ended it. CANCELLED is the expected result of
            // the cancel above and is not recorded.
            stimulusTask.get();
        } catch (const grpc_exception& e) {
            if (e.code != kStatusCancelled)
                recordFailure(e.what());
        } catch (const std::exception& e) {
            recordFailure(e.what());
        } catch (...) {
            recordFailure("unknown failure");
        }
    }

    bool isStimulusPlaying() override
    {
        // The progress is 1 before the first stimulus and again after each stream has ended,
        // however it ended, so anything below 1 means playing.
        if (!useOldStimulusRpcs)
            return stimulusProgress.load() < 1.0f;
        return guarded(false, [&] { return stub.getStimuliProgress().progress() < 1.0f; });
    }

    EResult queryStimulus(std::int32_t kind, std::uint32_t rate, char* buf, std::uint32_t len) override
    {
        // No variant is wanted here, only the text; startStimulus uses the same search the other
        // way round.
        return describeStimulus(kind, rate, buf, len, nullptr);
    }

    // --- filter slots ---------------------------------------------------------------------

    std::uint32_t getNumFilterSlots() override { return static_cast<std::uint32_t>(deviceInfo.num_filter_slots()); }

    bool setActiveFilterSlot(std::int32_t slot) override
    {
        return guarded(false, [&] {
            stub.setActiveSlot([slot](ep::Index& request) { request.set_i(slot); });
            return true;
        });
    }

    std::int32_t getActiveFilterSlot() override
    {
        return guarded(0, [&] { return stub.getActiveSlot().i(); });
    }

    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override
    {
        // A failed slot query is a recorded failure here, not an exception for the host.
        return guarded(false, [&] {
            if (out == nullptr || slot >= getNumFilterSlots())
                return false;
            // The processor is asked only while the map is empty, and then for all slots in one
            // go.
            if (filterSets.empty())
                loadSlotsFromDevice();
            const auto entry = filterSets.find(slot);
            if (entry == filterSets.end() || entry->second.size() <= index)
                return false;
            *out = entry->second[index].get();
            // The set stays owned by filterSets. The pointer ends when the set is discarded or
            // replaced by a later load.
            return true;
        });
    }

    EResult loadFilter(std::uint32_t slot, const char* text, std::uint32_t) override
    {
        // Only parses and keeps the set; nothing is sent to the processor.
        return guarded(tunvik_io::Result_kFailed, [&] { return parseIntoSlot(slot, text); });
    }

    EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) override
    {
        // The set must be in its slot before the download, which takes it from there. A parse
        // error or an occupied slot ends the call without any transfer.
        const EResult loaded = loadFilter(slot, text, length);
        if (loaded != tunvik_io::Result_kOk)
            return loaded;
        try {
            downloadSlot(slot, text, progress);
            return tunvik_io::Result_kOk;
        } catch (const std::exception& e) {
            recordFailure(e.what());
        } catch (...) {
            recordFailure("unknown failure");
        }
        // A set left in place would make the slot count as occupied, and a second attempt would be
        // refused with kChannelOverlap.
        filterSets.erase(slot); // the set just loaded is forgotten
        return tunvik_io::Result_kFailed;
    }

    bool discardFilter(tunvik_io::FilterSet* set) override
    {
        return guarded(false, [&] { return discardFilterSet(set, {}); });
    }

    bool discardFilterWithProgress(tunvik_io::FilterSet* set, tunvik_io::IProgressCallback* progress) override
    {
        return guarded(false, [&] {
            return discardFilterSet(set, [progress](float fraction) {
                if (progress != nullptr)
                    progress->setProgress(fraction);
                // The host's answer to setProgress is dropped, so a deletion is not interrupted
                // from here, unlike a download.
                return false;
            });
        });
    }

    // --- operation mode, volume, attenuation ----------------------------------------------

    void setFilteringEnabled(bool on) override
    {
        // The processor is told whether to bypass, the opposite of on.
        guarded(1, [&] { return sendOperationMode(!on); });
    }

    bool isFilteringEnabled() override
    {
        return guarded(false, [&] { return stub.getOperationMode().filtering_enabled(); });
    }

    bool setVolume(float position) override
    {
        return guarded(false, [&] {
            // std::clamp lets NaN through, since its comparisons are all false, so it is refused
            // before it can become a gain.
            if (std::isnan(position))
                throw std::invalid_argument("volume position is not a number");
            // The position runs from 0 to 1 across the processor's own range: with -60 to 0 dB,
            // position 0.75 gives 0.75 * 60 - 60 = -15 dB.
            const double range = volumeRange();
            const double gain
                = std::clamp(static_cast<double>(position), 0.0, 1.0) * range + speakerGainInfo.min_value();
            try {
                stub.setSpeakerGain([gain](ep::Gain& request) { request.set_gain(gain); });
            } catch (const grpc_exception& e) {
                // A processor without this call is no failure: the answer is false and no last
                // error is recorded. Other errors go on to guarded.
                if (isUnimplemented(e))
                    return false;
                throw;
            }
            return true;
        });
    }

    float getVolume(char* text, std::uint32_t len) override
    {
        return guarded(-1.0f, [&] {
            // Throws when the range is zero, negative or not finite, so the division below has a
            // usable divisor.
            const double range = volumeRange();
            double gain = 0.0;
            try {
                gain = stub.getSpeakerGain().gain();
            } catch (const grpc_exception& e) {
                if (isUnimplemented(e))
                    return -1.0f;
                throw;
            }
            // The reverse of setVolume: -15 dB in a range of -60 to 0 gives 45 / 60 = 0.75. A gain
            // that is not a number counts as full volume, and values outside the range end at 0 or
            // 1.
            double position = (gain - speakerGainInfo.min_value()) / range;
            position = std::isnan(position) ? 1.0 : std::clamp(position, 0.0, 1.0);
            // The text shows the gain the processor reported, not the limited position.
            if (text != nullptr && len != 0)
                tunvik_io::writeVolumeText(gain, text, len);
            return static_cast<float>(position);
        });
    }

    // Attenuation is gain with its sign turned: a lowest stimulus gain of -40 dB is reported as
    // 40.
    float getMaxChannelAttenuation() override { return static_cast<float>(-stimuliGainInfo.min_value()); }

    bool setChannelAttenuation(std::uint32_t channel, float dB) override
    {
        return guarded(false, [&] {
            if (std::isnan(dB))
                throw std::invalid_argument("attenuation is not a number");
            const std::int32_t index = channelIndex(channel);
            stub.setStimuliGain([&](ep::StimuliGain& request) {
                request.set_index(index);
                // An attenuation of 6 dB is sent as a gain of -6; getChannelAttenuation turns the
                // sign back.
                request.set_gain(-static_cast<double>(dB));
            });
            return true;
        });
    }

    float getChannelAttenuation(std::uint32_t channel) override
    {
        return guarded(-1.0f, [&] {
            try {
                return static_cast<float>(-stub.getStimuliGain(channelIndex(channel)).gain());
            } catch (const grpc_exception& e) {
                // -1 with no last error means that the processor lacks the call; -1 with one means
                // that the call failed.
                if (isUnimplemented(e))
                    return -1.0f;
                throw;
            }
        });
    }

    EResult getTopologyInformation(const char* topology, std::uint32_t rate, char* buf, std::uint32_t len) override
    {
        return guarded(tunvik_io::Result_kFailed, [&] { return describeTopology(topology, rate, buf, len); });
    }

private:
    // Runs f; a standard exception becomes the last error and the answer failure.
    template <class R, class F> R guarded(R failure, F&& f) noexcept
    {
        // The function is noexcept, so an exception that got past both handlers would end the
        // process. The handlers therefore call only recordFailure, which is noexcept as well.
        try {
            return f();
        } catch (const std::exception& e) {
            recordFailure(e.what());
        } catch (...) {
            recordFailure("unknown failure");
        }
        return failure;
    }

    void recordFailure(const std::string& text) noexcept
    {
        try {
            const std::lock_guard lock(errorMutex);
            // Each failure overwrites the one before, so the host reads the latest.
            lastError = text;
        } catch (...) {
            // Out of memory for the text: the failure value still tells the host.
        }
    }

    static std::int32_t channelIndex(std::uint32_t channel)
    {
        // The protocol's index is a signed 32-bit number; a larger channel would turn negative in
        // the cast.
        if (channel > static_cast<std::uint32_t>(INT32_MAX))
            throw std::out_of_range("channel " + std::to_string(channel) + " out of range");
        return static_cast<std::int32_t>(channel);
    }

    // The width of the master volume range; throws when the processor offers none.
    double volumeRange() const
    {
        const double range = speakerGainInfo.max_value() - speakerGainInfo.min_value();
        // Written as a negation so that NaN is refused along with zero and negative widths.
        if (!(range > 0.0) || !std::isfinite(range))
            throw std::runtime_error("the device offers no volume range");
        return range;
    }

    // --- connection sequence --------------------------------------------------------------

    /**
     * The answer of a call the device can do without: a processor that does not have the call
     * answers UNIMPLEMENTED, and the device goes without it. Any other failure (a time-out, the
     * set-up's time spent, the processor's own error) ends the set-up, saying what could not be
     * read: a device set up from half of its answers would measure and correct on wrong terms.
     */
    template <class F> static auto optionalAnswer(const char* what, F&& call) -> std::optional<decltype(call())>
    {
        // Only gRPC failures are translated here; other exceptions pass on as they are and end the
        // set-up too.
        try {
            return call();
        } catch (const grpc_exception& e) {
            if (isUnimplemented(e))
                return std::nullopt;
            const std::string code
                = kelo::client::statusText(grpc::Status(static_cast<grpc::StatusCode>(e.code), std::string()));
            std::string text
                = std::string(what) + " could not be read: " + (code.empty() ? std::to_string(e.code) : code);
            // The processor's own message is added only when it says more than the status code.
            if (code != e.what())
                text += std::string(" (") + e.what() + ")";
            throw std::runtime_error(text);
        }
    }

    void initialise()
    {
        deviceInfo = stub.getDeviceInfo();
        // The returned value is not used: the call is here to refuse counts that are too large.
        // Negative ones are set to 0 in the stored message, because getNumFilterSlots casts that
        // to unsigned and would report billions of slots.
        checkedCount(deviceInfo.num_filter_slots(), kMaxFilterSlots, "filter slot count");
        if (deviceInfo.num_filter_slots() < 0)
            deviceInfo.set_num_filter_slots(0);

        std::string manufacturer = deviceInfo.manufacturer();
        for (char& c : manufacturer)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a'); // ASCII only, whatever the process locale
        // Otherwise the default of one cascade stays. downloadSlot passes the number on to the
        // download.
        if (manufacturer == kTwoCascadeManufacturer)
            defaultCascadeNumber = 2;

        try {
            // A probe whose progress value is not used: that the call succeeds selects the older
            // start, stop and progress calls for the life of the device.
            stub.getStimuliProgress();
            LOG4CPLUS_INFO(rootLogger(), "Using old start/stop stimuli RPCs");
            useOldStimulusRpcs = true;
        } catch (const grpc_exception&) {
            // A processor without the call answers UNIMPLEMENTED: it takes the streamed start.
        }

        const ep::FIR micFilter = optionalAnswer("the microphone filter", [&] {
            return stub.getMicFilter([](ep::Index& request) { request.set_i(0); });
        }).value_or(ep::FIR());

        // This object becomes the text that getName answers, so it gathers fields until the end of
        // the set-up.
        JsonObjectWriter json;
        json.addString("manufacturer", deviceInfo.manufacturer())
            .addString("name", deviceInfo.name())
            .addString("model_name", deviceInfo.model_name())
            .addString("system_name", deviceInfo.system_name());
        if (useOldStimulusRpcs)
            json.addBool("skip_post_rec_delay", true);
        // The key appears only when the processor sent taps; without them the host finds no
        // "mic_filter" at all.
        if (micFilter.fir_taps_size() > 0) {
            JsonObjectWriter mic;
            mic.addFloat("fs", micFilter.has_info() ? micFilter.info().samplerate() : 0.0f)
                .addFloatArray("fir_taps", {micFilter.fir_taps().data(), std::size_t(micFilter.fir_taps_size())});
            json.addObject("mic_filter", mic);
        }

        // Speakers are stored in index order, so a position in the vector is also the processor's
        // speaker index and the host's output channel. A failure for one speaker ends the set-up,
        // since a gap would shift the others.
        const std::int32_t numSpeakers = checkedCount(deviceInfo.num_speakers(), kMaxSpeakers, "speaker count");
        for (std::int32_t i = 0; i < numSpeakers; ++i)
            speakers.push_back(stub.getSpeakerInfo(i));

        // Without the call speakerGainInfo keeps its zeros, the range is 0, and the volume methods
        // answer their failure value.
        if (auto info = optionalAnswer("the volume range", [&] { return stub.getSpeakerGainInfo(); })) {
            speakerGainInfo = std::move(*info);
            const double range = speakerGainInfo.max_value() - speakerGainInfo.min_value();
            if (range > 0.0 && std::isfinite(range)) {
                capabilities |= tunvik_io::Capability_kVolume;
                // The step is given as a share of the range, to match positions from 0 to 1: 0.5
                // dB in a 60 dB range gives about 0.0083.
                json.addNumber("volume_step_size", speakerGainInfo.step_size() / range);
            }
        }

        if (auto info = optionalAnswer("the attenuation step", [&] { return stub.getStimuliGainInfo(); })) {
            stimuliGainInfo = std::move(*info);
            json.addNumber("attenuation_step_size", stimuliGainInfo.step_size());
        }

        // Not optional: sample rates are learned only from the stimuli, and start accepts no rate
        // outside that list.
        stimuliInfo = stub.getStimuliInfo();
        checkedCount(stimuliInfo.stimuli_size(), kMaxStimuli, "stimulus count");
        for (const auto& stimulus : stimuliInfo.stimuli()) {
            // Stays empty for other stimulus types and for rates endpointSampleRate does not
            // accept; both add nothing to the list.
            std::optional<std::int32_t> rate;
            if (stimulus.type() == ep::PINK_NOISE_STIMULUS)
                rate = topology::endpointSampleRate(stub.getPinkNoiseInfo(stimulus.variant()).samplerate());
            else if (stimulus.type() == ep::LOG_SWEEP_STIMULUS)
                rate = topology::endpointSampleRate(stub.getLogSweepInfo(stimulus.variant()).samplerate());
            if (rate)
                sampleRates.push_back(*rate);
        }
        // Several stimuli usually share a rate. Sorting lets unique drop the repeats and gives
        // getSampleRate an ascending list.
        std::sort(sampleRates.begin(), sampleRates.end());
        sampleRates.erase(std::unique(sampleRates.begin(), sampleRates.end()), sampleRates.end());

        auto streaming = optionalAnswer("the streaming format", [&] { return stub.getStreamingInfo(); });
        if (streaming)
            streamingInfo = std::move(*streaming);
        // Without recording support the microphone count and buffer size are never used, so they
        // are not checked and cannot make the device unusable.
        if (streaming && streamingInfo.supports_recording()) {
            checkedCount(deviceInfo.num_mics(), kMaxMics, "microphone count");
            // processCapture allocates a block of this size for each microphone and one for the
            // sum, hence both limits.
            if (streamingInfo.buffer_size() < 1 || streamingInfo.buffer_size() > kMaxBufferSize)
                throw std::runtime_error("capture buffer size " + std::to_string(streamingInfo.buffer_size())
                    + " out of range (1 to " + std::to_string(kMaxBufferSize) + ")");
            capabilities |= tunvik_io::Capability_kAudioCapture;
        }

        // Must come last, when all fields have been added.
        description = json.toString();
    }

    // --- capture --------------------------------------------------------------------------

    EResult startCapture(
        std::int32_t rate, const std::int32_t* channelList, std::uint32_t count, tunvik_io::ICaptureCallback* capture)
    {
        // stop, called just below, does not take this mutex. It must stay that way, because
        // std::mutex cannot be locked twice by one thread.
        const std::lock_guard lock(mutex);
        // An earlier capture is ended before the arguments are checked, so a start that is refused
        // has still stopped it.
        if (captureThread.joinable())
            stop();
        LOG4CPLUS_TRACE(rootLogger(), "(anonymous namespace)::LocalDeviceImpl::start");
        if (channelList == nullptr && count != 0)
            return tunvik_io::Result_kParameterNull;
        if (std::find(sampleRates.begin(), sampleRates.end(), rate) == sampleRates.end())
            return tunvik_io::Result_kSamplerateNotSupported;
        // Stored even when no capture follows: playStimulus reads both.
        sampleRate = rate;
        channels.assign(channelList, channelList + count);
        // Without a callback, or with a processor that cannot record, start only selects rate and
        // channels for stimuli and succeeds.
        if (capture == nullptr || !streamingInfo.supports_recording())
            return tunvik_io::Result_kOk;
        // The stream has one fixed rate, which may differ from a rate that is valid for stimuli.
        if (topology::endpointSampleRate(streamingInfo.samplerate()) != rate)
            return tunvik_io::Result_kSamplerateNotSupported;

        // Callback and cleared stop flag must be in place before the thread exists, as it reads
        // both.
        captureCallback = capture;
        stopCapture.exchange(false);
        // Lives on this stack while the thread writes to it. That holds because each return below
        // comes after the thread's single report or after the join.
        std::atomic<std::int32_t> report {ThreadStart_kPending};
        captureThread = std::thread([this, &report] { processCapture(&report); });
        LOG4CPLUS_TRACE(
            rootLogger(), "(anonymous namespace)::LocalDeviceImpl::start: thread started, waiting for notification...");

        // A processor that takes the stream but never sends does not hold the host for ever:
        // the stream's own silence limit ends it first, with its text; this wait is the net
        // under it.
        const auto until = Clock::now() + captureSilenceLimit() + std::chrono::seconds(1);
        while (report.load() == ThreadStart_kPending && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wait ran out. "Timeout" is recorded after the join, so it replaces any text that the
        // cancelled stream left behind.
        if (report.load() == ThreadStart_kPending) {
            endCaptureThread(); // the report is written before the thread ends
            recordFailure("Timeout");
            return tunvik_io::Result_kFailed;
        }
        // The thread has already stored the text of an exception, if there was one. It still has
        // to be joined, or the next start would find it joinable.
        if (report.load() == ThreadStart_kFailed) {
            endCaptureThread();
            return tunvik_io::Result_kFailed;
        }
        return tunvik_io::Result_kOk;
    }

    std::chrono::milliseconds captureSilenceLimit() const
    {
        // With the default of 2000 ms this is max(5000, 4000) = 5000, and startCapture waits 6
        // seconds in all; a timeout of 4000 gives 8000 and 9 seconds. 2LL does the doubling in 64
        // bits, so a large timeout cannot overflow.
        return std::chrono::milliseconds(std::max<std::int64_t>(kMinCaptureSilenceMs, 2LL * stub.getTimeoutMs()));
    }

    // Asks the capture thread to end, cancels its stream (so a silent processor does not hold
    // the join) and joins it.
    void endCaptureThread()
    {
        // The flag is set before the lock is taken. A stream that is not yet registered then sees
        // the flag in OpenCapture's constructor, and one that is registered is cancelled here, so
        // none slips through.
        stopCapture.exchange(true);
        {
            const std::lock_guard lock(streamMutex);
            if (openCapture != nullptr)
                openCapture->cancel();
        }
        // Joined outside the lock: the ending thread needs streamMutex to unregister its stream
        // and would otherwise wait for this thread for ever.
        captureThread.join();
        // Cleared only after the join, since the thread uses the pointer until it ends.
        captureCallback = nullptr;
    }

    void processCapture(std::atomic<std::int32_t>* report)
    {
        LOG4CPLUS_TRACE(rootLogger(), "(anonymous namespace)::LocalDeviceImpl::processCapture: started");
        // An exception leaving a thread function ends the process, so everything is caught and
        // recorded here.
        try {
            const auto blockSize = static_cast<std::uint32_t>(streamingInfo.buffer_size());
            // The host is told the block size on the capture thread, before the stream is opened
            // and before any audio.
            captureCallback->onCaptureStarted(blockSize);
            // Made once: every message is read into the same receive message and summed into the same block.
            ep::AudioBuffers received;
            for (std::int32_t m = 0; m < std::max(deviceInfo.num_mics(), 0); ++m) {
                auto* buffer = received.add_buffers();
                buffer->set_index(m);
                buffer->mutable_samples()->Resize(static_cast<int>(blockSize), 0.0f);
            }
            std::vector<float> sum(blockSize);
            const ep::AudioBuffers request;

            // A stream that falls silent later ends by itself, with the failure in the last error.
            auto call = stub.openStreaming(captureSilenceLimit());
            // Declared after call and so destroyed before it: the pointer is withdrawn while the
            // stream object still exists.
            const OpenCapture registration(*this, call);
            for (;;) {
                if (stopCapture.load()) {
                    call.cancel();
                    break;
                }
                // Each empty request is followed by reading one message. When either side fails
                // the stream is over, and finish tells why.
                if (!call.write(request) || !call.read(&received))
                    break;
                // Reported only now, when audio has really arrived. From then on startCapture may
                // return and its variable vanish, so the pointer is dropped at once.
                if (report != nullptr) {
                    report->exchange(ThreadStart_kRunning);
                    report = nullptr;
                }
                deliverBlock(received, sum);
            }
            const grpc::Status status = call.finish();
            // CANCELLED is how a requested stop ends the stream, so it leaves no last error.
            if (!status.ok() && status.error_code() != grpc::StatusCode::CANCELLED)
                throw grpc_exception(status);
        } catch (const std::exception& e) {
            recordFailure(e.what());
        } catch (...) {
            recordFailure("unknown failure");
        }
        // Still set means that no block was ever read, and startCapture is still waiting for an
        // answer.
        if (report != nullptr)
            report->exchange(ThreadStart_kFailed);
        LOG4CPLUS_TRACE(rootLogger(), "(anonymous namespace)::LocalDeviceImpl::processCapture: stopped");
    }

    // One message to the host: a single buffer as it is, several as their sample-wise sum;
    // every buffer contributes at most one block, and a message without buffers delivers nothing.
    void deliverBlock(const ep::AudioBuffers& message, std::vector<float>& sum)
    {
        const std::size_t blockSize = sum.size();
        if (message.buffers_size() == 0)
            return;
        if (message.buffers_size() == 1) {
            const auto& samples = message.buffers(0).samples();
            // A longer buffer is cut to the block size announced in onCaptureStarted; a shorter
            // one is delivered at its own length.
            const auto count = std::min(static_cast<std::size_t>(samples.size()), blockSize);
            if (count > 0)
                captureCallback->onCapturedAudio(samples.data(), static_cast<std::uint32_t>(count));
            return;
        }
        // The block is reused for each message, so the previous sums have to be cleared.
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const auto& buffer : message.buffers()) {
            // A short buffer adds only what it has: in a block of 4, buffers 1 1 1 1 and 2 2 give
            // 3 3 1 1. The host still receives the whole block.
            const auto count = std::min(static_cast<std::size_t>(buffer.samples_size()), blockSize);
            for (std::size_t k = 0; k < count; ++k)
                sum[k] += buffer.samples(static_cast<int>(k));
        }
        captureCallback->onCapturedAudio(sum.data(), static_cast<std::uint32_t>(blockSize));
    }

    // Makes the capture stream reachable by endCaptureThread while it is open.
    class OpenCapture {
    public:
        // Registers the stream and then looks at the stop flag under the same lock. This catches a
        // stop that was asked for while the stream was being opened.
        OpenCapture(LocalDeviceImpl& owner_, kelo::client::StubHandle::StreamingCall& call) : owner(owner_)
        {
            const std::lock_guard lock(owner.streamMutex);
            owner.openCapture = &call;
            if (owner.stopCapture.load())
                call.cancel();
        }
        ~OpenCapture()
        {
            const std::lock_guard lock(owner.streamMutex);
            owner.openCapture = nullptr;
        }
        OpenCapture(const OpenCapture&) = delete;
        OpenCapture& operator=(const OpenCapture&) = delete;

    private:
        LocalDeviceImpl& owner;
    };

    // --- stimuli --------------------------------------------------------------------------

    static std::string logSweepText(const ep::LogSweepInfo& info)
    {
        std::ostringstream text;
        // The classic locale keeps the decimal point and leaves out digit grouping, whatever
        // locale the host process has set.
        text.imbue(std::locale::classic());
        text << "StartFreq=" << info.start_freq() << ";EndFreq=" << info.end_freq() << ";Length=" << info.length()
             << ";Silence=" << info.silence() << ";Periods=" << info.num_periods()
             << ";FadeOutTailHz=" << info.fade_out_tail_hz();
        return text.str();
    }

    // The variant of kind at rate and its text; outPlayMs (when given) receives how long one
    // play of it on one speaker takes, from the processor's own numbers.
    EResult describeStimulus(std::int32_t kind, std::int64_t rate, char* buf, std::uint32_t len,
        std::int32_t* outVariant, double* outPlayMs = nullptr) noexcept
    {
        if (buf == nullptr && len != 0)
            return tunvik_io::Result_kParameterNull;
        ep::StimuliType wanted;
        // The subwoofer level calibration plays an ordinary log sweep, so both kinds look for the
        // same type.
        if (kind == tunvik_io::Stimulus_kSineLogSweep || kind == tunvik_io::Stimulus_kSubwooferLevelCal)
            wanted = ep::LOG_SWEEP_STIMULUS;
        else if (kind == tunvik_io::Stimulus_kNoise)
            wanted = ep::PINK_NOISE_STIMULUS;
        else
            return tunvik_io::Result_kNotImplemented;
        return guarded(tunvik_io::Result_kFailed, [&] {
            // Tells two misses apart: no stimulus of this type at all is kNotImplemented, a type
            // without a variant at this rate is kSamplerateNotSupported.
            bool queried = false;
            for (const auto& stimulus : stimuliInfo.stimuli()) {
                if (stimulus.type() != wanted)
                    continue;
                queried = true;
                std::optional<std::int32_t> variantRate;
                std::string text;
                double samples = kPinkNoiseLength;
                if (wanted == ep::LOG_SWEEP_STIMULUS) {
                    // The processor is asked again for each variant until one fits; the set-up
                    // kept only the rates, not these numbers.
                    const auto info = stub.getLogSweepInfo(stimulus.variant());
                    variantRate = topology::endpointSampleRate(info.samplerate());
                    text = logSweepText(info);
                    // Each period as a sweep with its silence; numbers below 0 count as 0.
                    samples = std::max(1.0, double(info.num_periods()))
                        * (std::max(0.0, double(info.length())) + std::max(0.0, double(info.silence())));
                } else {
                    variantRate = topology::endpointSampleRate(stub.getPinkNoiseInfo(stimulus.variant()).samplerate());
                    text = "Length=" + std::to_string(kPinkNoiseLength);
                }
                // The first variant at the rate wins. The rate is compared in 64 bits, so a large
                // unsigned request cannot turn into a negative number and match.
                if (!variantRate || *variantRate != rate)
                    continue;
                if (buf != nullptr && len != 0)
                    tunvik_io::copyText(text, buf, len); // a cut text is still an answer
                if (outVariant != nullptr)
                    *outVariant = stimulus.variant();
                // Three periods of 48000 samples with 24000 of silence are 3 * 72000 = 216000
                // samples, at 48000 Hz 4500 ms.
                if (outPlayMs != nullptr)
                    *outPlayMs = samples * 1000.0 / double(*variantRate);
                return tunvik_io::Result_kOk;
            }
            return queried ? tunvik_io::Result_kSamplerateNotSupported : tunvik_io::Result_kNotImplemented;
        });
    }

    EResult startStimulus(std::int32_t kind, const std::int32_t* positions, std::uint32_t count)
    {
        if (positions == nullptr && count != 0)
            return tunvik_io::Result_kParameterNull;
        std::vector<std::int32_t> speakerIndexes;
        for (std::uint32_t k = 0; k < count; ++k) {
            // Positions count within the channels given to start, not within all speakers: with
            // channels 4 and 7, position 1 plays speaker 7.
            if (positions[k] < 0 || static_cast<std::size_t>(positions[k]) >= channels.size())
                return tunvik_io::Result_kIndexOutOfRange;
            speakerIndexes.push_back(channels[static_cast<std::size_t>(positions[k])]);
        }
        {
            // Removes an older text, so that a last error found later belongs to this stimulus.
            const std::lock_guard lock(errorMutex);
            lastError.clear();
        }
        std::int32_t variant = 0;
        // The time for one speaker. Two speakers at 4500 ms allow the stream 2 * 4500 + 15000 =
        // 24000 ms; an empty list counts as one speaker, and 600000 ms is the most.
        double playMs = 0.0;
        const EResult found = describeStimulus(kind, sampleRate, nullptr, 0, &variant, &playMs);
        if (found != tunvik_io::Result_kOk)
            return found;
        // The speakers play one after another; the stream may then take a margin more, never longer than the cap.
        const auto streamLimit = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(kMaxStimulusStreamMs,
            playMs * double(std::max<std::size_t>(speakerIndexes.size(), 1)) + kStimulusStreamMarginMs)));
        // The processor gets the variant and speakers here; the start request that follows carries
        // only a start time.
        stub.prepareStimuli([&](ep::StimuliPrepare& request) {
            request.mutable_stimulus()->set_type(
                kind == tunvik_io::Stimulus_kNoise ? ep::PINK_NOISE_STIMULUS : ep::LOG_SWEEP_STIMULUS);
            request.mutable_stimulus()->set_variant(variant);
            request.mutable_speaker_idxs()->Add(speakerIndexes.begin(), speakerIndexes.end());
            request.set_stream_recording(false);
        });
        // With the older calls the processor plays by itself, so there is no task to keep;
        // progress and stop are asked for by separate calls.
        if (useOldStimulusRpcs) {
            stub.startStimuliOld([](ep::StimuliStart& request) { request.set_start_time(0); });
            return tunvik_io::Result_kOk;
        }

        // A previous stream that still runs is ended first: releasing its task waits for it.
        if (stimulusTask.valid()) {
            if (stimulusCancel)
                stimulusCancel->cancel();
            // wait, unlike get, does not rethrow, so a failure of the old stream cannot keep the
            // new one from starting.
            stimulusTask.wait();
        }
        auto cancel = std::make_shared<kelo::client::StreamCancel>();
        // The task holds its own reference to the same object, while this member lets stopStimulus
        // and the destructor cancel it from the host's thread.
        stimulusCancel = cancel;
        std::atomic<bool> started {false};
        stimulusTask = std::async(
            std::launch::async, [this, cancel, &started, streamLimit] { runStimulus(started, *cancel, streamLimit); });
        // The task refers to started on this stack, so the function may not return before it is
        // set. The wait also ensures that the progress is already 0 when the host first asks
        // whether a stimulus plays.
        while (!started.load())
            std::this_thread::yield();
        return tunvik_io::Result_kOk;
    }

    void runStimulus(std::atomic<bool>& started, kelo::client::StreamCancel& cancel, std::chrono::milliseconds limit)
    {
        // Both resets come before started is set. Done later, they could wipe out a stop request
        // the host makes as soon as playStimulus returns.
        stimulusProgress.exchange(0.0f);
        stopStimulusRequested.exchange(false);
        started.exchange(true); // from here on `started` may be gone
        try {
            cancel.readStream<ep::StimuliStart>(
                stub, &kelo::client::StubHandle::StubInterface::StartStimuli,
                [](ep::StimuliStart& request) { request.set_start_time(0); },
                [this](float progress) {
                    stimulusProgress.exchange(progress);
                    return stopStimulusRequested.load();
                },
                limit);
        } catch (...) {
            // However the stream ended, no stimulus plays any more.
            stimulusProgress.exchange(1.0f);
            // The exception is kept in the future, from which stopStimulus reads it.
            throw;
        }
        stimulusProgress.exchange(1.0f);
    }

    // --- filter slots ---------------------------------------------------------------------

    std::unique_ptr<FilterSetsImpl> newFilterSet(const std::string& name, const std::string& technology)
    {
        // False selects mixed phase: such a set ignores minimum-phase coefficients when a file is
        // parsed into it.
        return std::make_unique<FilterSetsImpl>(false, name, technology, settings);
    }

    void addPlaceholderFilters(FilterSetsImpl& set) const
    {
        // Placeholders carry the speaker's name and index but no coefficients, since the processor
        // does not hand those back here. The set takes over each new object.
        for (std::size_t k = 0; k < speakers.size(); ++k)
            set.addFilter(new FilterImpl(speakers[k].name(), static_cast<std::uint32_t>(k), 0.0f, 0.0f, 0.0f,
                speakers[k].type() == ep::SUBWOOFER_SPEAKER ? 1 : 0, 0.0f));
    }

    void loadSlotsFromDevice()
    {
        for (std::uint32_t s = 0; s < getNumFilterSlots(); ++s) {
            const auto info
                = stub.getSlotInfo([s](ep::Index& request) { request.set_i(static_cast<std::int32_t>(s)); });
            auto set = newFilterSet(info.name(), info.filter_type_name());
            // A slot without a name counts as empty and gets a set with no filters, which
            // parseIntoSlot may replace. In a named slot the placeholders make the set count as
            // occupied.
            if (!info.name().empty())
                addPlaceholderFilters(*set);
            filterSets[s].push_back(std::move(set));
        }
    }

    EResult parseIntoSlot(std::uint32_t slot, const char* text)
    {
        if (text == nullptr)
            return tunvik_io::Result_kParameterNull;
        if (slot >= getNumFilterSlots())
            return tunvik_io::Result_kFailed;
        // Parsed into a set of its own and moved into the slot only at the end, so a faulty text
        // leaves the slot as it was.
        auto set = newFilterSet({}, {});
        if (parser::FIIR::parse(text, set.get(), "Halvo") != parser::FIIR::kOk)
            return tunvik_io::Result_kParsingFailed;
        auto& entry = filterSets[slot];
        // A set with filters is not overwritten; the host has to discard it first.
        if (!entry.empty() && entry.front()->getNumFilters() != 0)
            return tunvik_io::Result_kChannelOverlap;
        entry.clear();
        entry.push_back(std::move(set));
        return tunvik_io::Result_kOk;
    }

    // The host's filter-set text, unchanged, as "filter.xml" in the "DumpPath" folder; written
    // through a temporary file, so a failed write leaves an older dump whole.
    void dumpFilterText(const char* text) const
    {
        // No settings and an empty path both mean no dump. Problems in here return silently,
        // because the dump must not stop the download.
        const juce::String path = settings != nullptr ? settings->getValue(kEndpointDumpPathKey) : juce::String();
        if (path.isEmpty())
            return;
        // A relative path starts from the working directory; getChildFile takes an absolute one as
        // it is.
        const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        if (!folder.createDirectory().wasOk())
            return;
        const juce::File target = folder.getChildFile("filter.xml");
        juce::TemporaryFile temporary(target);
        {
            juce::FileOutputStream out(temporary.getFile());
            if (!out.openedOk() || !out.write(text, std::strlen(text)))
                return;
            out.flush();
            // The destructor closes the file at the end of this block, before it replaces the
            // target; some platforms refuse to move a file that is open.
            if (out.getStatus().failed())
                return;
        }
        temporary.overwriteTargetFileWithTemporary();
    }

    void downloadSlot(std::uint32_t slot, const char* text, tunvik_io::IProgressCallback* progress)
    {
        // loadFilterWithProgress has just parsed this set into the slot; the source made below
        // only points to it.
        FilterSetsImpl& set = *filterSets.at(slot).front();
        // A filter without coefficients at the processor's rates would reach its cells empty.
        if (const auto problem
            = set.missingRatesProblem(std::vector<std::uint32_t>(sampleRates.begin(), sampleRates.end()));
            !problem.empty())
            throw std::runtime_error(problem);
        // Comes after the rate check and before the transfer, so a dump exists even if the
        // transfer then fails.
        dumpFilterText(text);
        // Filter k is sent as channel k, by its order in the file; the channel number stored in
        // the filter is not used here.
        std::vector<std::uint32_t> channelList(set.getNumFilters());
        for (std::uint32_t k = 0; k < channelList.size(); ++k)
            channelList[k] = k;
        // The default rate is 0, so the source has no fallback: whoever asks for coefficients must
        // name a real rate.
        const auto source = makeFIIRSource(&set, channelList, 0);
        const topology::ProgressCallback reportDownloadProgress = [progress](float value, const juce::String& status) {
            if (progress == nullptr)
                return false;
            if (status.isNotEmpty()) {
                const std::string utf8 = status.toStdString();
                progress->setStatusText(utf8.c_str(), static_cast<std::uint32_t>(utf8.size()));
            }
            // A false answer means that the host wants to stop. The callback's own answer is
            // always false, so the exception is what carries the interruption.
            if (!progress->setProgress(value))
                throw std::runtime_error("interrupted");
            return false;
        };
        const juce::Result result
            = topology::downloadEndpointFilters(stub, static_cast<std::int32_t>(slot), decodeText(set.getName()),
                decodeText(set.getTechnology()), *source, reportDownloadProgress, settings, defaultCascadeNumber);
        // A failed result becomes an exception, so that all failures reach the handler in
        // loadFilterWithProgress that forgets the set.
        if (result.failed())
            throw std::runtime_error(result.getErrorMessage().toStdString());
        addPlaceholderFilters(set);
    }

    bool discardFilterSet(tunvik_io::FilterSet* set, const kelo::client::StubHandle::ProgressCallback& progress)
    {
        // The host's pointer is only compared with the sets held here and never followed, so null
        // or a pointer to a set already discarded simply answers false.
        std::uint32_t slot = 0;
        bool found = false;
        for (const auto& [s, sets] : filterSets) {
            for (const auto& held : sets)
                if (held.get() == set) {
                    slot = s;
                    found = true;
                }
            // This leaves the walk over the slots; the inner loop has only noted the slot.
            if (found)
                break;
        }
        if (!found)
            return false;
        const auto fillSlot = [slot](ep::Index& request) { request.set_i(static_cast<std::int32_t>(slot)); };
        try {
            // The processor goes first: the local set is given up only once the slot there is
            // known to be empty.
            stub.deleteSlot(fillSlot);
        } catch (const grpc_exception& e) {
            if (e.code == kStatusUnimplemented) {
                // A processor without DeleteSlot: an empty transfer empties the slot.
                stub.beginFilterTransfer([slot](ep::SlotInfo& request) {
                    request.set_slot_index(static_cast<std::int32_t>(slot));
                    request.set_name("");
                });
                // NOT_FOUND passes both branches: the processor holds nothing in that slot, which
                // is the wanted state, so the local set may go as well.
                stub.endFilterTransfer(fillSlot, progress, topology::filterStoreLimit(settings));
            } else if (e.code != kStatusNotFound) {
                throw; // the slot may still hold the set: keep it
            }
        }
        // Destroys the set, and with it the pointer the host passed in. The slot keeps an empty
        // list, so the map does not count as empty and the slots are not read from the processor
        // again.
        filterSets[slot].clear();
        return true;
    }

    int sendOperationMode(bool bypass)
    {
        stub.setOperationMode([bypass](ep::OperationMode& request) {
            // Gain, delay and filtering switch together, while measuring and streaming are turned
            // off in both modes.
            request.set_gain_enabled(!bypass);
            request.set_delay_enabled(!bypass);
            request.set_filtering_enabled(!bypass);
            request.set_measure_enabled(false);
            request.set_streaming_enabled(false);
        });
        // Only gives guarded a value to return; the callers ignore it.
        return 0;
    }

    EResult describeTopology(const char* topologyName, std::uint32_t rate, char* buf, std::uint32_t len)
    {
        if (topologyName == nullptr || (buf == nullptr && len != 0))
            return tunvik_io::Result_kParameterNull;
        // The cell at input 0, output 0, section 0 stands for the processor's topology. It is read
        // before the name is compared, so a failing call is reported even for a name that is not
        // supported.
        const ep::CellInfo cell = stub.getCellInfo([](ep::CellIndex& request) {
            request.set_input_idx(0);
            request.set_output_idx(0);
            request.set_section_idx(0);
        });
        if (std::strcmp(topologyName, "FIIR") != 0)
            return tunvik_io::Result_kTopologyNotSupported;
        // Each variant can cost a call to the processor, so the number is limited first.
        if (cell.filter_variants_size() > topology::kMaxCellVariants)
            throw std::runtime_error("cell with " + std::to_string(cell.filter_variants_size()) + " filter variants");
        if (cell.filter_type() == ep::FIIR_FILTER) {
            for (const std::int32_t variant : cell.filter_variants()) {
                const auto info = stub.getFIIRInfo(variant);
                // Both sides are compared in 64 bits; a rate endpointSampleRate does not accept
                // never equals the requested one.
                if (topology::endpointSampleRate(info.samplerate()) != static_cast<std::int64_t>(rate))
                    continue;
                const std::string text = "NbrOfFIRTaps=" + std::to_string(info.num_fir_taps())
                    + ";NbrOfIIRSections=" + std::to_string(info.num_biquads());
                // Here a missing buffer still answers kOk, so the host can ask only whether the
                // rate is supported.
                if (buf != nullptr && len != 0)
                    tunvik_io::copyText(text, buf, len);
                return tunvik_io::Result_kOk;
            }
            return tunvik_io::Result_kSamplerateNotSupported;
        }
        if (cell.filter_type() == ep::DUAL_RATE_FILTER) {
            for (const std::int32_t variant : cell.filter_variants()) {
                const auto info = stub.getZKFIRInfo(variant);
                if (topology::endpointSampleRate(info.samplerate()) != static_cast<std::int64_t>(rate))
                    continue;
                // The tap count follows from the rate by whole-number division: 48000 gives 1000,
                // 44100 gives 918. The variant's own answer is used only to match the rate.
                const std::string text
                    = "NbrOfFIRTaps=" + std::to_string(rate / 48) + ";NbrOfIIRSections=" + std::to_string(30);
                if (len == 0)
                    return tunvik_io::Result_kBufferTooSmall;
                return tunvik_io::copyText(text, buf, len);
            }
            return tunvik_io::Result_kSamplerateNotSupported;
        }
        return tunvik_io::Result_kTopologyNotSupported;
    }

    // Fields in the order of their meaning; `stub` comes early so that it outlives the capture
    // thread, the stimulus task and the filter sets, and closes the connection last.
    juce::PropertySet* settings;
    kelo::client::StubHandle stub;
    std::uint32_t capabilities = 0;
    // The rate chosen by the last start, 0 after stop; startStimulus looks for a variant at
    // exactly this rate.
    std::int32_t sampleRate = 0;
    ep::DeviceInfo deviceInfo;
    ep::GainInfo speakerGainInfo;
    ep::GainInfo stimuliGainInfo;
    ep::StimuliInfo stimuliInfo;
    ep::StreamingInfo streamingInfo;
    // Ascending and without repeats once the set-up is done; not changed afterwards.
    std::vector<std::int32_t> sampleRates;
    std::string description;
    std::vector<ep::SpeakerInfo> speakers;
    // The speaker indexes given to start, in the host's order.
    std::vector<std::int32_t> channels;
    std::mutex mutex;
    std::mutex errorMutex; // guards lastError, which the capture thread writes too
    std::string lastError;
    std::atomic<bool> stopCapture {false};
    std::mutex streamMutex; // guards openCapture
    // Points to a local variable of processCapture while the stream is open and is null otherwise,
    // so it may be used only under the lock.
    kelo::client::StubHandle::StreamingCall* openCapture = nullptr;
    std::thread captureThread;
    tunvik_io::ICaptureCallback* captureCallback = nullptr;
    // Slot number to its sets. The code here puts at most one set into a slot, and loading and
    // downloading look at the first.
    std::map<std::uint32_t, std::vector<std::unique_ptr<FilterSetsImpl>>> filterSets;
    std::atomic<float> stimulusProgress {1.0f};
    std::atomic<bool> stopStimulusRequested {false};
    std::shared_ptr<kelo::client::StreamCancel> stimulusCancel;
    std::future<void> stimulusTask; // after stimulusCancel: released first, it waits for the task
    bool useOldStimulusRpcs = false;
    std::int32_t defaultCascadeNumber = 1;
};

class LocalDeviceSession final : public DeviceSession {
public:
    // Owns the device, so the pointer from getDevice ends with the session.
    explicit LocalDeviceSession(std::unique_ptr<LocalDeviceImpl> device_) : device(std::move(device_)) { }
    tunvik_io::Device* getDevice() override { return device.get(); }

private:
    std::unique_ptr<LocalDeviceImpl> device;
};

} // namespace

std::unique_ptr<DeviceSession> createEndpointDeviceSessionUntil(const std::string& host, std::uint16_t port,
    const std::string&, juce::PropertySet* settings, std::chrono::steady_clock::time_point deadline)
{
    const std::string target = formatTarget(host, port);
    const auto start = Clock::now();
    // The earlier limit wins: the caller's deadline can shorten the set-up budget but not extend
    // it.
    const auto setUpEnd = std::min(deadline, start + kEndpointSetUpBudget);
    try {
        // The connection is made and read inside this constructor call, so a returned session has
        // completed its set-up.
        return std::make_unique<LocalDeviceSession>(std::make_unique<LocalDeviceImpl>(target, settings, setUpEnd));
    } catch (const std::exception& e) {
        // Once the time is up, the exception is probably just the call that happened to be cut
        // off, so the log names the spent time first and adds the exception's text in brackets.
        if (Clock::now() >= setUpEnd) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(setUpEnd - start);
            LOG4CPLUS_ERROR(rootLogger(),
                "Endpoint device @ '" << halvo::logText(target) << "' not usable: its set-up did not complete within "
                                      << kelo::client::secondsText(spent) << " (" << halvo::logText(e.what()) << ")");
        } else {
            LOG4CPLUS_ERROR(rootLogger(),
                "Endpoint device @ '" << halvo::logText(target) << "' not usable: " << halvo::logText(e.what()));
        }
    } catch (...) {
        LOG4CPLUS_ERROR(rootLogger(), "Endpoint device @ '" << halvo::logText(target) << "' not usable");
    }
    // The caller learns only that there is no device; the reason is in the log.
    return nullptr;
}

std::unique_ptr<DeviceSession> createEndpointDeviceSession(
    const std::string& host, std::uint16_t port, const std::string& deviceName, juce::PropertySet* settings)
{
    // The largest time point never wins the comparison, so only the set-up budget applies.
    return createEndpointDeviceSessionUntil(
        host, port, deviceName, settings, std::chrono::steady_clock::time_point::max());
}

} // namespace halvo::halvoio
