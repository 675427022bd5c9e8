// The whole road through both simulated processors, step by step, each step's wall time a
// counter: the endpoint peer and the TCP processor emulator, both streaming their microphone
// through one scipy-made room (tests/scripts/room_reference.py), are each listed by a rescan of
// the manual address (one device at a time: rescan_s is both rescans, rescan_tcp_s and
// rescan_endpoint_s each) and measured through the measurement manager and the DSP chain
// (measure_endpoint_s, measure_tcp_s, each about 6 s of real-time recording). The impulse responses measured through
// the TCP processor, still the listed device, become a project with flat targets that is optimised for the FIIR
// topology the emulator reports (optimise_s); the filters are exported into slot 0 of the emulator (export_tcp_s) and,
// after a rescan of the endpoint peer that is not counted, into slot 1 of the peer (export_endpoint_s). The manual time
// is the sum of the counted steps; starting the processors and making the room are left out. One iteration;
// --benchmark_repetitions for more. Run under Xvfb: xvfb-run -a -s "-screen 0 1600x1000x24 -noreset".

#include "CaptureTestSupport.h"
#include "DspTestSupport.h"
#include "EndpointPeerProcess.h"
#include "EndpointScenario.h"
#include "IpcTestSupport.h"
#include "MeasurementTestSupport.h"
#include "ModelTestSupport.h"
#include "OptimisationProject.h"
#include "RoadSupport.h"
#include "TcpDeviceTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioDeviceTopology.h"
#include "audio/AudioManager.h"
#include "audio/FilterExportJob.h"
#include "audio/capture/MeasurementManager.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "dsp/TunvikDspManager.h"
#include "model/HalvoFileManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace halvo::halvoio::test;
using halvo::audio::AudioManager;
using halvo::audio::FilterExportJob;

constexpr int firTaps = 768;
constexpr int iirSections = 20;
constexpr int stepBoundMs = 300000;
constexpr const char* title = "Road bench";

/** Once per process: a private home (settings, filter files) and JUCE's message loop on this thread. */
void initialiseProcess()
{
    static const bool done = [] {
        const auto home = std::filesystem::temp_directory_path() / "halvo_bench_road";
        std::filesystem::create_directories(home);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            setenv(name, home.c_str(), 1);
        // Never torn down: the singletons' static destructors run in an order the framework's
        // shutdown list does not expect. The process ends right after the run.
        static auto* juce = new juce::ScopedJuceInitialiser_GUI;
        (void)juce;
        return true;
    }();
    (void)done;
}

/** Seconds since start. */
double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/** Both processors of one iteration, in one room, and the surroundings of a measurement. */
struct Road {
    Road()
    {
        halvo::test::runPython("room_reference.py", {"room", room().string(), std::to_string(roadRate)});
        auto parts = baseScenario();
        parts["unit"] = roadEmulatorUnit("filterSlots { isOccupied: false } filterSlots { isOccupied: false } ");
        parts["topologyInfo"] = roadEmulatorFiir(firTaps, iirSections);
        parts["stimulusInfo"] = roadEmulatorSweep();
        parts["latencySamples"] = "960"; // the 20 ms it reports
        halvo::test::writeFile(dir / "scenario.json", scenarioJson(parts));
        std::filesystem::create_directories(dir / "blocks");
        emulator = std::make_unique<halvo::ipc::test::PeerProcess>(
            std::vector<std::string> {HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto", HALVOIO_PROTO_DIR "/halvoio.proto",
                "--scenario", (dir / "scenario.json").string(), "--room", room().string(), "--record-dir",
                (dir / "blocks").string(), "--max-seconds", std::to_string(2 * stepBoundMs / 1000)});
        emulatorPort = emulator->tcpPort();
        emulator->send("quiet 1"); // nobody reads its lines meanwhile
        auto methods = roadEndpointRoomMethods();
        methods["GetFIIRInfo"] = roadEndpointFiir(firTaps, iirSections);
        endpoint = std::make_unique<halvo::test::EndpointPeerProcess>(
            scenario(methods), "127.0.0.1", std::vector<std::string> {"--room", room().string()});
        halvo::modeltest::setSetting("MinNumberOfMeasurements", 3); // one position: no filter finalisation
    }
    ~Road()
    {
        halvo::audio::MeasurementManager::getInstance(true);
        halvo::dsptest::pumpUntil(
            [] {
                return DspJobManager::getInstance()->getNumActiveJobs() == 0
                    && DspJobManager::getInstance()->getNumGroups() == 0;
            },
            stepBoundMs);
        halvo::dsptest::drainMessages();
        AudioManager::getInstance()->stopAudioStream();
        releaseManualProcessor(); // before the processors' peers go
        halvo::dsptest::drainMessages();
        DataProxy::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::modeltest::removeSetting("MinNumberOfMeasurements");
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    std::filesystem::path room() const { return dir / "room.npy"; }

    halvo::test::TempDir dir;
    std::unique_ptr<halvo::ipc::test::PeerProcess> emulator;
    int emulatorPort = 0;
    std::unique_ptr<halvo::test::EndpointPeerProcess> endpoint;
    halvo::audiotest::AudioTestScope scope;
    halvo::audiotest::FreshCaptureManager capture;
    halvo::dsptest::ScopedTaskManager tasks;
    ExportResult listener; // outlives every job: the destructor waits for the pool
};

/**
 * Lists the processor and measures both loudspeakers through it, each step's seconds into
 * rescanS and measureS; the measured impulse responses into responses (when given). An error
 * text when a step fails.
 */
std::optional<std::string> measureThrough(
    Road& road, int port, int version, double& rescanS, double& measureS, halvo::dsptest::Position* responses)
{
    auto start = std::chrono::steady_clock::now();
    if (scanManualProcessor(port, version, true) != 1)
        return "the rescan of protocol version " + std::to_string(version) + " listed no processor";
    rescanS = since(start);
    start = std::chrono::steady_clock::now();
    const auto measured = measureRoom(stepBoundMs);
    measureS = since(start);
    if (!measured.completed || !road.scope.boxes->shown.empty())
        return "the measurement through protocol version " + std::to_string(version) + " failed";
    if (responses != nullptr) {
        auto measurement = measured.document->getMeasurement(0);
        for (std::uint32_t c = 0; c < 2; ++c) {
            const auto& ir = measurement->getChannel(c)->getImpResp();
            responses->emplace_back(ir.begin(), ir.end());
        }
    }
    // The measurement's surroundings go before the next processor is listed, as between two tests.
    halvo::audio::MeasurementManager::getInstance(true);
    halvo::dsptest::pumpUntil([] { return DspJobManager::getInstance()->getNumGroups() == 0; }, stepBoundMs);
    AudioManager::getInstance()->stopAudioStream();
    halvo::audio::CaptureManager::getInstance(true);
    return std::nullopt;
}

std::optional<std::string> exportTo(
    Road& road, const halvo::audio::AudioDeviceInfo& device, std::int32_t slot, bool replace, double& exportS)
{
    const auto start = std::chrono::steady_clock::now();
    const auto received = runExport(
        road.listener, [](FilterExportJob* job) { DspJobManager::getInstance()->addJob(job); }, title, device, slot, -1,
        replace, stepBoundMs);
    exportS = since(start);
    if (received.size() != 1 || received[0].result != 0)
        return "the export into slot " + std::to_string(slot) + " failed"
            + (received.empty() ? std::string() : ": " + received[0].text);
    return std::nullopt;
}

void BM_Road(benchmark::State& state)
{
    initialiseProcess();
    for (auto _ : state) {
        Road road;
        double rescanTcpS = 0, rescanEndpointS = 0, measureTcpS = 0, measureEndpointS = 0, optimiseS = 0,
               exportTcpS = 0, exportEndpointS = 0;
        halvo::dsptest::Position responses;
        auto error = measureThrough(road, road.endpoint->port(), 2, rescanEndpointS, measureEndpointS, nullptr);
        if (!error)
            error = measureThrough(road, road.emulatorPort, 1, rescanTcpS, measureTcpS, &responses);

        std::optional<halvo::audio::AudioDeviceInfo> tcp;
        if (!error) {
            // The TCP processor is still the one listed: the design follows its topology.
            tcp = AudioManager::getInstance()->getDevice(0);
            auto document = halvo::dsptest::makeOptimisationProject({responses}, roadRate, {48000});
            document->setTitle(title);
            halvo::HalvoFileManager::getInstance()->setDocument(document);
            halvo::audio::AudioDeviceTopology asked(*tcp);
            document->queryTopologyInformation(asked);
            halvo::modeltest::removeSetting("MinNumberOfMeasurements"); // one position is enough to design
            int done = 0;
            TunvikDspManager::getInstance()->onOptimizationDone = [&] { ++done; };
            const auto start = std::chrono::steady_clock::now();
            if (!TunvikDspManager::getInstance()->startOptimization(nullptr))
                error = "the optimisation did not start";
            else if (!halvo::dsptest::pumpUntil(
                         [&] { return done > 0 && DspJobManager::getInstance()->getNumGroups() == 0; }, stepBoundMs))
                error = "the optimisation did not end";
            optimiseS = since(start);
            TunvikDspManager::getInstance()->onOptimizationDone.clear();
            for (std::uint32_t c = 0; !error && c < 2; ++c)
                if (!document->getChannelFilters(c)->isValid())
                    error = "the optimisation designed no filter for channel " + std::to_string(c);
        }
        if (!error)
            error = exportTo(road, *tcp, 0, true, exportTcpS);
        if (!error) {
            // The rescan cleared the project's channel map; the outputs are mapped again as the
            // levels page would.
            scanManualProcessor(road.endpoint->port(), 2);
            const auto endpoint = AudioManager::getInstance()->getDevice(0);
            auto document = halvo::HalvoFileManager::getInstance()->getDocument();
            for (std::uint32_t c = 0; c < 2; ++c)
                document->setChannelInfo(c, static_cast<std::int32_t>(c), "Ch" + juce::String(c + 1));
            error = exportTo(road, endpoint, 1, false, exportEndpointS);
        }
        if (error) {
            state.SkipWithError(error->c_str());
            break;
        }
        const double rescanS = rescanTcpS + rescanEndpointS;
        state.SetIterationTime(rescanS + measureTcpS + measureEndpointS + optimiseS + exportTcpS + exportEndpointS);
        state.counters["rescan_s"] = rescanS;
        state.counters["rescan_tcp_s"] = rescanTcpS;
        state.counters["rescan_endpoint_s"] = rescanEndpointS;
        state.counters["measure_tcp_s"] = measureTcpS;
        state.counters["measure_endpoint_s"] = measureEndpointS;
        state.counters["optimise_s"] = optimiseS;
        state.counters["export_tcp_s"] = exportTcpS;
        state.counters["export_endpoint_s"] = exportEndpointS;
    }
}
BENCHMARK(BM_Road)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
