/*
 * Drives a JUCE audio device through the tool's device interface: it opens streams, plays test
 * signals on a list of channels one after the other, and passes captured input on. The calling
 * side fills the stimulus fields while state is idle and publishes them by storing a playing
 * state; the audio callback then owns them until state is idle again. Volume and channel gains
 * cross threads as atomics. A stimulus needs a stream opened by start(), and stop() ends both. A
 * dead stream is noticed through audioDeviceStopped() or the time of the last callback, and marks
 * the device as lost.
 */
#include "audio/JuceAudioDeviceImpl.h"

#include "audio/AudioManager.h"
#include "audio/DeviceText.h"
#include "dsptoolbox/measurement/sweep.h"
#include "dsptoolbox/runtime/hbq.h"
#include "dsptoolbox/runtime/running_rms.h"
#include "utils/Settings.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>

namespace halvo::audio {

using namespace tunvik_io;
using namespace halvotoolbox;

namespace {

constexpr float ditherScale = 5.01187234e-4f; // 10^-3.3: peak about 0.00025 (-72 dBFS)
constexpr float volumeScale = 0.70f; // the master volume uses 70 % of the position scale
constexpr float maxAttenuationDb = 24.0f;
// 99 steps of 50 ms: waitUntilIdle() polls for at most about 4.95 seconds.
constexpr int stopWaitStepMs = 50;
constexpr int stopWaitSteps = 99;
/**
 * A stream that claims to play but has not called back for this long has lost its output: the
 * framework's audio thread ends when a write fails for good (a sound server that went, a
 * pipe-backed device whose reader ended) and says nothing. Blocks come every 40 ms.
 */
constexpr std::uint32_t stalledStreamMs = 2000;

std::uint32_t seedFromDevice()
{
    std::random_device source;
    const std::uint32_t seed = source();
    return seed == 0 ? 0x9E3779B9u : seed; // xorshift must not start at 0
}

} // namespace

// name is read through the member, since device_ is already empty after the move; device must
// therefore stay declared ahead of name in the class.
JuceAudioDeviceImpl::JuceAudioDeviceImpl(std::unique_ptr<juce::AudioIODevice> device_, bool recordsItself_)
    : device(std::move(device_)),
      recordsItself(recordsItself_),
      name(device->getName().toStdString()),
      randomState(seedFromDevice())
{
    // Converting a value outside the 32-bit range to an integer is undefined, so such rates are
    // dropped first. Fractions are cut off.
    for (const double rate : device->getAvailableSampleRates())
        if (std::isfinite(rate) && rate >= 1.0 && rate <= 2147483647.0)
            sampleRates.push_back(static_cast<std::int32_t>(rate));
    // Takes the first rate from 44100 up in the device's own order: 22050, 44100, 48000 gives
    // 44100. With none that high the default is 0.
    const auto preferred = std::find_if(sampleRates.begin(), sampleRates.end(), [](auto r) { return r >= 44100; });
    defaultSampleRate = preferred == sampleRates.end() ? 0 : *preferred;

    for (auto& gain : channelGains)
        gain.store(1.0f);
    // The destructor does not run when a constructor throws, so a low-pass made before the
    // high-pass failed has to be freed here.
    if (!hbq_initUnity(&lowPass) || !hbq_initUnity(&highPass)) {
        hbq_free(lowPass);
        throw std::bad_alloc();
    }

    // volumeControl stays null for devices that record themselves, or when no valid control can be
    // made. setVolume() and getVolume() then work on targetGain.
    if (!recordsItself) {
        auto control = createVolumeControl(name, false);
        if (control != nullptr && control->isValid())
            volumeControl = std::move(control);
    }
}

JuceAudioDeviceImpl::~JuceAudioDeviceImpl()
{
    volumeControl.reset();
    stop(); // drops the capture callback and waits for a running sequence to hand its fields back
    // The audio callback runs these filters, so they are freed only after stop().
    hbq_free(lowPass);
    hbq_free(highPass);
    device.reset();
}

const char* JuceAudioDeviceImpl::getName()
{
    return name.c_str();
}

std::uint32_t JuceAudioDeviceImpl::getCapabilities()
{
    std::uint32_t caps = Capability_kStimulusBuffer | Capability_kVolume;
    if (recordsItself && getNumInputChannels() > 0)
        caps |= Capability_kAudioCapture;
    if (device->hasControlPanel())
        caps |= Capability_kControlPanel;
    return caps;
}

std::uint32_t JuceAudioDeviceImpl::getNumInputChannels()
{
    return static_cast<std::uint32_t>(device->getInputChannelNames().size());
}

EResult JuceAudioDeviceImpl::getInputChannelName(std::uint32_t index, char* buf, std::uint32_t len)
{
    const auto names = device->getInputChannelNames();
    if (index >= static_cast<std::uint32_t>(names.size()))
        return Result_kIndexOutOfRange;
    return copyText(names[static_cast<int>(index)].toStdString(), buf, len);
}

std::uint32_t JuceAudioDeviceImpl::getNumOutputChannels()
{
    // maxOutputChannels is also the size of outputOf in the audio callback and the bound checked
    // by setChannelAttenuation(). A device with more outputs shows only the first ones.
    return std::min<std::uint32_t>(
        static_cast<std::uint32_t>(device->getOutputChannelNames().size()), maxOutputChannels);
}

EResult JuceAudioDeviceImpl::getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len)
{
    if (index >= getNumOutputChannels())
        return Result_kIndexOutOfRange;
    return copyText(device->getOutputChannelNames()[static_cast<int>(index)].toStdString(), buf, len);
}

bool JuceAudioDeviceImpl::getSampleRate(std::uint32_t index, std::int32_t* out)
{
    if (out == nullptr || index >= sampleRates.size())
        return false;
    *out = sampleRates[index];
    return true;
}

std::int32_t JuceAudioDeviceImpl::getDefaultSampleRate()
{
    return defaultSampleRate;
}

EResult JuceAudioDeviceImpl::start(
    std::int32_t sampleRate, const std::int32_t* channels, std::uint32_t count, ICaptureCallback* capture)
{
    // Comes before the argument checks, so a refused call still ends the earlier stream.
    stop();
    if (count > 0 && channels == nullptr)
        return Result_kParameterNull;
    const std::uint32_t outputs = getNumOutputChannels();
    if (count > maxOutputChannels) {
        setLastError("The channel list has " + juce::String(count) + " entries; at most "
            + juce::String(maxOutputChannels) + " are supported");
        return Result_kIndexOutOfRange;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        if (channels[i] < 0 || static_cast<std::uint32_t>(channels[i]) >= outputs) {
            setLastError("Channel " + juce::String(channels[i]) + " is not an output of '" + juce::String(name)
                + "' (outputs 0 to " + juce::String(static_cast<std::int64_t>(outputs) - 1) + ")");
            return Result_kIndexOutOfRange;
        }
    // Stimulus calls name positions in this list, not outputs: with the list 4, 5 a stimulus for
    // entry 1 plays on output 5.
    std::copy_n(channels, count, channelList.begin());
    channelCount = count;

    juce::BigInteger inputs;
    ICaptureCallback* keptCapture = nullptr;
    // A capture callback is ignored, not refused, when the device does not record itself or has no
    // inputs; no input is opened then.
    if (capture != nullptr && recordsItself && getNumInputChannels() > 0) {
        const std::int32_t input = capture->getCaptureChannel();
        if (input < 0 || static_cast<std::uint32_t>(input) >= getNumInputChannels()) {
            setLastError("Capture channel " + juce::String(input) + " is not an input of '" + juce::String(name) + "'");
            return Result_kIndexOutOfRange;
        }
        inputs.setBit(input);
        keptCapture = capture;
    }
    juce::BigInteger outputChannels;
    // All outputs are opened, not just the listed ones, so that the output numbers in channelList
    // match the positions in the callback's buffer array.
    outputChannels.setRange(0, device->getOutputChannelNames().size(), true);

    // 40 ms of audio, for example 1920 samples at 48 kHz. Devices that record themselves choose
    // from the sizes they offer instead.
    int bufferSize = static_cast<int>(sampleRate * 0.04);
    if (recordsItself) {
        auto sizes = device->getAvailableBufferSizes();
        std::vector<std::int32_t> sorted(sizes.begin(), sizes.end());
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty())
            bufferSize = findNearestValue(sorted, bufferSize);
    }

    // Stored before the stream starts, so that the first block already finds its receiver.
    captureCallback.store(keptCapture);
    const juce::String error = device->open(inputs, outputChannels, sampleRate, bufferSize);
    if (error.isNotEmpty()) {
        setLastError(error);
        stop();
        activeOutputs.store(0);
        return Result_kFailed;
    }
    // These are set before device->start(): a streaming flag set later could miss an early
    // audioDeviceStopped(), and an old callback time would look like a stall.
    lost.store(false);
    serverStopped.store(false);
    lastCallbackMs.store(juce::Time::getMillisecondCounter());
    streaming.store(true);
    device->start(this);
    return Result_kOk;
}

bool JuceAudioDeviceImpl::stop()
{
    // The order matters. The capture callback is dropped first, the stimulus is ended while the
    // audio thread can still answer, and streaming is cleared before the device stops, so that
    // audioDeviceStopped() takes this as asked for.
    captureCallback.store(nullptr);
    stopStimulus();
    streaming.store(false); // what follows is asked for
    try {
        if (device->isPlaying())
            device->stop();
        if (device->isOpen())
            device->close();
    } catch (...) {
        // stop never fails: a device that throws on the way is closed as far as it goes
    }
    return true;
}

EResult JuceAudioDeviceImpl::buildSequence(const std::int32_t* channels, std::uint32_t count)
{
    // activeOutputs is 0 while no stream runs, so all entries are refused then. With 2 listed
    // channels and 8 open outputs the limit below is 2, and entries 0 and 1 pass.
    const auto active = static_cast<std::uint32_t>(std::max(activeOutputs.load(), 0));
    for (std::uint32_t i = 0; i < count; ++i)
        // An entry indexes the channel list of start: it must lie inside the list as well as
        // below the open outputs, or the audio thread would read past the list.
        if (channels[i] < 0 || static_cast<std::uint32_t>(channels[i]) >= std::min(active, channelCount)) {
            setLastError("Stimulus channel " + juce::String(channels[i]) + " is not in the channel list of "
                + juce::String(channelCount) + " channels");
            return Result_kIndexOutOfRange;
        }
    try {
        sequence.assign(channels, channels + count);
    } catch (const std::bad_alloc&) {
        setLastError("Out of memory error");
        return Result_kOutOfMemory;
    }
    return Result_kOk;
}

void JuceAudioDeviceImpl::arm(State newState, IStimulusCallback* cb)
{
    // Both callers refuse a count of 0, so sequence.front() below exists.
    sequenceIndex = 0;
    stimulusPosition = 0;
    stimulusCallback = cb;
    // Reported before the audio thread can see the sequence, so that the first channel's
    // start always comes before its end, even for a stimulus shorter than one block.
    if (cb != nullptr)
        cb->onStimulusStarted(sequence.front());
    // Must stay the last step: the release store pairs with the callback's acquire load, which
    // then sees all the fields written before it.
    state.store(newState, std::memory_order_release);
}

EResult JuceAudioDeviceImpl::playStimulusBuffer(const float* samples, std::uint32_t length,
    const std::int32_t* channels, std::uint32_t count, IStimulusCallback* cb)
{
    // Unless state is idle the stimulus fields belong to the audio thread, so a second stimulus is
    // refused, not queued.
    if (state.load() != idle || count == 0)
        return Result_kFailed;
    if (channels == nullptr || (samples == nullptr && length > 0))
        return Result_kParameterNull;
    if (!device->isPlaying()) {
        setLastError("Device is not streaming");
        return Result_kFailed;
    }
    // Everything that can fail runs before arm(), so an error return leaves state idle and nothing
    // starts to play.
    if (const auto result = buildSequence(channels, count); result != Result_kOk)
        return result;
    try {
        // Copied because the audio thread reads the samples long after this call has returned.
        stimulus.assign(samples, samples + length);
    } catch (const std::bad_alloc&) {
        setLastError("Out of memory error");
        return Result_kOutOfMemory;
    }
    stimulusLength = length;
    // The caller's samples start at the current gain; only the generated signals fade in.
    rampFromSilence = false;
    arm(playingBuffer, cb);
    return Result_kOk;
}

EResult JuceAudioDeviceImpl::playStimulus(
    std::int32_t kind, const std::int32_t* channels, std::uint32_t count, IStimulusCallback* cb)
{
    if (state.load() != idle || count == 0)
        return Result_kFailed;
    if (channels == nullptr)
        return Result_kParameterNull;
    if (!device->isPlaying())
        return Result_kFailed;
    if (const auto result = buildSequence(channels, count); result != Result_kOk)
        return result;
    const auto rate = static_cast<std::int32_t>(device->getCurrentSampleRate());

    if (kind == Stimulus_kSubwooferLevelCal) {
        // Half a second per channel: 24000 samples at 48 kHz.
        const std::int32_t n = rate / 2;
        halvotoolbox::Vector<float> sweep;
        if (halvotoolbox::generateLogSweep(sweep, n, 10.0, 200.0, 0, 1, rate, 10.0, 1.0, -1.0, -1.0)
            != halvotoolbox::OK) {
            setLastError("generateLogSweep failed");
            return Result_kOutOfMemory;
        }
        // Halves the amplitude, the same factor the audio callback applies to noise.
        scaleVector(0.5f, sweep);
        try {
            stimulus.assign(sweep.data, sweep.data + sweep.size);
        } catch (const std::bad_alloc&) {
            setLastError("Out of memory error");
            return Result_kOutOfMemory;
        }
        stimulusLength = static_cast<std::uint32_t>(n);
        rampFromSilence = true;
        arm(playingSubwooferSweep, cb);
        return Result_kOk;
    }
    if (kind == Stimulus_kNoise) {
        // Noise needs no buffer, as the callback generates it; the length only counts samples. The
        // lower bound of 1 keeps it above zero if the device reports no rate.
        stimulusLength = static_cast<std::uint32_t>(std::max(rate, 1)); // one second per channel
        // Level-setting noise is band-limited to 100 Hz .. 8 kHz where the rate allows it.
        const float q = 0.70710678f;
        // Above 18000 Hz half the rate is more than 9 kHz, which leaves room for the 8 kHz corner.
        // Otherwise both filters pass the signal unchanged. Redesigning them here is possible
        // because state is idle and the callback does not run them.
        if (rate > 18000) {
            hbq_designLowPass(lowPass, static_cast<float>(rate), 8000.0f, q);
            hbq_designHighPass(highPass, static_cast<float>(rate), 100.0f, q);
        } else {
            hbq_setCoefficients(lowPass, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            hbq_setCoefficients(highPass, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        hbq_reset(lowPass);
        hbq_reset(highPass);
        rampFromSilence = true;
        arm(playingNoise, cb);
        return Result_kOk;
    }
    return Result_kNotImplemented;
}

void JuceAudioDeviceImpl::waitUntilIdle()
{
    for (int step = 0; step < stopWaitSteps && state.load() != idle; ++step)
        juce::Thread::sleep(stopWaitStepMs);
    // Reached with state not idle when the audio thread never answered. A stream that has ended is
    // settled here; one that still claims to play is left to closeIfStalled().
    if (state.load() != idle && !device->isPlaying())
        state.store(idle); // the stream died meanwhile: nobody is left to hand the fields back
    closeIfStalled();
}

bool JuceAudioDeviceImpl::closeIfStalled()
{
    // The unsigned difference stays right when the millisecond counter wraps: from 4294967290 to 5
    // it gives 11.
    if (state.load() == idle || !device->isPlaying()
        || juce::Time::getMillisecondCounter() - lastCallbackMs.load() <= stalledStreamMs)
        return false;
    setLastError("The playback device took no audio for " + juce::String(stalledStreamMs / 1000)
        + " seconds: its output has gone (a sound server or the reader of its pipe ended)");
    // streaming is cleared before device->stop(), so that audioDeviceStopped() does not take this
    // for a stop by the sound server.
    lost.store(true);
    streaming.store(false);
    try {
        // Ends the framework's thread (if it still runs): then the stimulus fields are ours again.
        device->stop();
        device->close();
    } catch (...) {
        // closed as far as it goes
    }
    // Comes last, because until the device has stopped the audio thread could still be using the
    // stimulus fields.
    state.store(idle);
    return true;
}

void JuceAudioDeviceImpl::stopStimulus()
{
    if (state.load() == idle)
        return;
    // Without a running stream no callback would come to answer a stop request.
    if (!device->isPlaying()) {
        state.store(idle);
        return;
    }
    // The audio thread does the last step itself: it turns the request into idle in its next
    // block, so the caller does not change the fields while they are being read.
    state.store(stopRequested);
    waitUntilIdle();
}

bool JuceAudioDeviceImpl::isStimulusPlaying()
{
    // Makes polling this method a watchdog: without it a stalled stream would look as if it were
    // still playing.
    closeIfStalled();
    return state.load() != idle;
}

EResult JuceAudioDeviceImpl::queryStimulus(std::int32_t, std::uint32_t, char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

double JuceAudioDeviceImpl::getLatency()
{
    if (!device->isOpen())
        return 0.0;
    const double rate = device->getCurrentSampleRate();
    // Samples to milliseconds: 480 samples at 48000 Hz give 10 ms.
    return rate > 0.0 ? device->getOutputLatencyInSamples() * 1000.0 / rate : 0.0;
}

std::uint32_t JuceAudioDeviceImpl::getNumFilterSlots()
{
    // With no filter slots, the filter calls below answer false or not implemented, and switching
    // filtering on has no effect.
    return 0;
}

bool JuceAudioDeviceImpl::setActiveFilterSlot(std::int32_t)
{
    return false;
}

std::int32_t JuceAudioDeviceImpl::getActiveFilterSlot()
{
    return 0;
}

bool JuceAudioDeviceImpl::getFilterSet(std::uint32_t, std::uint32_t, FilterSet**)
{
    return false;
}

EResult JuceAudioDeviceImpl::reloadFilter(std::uint32_t, const char*)
{
    return Result_kNotImplemented;
}

EResult JuceAudioDeviceImpl::loadFilter(std::uint32_t, const char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

bool JuceAudioDeviceImpl::discardFilter(FilterSet*)
{
    return false;
}

void JuceAudioDeviceImpl::setFilteringEnabled(bool) { }

bool JuceAudioDeviceImpl::isFilteringEnabled()
{
    return false;
}

bool JuceAudioDeviceImpl::setVolume(float position)
{
    if (std::isnan(position))
        return false; // a NaN gain would silence the stream for good
    const float value = position * volumeScale;
    if (volumeControl != nullptr) {
        volumeControl->setVolume(value, false);
        return true;
    }
    // Software gain for devices without a volume control. Position 1 gives p = 0.7 and a gain of
    // 10^-0.9, which is -18 dB; position 0 gives -60 dB, not silence. The audio callback moves to
    // the new gain over its next block.
    const double p = std::clamp(static_cast<double>(value), 0.0, 1.0);
    targetGain.store(static_cast<float>(std::pow(10.0, 3.0 * (p - 1.0)))); // 1: 0 dB, 0: -60 dB
    return true;
}

float JuceAudioDeviceImpl::getVolume(char* text, std::uint32_t len)
{
    float value = 0.0f;
    if (volumeControl != nullptr) {
        // This path has no level text to offer, so the caller's buffer becomes an empty string.
        if (text != nullptr && len > 0)
            text[0] = '\0';
        value = volumeControl->getVolume();
    } else {
        // Reverses setVolume(): a gain of 10^-0.9 is -18 dB, -18 / 60 + 1 is 0.7, and dividing by
        // volumeScale gives position 1 again.
        const double level = 20.0 * std::log10(static_cast<double>(targetGain.load()));
        if (text != nullptr)
            writeVolumeText(level, text, len);
        value = static_cast<float>(std::clamp(level / 60.0 + 1.0, 0.0, 1.0));
    }
    return value / volumeScale;
}

float JuceAudioDeviceImpl::getMaxChannelAttenuation()
{
    return maxAttenuationDb;
}

bool JuceAudioDeviceImpl::setChannelAttenuation(std::uint32_t channel, float dB)
{
    if (channel >= maxOutputChannels || std::isnan(dB))
        return false;
    // 6 dB is stored as a gain of about 0.501, and 30 dB is treated as 24. The index means an
    // output of the device, not a position in the channel list.
    const double clamped = std::clamp(static_cast<double>(dB), 0.0, static_cast<double>(maxAttenuationDb));
    channelGains[channel].store(static_cast<float>(std::pow(10.0, -clamped / 20.0)));
    return true;
}

float JuceAudioDeviceImpl::getChannelAttenuation(std::uint32_t channel)
{
    if (channel >= maxOutputChannels)
        return 0.0f;
    // Computed back from the stored gain, so a request for 30 dB reads as 24.
    return static_cast<float>(-20.0 * std::log10(static_cast<double>(channelGains[channel].load())));
}

EResult JuceAudioDeviceImpl::getChannelLabel(std::uint32_t, std::uint32_t, char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

EResult JuceAudioDeviceImpl::showControlPanel()
{
    if (!device->hasControlPanel())
        return Result_kNotImplemented;
    device->showControlPanel();
    return Result_kOk;
}

EResult JuceAudioDeviceImpl::reservedOp33(std::int32_t, std::int32_t, void*)
{
    return Result_kOk;
}

EResult JuceAudioDeviceImpl::getTopologyInformation(
    const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len)
{
    if (topology == nullptr || buf == nullptr)
        return Result_kParameterNull;
    if (!halvo::lenientUtf8ToString(topology).equalsIgnoreCase("FIIR"))
        return Result_kTopologyNotSupported;

    // The user's own table: <root><Device name="..."><SampleRate value="48000">text</SampleRate>...
    const auto table = SettingsManager::Props::getInstance()->getUserSettings()->getXmlValue("TopologyInformation");
    // A missing table, device or rate is not an error: all three end at the default text below.
    if (table != nullptr)
        for (const auto* entry : table->getChildWithTagNameIterator("Device")) {
            if (!entry->getStringAttribute("name").equalsIgnoreCase(halvo::lenientUtf8ToString(name)))
                continue;
            for (const auto* rate : entry->getChildWithTagNameIterator("SampleRate"))
                if (rate->getStringAttribute("value").getLargeIntValue() == static_cast<juce::int64>(sampleRate))
                    return copyText(rate->getAllSubText().toStdString(), buf, len);
            break; // only the first device of that name counts
        }
    return writeDefaultFiirTopology(sampleRate, buf, len);
}

EResult JuceAudioDeviceImpl::getLastErrorMessage(char* buf, std::uint32_t len)
{
    if (buf == nullptr)
        return Result_kParameterNull;
    // audioDeviceStopped() can run on a thread of the framework, so it only sets a flag, and the
    // text is built here on the caller's thread. The exchange clears the flag, so one stop is
    // turned into text once.
    if (serverStopped.exchange(false))
        setLastError("The sound server closed the playback device '" + juce::String(name)
            + "': it stopped or ended while the device was playing");
    // Output underflows the framework counted since the last report join the pending text.
    const int xruns = device->getXRunCount();
    if (xruns < reportedXRuns)
        reportedXRuns = 0; // the stream was opened anew
    // Reports only the increase: with 5 already reported and a count of 8, "Underflows: 3" is
    // added, after a comma if another error is pending. JUCE answers -1 when it cannot count,
    // which adds nothing.
    if (xruns > reportedXRuns) {
        lastError
            += (lastError.empty() ? "" : ",") + std::string("Underflows: ") + std::to_string(xruns - reportedXRuns);
        reportedXRuns = xruns;
    }
    if (lastError.empty())
        return Result_kNoErrors;
    return copyText(lastError, buf, len);
}

bool JuceAudioDeviceImpl::isConnected()
{
    // lost is set by a stall or an unrequested stop and cleared when start() opens the device
    // successfully.
    return !lost.load();
}

EResult JuceAudioDeviceImpl::reservedOp37()
{
    return Result_kNotImplemented;
}

EResult JuceAudioDeviceImpl::loadFilterWithProgress(std::uint32_t, const char*, std::uint32_t, IProgressCallback*)
{
    return Result_kNotImplemented;
}

bool JuceAudioDeviceImpl::discardFilterWithProgress(FilterSet*, IProgressCallback*)
{
    return false;
}

EResult JuceAudioDeviceImpl::getSerialNumber(char*, std::uint32_t)
{
    return Result_kNotImplemented;
}

void JuceAudioDeviceImpl::setLastError(const juce::String& text)
{
    lastError = text.toStdString();
}

float JuceAudioDeviceImpl::nextUniform()
{
    // A xorshift generator whose state is advanced by the audio callback alone. The top 24 bits
    // divided by 2^24 (16777216) give a value from 0 up to, but not including, 1; 24 bits are what
    // a float holds exactly.
    std::uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

void JuceAudioDeviceImpl::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
    float* const* outputChannelData, int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Stamped before the early return, so that an empty block also counts as a sign of life.
    lastCallbackMs.store(juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    if (numSamples <= 0)
        return;
    const auto frames = static_cast<std::uint32_t>(numSamples);

    // 1. Dither on every output.
    for (int c = 0; c < numOutputChannels; ++c)
        if (float* out = outputChannelData[c])
            for (std::uint32_t i = 0; i < frames; ++i)
                out[i] = (nextUniform() - 0.5f) * ditherScale;

    // 2. Stimulus channel index -> output buffer.
    std::array<float*, maxOutputChannels> outputOf {};
    for (std::uint32_t j = 0; j < channelCount; ++j)
        outputOf[j] = channelList[j] < numOutputChannels ? outputChannelData[channelList[j]] : nullptr;

    // 3. The microphone channel of devices that record themselves.
    if (ICaptureCallback* capture = captureCallback.load())
        if (numInputChannels > 0 && inputChannelData[0] != nullptr)
            if (capture->onCapturedAudio(inputChannelData[0], frames) != 0)
                captureCallback.compare_exchange_strong(capture, nullptr);

    // A new noise or subwoofer sweep fades in from silence over this block.
    std::int32_t current = state.load(std::memory_order_acquire);
    if (current != idle && rampFromSilence) {
        // With the gain at 0 the ramp below climbs to the target within this block; clearing the
        // flag keeps later blocks from fading in again.
        currentGain.store(0.0f, std::memory_order_relaxed);
        rampFromSilence = false;
    }
    const float target = targetGain.load(std::memory_order_relaxed);
    float gain = currentGain.load(std::memory_order_relaxed);
    // Spreads a volume change evenly over the block to avoid a jump: from 0 to 0.5 in 1000 samples
    // is 0.0005 per sample.
    const float step = (target - gain) / static_cast<float>(frames);

    // 4. The stimulus, channel after channel.
    std::uint32_t offset = 0;
    while (offset < frames) {
        // Read again for each piece, because the code below moves the state on and another thread
        // may have asked for a stop.
        current = state.load(std::memory_order_acquire);
        if (current == playingNoise || current == playingSubwooferSweep || current == playingBuffer) {
            const std::int32_t entry = sequence[sequenceIndex];
            float* out = outputOf[static_cast<std::size_t>(entry)];
            // A piece ends with the channel's stimulus or with the block. For 1000 samples and
            // blocks of 480, the third block takes the last 40 and gives its other 440 to the next
            // channel.
            const std::uint32_t n = std::min(stimulusLength - stimulusPosition, frames - offset);
            if (out != nullptr) {
                float* dst = out + offset;
                if (current == playingNoise) {
                    // The angle lies between -pi/2 and pi/2, so the samples lie between -0.5 and
                    // 0.5, with more of them near the two ends. They replace the dither in this
                    // stretch instead of adding to it.
                    for (std::uint32_t k = 0; k < n; ++k)
                        dst[k] = 0.5f * std::sin((nextUniform() - 0.5f) * juce::MathConstants<float>::pi);
                    hbq_process(highPass, dst, n);
                    hbq_process(lowPass, dst, n);
                } else {
                    std::memcpy(dst, stimulus.data() + stimulusPosition, n * sizeof(float));
                }
                const float channelGain = channelGains[static_cast<std::size_t>(channelList[entry])].load();
                halvotoolbox::applyGainRamp(
                    channelGain * gain, channelGain * (gain + static_cast<float>(n) * step), dst, dst, n, 0, 1);
            }
            // Advances even when the channel has no buffer, so the start and finish reports keep
            // their timing.
            stimulusPosition += n;
            gain += static_cast<float>(n) * step;
            offset += n;
            if (stimulusPosition >= stimulusLength) {
                stimulusPosition = 0;
                if (stimulusCallback != nullptr)
                    stimulusCallback->onStimulusFinished(entry);
                if (++sequenceIndex >= sequence.size()) {
                    // A stop request that came meanwhile wins: then no completion is reported.
                    state.compare_exchange_strong(current, sequenceComplete);
                } else if (stimulusCallback != nullptr) {
                    stimulusCallback->onStimulusStarted(sequence[sequenceIndex]);
                }
            }
        } else if (current == sequenceComplete) {
            // If the last sample fell on the end of a block, this runs in the next one. The report
            // comes before state turns idle, because from then on a new arm() may replace
            // stimulusCallback.
            if (stimulusCallback != nullptr)
                stimulusCallback->onStimulusCompleted();
            state.compare_exchange_strong(current, idle, std::memory_order_release);
        } else if (current == stopRequested) {
            // Ends the sequence without a completion report and hands the stimulus fields back to
            // the calling side.
            state.store(idle, std::memory_order_release);
        } else {
            break; // idle
        }
    }
    // Stored while idle too, so a stimulus from a caller's buffer starts at the volume set before
    // it. Storing the target itself keeps rounding errors of the ramp from adding up.
    currentGain.store(target, std::memory_order_relaxed);
}

void JuceAudioDeviceImpl::audioDeviceAboutToStart(juce::AudioIODevice* starting)
{
    // Counts the outputs that were really opened, which buildSequence() uses as a limit.
    activeOutputs.store(starting->getActiveOutputChannels().countNumberOfSetBits());
}

void JuceAudioDeviceImpl::audioDeviceStopped()
{
    activeOutputs.store(0);
    // stop() and closeIfStalled() clear the flag beforehand, so finding it still set means that
    // neither of them ended the stream.
    if (!streaming.exchange(false))
        return; // our own stop
    // Nobody asked: the framework closed the device itself, as it does when its JACK server
    // shuts down or dies. The stream is gone for good (the device cannot be opened again
    // before a rescan), and the audio thread no longer calls us, so the stimulus fields are
    // ours again: a stimulus that was playing has ended.
    serverStopped.store(true);
    lost.store(true);
    // The stimulus callback gets no finish or completion report here; the end shows through
    // isStimulusPlaying().
    state.store(idle);
}

void JuceAudioDeviceImpl::audioDeviceError(const juce::String&) { }

} // namespace halvo::audio
