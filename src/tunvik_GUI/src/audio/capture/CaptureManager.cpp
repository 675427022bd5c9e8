/*
 * Records audio from a sound-card input or from the playback device's own capture stream into a
 * writer, and keeps level meters and a short history for pre-roll. Control calls do not touch a
 * running recording directly: they post start and stop events, which the block thread handles
 * before it processes samples. Both sources meet in processBlock, which mixes, filters, meters,
 * writes and then stores the history. A finished writer travels through a second queue to a
 * background thread that deletes it. Opening an input stops both sources first, because the
 * buffers they share are resized without a lock.
 */
#include "audio/capture/CaptureManager.h"

#include "audio/AudioManager.h"
#include "model/StandardSampleRates.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/Settings.h"
#include "utils/Utilities.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace halvo::audio {

namespace {

const juce::Identifier includePatternKey {"7e246ad9a3aa364a"};
const juce::Identifier excludePatternKey {"7e2467157e0c05f8"};
const juce::Identifier preferredPatternKey {"cf7fbf286357e567"};

// Regular expressions that decide which inputs are offered and which is preferred. An empty
// expression sets no rule.
struct InputPatterns {
    juce::String include;
    juce::String exclude;
    juce::String preferred;

    static InputPatterns read()
    {
        InputPatterns p;
        p.include = FeatureHolder::getFeature(includePatternKey, juce::String()).toString();
        p.exclude = FeatureHolder::getFeature(excludePatternKey, juce::String()).toString();
        p.preferred = FeatureHolder::getFeature(preferredPatternKey, juce::String()).toString();
        // The override lifts the two rules that hide inputs but leaves the preference in force.
        if (SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue("InputOverride", false)) {
            p.include.clear();
            p.exclude.clear();
        }
        return p;
    }

    bool rulesOut(const juce::String& name) const
    {
        // A name has to match include and must not match exclude. When both match, the input is
        // ruled out.
        return (include.isNotEmpty() && !matchesRegex(name, include))
            || (exclude.isNotEmpty() && matchesRegex(name, exclude));
    }
};

// The history ring needs such a length because its index is taken with a mask of length - 1. 44100
// and 48000 both give 65536, and 0 gives 1. The value must not exceed 2^31, the largest power of
// two that 32 bits hold.
std::uint32_t nextPowerOfTwo(std::uint32_t value)
{
    std::uint32_t length = 1;
    while (length < value)
        length <<= 1;
    return length;
}

} // namespace

/** Start and stop commands, handled on the block thread. */
class CaptureRealtimeHandler : public CEventHandler<CStartCaptureEvent, captureRealtimeChannel>,
                               public CEventHandler<CStopCaptureEvent, captureRealtimeChannel> {
public:
    void handleEvent(const CStartCaptureEvent& event) override
    {
        // The handlers are static and outlive a manager, so the manager is looked up for each
        // event and can be null.
        if (auto* manager = CaptureManager::current())
            manager->handleStart(event);
    }
    void handleEvent(const CStopCaptureEvent&) override
    {
        if (auto* manager = CaptureManager::current())
            manager->handleStop();
    }
};

/** Writer disposal, handled on "CaptureThread". */
class CaptureDisposalHandler : public CEventHandler<CDisposeWriterEvent, captureDisposalChannel> {
public:
    void handleEvent(const CDisposeWriterEvent& event) override
    {
        HALVO_LOG(halvo::log::Trace,
            "NonRT CDisposeWriterEvent event handled, deleting writer = " << static_cast<const void*>(event.writer));
        // Deleting a JUCE writer also deletes its output stream, which can mean file access; this
        // is why it happens here and not on the block thread.
        delete event.writer;
    }
};

namespace {

// Created with the first manager, alive until the process ends.
void createEventHandlers()
{
    static CaptureRealtimeHandler realtimeHandler;
    static CaptureDisposalHandler disposalHandler;
}

} // namespace

void applyDcBlocker(float* samples, std::int32_t count, double cutoff)
{
    // The formula takes cutoff as a fraction of the sample rate: 10 Hz at 48000 Hz is about
    // 0.000208 and gives a coefficient near 0.9987. Each call starts a new blocker, so nothing
    // carries over from one buffer to the next.
    DcBlocker blocker {std::exp(-2.0 * juce::MathConstants<double>::pi * cutoff), 0.0};
    for (std::int32_t i = 0; i < count; ++i)
        samples[i] = blocker.process(samples[i]);
}

CaptureManager::CaptureManager()
{
    createEventHandlers();
    halvotoolbox::runningRms_init(&inputRms, 0);
    sumCapture = SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue("SumCapture", false);
    deviceTypes.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    // Set before the provider is registered, because the provider finds the manager through
    // current().
    live.store(this);
    AudioManager::getInstance()->setDeviceCaptureProvider([]() -> tunvik_io::ICaptureCallback* {
        auto* manager = CaptureManager::current();
        return manager != nullptr && usesDeviceCapture(manager->getInputDeviceIndex()) ? manager : nullptr;
    });
    captureThread.addTimeSliceClient(this, 0);
    captureThread.startThread(juce::Thread::Priority::high); // "6" on the 0..10 scale
}

CaptureManager::~CaptureManager()
{
    // The provider goes first, so that no stream is handed a manager that is being torn down. The
    // input is stopped next and then the thread, since the queues are emptied below without regard
    // to other users.
    AudioManager::getInstance()->setDeviceCaptureProvider({});
    volumeControl.reset();
    if (inputDevice != nullptr) {
        inputDevice->stop();
        inputDevice->close();
        inputDevice.reset();
    }
    captureThread.stopThread(1000);
    captureThread.removeTimeSliceClient(this);
    live.store(nullptr);
    // Nothing runs the block path any more: whatever writer is held or queued goes now.
    drainEvents(nonRealtimeQueue, captureDisposalChannel);
    // A start event that no block has taken still owns its writer. Payloads are raw bytes, so the
    // type id at their beginning is read first; other events in this queue are just popped.
    while (const void* payload = realtimeQueue.front()) {
        CStartCaptureEvent start;
        std::memcpy(&start.id, payload, sizeof start.id);
        if (start.id == eventTypeIdOf<CStartCaptureEvent>())
            delete static_cast<const CStartCaptureEvent*>(payload)->writer;
        realtimeQueue.pop();
    }
    // Besides the queues, a writer can be installed or can be waiting in undisposedWriter after
    // its disposal could not be queued.
    delete writer.exchange(nullptr);
    delete undisposedWriter;
    halvotoolbox::runningRms_free(&inputRms);
}

// ---- Recording ---------------------------------------------------------------------------

bool CaptureManager::startCapture(juce::AudioFormatWriter* newWriter, std::int32_t frames, std::int32_t preRollFrames)
{
    // On false the writer still belongs to the caller; on true this class has taken it over and
    // will delete it.
    if (newWriter == nullptr)
        return false;
    // This can block for about two seconds. If the old writer is still installed afterwards,
    // handleStart disposes of it.
    if (writer.load() != nullptr)
        stopCapture();
    if (!isInputRunning()) {
        HALVO_LOG(halvo::log::Info, "startCapture: Restarting stream!");
        // With no input selected the reopen "succeeds" without a stream: nothing would record.
        if (!reopenInputDevice() || !isInputRunning()) {
            HALVO_LOG(halvo::log::Error, "startCapture: Restarting stream failed!");
            return false;
        }
    }
    // The count starts afresh now, not at the block that takes the start: until then it would
    // still give the previous recording's total, and a display that follows the new recording
    // (the measurement page's waveform, the progress) would take frames not yet written for
    // captured ones. Between captures the block thread adds nothing to it.
    framesCaptured.store(0);
    // A negative frames records until stopCapture. A positive count includes the pre-roll, as
    // writeToWriter takes both from the same number.
    CStartCaptureEvent event;
    event.writer = newWriter;
    event.frames = frames;
    event.preRoll = std::max(preRollFrames, 0);
    return postEvent(realtimeQueue, event);
}

void CaptureManager::stopCapture()
{
    if (!isInputRunning() || writer.load() == nullptr) {
        // No block thread runs: nothing else touches the writer.
        delete writer.exchange(nullptr);
        return;
    }
    // The block thread answers by setting writer to null, which the loop polls 100 times with 99
    // pauses of 20 ms, just under two seconds. Returning means the writer is out of use, not that
    // it has been deleted, since that happens later on the capture thread.
    postEvent(realtimeQueue, CStopCaptureEvent {});
    for (int check = 0; check < 100; ++check) {
        if (!isInputRunning() || writer.load() == nullptr)
            return;
        if (check < 99)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CaptureManager::isCapturing() const
{
    if (deviceInputMode.load() && inputDeviceIndex.load() == -2)
        return writer.load() != nullptr;
    return isInputRunning() && writer.load() != nullptr;
}

bool CaptureManager::isInputRunning() const
{
    const std::int32_t index = inputDeviceIndex.load();
    // No device object is held here for -2, so it counts as running without a check that blocks
    // arrive. If none do, stopCapture waits out its time limit.
    if (index == -2)
        return true;
    if (index == -1)
        return false;
    return inputDevice != nullptr && inputDevice->isPlaying();
}

float CaptureManager::getInputRms() const
{
    return halvotoolbox::runningRms_getRms(&inputRms);
}

std::uint32_t CaptureManager::getSampleRate() const
{
    try {
        // The playback device's rate is asked for afresh, so a change made there shows without
        // reopening the input here.
        if (usesDeviceCapture(inputDeviceIndex.load()))
            return static_cast<std::uint32_t>(std::max(AudioManager::getInstance()->getSampleRate(), 0));
        return sampleRate.load();
    } catch (const std::exception&) {
        return 0;
    }
}

bool CaptureManager::usesDeviceCapture(std::int32_t index)
{
    if (index != -2)
        return false;
    // Index -2 alone is not enough: the current device must also report the capture capability.
    auto device = AudioManager::getInstance()->getCurrentDevice();
    return !device.isEmpty() && (device.getCapabilities() & tunvik_io::Capability_kAudioCapture) != 0;
}

std::int32_t CaptureManager::getCaptureChannel()
{
    const std::int32_t index = inputDeviceIndex.load();
    if (index == -1)
        return 0;
    // Finds the lowest selected channel that the input has: mask 6 (bits 1 and 2) gives 1. The
    // limit of 32 matches the bits of the mask. The result 0 can also mean that nothing is
    // selected.
    const std::int32_t count = listedChannelCount(index);
    const std::uint32_t mask = inputChannelMask.load();
    for (std::int32_t i = 0; i < std::min(count, 32); ++i)
        if ((mask >> i) & 1u)
            return i;
    return 0;
}

std::int32_t CaptureManager::listedChannelCount(std::int32_t index) const
{
    if (index == -2) {
        auto device = AudioManager::getInstance()->getCurrentDevice();
        return device.isEmpty() ? 0 : static_cast<std::int32_t>(device.getNumInputChannels());
    }
    if (index < 0 || index >= static_cast<std::int32_t>(inputDevices.size()))
        return 0;
    return inputDevices[static_cast<std::size_t>(index)].numInputChannels;
}

// ---- Block path (audio thread: no allocation, no waiting, no deletion) --------------------

void CaptureManager::onCaptureStarted(std::uint32_t)
{
    // The writer is installed by a block (the first one of the recording), so a recording under
    // way has had blocks already: the stream's first announcement never lands inside one.
    if (deviceInputMode.load() && writer.load() != nullptr)
        captureDiscontinuities.fetch_add(1);
}

std::int32_t CaptureManager::onCapturedAudio(const float* samples, std::uint32_t count)
{
    // Counted before the mode is read: stopDeviceInput clears the mode, then waits for the
    // count to drop, so a callback either sees the mode cleared or is waited for.
    struct Inside {
        std::atomic<std::int32_t>& count;
        explicit Inside(std::atomic<std::int32_t>& c) : count(c) { count.fetch_add(1); }
        ~Inside() { count.fetch_sub(1); }
    } inside {deviceCallbacksInside};
    if (!deviceInputMode.load())
        return 0;
    // This source delivers one channel, whatever count openInputDevice stored.
    activeInputChannels.store(1);
    const float* inputs[] = {samples};
    processBlock(inputs, 1, static_cast<int>(std::min<std::uint32_t>(count, 0x7fffffff)));
    return 0;
}

void CaptureManager::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
    float* const* outputChannelData, int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Output buffers are not cleared beforehand, so they are filled with silence to keep stray
    // data from being played.
    for (int c = 0; c < numOutputChannels; ++c)
        if (outputChannelData[c] != nullptr)
            std::fill_n(outputChannelData[c], numSamples, 0.0f);
    processBlock(inputChannelData, numInputChannels, numSamples);
}

void CaptureManager::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // Sized here, before the first block, because the block path must not allocate.
    workBuffer.assign(static_cast<std::size_t>(std::max(device->getCurrentBufferSizeSamples(), 0)), 0.0f);
    activeInputChannels.store(device->getActiveInputChannels().countNumberOfSetBits());
}

void CaptureManager::audioDeviceStopped()
{
    // With an empty work buffer processBlock still handles events but skips the samples.
    workBuffer.clear();
    workBuffer.shrink_to_fit();
    activeInputChannels.store(0);
}

void CaptureManager::processBlock(const float* const* inputs, int numInputs, int numSamples)
{
    // The slot holds one writer, so it is emptied before the events below can need it. It is
    // cleared before the call because disposeWriter fills it again when the queue is still full.
    if (undisposedWriter != nullptr)
        disposeWriter(std::exchange(undisposedWriter, nullptr));
    // Events come before samples, so a recording starts with the first sample of the block that
    // takes its start event.
    drainEvents(realtimeQueue, captureRealtimeChannel);
    const int chunk = static_cast<int>(workBuffer.size());
    if (chunk == 0 || numSamples <= 0)
        return;
    // A block longer than the work buffer (a device may deliver any length) goes in pieces.
    for (int offset = 0; offset < numSamples; offset += chunk)
        processChunk(inputs, numInputs, offset, std::min(chunk, numSamples - offset));
}

void CaptureManager::processChunk(const float* const* inputs, int numInputs, int offset, int count)
{
    // The steps build on each other: mix and gain, clip check, DC blocker, meters, writer,
    // history. The writer and the history therefore hold filtered samples with the gain applied.
    float* work = workBuffer.data();
    const float gain = softwareGain.load();
    if (deviceInputMode.load()) {
        const float* in = numInputs > 0 ? inputs[0] : nullptr;
        for (int i = 0; i < count; ++i)
            work[i] = in != nullptr ? in[offset + i] * gain : 0.0f;
    } else {
        std::fill_n(work, count, 0.0f);
        // Limited by both counts so that inputs is not read past its end.
        const int active = std::min(activeInputChannels.load(), numInputs);
        // openInputDevice opens channels from 0 upwards without gaps, so bit c of the mask stands
        // for inputs[c]. Mask 5 adds channels 0 and 2. The sum is not divided by the number of
        // channels, so it can exceed full scale.
        const std::uint32_t set = sumCapture ? 0xffffffffu : inputChannelMask.load();
        for (int c = 0; c < std::min(active, 32); ++c) {
            if (((set >> c) & 1u) == 0 || inputs[c] == nullptr)
                continue;
            const float* in = inputs[c] + offset;
            for (int i = 0; i < count; ++i)
                work[i] += gain * in[i];
        }
    }

    // Clipping is what the converter and the gain did to the input, before the DC blocker
    // (which moves a clipped block's samples off full scale).
    const float rawPeak = halvotoolbox::findAbsMax(work, static_cast<std::uint32_t>(count));
    // Counts pieces that contain a clipped sample, not the samples themselves.
    if (rawPeak >= inputClipLevel)
        inputClips.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        work[i] = dcBlocker.process(work[i]);

    const float peak = halvotoolbox::findAbsMax(work, static_cast<std::uint32_t>(count));
    const float smoothing = 0.9f;
    // Each piece moves the level a tenth of the way to its peak: from 0, full-scale peaks give
    // 0.1, 0.19, 0.271. The speed in time therefore depends on the length of the pieces.
    inputPeakLevel.store(smoothing * inputPeakLevel.load() + (1.0f - smoothing) * std::min(peak, 1.0f));
    halvotoolbox::runningRms_process(&inputRms, work, static_cast<std::uint32_t>(count));

    if (writer.load() != nullptr) {
        writeToWriter(work, count);
        // Below one step of a 24-bit converter: a live input, even a quiet room, never stays there.
        if (rawPeak > 1.0f / static_cast<float>(1 << 23))
            recordingSoundEnd.store(framesRecorded);
    }
    // Must follow writeToWriter, which reads the pre-roll backwards from historyWritePosition.
    // Stored earlier, this piece would be taken as history and then written a second time.
    appendToHistory(work, count);
}

void CaptureManager::writeToWriter(const float* samples, int count)
{
    juce::AudioFormatWriter* w = writer.load();
    const auto ringLength = static_cast<std::uint32_t>(historyRing.getNumSamples());
    auto write = [&](const float* data, int n) {
        // JUCE's write takes a null-ended list of int pointers. The bits passed are those of
        // floats, so the writer given to startCapture must read them as floats.
        const int* channels[] = {reinterpret_cast<const int*>(data), nullptr};
        // A refused write is counted as lost, yet framesRecorded still advances, so later
        // positions keep matching the time that has passed.
        if (n > 0 && !w->write(channels, n))
            captureOverflows.fetch_add(n);
        framesRecorded += std::max(n, 0);
    };

    std::int32_t pending = preRoll.load();
    std::int32_t remaining = framesRemaining.load();
    while (pending > 0 && ringLength > 0) {
        // Unsigned wrap is intended. With a ring of 65536, position 100 and 300 frames pending,
        // the index is 65336 and the first part 200; the second pass starts at index 0 with the
        // other 100.
        const std::uint32_t start = historyWritePosition - static_cast<std::uint32_t>(pending);
        const std::uint32_t index = start & (ringLength - 1);
        const auto part = static_cast<std::int32_t>(
            std::min<std::uint32_t>(ringLength - index, static_cast<std::uint32_t>(pending)));
        write(historyRing.getReadPointer(0, static_cast<int>(index)), part);
        pending -= part;
        remaining -= part;
    }
    preRoll.store(pending);

    // A negative remaining becomes a huge unsigned number, so the minimum is the whole piece and
    // the recording has no end of its own. With 320 remaining and 480 delivered, 320 are written.
    const auto n = static_cast<int>(std::min(static_cast<std::uint32_t>(remaining), static_cast<std::uint32_t>(count)));
    write(samples, n);
    // The pre-roll is left out of this count, while framesRecorded includes it.
    framesCaptured.fetch_add(n);
    if (remaining > 0) {
        // Example: 1000 frames with a pre-roll of 200 leave 800; a first piece of 480 leaves 320,
        // and the next one brings it to 0.
        remaining -= n;
        if (remaining == 0) {
            framesRemaining.store(0);
            // The writer is uninstalled before it is handed on, so the next piece cannot write to
            // one that may already be deleted.
            disposeWriter(writer.exchange(nullptr));
            return;
        }
    }
    framesRemaining.store(remaining);
}

void CaptureManager::appendToHistory(const float* samples, int count)
{
    const auto ringLength = static_cast<std::uint32_t>(historyRing.getNumSamples());
    if (ringLength == 0)
        return;
    int done = 0;
    while (done < count) {
        // historyWritePosition keeps counting and wraps at 2^32, a multiple of the ring's length,
        // so the masked index stays continuous. A piece that crosses the ring's end is copied in
        // parts.
        const std::uint32_t index = historyWritePosition & (ringLength - 1);
        const int part
            = static_cast<int>(std::min<std::uint32_t>(ringLength - index, static_cast<std::uint32_t>(count - done)));
        historyRing.copyFrom(0, static_cast<int>(index), samples + done, part);
        historyWritePosition += static_cast<std::uint32_t>(part);
        done += part;
    }
}

void CaptureManager::disposeWriter(juce::AudioFormatWriter* old)
{
    if (old == nullptr)
        return;
    // Ownership passes to the queue, and the capture thread deletes the writer from there.
    CDisposeWriterEvent event;
    event.writer = old;
    if (!postEvent(nonRealtimeQueue, event))
        undisposedWriter = old; // retried at the next block
}

void CaptureManager::handleStart(const CStartCaptureEvent& event)
{
    HALVO_LOG(halvo::log::Trace, "CStartCaptureEvent event handled, frames = " << event.frames);
    // A writer still set (a stop that timed out) would otherwise be lost.
    disposeWriter(writer.exchange(nullptr));
    const auto ringLength = static_cast<std::int32_t>(historyRing.getNumSamples());
    // The ring cannot give more history than it holds.
    const std::int32_t history = std::min(event.preRoll, ringLength);
    // The counters are reset before the writer is stored, because a writer that is not null marks
    // a recording in progress to the other methods and threads.
    framesRemaining.store(event.frames);
    preRoll.store(history);
    framesCaptured.store(0);
    captureOverflows.store(0);
    captureDiscontinuities.store(0);
    recordingSoundEnd.store(0);
    framesRecorded = 0;
    writer.store(event.writer);
}

void CaptureManager::handleStop()
{
    HALVO_LOG(halvo::log::Trace, "CStopCaptureEvent event handled");
    CDisposeWriterEvent event;
    event.writer = writer.load();
    // The writer is cleared only after its disposal is queued, so the pointer is not lost when the
    // queue is full; it then stays installed. If the recording has already ended, the event
    // carries null, whose deletion does nothing.
    if (postEvent(nonRealtimeQueue, event))
        writer.store(nullptr);
}

int CaptureManager::useTimeSlice()
{
    // The result is the wait in milliseconds until the next call: at once while there was work,
    // otherwise 100. A writer may thus live on for about that long after its recording.
    return drainEvents(nonRealtimeQueue, captureDisposalChannel) > 0 ? 0 : 100;
}

// ---- Inputs -------------------------------------------------------------------------------

void CaptureManager::replaceDeviceType(std::unique_ptr<juce::AudioIODeviceType> type)
{
    deviceTypes.clear();
    deviceTypes.push_back(std::move(type));
    // The records name a device type that may be gone, so the list stays empty until the next
    // scan.
    inputDevices.clear();
}

juce::AudioIODeviceType* CaptureManager::findDeviceType(const juce::String& typeName) const
{
    for (const auto& type : deviceTypes)
        if (type != nullptr && type->getTypeName() == typeName)
            return type.get();
    return nullptr;
}

void CaptureManager::scanInputDevices()
{
    const auto standardRates = getStandardSampleRates();
    const auto patterns = InputPatterns::read();
    // The list is rebuilt from nothing, so indices from an earlier scan may now mean another
    // input.
    inputDevices.clear();
    for (const auto& type : deviceTypes) {
        if (type == nullptr)
            continue;
        // JUCE requires a scan before the device names are asked for.
        type->scanForDevices();
        for (const auto& name : type->getDeviceNames(true)) {
            if (patterns.rulesOut(name))
                continue;
            // The device is created, without being opened, just to ask for its channels and rates.
            std::unique_ptr<juce::AudioIODevice> probe(type->createDevice({}, name));
            if (probe == nullptr)
                continue;
            const auto channelNames = probe->getInputChannelNames();
            if (channelNames.isEmpty())
                continue;
            const auto rates = probe->getAvailableSampleRates();
            // One standard rate is enough to list the input. The break keeps it from being added
            // again for the next one.
            for (const std::uint32_t standard : standardRates) {
                if (!rates.contains(static_cast<double>(standard)))
                    continue;
                InputDeviceRecord record;
                record.name = name;
                record.typeName = type->getTypeName();
                record.sampleRates.assign(rates.begin(), rates.end());
                record.numInputChannels = channelNames.size();
                inputDevices.push_back(std::move(record));
                break;
            }
        }
    }
}

std::vector<std::int32_t> CaptureManager::getFilteredInputDevices()
{
    // Works out the preferred input along the way, as a second result; -1 means that none matched.
    preferredInputIndex = -1;
    // Read again, as the settings can have changed since the scan. This can hide more inputs but
    // cannot bring back those that the scan left out.
    const auto patterns = InputPatterns::read();
    const auto standardRates = getStandardSampleRates();
    std::vector<std::int32_t> result;
    for (std::size_t i = 0; i < inputDevices.size(); ++i) {
        const auto& entry = inputDevices[i];
        if (patterns.rulesOut(entry.name))
            continue;
        // With several matches the last one stays. The rate check comes later, so the preferred
        // index need not be in the returned list.
        if (patterns.preferred.isNotEmpty() && matchesRegex(entry.name, patterns.preferred))
            preferredInputIndex = static_cast<std::int32_t>(i);
        const bool offersStandardRate = std::any_of(standardRates.begin(), standardRates.end(), [&](std::uint32_t r) {
            return std::find(entry.sampleRates.begin(), entry.sampleRates.end(), static_cast<double>(r))
                != entry.sampleRates.end();
        });
        if (offersStandardRate)
            result.push_back(static_cast<std::int32_t>(i));
    }
    return result;
}

std::int32_t CaptureManager::indexOfInputDevice(const juce::String& name) const
{
    // Listed inputs are searched before the playback device, and the first of several equal names
    // is returned.
    for (std::size_t i = 0; i < inputDevices.size(); ++i)
        if (inputDevices[i].name == name)
            return static_cast<std::int32_t>(i);
    auto device = AudioManager::getInstance()->getCurrentDevice();
    if (!device.isEmpty() && device.getKey() == name)
        return -2;
    return -1;
}

juce::String CaptureManager::getInputDeviceName(std::int32_t index) const
{
    if (index < 0 || index >= static_cast<std::int32_t>(inputDevices.size()))
        return {};
    return inputDevices[static_cast<std::size_t>(index)].name;
}

juce::String CaptureManager::getInputDeviceTypeName(std::int32_t index) const
{
    if (index < 0 || index >= static_cast<std::int32_t>(inputDevices.size()))
        return {};
    return inputDevices[static_cast<std::size_t>(index)].typeName;
}

juce::String CaptureManager::getCurrentInputDeviceName(bool asKey) const
{
    const std::int32_t index = inputDeviceIndex.load();
    if (index >= 0)
        return getInputDeviceName(index);
    if (index == -1)
        return {};
    auto device = AudioManager::getInstance()->getCurrentDevice();
    if (device.isEmpty())
        return "TunvikIODevice";
    return asKey ? device.getKey() : device.getModelName();
}

std::int32_t CaptureManager::getNumInputChannels(std::int32_t index) const
{
    if (index == -1)
        return 0;
    return listedChannelCount(index);
}

bool CaptureManager::supportsSampleRate(std::int32_t index, double rate) const
{
    // Index -2 is answered with false as well; querySampleRates uses the playback device's list
    // for it and does not ask here.
    if (index < 0 || index >= static_cast<std::int32_t>(inputDevices.size()))
        return false;
    const auto& rates = inputDevices[static_cast<std::size_t>(index)].sampleRates;
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

void CaptureManager::setInputDeviceIndex(std::int32_t index)
{
    inputDeviceIndex.store(index);
    // Only -1 takes effect at once, by closing the input. Another index is just stored, for
    // reopenInputDevice to open.
    if (index == -1)
        openInputDevice(-1, sampleRate.load(), openedChannelCount);
}

bool CaptureManager::openInputDevice(std::int32_t index, double rate, std::int32_t channelCount)
{
    volumeControl.reset();
    // Stopping the old stream empties the work buffer in audioDeviceStopped, so this has to come
    // before that buffer is set up again below.
    closeInputDevice();
    // The index is kept even if opening fails below, so a later reopenInputDevice tries the same
    // input again.
    const std::int32_t previous = inputDeviceIndex.exchange(index);
    // The channel mask has 32 bits, so further channels could not be selected.
    channelCount = std::clamp(channelCount, 0, 32);

    if (index == -1) {
        if (previous != -1)
            inputChanged();
        return true;
    }

    stopDeviceInput();
    // The buffers the callbacks share are sized before any callback can start: at least a
    // second of history (the next power of two at or above the rate) and half a second of level.
    historyRing.setSize(1, static_cast<int>(nextPowerOfTwo(static_cast<std::uint32_t>(std::max(rate, 1.0)))));
    historyRing.clear();
    historyWritePosition = 0;
    halvotoolbox::runningRms_setLength(&inputRms, static_cast<std::uint32_t>(static_cast<std::int64_t>(rate * 0.5)));

    if (index == -2) {
        sampleRate.store(static_cast<std::uint32_t>(rate));
        activeInputChannels.store(channelCount);
        workBuffer.assign(deviceInputWorkBufferSamples, 0.0f);
        // Set last: from here on onCapturedAudio lets blocks through, and they use the buffers and
        // counts prepared above.
        deviceInputMode.store(true);
    } else {
        if (index >= static_cast<std::int32_t>(inputDevices.size())) {
            HALVO_LOG(halvo::log::Error, "Error setParameters: no input device " << index);
            return false;
        }
        const auto& entry = inputDevices[static_cast<std::size_t>(index)];
        auto* type = findDeviceType(entry.typeName);
        std::unique_ptr<juce::AudioIODevice> device(type != nullptr ? type->createDevice({}, entry.name) : nullptr);
        if (device == nullptr) {
            HALVO_LOG(halvo::log::Error, "Error setParameters: the device type cannot create " << entry.name);
            return false;
        }
        juce::BigInteger inputs;
        if (channelCount > 0)
            inputs.setRange(0, channelCount, true);
        // Asks for blocks of 20 ms, 960 samples at 48000 Hz. The driver may choose another size,
        // which audioDeviceAboutToStart reads back.
        const juce::String error = device->open(inputs, {}, rate, static_cast<int>(rate * 0.02));
        if (error.isNotEmpty()) {
            HALVO_LOG(halvo::log::Error, "Error setParameters: " << error);
            return false;
        }
        inputDevice = std::move(device);
        inputDevice->start(this);
        auto control = createVolumeControl(entry.name.toStdString(), true);
        // A control that is not valid is dropped, since a null volumeControl is what makes the
        // level methods use the software gain.
        if (control != nullptr && control->isValid())
            volumeControl = std::move(control);
        sampleRate.store(static_cast<std::uint32_t>(rate));
    }
    openedChannelCount = channelCount;
    if (index != previous)
        inputChanged();
    return true;
}

void CaptureManager::stopDeviceInput()
{
    // Call this before resizing the shared buffers, and not from within onCapturedAudio: the count
    // could not drop to 0 there, and the wait would last its full second.
    deviceInputMode.store(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (deviceCallbacksInside.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            HALVO_LOG(halvo::log::Error, "CaptureManager: a device input callback did not return within a second");
            return;
        }
        std::this_thread::yield();
    }
}

bool CaptureManager::reopenInputDevice()
{
    // The stream's channel count drops to 0 when it stops; reopening with that recorded
    // silence, so the count of the last open is used.
    return openInputDevice(inputDeviceIndex.load(), sampleRate.load(), openedChannelCount);
}

void CaptureManager::closeInputDevice()
{
    if (inputDevice == nullptr)
        return;
    inputDevice->stop();
    inputDevice->close();
    inputDevice.reset();
}

void CaptureManager::setInputLevel(float position)
{
    // The hardware covers positions up to 1, and anything above is added as software gain: 1.5
    // sets the mixer to 1 and the gain to 1.5. Setting a level also unmutes.
    if (volumeControl != nullptr) {
        volumeControl->setVolume(std::min(position, 1.0f), false);
        softwareGain.store(position > 1.0f ? position : 1.0f);
        return;
    }
    // Without a hardware control, positions 0 to 1 span 40 dB: 1 is gain 1, 0.5 is 0.1 (-20 dB)
    // and 0 is 0.01 (-40 dB). From 1 upwards the position is the gain itself.
    softwareGain.store(position >= 1.0f ? position : std::pow(10.0f, (position - 1.0f) * 40.0f / 20.0f));
}

float CaptureManager::getInputLevel() const
{
    const float gain = softwareGain.load();
    if (gain > 1.0f)
        return gain;
    // Read from the hardware, so changes made by other programs show up here.
    if (volumeControl != nullptr)
        return volumeControl->getVolume();
    // Reverses the curve of setInputLevel: gain 0.1 gives 1 - 20 / 40 = 0.5. Gains below 0.01,
    // from negative positions, come back as 0.
    return std::clamp(1.0f + 20.0f * std::log10(gain) / 40.0f, 0.0f, 1.0f);
}

// ---- Probe --------------------------------------------------------------------------------

void CaptureBlockProbe::prepareSoundCardInput(CaptureManager& manager, std::uint32_t rate, int numInputs, int blockSize)
{
    // Prepares the buffers as openInputDevice does but opens no device, so the caller's thread
    // takes the place of the block thread.
    manager.closeInputDevice();
    manager.stopDeviceInput();
    manager.historyRing.setSize(1, static_cast<int>(nextPowerOfTwo(rate)));
    manager.historyRing.clear();
    manager.historyWritePosition = 0;
    manager.sampleRate.store(rate);
    manager.workBuffer.assign(static_cast<std::size_t>(blockSize), 0.0f);
    manager.activeInputChannels.store(numInputs);
    halvotoolbox::runningRms_setLength(&manager.inputRms, rate / 2);
}

void CaptureBlockProbe::beginCapture(CaptureManager& manager, juce::AudioFormatWriter* writer, std::int32_t frames)
{
    CStartCaptureEvent event;
    event.writer = writer;
    event.frames = frames;
    // Called directly instead of through the queue, so the recording is set up on return; the
    // checks and the restart in startCapture are skipped.
    manager.handleStart(event);
}

void CaptureBlockProbe::processBlock(CaptureManager& manager, const float* const* inputs, int numInputs, int numSamples)
{
    manager.processBlock(inputs, numInputs, numSamples);
}

} // namespace halvo::audio
