// The whole measurement road through a simulated processor in a simulated room: the audio
// manager finds the processor at its configured address (the TCP processor emulator, or the
// endpoint peer), the measurement manager measures both loudspeakers, the processor plays its
// own sweeps and streams its microphone, which hears them through a room made by a scipy script,
// and the DSP chain turns the recording into impulse responses. The same script judges them
// against the room: the delay between the loudspeakers and the smoothed magnitude.

#include "EndpointPeerProcess.h"
#include "EndpointScenario.h"
#include "RoadSupport.h"
#include "TcpDeviceTestSupport.h"

#include "CaptureTestSupport.h"
#include "DspTestSupport.h"
#include "MeasurementTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioManager.h"
#include "audio/capture/MeasurementManager.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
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

constexpr int rate = roadRate;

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
        releaseManualProcessor(); // before the processor's peer goes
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
        ASSERT_EQ(scanManualProcessor(port, protocolVersion, true), 1);
        // About 6 s of recording in real time, then the chain; generous for a loaded sanitizer run.
        const auto measured = measureRoom(240000);
        ASSERT_TRUE(measured.opened);
        ASSERT_TRUE(measured.started);
        for (const auto& box : boxes->shown)
            ADD_FAILURE() << box.title << ": " << box.message;
        ASSERT_TRUE(measured.completed) << ::testing::PrintToString(measured.events);

        const auto& document = measured.document;
        auto measurement = document->getMeasurement(0);
        ASSERT_NE(measurement, nullptr);
        std::ofstream figuresOut(dir / "measured.txt");
        for (std::uint32_t c = 0; c < 2; ++c) {
            auto* channel = measurement->getChannel(c);
            ASSERT_NE(channel, nullptr);
            ASSERT_EQ(channel->getErrorCode(), 0) << "channel " << c;
            const auto& ir = channel->getImpResp();
            halvo::test::writeFloats(
                dir / ("ir_" + std::to_string(c) + ".f32"), std::vector<float>(ir.begin(), ir.end()));
            figuresOut << c << " " << channel->getDelay() << " " << channel->getGain() << "\n";
        }
        figuresOut.close();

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
    parts["unit"] = roadEmulatorUnit();
    parts["stimulusInfo"] = roadEmulatorSweep();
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
    endpoint = std::make_unique<halvo::test::EndpointPeerProcess>(
        scenario(roadEndpointRoomMethods()), "127.0.0.1", std::vector<std::string> {"--room", room().string()});
    measureAndCompare(endpoint->port(), 2);
}

} // namespace
} // namespace halvo::halvoio::test
