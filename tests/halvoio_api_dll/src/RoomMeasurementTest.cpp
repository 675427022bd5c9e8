// The whole measurement road through a simulated processor in a simulated room: the audio
// manager finds the processor at its configured address (the TCP processor emulator, or the
// endpoint peer), the measurement manager measures both loudspeakers, the processor plays its
// own sweeps and streams its microphone, which hears them through a room made by a scipy script,
// and the DSP chain turns the recording into impulse responses. The same script judges them
// against the room: the delay between the loudspeakers and the smoothed magnitude.

#include "EndpointPeerProcess.h"
#include "EndpointScenario.h"
#include "TcpDeviceTestSupport.h"

#include "CaptureTestSupport.h"
#include "DspTestSupport.h"
#include "MeasurementTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioManager.h"
#include "audio/PluginHolder.h"
#include "audio/capture/MeasurementManager.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "halvoio_api/PluginImpl.h"
#include "model/HalvoFileManager.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace halvo::halvoio::test {
namespace {

using halvo::audio::AudioManager;
using halvo::audio::MeasurementManager;
using halvo::modeltest::removeSetting;
using halvo::modeltest::setSetting;

constexpr int rate = 48000;
// The processors' sweep: 1 s from 10 Hz to 24 kHz, 0.5 s of silence, the top 3 kHz faded out.
constexpr const char* sweepText = "StartFreq=10;EndFreq=24000;Length=48000;Silence=24000;Periods=1;FadeOutTailHz=3000";

class RoomMeasurementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSetting("MinNumberOfMeasurements", 3); // one position: no filter finalisation
        halvo::test::runPython("room_reference.py", {"room", room().string(), std::to_string(rate)});
    }
    void TearDown() override
    {
        MeasurementManager::getInstance(true);
        halvo::dsptest::pumpUntil([] { return DspJobManager::getInstance()->getNumGroups() == 0; }, 120000);
        auto* audio = AudioManager::getInstance();
        audio->stopAudioStream();
        audio->setProcessorPluginCreators({}, {});
        audio->rescanDevices(nullptr, false); // lets go of the processor before its peer goes
        for (const char* key : {"EnableIPOverride", "Device", "HalvoIOVersion"})
            audio->getSharedSettings()->removeValue(key);
        halvo::dsptest::drainMessages();
        DataProxy::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        removeSetting("MinNumberOfMeasurements");
    }

    std::filesystem::path room() const { return dir / "room.npy"; }

    /**
     * Measures the two loudspeakers of the processor at 127.0.0.1:port (protocol version 1 or 2)
     * and checks the stored responses against the room.
     */
    void measureAndCompare(int port, int protocolVersion)
    {
        auto* audio = AudioManager::getInstance();
        auto settings = audio->getSharedSettings();
        settings->setValue("EnableIPOverride", "1");
        settings->setValue("Device", "TCP:127.0.0.1:" + juce::String(port));
        settings->setValue("HalvoIOVersion", juce::String(protocolVersion));
        audio->setProcessorPluginCreators({}, [](std::shared_ptr<SettingsManager::SettingsFile> s) {
            return std::make_unique<halvo::audio::PluginHolder>(
                new PluginImpl(std::move(s)), false, tunvik_io::currentInterfaceVersion);
        });
        audio->rescanDevices(nullptr, true);
        ASSERT_EQ(audio->getNumDevices(), 1);

        halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
        document->setNumChannels(2);
        for (std::uint32_t c = 0; c < 2; ++c)
            document->setChannelInfo(c, static_cast<std::int32_t>(c), "Ch" + juce::String(c + 1));
        document->setPlaybackSampleRate(rate);
        document->setCaptureSampleRate(rate);
        document->createDefaultTopology();
        halvo::HalvoFileManager::getInstance()->setDocument(document);

        ASSERT_TRUE(capture->openInputDevice(-2, rate, 1)); // the processor records itself
        audio->setCurrentDevice(0);
        audio->setSampleRate(rate);
        halvo::audiotest::RecordingListener listener;
        MeasurementManager::getInstance()->addListener(&listener);
        ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
        // About 6 s of recording in real time, then the chain; generous for a loaded sanitizer run.
        EXPECT_TRUE(halvo::dsptest::pumpUntil(
            [&] { return listener.has("processingCompleted") || listener.has("processingFailed"); }, 240000));
        MeasurementManager::getInstance()->removeListener(&listener);
        for (const auto& box : boxes->shown)
            ADD_FAILURE() << box.title << ": " << box.message;
        ASSERT_TRUE(listener.has("processingCompleted")) << ::testing::PrintToString(listener.events);

        auto measurement = document->getMeasurement(0);
        ASSERT_NE(measurement, nullptr);
        std::ofstream measured(dir / "measured.txt");
        for (std::uint32_t c = 0; c < 2; ++c) {
            auto* channel = measurement->getChannel(c);
            ASSERT_NE(channel, nullptr);
            ASSERT_EQ(channel->getErrorCode(), 0) << "channel " << c;
            const auto& ir = channel->getImpResp();
            halvo::test::writeFloats(
                dir / ("ir_" + std::to_string(c) + ".f32"), std::vector<float>(ir.begin(), ir.end()));
            measured << c << " " << channel->getDelay() << " " << channel->getGain() << "\n";
        }
        measured.close();

        const auto result = halvo::test::runPython(
            "room_reference.py", {"compare", room().string(), std::to_string(rate), dir.path().string()});
        std::map<std::string, double> figures;
        std::istringstream lines(result.out);
        std::string name;
        double value = 0.0;
        while (lines >> name >> value)
            figures[name] = value;
        ASSERT_EQ(figures.size(), 3u) << result.out;
        EXPECT_LE(figures["delay_error_samples"], 1.0) << result.out;
        EXPECT_LE(figures["magnitude_error_db_0"], 0.5) << result.out;
        EXPECT_LE(figures["magnitude_error_db_1"], 0.5) << result.out;
    }

    halvo::test::TempDir dir;
    // The processor of the test; it outlives TearDown, which lets go of its device first.
    std::unique_ptr<halvo::ipc::test::PeerProcess> emulator;
    std::unique_ptr<halvo::test::EndpointPeerProcess> endpoint;
    halvo::audiotest::AudioTestScope scope;
    const std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = scope.boxes;
    halvo::audiotest::FreshCaptureManager capture;
};

TEST_F(RoomMeasurementTest, TcpProcessorMeasuresTheRoom)
{
    auto parts = baseScenario();
    parts["unit"] = R"("manufacturer: 'VESKO' name: 'Emu' serialNumber: 'SN-1' capabilities: 15 )"
                    R"(maxChannelAttenuation_dB: 20 devices { name: 'Main' configurations { sampleRates: 48000 )"
                    R"(channels: 0 channels: 1 } outputChannels { name: 'FL' type: Type_kLarge channelIndex: 0 } )"
                    R"(outputChannels { name: 'FR' type: Type_kLarge channelIndex: 1 } }")";
    parts["stimulusInfo"] = std::string(R"("stimulusLatencyMilliseconds: 20 stimulusInformation { )")
        + R"(stimulus: Stimulus_kSineLogSweep sampleRate: 48000 information: ')" + sweepText + R"(' }")";
    parts["latencySamples"] = "960"; // the 20 ms it reports
    halvo::test::writeFile(dir / "scenario.json", scenarioJson(parts));
    emulator = std::make_unique<halvo::ipc::test::PeerProcess>(
        std::vector<std::string> {HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto", HALVOIO_PROTO_DIR "/halvoio.proto",
            "--scenario", (dir / "scenario.json").string(), "--room", room().string(), "--max-seconds", "300"});
    const int port = emulator->tcpPort();
    ASSERT_GT(port, 0);
    emulator->send("quiet 1"); // nobody reads its lines meanwhile
    measureAndCompare(port, 1);
}

TEST_F(RoomMeasurementTest, EndpointProcessorMeasuresTheRoom)
{
    // Two ordinary speakers; the microphone streams in blocks of 1024 spread over two buffers.
    endpoint = std::make_unique<halvo::test::EndpointPeerProcess>(
        scenario({
            {"GetDeviceInfo", R"({"reply": {"manufacturer": "Brontel", "name": "Ep", "model_name": "M2",
                "system_name": "S", "unique_device_identifier": "SN-2", "num_speakers": 2, "num_mics": 2,
                "num_filter_slots": 3}})"},
            {"GetSpeakerInfo", R"({"match": [{"request": {"i": 0}, "reply": {"name": "Left", "group_id": 1}},
            {"request": {"i": 1}, "reply": {"name": "Right", "group_id": 1}}]})"},
            {"GetStimuliInfo", R"({"reply": {"stimuli": [{"type": "LOG_SWEEP_STIMULUS", "variant": 2}]}})"},
            {"GetLogSweepInfo", R"({"match": [{"request": {"v": 2}, "reply": {"samplerate": 48000, "start_freq": 10,
            "end_freq": 24000, "length": 48000, "silence": 24000, "num_periods": 1, "fade_out_tail_hz": 3000}}]})"},
            {"GetStreamingInfo",
                R"({"reply": {"samplerate": 48000, "buffer_size": 1024, "supports_recording": true}})"},
        }),
        "127.0.0.1", std::vector<std::string> {"--room", room().string()});
    measureAndCompare(endpoint->port(), 2);
}

} // namespace
} // namespace halvo::halvoio::test
