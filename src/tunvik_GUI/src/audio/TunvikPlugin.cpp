/*
 * Finds audio processors on the network by plug-and-play discovery and presents each one as a
 * tunvik_io device driven by requests over a TCP connection. A scan drops the old devices,
 * collects the discovery answers and sets up the processors in parallel; each set-up connects
 * first and then builds the device, whose constructor fetches and checks the capabilities. Later
 * device calls give a fixed answer, read those stored capabilities, or go through exchange, which
 * sends one typed request and blocks until its reply or a time-out. The plug-in owns device and
 * connection as a pair; the device only borrows the connection, so it has to be destroyed first.
 */
#include "audio/TunvikPlugin.h"

#include "audio/DeviceText.h"
#include "dsptoolbox/measurement/sweep.h"
#include "utils/Log.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <system_error>
#include <thread>

namespace halvo::audio {

using namespace tunvik_io;

namespace {

constexpr int queryPort = 32774;
constexpr int replyPort = 32775;

} // namespace

// --- device ----------------------------------------------------------------------------------

TunvikPluginDevice::TunvikPluginDevice(ipc::Connection* connection_) : connection(connection_)
{
    // Filled by a blocking query, so constructing a device can take up to capsTimeoutMs; setUp
    // reserves that time from its budget.
    tunvik::QueryCapsReply reply;
    if (!exchange(tunvik::QueryCaps(), reply, capsTimeoutMs)) {
        // A port that accepts and never answers is no processor: without its capabilities it
        // would be a device of no outputs at 0 Hz.
        const auto* tcp = dynamic_cast<const ipc::TcpConnection*>(connection);
        // Tells an answer that the connection turned down from plain silence. A connection of
        // another type gives an empty text here and so the time-out wording.
        const std::string refused = tcp != nullptr ? tcp->getInputRefusal() : std::string();
        capsRefusal = refused.empty()
            ? "it did not answer its capabilities query within " + std::to_string(capsTimeoutMs) + " ms"
            : "it answered its capabilities query with " + refused;
        // caps keeps its defaults (0 outputs, 0 Hz), and a non-empty capsRefusal is the only sign
        // of failure, since a constructor has no result to return.
        return;
    }
    // Every number here sizes something later (channel tables, a second of noise, slot
    // lists): a reply is taken whole or not at all.
    if (const std::string outside = checkCaps(reply); !outside.empty()) {
        // With 300 output channels this reads "its capabilities give 300 output channels (0 to
        // 256)"; checkCaps words its texts to fit behind this phrase.
        capsRefusal = "its capabilities give " + outside;
        return;
    }
    // caps is written only here, after the whole reply has passed, so the text pointer that
    // getName hands out stays valid as long as the device.
    caps.reserved = reply.reserved;
    caps.capsName = reply.deviceName.toStdString();
    caps.outputChannels = reply.numOutputChannels;
    caps.capsSampleRate = reply.sampleRate;
    caps.filterSlots = reply.numFilterSlots;
    caps.maxAttenuation = reply.maxChannelAttenuation;
}

// The checks run in a fixed order and the first failure ends them: a reply with 300 channels and a
// rate of 0 Hz is reported for its channels alone. Both ends of each range are allowed, so 256
// channels pass and 257 do not.
std::string TunvikPluginDevice::checkCaps(const tunvik::QueryCapsReply& reply)
{
    const auto text = [](auto value) { return juce::String(value).toStdString(); };
    if (reply.numOutputChannels < 0 || reply.numOutputChannels > maxOutputChannels)
        return text(reply.numOutputChannels) + " output channels (0 to " + text(maxOutputChannels) + ")";
    if (reply.sampleRate < minSampleRateHz || reply.sampleRate > maxSampleRateHz)
        return "a sample rate of " + text(reply.sampleRate) + " Hz (" + text(minSampleRateHz) + " to "
            + text(maxSampleRateHz) + ")";
    if (reply.numFilterSlots < 0 || reply.numFilterSlots > maxFilterSlots)
        return text(reply.numFilterSlots) + " filter slots (0 to " + text(maxFilterSlots) + ")";
    // Written so that NaN fails too.
    if (!(reply.maxChannelAttenuation >= 0.0f && reply.maxChannelAttenuation <= maxAttenuationDb))
        return "a largest attenuation of " + text(reply.maxChannelAttenuation) + " dB (0 to " + text(maxAttenuationDb)
            + ")";
    // Counts UTF-8 bytes, not characters: a name of 200 two-byte letters is 400 bytes and is
    // refused.
    if (reply.deviceName.getNumBytesAsUTF8() > maxNameBytes)
        return "a name of " + text(static_cast<int>(reply.deviceName.getNumBytesAsUTF8())) + " bytes (at most "
            + text(static_cast<int>(maxNameBytes)) + ")";
    return {};
}

// The handler is given only the type of the reply, and several requests share CmdReply. Two
// requests running at once on one device could therefore take each other's answer, which is why
// callers must not overlap them.
template <typename Request, typename Reply>
bool TunvikPluginDevice::exchange(const Request& request, Reply& record, int timeoutMs)
{
    // Without a connection each request fails at once, and the calling method gives the same
    // answer as after a time-out.
    if (connection == nullptr)
        return false;
    Reply received;
    bool replied = false;
    {
        // Registered before the request goes, so a quick reply is not missed; gone (under the
        // connection's lock) before the record is read, so no late reply writes into it.
        ipc::ReplyHandler<Reply> handler(*connection, received);
        // A failed send skips the wait, so a broken connection does not cost the full time-out.
        if (connection->send(request))
            replied = handler.wait(timeoutMs);
    }
    // The record is touched only on success; after a time-out the caller still sees the values it
    // passed in.
    if (replied)
        record = received;
    return replied;
}

void TunvikPluginDevice::setHostSelection(bool selected)
{
    if (connection == nullptr)
        return;
    tunvik::HostSelection event;
    event.selected = selected;
    connection->send(event);
}

const char* TunvikPluginDevice::getName()
{
    return caps.capsName.c_str();
}

std::uint32_t TunvikPluginDevice::getCapabilities()
{
    return Capability_kStimulusBuffer | Capability_kVolume;
}

std::uint32_t TunvikPluginDevice::getNumInputChannels()
{
    return 0;
}

EResult TunvikPluginDevice::getInputChannelName(std::uint32_t, char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

std::uint32_t TunvikPluginDevice::getNumOutputChannels()
{
    // The guard keeps a negative count from turning into a huge unsigned one in the cast.
    return caps.outputChannels > 0 ? static_cast<std::uint32_t>(caps.outputChannels) : 0u;
}

EResult TunvikPluginDevice::getOutputChannelName(std::uint32_t, char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

bool TunvikPluginDevice::getSampleRate(std::uint32_t index, std::int32_t* out)
{
    // The processor runs at a single rate, so index 0 gives it and index 1 already ends a caller's
    // enumeration.
    if (index != 0 || out == nullptr)
        return false;
    *out = caps.capsSampleRate;
    return true;
}

std::int32_t TunvikPluginDevice::getDefaultSampleRate()
{
    return caps.capsSampleRate;
}

// The requested sample rate is ignored, as the processor keeps the rate from its capabilities. The
// channel list goes out as the mapping that later stimulus indices refer to: after a start with
// {4, 5}, stimulus channel 1 means device output 5.
EResult TunvikPluginDevice::start(std::int32_t, const std::int32_t* channels, std::uint32_t count, ICaptureCallback*)
{
    // A null list is accepted with a count of 0; the assign below then makes an empty list.
    if (channels == nullptr && count > 0)
        return Result_kParameterNull;
    channelList.assign(channels, channels + count);
    tunvik::ChannelMapping mapping;
    mapping.channels = channelList;
    tunvik::CmdReply reply;
    // The conditional applies to the whole && expression: only a reply that came and reports
    // success gives Result_kOk. A refusal and a time-out both give Result_kFailed.
    return exchange(mapping, reply, startTimeoutMs) && reply.result ? Result_kOk : Result_kFailed;
}

bool TunvikPluginDevice::stop()
{
    return true;
}

// Builds the stimulus here at the processor's own rate and passes it on as a sample buffer. Only
// noise and the subwoofer sweep are made; any other kind, the measurement sweep included, ends in
// Result_kFailed.
EResult TunvikPluginDevice::playStimulus(
    std::int32_t kind, const std::int32_t* channels, std::uint32_t count, IStimulusCallback* cb)
{
    const std::int32_t rate = caps.capsSampleRate;
    if (kind == Stimulus_kNoise) {
        if (rate <= 0)
            return Result_kFailed; // no second of noise to make
        // Seeded anew on each call, so two noise bursts are not the same signal.
        std::mt19937 generator {std::random_device {}()};
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        std::vector<float> noise(static_cast<std::size_t>(rate));
        for (float& sample : noise) {
            // Maps the random number from 0..1 to -1..1: 0.625 becomes 0.25.
            const float e = 2.0f * (uniform(generator) - 0.5f);
            // Takes the root of the magnitude, puts the sign back and halves: 0.25 gives 0.25 and
            // -0.64 gives -0.4. The peak stays at 0.5, while the root favours larger magnitudes
            // and lifts the RMS to about 0.35, against 0.29 for evenly spread values of the same
            // peak.
            sample = 0.5f * (e < 0.0f ? -1.0f : (e > 0.0f ? 1.0f : 0.0f)) * std::sqrt(std::fabs(e));
        }
        return playStimulusBuffer(noise.data(), static_cast<std::uint32_t>(noise.size()), channels, count, cb);
    }
    if (kind == Stimulus_kSubwooferLevelCal) {
        // Half a second of samples, 24000 at 48000 Hz. A rate of 0 gives 0, and the test below
        // then stops before the generator is called.
        const std::int32_t n = rate / 2;
        halvotoolbox::Vector<float> sweep;
        if (n <= 0
            || halvotoolbox::generateLogSweep(sweep, n, 10.0, 200.0, 0, 1, rate, 10.0, 1.0, -1.0, -1.0)
                != halvotoolbox::OK)
            return Result_kOutOfMemory;
        scaleVector(0.5f, sweep);
        // The sweep is local to this block; that is enough because playStimulusBuffer copies the
        // samples into its message before it returns.
        return playStimulusBuffer(sweep.data, static_cast<std::uint32_t>(sweep.size), channels, count, cb);
    }
    return Result_kFailed;
}

EResult TunvikPluginDevice::playStimulusBuffer(
    const float* samples, std::uint32_t length, const std::int32_t* channels, std::uint32_t count, IStimulusCallback*)
{
    if ((samples == nullptr && length > 0) || (channels == nullptr && count > 0))
        return Result_kParameterNull;
    tunvik::PlayStimuli play;
    play.stimulus.setSize(1, static_cast<int>(length));
    // An empty stimulus may come with a null pointer, so there is nothing to copy from.
    if (length > 0)
        play.stimulus.copyFrom(0, 0, samples, static_cast<int>(length));
    play.flag = false;
    play.channels.assign(channels, channels + count);
    tunvik::CmdReply reply;
    // A missing reply and a refusal give different codes: Result_kNotImplemented when nothing came
    // back in time or the send failed, Result_kFailed when the processor answered no.
    if (!exchange(play, reply, playTimeoutMs))
        return Result_kNotImplemented;
    return reply.result ? Result_kOk : Result_kFailed;
}

void TunvikPluginDevice::stopStimulus()
{
    tunvik::CmdReply reply;
    // The reply is awaited only so that the call returns after the processor has reacted; its
    // result is dropped, and silence ends the wait after shortTimeoutMs.
    exchange(tunvik::StopStimuli(), reply, shortTimeoutMs);
}

// Asks the processor on every call, as no playing state is kept here. A processor that does not
// answer counts as not playing, so a caller polling for the end is not held up forever, though
// each poll may block for shortTimeoutMs.
bool TunvikPluginDevice::isStimulusPlaying()
{
    tunvik::CmdReply reply;
    return exchange(tunvik::QueryStimuliPlaying(), reply, shortTimeoutMs) && reply.result;
}

EResult TunvikPluginDevice::queryStimulus(std::int32_t, std::uint32_t, char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

double TunvikPluginDevice::getLatency()
{
    return 0.0;
}

std::uint32_t TunvikPluginDevice::getNumFilterSlots()
{
    return caps.filterSlots > 0 ? static_cast<std::uint32_t>(caps.filterSlots) : 0u;
}

bool TunvikPluginDevice::setActiveFilterSlot(std::int32_t)
{
    return false;
}

std::int32_t TunvikPluginDevice::getActiveFilterSlot()
{
    return 0;
}

bool TunvikPluginDevice::getFilterSet(std::uint32_t, std::uint32_t, FilterSet**)
{
    return false;
}

EResult TunvikPluginDevice::reloadFilter(std::uint32_t, const char*)
{
    return Result_kNotImplemented;
}

EResult TunvikPluginDevice::loadFilter(std::uint32_t, const char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

bool TunvikPluginDevice::discardFilter(FilterSet*)
{
    return false;
}

void TunvikPluginDevice::setFilteringEnabled(bool) { }

bool TunvikPluginDevice::isFilteringEnabled()
{
    return false;
}

bool TunvikPluginDevice::setVolume(float)
{
    return false;
}

float TunvikPluginDevice::getVolume(char*, std::uint32_t)
{
    return -1.0f;
}

float TunvikPluginDevice::getMaxChannelAttenuation()
{
    return caps.maxAttenuation;
}

bool TunvikPluginDevice::setChannelAttenuation(std::uint32_t channel, float dB)
{
    tunvik::ChannelAttenuation event;
    event.channel = static_cast<std::int32_t>(channel);
    event.attenuation = dB;
    tunvik::CmdReply reply;
    return exchange(event, reply, shortTimeoutMs);
}

float TunvikPluginDevice::getChannelAttenuation(std::uint32_t channel)
{
    tunvik::QueryChannelAttenuation query;
    query.channel = static_cast<std::int32_t>(channel);
    // The same record type that sets an attenuation serves here as the reply. An unanswered query
    // gives 0 dB, which a caller cannot tell from a real setting of 0 dB.
    tunvik::ChannelAttenuation reply;
    return exchange(query, reply, shortTimeoutMs) ? reply.attenuation : 0.0f;
}

EResult TunvikPluginDevice::getChannelLabel(std::uint32_t, std::uint32_t, char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

EResult TunvikPluginDevice::showControlPanel()
{
    return Result_kNotImplemented;
}

EResult TunvikPluginDevice::reservedOp33(std::int32_t, std::int32_t, void*)
{
    return Result_kOk;
}

EResult TunvikPluginDevice::getTopologyInformation(
    const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len)
{
    if (topology == nullptr || buf == nullptr)
        return Result_kParameterNull;
    // Letter case does not matter: "fiir" is accepted too. The text comes from the tool's
    // defaults, and the processor is not asked.
    if (!halvo::lenientUtf8ToString(topology).equalsIgnoreCase("FIIR"))
        return Result_kTopologyNotSupported;
    return writeDefaultFiirTopology(sampleRate, buf, len);
}

EResult TunvikPluginDevice::getLastErrorMessage(char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

bool TunvikPluginDevice::isConnected()
{
    // The connection knows when the processor went away or a read or send failed; asking it
    // waits for no send under way (a stimulus buffer may take a while to go out).
    const auto* tcp = dynamic_cast<const ipc::TcpConnection*>(connection);
    // A null connection ends at the first operand; the cast above is harmless then, because
    // dynamic_cast of a null pointer gives null.
    return connection != nullptr && (tcp != nullptr ? !tcp->hasLostConnection() : connection->isConnected());
}

EResult TunvikPluginDevice::reservedOp37()
{
    return Result_kNotImplemented;
}

EResult TunvikPluginDevice::loadFilterWithProgress(std::uint32_t, const char*, std::uint32_t, IProgressCallback*)
{
    return Result_kNotImplemented;
}

bool TunvikPluginDevice::discardFilterWithProgress(FilterSet*, IProgressCallback*)
{
    return false;
}

EResult TunvikPluginDevice::getSerialNumber(char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

// --- plug-in ---------------------------------------------------------------------------------

TunvikPlugin::TunvikPlugin(juce::String applicationVersion) : version(applicationVersion.toStdString())
{
    // Has to happen before the first discovery, which is why it is done on construction and not in
    // the scan.
    pnp::setPorts(queryPort, replyPort);
}

TunvikPlugin::~TunvikPlugin()
{
    clear();
}

void TunvikPlugin::clear()
{
    // The order is spelled out because a pair destroys its second member first, which would take
    // the connection away while the device still points to it.
    for (auto& [device, connection] : entries) {
        device.reset();
        connection.reset();
    }
    entries.clear();
}

const char* TunvikPlugin::getName()
{
    return "Plugins";
}

const char* TunvikPlugin::getManufacturer()
{
    return "Halvo";
}

const char* TunvikPlugin::getVersion()
{
    return version.c_str();
}

const char* TunvikPlugin::getBuildDate()
{
    return "Apr 17 2018";
}

bool TunvikPlugin::scanForDevices()
{
    // Device pointers handed out earlier are dangling from here on, not only once the new list is
    // ready.
    clear();
    std::vector<pnp::PlugAndPlayDevice> found;
    pnp::client::discover("TunvikPlugin", found, discoveryMs);
    // All processors are set up at the same time within one budget: answers for processors
    // that never connect or never reply cost the scan that budget once, not once per answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(setUpBudgetMs);
    // Sized once before any worker starts: each worker writes only the element of its own index,
    // so no lock is needed and the discovery order is kept.
    std::vector<Entry> made(found.size());
    std::vector<std::thread> workers;
    // With the room reserved, adding a thread never reallocates. An allocation failure there would
    // destroy running threads unjoined, which ends the process.
    workers.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        try {
            // The index and the deadline are captured by value because the loop moves on while the
            // worker runs; the two vectors outlive the workers through the joins below.
            workers.emplace_back([&made, &found, i, deadline] { made[i] = setUp(found[i], deadline); });
        } catch (const std::system_error&) {
            made[i] = setUp(found[i], deadline); // no thread to be had: on this one
        }
    }
    for (auto& worker : workers)
        worker.join();
    // Failed set-ups left an empty entry and are skipped, so device indices have no gaps: if the
    // second of three processors fails, the others become 0 and 1.
    for (auto& entry : made)
        if (entry.first != nullptr)
            entries.push_back(std::move(entry));
    return true;
}

TunvikPlugin::Entry TunvikPlugin::setUp(
    const pnp::PlugAndPlayDevice& processor, std::chrono::steady_clock::time_point deadline)
{
    // A worker's top frame: nothing may leave it.
    try {
        auto connection = std::make_unique<ipc::TcpConnection>(readerPriority);
        // Set before connecting, so that the limit already holds for the first message that
        // arrives.
        connection->setMessageLimit(TunvikPluginDevice::maxMessageBytes);
        const pnp::ServiceAddress* connected = nullptr;
        for (const auto& service : processor.services) {
            // An entry that names no unicast IPv4 address or no port 1..65535 is never dialled.
            if (!pnp::isUsableService(service))
                continue;
            // The capabilities' wait keeps its share of the budget.
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                      .count()
                - TunvikPluginDevice::capsTimeoutMs;
            // A fresh budget of 4000 ms leaves 3000 for connecting. If the first address fails
            // after 1200 ms, the next one gets at most 1800; at 0 or less no further address is
            // tried, as its capabilities query could no longer finish in time.
            if (left <= 0)
                break;
            const int timeoutMs = static_cast<int>(std::min<std::int64_t>(connectTimeoutMs, left));
            if (connection->connect(service.address.toString(), service.port, timeoutMs)) {
                // Points into the caller's discovery result, which outlives this call; it is
                // needed only for the log text.
                connected = &service;
                break;
            }
        }
        if (connected == nullptr)
            return {};
        auto device = std::make_unique<TunvikPluginDevice>(connection.get());
        if (!device->getCapsRefusal().empty()) {
            HALVO_LOG(log::Error,
                "plug-and-play processor '" << logText(processor.name.substring(0, 64)) << "' at "
                                            << connected->address.toString() << ":" << connected->port
                                            << " is not listed: " << device->getCapsRefusal());
            // The locals go in reverse order, the device before its connection, as clear does it.
            return {};
        }
        // Moving the owners does not move the connection object, so the pointer the device holds
        // stays valid.
        return {std::move(device), std::move(connection)};
    } catch (const std::exception& e) {
        HALVO_LOG(log::Error, "setting up plug-and-play processor failed ('" << e.what() << "')");
        return {};
    }
}

bool TunvikPlugin::getDevice(std::uint32_t index, Device** out)
{
    // The device handed out is borrowed and lasts until the next scan or the plug-in's end; on
    // false, out is left as it was.
    if (out == nullptr || index >= entries.size())
        return false;
    *out = entries[index].first.get();
    return true;
}

} // namespace halvo::audio
