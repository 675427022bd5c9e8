#pragma once
// The road through a simulated processor, shared by the room-measurement and filter-export tests
// and by the road benchmark: the processors' scenarios (the TCP processor emulator and the
// endpoint peer), the audio manager listing the processor at a manually configured address, a
// measurement of both loudspeakers through the measurement manager, and a filter export job with
// the one message it answers. Nothing here judges: callers check what they get.

#include "DspTestSupport.h"
#include "MeasurementTestSupport.h"
#include "ProcessorScenarios.h"

#include "audio/AudioManager.h"
#include "audio/FilterExportJob.h"
#include "audio/PluginHolder.h"
#include "audio/capture/CaptureManager.h"
#include "audio/capture/MeasurementManager.h"
#include "halvoio_api/PluginImpl.h"
#include "model/HalvoFileManager.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvo::halvoio::test {

/**
 * Lists the processor at 127.0.0.1:port of the protocol version (1 TCP, 2 endpoint) through the
 * network plug-in's scan of the manual address; returns how many devices the audio manager lists.
 */
inline int scanManualProcessor(int port, int protocolVersion, bool firstScan = false)
{
    auto* audio = audio::AudioManager::getInstance();
    auto settings = audio->getSharedSettings();
    settings->setValue("EnableIPOverride", 1);
    settings->setValue("Device", "TCP:127.0.0.1:" + juce::String(port));
    settings->setValue("HalvoIOVersion", protocolVersion);
    audio->setProcessorPluginCreators({}, [](std::shared_ptr<SettingsManager::SettingsFile> shared) {
        return std::make_unique<audio::PluginHolder>(
            new PluginImpl(std::move(shared)), false, tunvik_io::currentInterfaceVersion);
    });
    audio->rescanDevices(nullptr, firstScan);
    return audio->getNumDevices();
}

/** Lets go of the scanned processor (before its peer goes) and forgets the manual address. */
inline void releaseManualProcessor()
{
    auto* audio = audio::AudioManager::getInstance();
    audio->setProcessorPluginCreators({}, {});
    audio->rescanDevices(nullptr, false);
    for (const char* key : {"EnableIPOverride", "Device", "HalvoIOVersion"})
        audio->getSharedSettings()->removeValue(key);
}

/** What one measurement of both loudspeakers came to. */
struct RoomMeasurement {
    HalvoDocument::Ptr document; // the current document, holding measurement 0 when it completed
    std::vector<std::string> events; // the measurement listener's, in order
    bool opened = false; // the processor's own input opened for recording
    bool started = false;
    bool completed = false; // "processingCompleted" heard
};

/**
 * Measures the two loudspeakers of the audio manager's first device (listed by
 * scanManualProcessor) into a new current two-channel document at the road's rate, and runs the
 * message loop until the chain ends or timeoutMs passes. Message thread.
 */
inline RoomMeasurement measureRoom(int timeoutMs)
{
    RoomMeasurement result;
    result.document = new HalvoDocument();
    auto& document = *result.document;
    document.setNumChannels(2);
    for (std::uint32_t c = 0; c < 2; ++c)
        document.setChannelInfo(c, static_cast<std::int32_t>(c), "Ch" + juce::String(c + 1));
    document.setPlaybackSampleRate(roadRate);
    document.setCaptureSampleRate(roadRate);
    document.createDefaultTopology();
    HalvoFileManager::getInstance()->setDocument(result.document);

    // The processor records itself.
    result.opened = audio::CaptureManager::getInstance()->openInputDevice(-2, roadRate, 1);
    if (!result.opened)
        return result;
    auto* audio = audio::AudioManager::getInstance();
    audio->setCurrentDevice(0);
    audio->setSampleRate(roadRate);
    audiotest::RecordingListener listener;
    auto* measurements = audio::MeasurementManager::getInstance();
    measurements->addListener(&listener);
    result.started = measurements->startMeasurementSequence(0);
    if (result.started)
        dsptest::pumpUntil(
            [&] { return listener.has("processingCompleted") || listener.has("processingFailed"); }, timeoutMs);
    measurements->removeListener(&listener);
    result.completed = listener.has("processingCompleted");
    result.events = listener.events;
    return result;
}

/** Keeps the one FilterExportMessage of a job (message thread). */
class ExportResult : public juce::MessageListener {
public:
    void handleMessage(const juce::Message& message) override
    {
        if (const auto* m = dynamic_cast<const audio::FilterExportMessage*>(&message)) {
            std::vector<std::string> leftOut;
            for (const auto& name : m->leftOut)
                leftOut.push_back(name.toStdString());
            received.push_back({m->result, m->text.toStdString(), m->slot, leftOut});
        }
    }
    struct Received {
        std::int32_t result;
        std::string text;
        std::int32_t slot;
        std::vector<std::string> leftOut = {}; // the filters the device had no output for
        bool operator==(const Received&) const = default;
    };
    std::vector<Received> received;
};

/**
 * Hands a new export job of the current document (named title) to start, which queues it, and
 * runs the message loop until the job's message arrives (timeoutMs at most), then a little
 * longer, in which a second message would arrive. Returns every message the job sent.
 */
inline std::vector<ExportResult::Received> runExport(ExportResult& listener,
    const std::function<void(audio::FilterExportJob*)>& start, const juce::String& title,
    const audio::AudioDeviceInfo& device, std::int32_t slot, std::int32_t channelBase, bool replace, int timeoutMs)
{
    listener.received.clear();
    start(new audio::FilterExportJob(&listener, title, slot, channelBase, device, replace));
    dsptest::pumpUntil([&] { return !listener.received.empty(); }, timeoutMs);
    dsptest::drainMessages();
    return listener.received;
}

} // namespace halvo::halvoio::test
