// The whole road through the running window with each kind of audio processor, inside the test
// process's own network namespace: the TCP processor emulator and the endpoint peer, each a
// processor in the simulated room that records itself and is found by SSDP (the emulator, on
// the second start, by the address in "halvoio.settings"); and the plug-and-play processor,
// found by its broadcast discovery, whose loudspeakers feed the simulated room while the program
// records the room's microphone through ALSA. What each road produced is judged by the scripts
// that judge the device tests: the measured responses against the room, the correction against
// the target, and what reached the processor's slots against the filter file.

#include "EndpointPeerProcess.h"
#include "EndpointScenario.h"
#include "ProcessorScenarios.h"
#include "RoadNetwork.h"
#include "RoadWindow.h"
#include "SimulatedRoom.h"

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "audio/AudioManager.h"
#include "audio/FilterExportJob.h"
#include "audio/capture/CaptureManager.h"
#include "halvoio_api/parser/FiirParser.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "view/pages/ChannelMapsComponent.h"
#include "view/pages/ExportMatrix.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/GraphPage.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/windows/DeviceNoticeBar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace halvo::roadtest {
namespace {

using halvo::guitest::pumpUntil;
using namespace halvo::halvoio::test;

// The processors' FIIR slots at 48 kHz, which the design follows.
constexpr int firTaps = 768;
constexpr int iirSections = 20;

/** One attenuation as the processor heard it. */
struct Attenuation {
    int channel;
    float db;
    bool operator==(const Attenuation&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Attenuation& a)
{
    return out << "channel " << a.channel << ": " << a.db << " dB";
}

/** The number after "key: " in a protocol text, or fallback (a field at its default is left out). */
double fieldOf(const std::string& text, const std::string& key, double fallback = 0.0)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex("\"?" + key + "\"?: (-?[0-9.eE+-]+)")))
        return std::stod(m[1].str());
    return fallback;
}

/** What a network road asks of its processor, whichever protocol it speaks. */
class NetworkProcessor {
public:
    virtual ~NetworkProcessor() = default;
    virtual int port() const = 0;
    /** The protocol version (1 TCP, 2 gRPC endpoint). */
    virtual int version() const = 0;
    /** The model name it is listed by. */
    virtual std::string name() const = 0;
    /** The configuration System Config shows for it. */
    virtual juce::String configuration() const = 0;

    /** Where its record stands now. */
    virtual std::size_t mark() const = 0;
    /** Test signals it was asked to play since mark. */
    virtual int testSignalsSince(std::size_t mark) const = 0;
    /** For each sweep it played since mark, in order: whether another signal still sounded as it began. */
    virtual std::vector<bool> soundingBeforeSweepsSince(std::size_t mark) const = 0;
    /** Channel attenuations it was given since mark, in order. */
    virtual std::vector<Attenuation> attenuationsSince(std::size_t mark) const = 0;
    /** The name of the set in each of its slots; empty for an empty slot. */
    virtual std::vector<std::string> slots() = 0;
    /** Filter downloads since mark: how many, each checked against the filter file (bit for bit). */
    virtual int judgeDownloadsSince(std::size_t mark, const std::filesystem::path& filterFile) = 0;
    /** What it heard last, for a failure's report. */
    virtual std::string lastHeard() const = 0;
    /** Ends it unasked (SIGTERM: it stops; SIGKILL: it dies); true when it ran until then. */
    virtual bool end(int signal) = 0;
};

/** What is wrong with the sweeps a processor played, by what sounded before each; empty when nothing is. */
std::string preRollProblem(const std::vector<bool>& soundingBefore)
{
    if (soundingBefore.empty())
        return "no sweep was played";
    for (std::size_t i = 0; i < soundingBefore.size(); ++i)
        if (soundingBefore[i])
            return "a signal was playing before sweep " + std::to_string(i + 1);
    return {};
}

/** The TCP processor emulator in the room (tools/halvoio_processor). */
class TcpEmulator : public NetworkProcessor {
public:
    /** In the road's room of three positions, or in the room roomArgs give the emulator. */
    TcpEmulator(const std::filesystem::path& folder, const std::filesystem::path& positionFile,
        const std::vector<std::string>& roomArgs = {})
        : dir(folder)
    {
        auto parts = baseScenario();
        parts["unit"] = roadEmulatorUnit(
            "filterSlots { isOccupied: false } filterSlots { isOccupied: false } filterSlots { isOccupied: false } ");
        parts["stimulusInfo"] = roadEmulatorSweep();
        parts["topologyInfo"] = roadEmulatorFiir(firTaps, iirSections);
        parts["latencySamples"] = "960"; // the 20 ms it reports
        parts.erase("channelAttenuation");
        halvo::test::writeFile(dir / "scenario.json", scenarioJson(parts));
        std::filesystem::create_directories(dir / "blocks");
        std::vector<std::string> command {HALVO_ROAD_PYTHON, HALVO_ROAD_EMULATOR, "--proto",
            HALVO_ROAD_PROTO_DIR "/halvoio.proto", "--scenario", (dir / "scenario.json").string(), "--record-dir",
            (dir / "blocks").string(), "--max-seconds", "3600"};
        if (roomArgs.empty())
            command.insert(command.end(), {"--room", HALVO_ROAD_FIXTURES, "--room-control", positionFile.string()});
        command.insert(command.end(), roomArgs.begin(), roomArgs.end());
        peer = std::make_unique<PeerChild>(command, dir / "emulator.log");
        const auto line = peer->waitFor("tcp-port ", 60000);
        listening = line ? std::stoi(line->substr(9)) : 0;
    }

    int port() const override { return listening; }
    int version() const override { return 1; }
    std::string name() const override { return "Emu"; }
    // Its layout, from its outputs' names.
    juce::String configuration() const override { return "2.0"; }
    std::size_t mark() const override { return peer->lines().size(); }

    int testSignalsSince(std::size_t from) const override
    {
        int signals = 0;
        for (const auto& line : peer->linesSince(from, "recv StartStimulus "))
            signals += line.find("Stimulus_kNoise") != std::string::npos ? 1 : 0;
        return signals;
    }

    std::vector<bool> soundingBeforeSweepsSince(std::size_t from) const override
    {
        std::vector<bool> sounding;
        for (const auto& line : peer->linesSince(from, "room play "))
            if (line.find(" kind=sweep ") != std::string::npos)
                sounding.push_back(line.find(" sounding=1") != std::string::npos);
        return sounding;
    }

    std::vector<Attenuation> attenuationsSince(std::size_t from) const override
    {
        std::vector<Attenuation> heard;
        // The protocol carries an attenuation as its fraction of the largest one (20 dB here).
        for (const auto& line : peer->linesSince(from, "recv ChannelAttenuation "))
            heard.push_back(
                {static_cast<int>(fieldOf(line, "channel")), static_cast<float>(20.0 * fieldOf(line, "attenuation"))});
        return heard;
    }

    std::vector<std::string> slots() override
    {
        const auto from = mark();
        peer->send("slots");
        const auto line = peer->waitFor("slots ", 10000, from);
        std::vector<std::string> names;
        if (!line)
            return names;
        const std::regex entry(R"re(\{"name": "([^"]*)", "occupied": (true|false)\})re");
        for (std::sregex_iterator i(line->begin(), line->end(), entry), end; i != end; ++i)
            names.push_back((*i)[2].str() == "true" ? (*i)[1].str() : std::string());
        return names;
    }

    int judgeDownloadsSince(std::size_t from, const std::filesystem::path& filterFile) override
    {
        // Each block the emulator reassembled is the one the reference builds from the file's
        // 48 kHz FIIR sets for the device channels its FilterData said the block covers.
        const auto all = peer->lines();
        int blocks = 0;
        std::string covered;
        for (std::size_t i = from; i < all.size(); ++i) {
            const auto& line = all[i];
            if (line.rfind("recv FilterData ", 0) == 0) {
                covered = line;
                continue;
            }
            if (line.rfind("block ", 0) != 0)
                continue;
            ++blocks;
            std::vector<std::string> args {"fiir-block", filterFile.string(), parser::FIIR::kLiveElement, "48000",
                std::to_string(firTaps), std::to_string(iirSections), (dir / "reference.bin").string()};
            const std::regex channel(R"(channelIndices: (\d+))");
            for (std::sregex_iterator c(covered.begin(), covered.end(), channel), end; c != end; ++c)
                args.push_back((*c)[1].str());
            EXPECT_EQ(args.size(), 9u) << covered;
            const auto reference = halvo::test::runPython("filterset_reference.py", args);
            std::string word, size, crc;
            std::istringstream(reference.out) >> word >> size >> word >> crc;
            EXPECT_NE(line.find(" size=" + size + " crc=" + crc + " "), std::string::npos)
                << line << "\nreference: " << reference.out;
            const auto file = line.substr(line.find(" file=") + 6);
            EXPECT_TRUE(halvo::test::readFile(file) == halvo::test::readFile(dir / "reference.bin"))
                << "the emulator's block differs from the reference's: " << line;
        }
        return blocks;
    }

    std::string lastHeard() const override { return {}; } // its log is in the test's folder
    bool end(int signal) override { return peer->end(signal); }

    /** Its lines since mark that begin with prefix. */
    std::vector<std::string> linesSince(std::size_t from, const std::string& prefix) const
    {
        return peer->linesSince(from, prefix);
    }
    /** Where it keeps the blocks it received (and the room it built). */
    std::filesystem::path records() const { return dir / "blocks"; }

private:
    std::filesystem::path dir;
    std::unique_ptr<PeerChild> peer;
    int listening = 0;
};

/** The endpoint peer in the room (tools/endpoint_peer), with three slots it keeps. */
class EndpointProcessor : public NetworkProcessor {
public:
    EndpointProcessor(const std::filesystem::path& folder, const std::filesystem::path& positionFile) : dir(folder)
    {
        auto methods = roadEndpointRoomMethods();
        methods["GetDeviceInfo"] = R"({"reply": {"manufacturer": "Brontel", "name": "Ep", "model_name": "M2",
            "system_name": "Stereo", "unique_device_identifier": "SN-2", "num_speakers": 2, "num_mics": 2,
            "num_filter_slots": 3}})";
        methods["GetFIIRInfo"] = roadEndpointFiir(firTaps, iirSections);
        // The room's microphone is flat: no filter for the program to correct it by.
        methods["GetMicFilter"] = R"({"reply": {}})";
        methods["GetStimuliInfo"] = R"({"reply": {"stimuli": [{"type": "PINK_NOISE_STIMULUS", "variant": 0},
            {"type": "LOG_SWEEP_STIMULUS", "variant": 2}]}})";
        peer = std::make_unique<halvo::test::EndpointPeerProcess>(scenario(methods), "127.0.0.1",
            std::vector<std::string> {"--room", HALVO_ROAD_FIXTURES, "--room-control", positionFile.string(), "--slots",
                (dir / "slots.json").string()});
    }

    int port() const override { return peer->port(); }
    int version() const override { return 2; }
    std::string name() const override { return "M2"; }
    // Its system name.
    juce::String configuration() const override { return "Stereo"; }
    std::size_t mark() const override { return record().size(); }

    int testSignalsSince(std::size_t from) const override
    {
        int signals = 0;
        for (const auto& line : callsSince(from, "PrepareStimuli"))
            signals += line.find("PINK_NOISE_STIMULUS") != std::string::npos ? 1 : 0;
        return signals;
    }

    std::vector<bool> soundingBeforeSweepsSince(std::size_t from) const override
    {
        // A stimulus's note comes with the end of its call, a moment after it has played.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (callsSince(from, "StartStimuli", "end").size() < callsSince(from, "StartStimuli").size()
            && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<bool> sounding;
        for (const auto& line : callsSince(from, "StartStimuli", "end"))
            if (line.find("\"stimulus\": \"sweep\"") != std::string::npos)
                sounding.push_back(line.find("\"sounding_before\": true") != std::string::npos);
        return sounding;
    }

    std::vector<Attenuation> attenuationsSince(std::size_t from) const override
    {
        std::vector<Attenuation> heard;
        for (const auto& line : callsSince(from, "SetStimuliGain")) {
            const auto request = line.substr(line.find("\"request\": "));
            heard.push_back(
                {static_cast<int>(fieldOf(request, "index")), -static_cast<float>(fieldOf(request, "gain"))});
        }
        return heard;
    }

    std::vector<std::string> slots() override
    {
        std::vector<std::string> names;
        const std::string text = halvo::test::readFile(dir / "slots.json");
        const std::regex entry(R"re("([^"]*)")re");
        for (std::sregex_iterator i(text.begin(), text.end(), entry), end; i != end; ++i)
            names.push_back((*i)[1].str());
        return names;
    }

    int judgeDownloadsSince(std::size_t from, const std::filesystem::path& filterFile) override
    {
        // Every cell the peer received holds its channel's taps and sections bit for bit, every
        // input its gain and delay.
        const auto lines = record();
        std::string since;
        for (std::size_t i = from; i < lines.size(); ++i)
            since += lines[i] + "\n";
        halvo::test::writeFile(dir / "since.jsonl", since);
        const auto cells = halvo::test::runPython("filterset_reference.py",
            {"endpoint-cells", filterFile.string(), parser::FIIR::kLiveElement, "48000", (dir / "since.jsonl").string(),
                HALVO_ENDPOINT_PROTO_DIR});
        EXPECT_EQ(cells.exitCode, 0) << cells.out;
        int transfers = 0;
        for (std::size_t at = cells.out.find("end slot="); at != std::string::npos;
             at = cells.out.find("end slot=", at + 1))
            ++transfers;
        EXPECT_NE(cells.out.find("cells " + std::to_string(2 * transfers) + "\n"), std::string::npos) << cells.out;
        return transfers;
    }

    bool end(int signal) override { return peer->end(signal); }

    std::string lastHeard() const override
    {
        // The last calls it recorded, without their raw bytes.
        std::string text;
        const auto lines = record();
        for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
            // Plain searches: a regular expression recurses per character of a long request.
            auto line = lines[i];
            if (const auto at = line.find("\"request_hex\": \""); at != std::string::npos)
                if (const auto end = line.find("\", ", at + 16); end != std::string::npos)
                    line.erase(at, end + 3 - at);
            text += line.substr(0, 300) + "\n";
        }
        return text;
    }

private:
    std::vector<std::string> record() const
    {
        std::vector<std::string> lines;
        std::istringstream in(halvo::test::readFile(peer->recordFile()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.back() == '}')
                lines.push_back(line);
        return lines;
    }
    /** The record lines of calls of method that arrived (or, with phase "end", ended) since from. */
    std::vector<std::string> callsSince(
        std::size_t from, const std::string& method, const std::string& phase = "start") const
    {
        std::vector<std::string> found;
        const auto lines = record();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find("\"method\": \"" + method + "\"") != std::string::npos
                && lines[i].find("\"phase\": \"" + phase + "\"") != std::string::npos)
                found.push_back(lines[i]);
        return found;
    }

    std::filesystem::path dir;
    std::unique_ptr<halvo::test::EndpointPeerProcess> peer;
};

/** The roads' common set-up: the private network, processors as the program makes them, no sound cards. */
class ProcessorRoad : public RoadWindowTest {
protected:
    void SetUp() override
    {
        RoadWindowTest::SetUp();
        if (const auto problem = privateNetworkProblem(); !problem.empty())
            GTEST_SKIP() << problem;
        halvo::modeltest::setSetting("Soundcards", false);
        halvo::modeltest::setSetting(halvo::audio::FilterExportJob::copySettingKey, true);
        app.setProcessorPluginsEnabled(true);
        // The program's log at its finest: its end is printed when a road fails.
        halvo::modeltest::setSetting("LogLevel", "TRACE");
        for (const auto& f : filterCopies())
            f.deleteFile();
        moveTo(1);
    }
    void TearDown() override
    {
        RoadWindowTest::TearDown();
        if (HasFailure() && processor != nullptr)
            std::cout << "--- what the processor heard last:\n" << processor->lastHeard();
        if (HasFailure())
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                if (entry.path().extension() == ".log") {
                    auto text = halvo::test::readFile(entry.path());
                    std::cout << "--- the end of " << entry.path().filename().string() << ":\n"
                              << text.substr(text.size() > 4000 ? text.size() - 4000 : 0) << "\n";
                }
        auto* audio = halvo::audio::AudioManager::getInstance();
        for (const char* key : {"EnableIPOverride", "Device", "HalvoIOVersion"})
            audio->getSharedSettings()->removeValue(key);
        halvo::modeltest::removeSetting(halvo::audio::FilterExportJob::copySettingKey);
        halvo::modeltest::removeSetting("Soundcards");
    }

    /** The network processor, listening, announced by SSDP; then the program started. */
    void announceAndStart()
    {
        ASSERT_GT(processor->port(), 0);
        ASSERT_TRUE(multicastOnLoopback());
        announcement = std::make_unique<SsdpAnnouncement>(
            dir.path(), processor->name(), processor->version(), processor->port());
        ASSERT_TRUE(announcement->ready());
        ASSERT_NO_FATAL_FAILURE(start());
    }

    /** The listening position of the processors' room (1 .. 3), for what they play from now on. */
    void moveTo(int position)
    {
        halvo::test::writeFile(dir / "position.part", std::to_string(position) + "\n");
        std::filesystem::rename(dir / "position.part", dir / "position");
    }
    std::filesystem::path positionFile() const { return dir / "position"; }

    /** The copies of the filter files that the exports wrote ("export_<title>", then " (2)", " (3)" ...). */
    static juce::Array<juce::File> filterCopies()
    {
        return getApplicationDirectory(ApplicationDirectory::Filters)
            .findChildFiles(juce::File::findFiles, false, "export_*.xml");
    }
    /** The copy the last export wrote: the one with the highest number. */
    static std::filesystem::path newestFilterCopy()
    {
        std::filesystem::path newest;
        int highest = 0;
        for (const auto& file : filterCopies()) {
            const auto name = file.getFileNameWithoutExtension();
            const int number = name.endsWithChar(')') ? name.fromLastOccurrenceOf("(", false, false).getIntValue() : 1;
            if (number > highest) {
                highest = number;
                newest = file.getFullPathName().toStdString();
            }
        }
        return newest;
    }

    /** The fixtures of the three positions, in the order measured. */
    static std::vector<std::filesystem::path> rooms() { return {roomFixture(1), roomFixture(2), roomFixture(3)}; }

    /**
     * Row 1 selected by the Up key, its attenuation raised by 1 dB with the Left key and back
     * to 0 dB with the Right key, as the user sets it; heard(n) tells when the processor has
     * been told n attenuations since the first key.
     */
    void attenuateFirstRowAndBack(const std::function<bool(std::size_t)>& heard)
    {
        auto* levels = findContent<LevelsPageComponent>(*frame(2));
        ASSERT_NE(levels, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return levels->getChannelTable() != nullptr; }));
        auto* table = levels->getChannelTable();
        for (int i = 0; i < table->getNumRows() && table->getSelectedRow() != 0; ++i)
            pressKey(*table, juce::KeyPress(juce::KeyPress::upKey));
        ASSERT_EQ(table->getSelectedRow(), 0);
        pressKey(*table, juce::KeyPress(juce::KeyPress::leftKey));
        ASSERT_TRUE(pumpUntil([&] { return heard(1); }, 10000));
        EXPECT_FLOAT_EQ(table->getRow(0)->getAttenuation(), 1.0f);
        pressKey(*table, juce::KeyPress(juce::KeyPress::rightKey));
        ASSERT_TRUE(pumpUntil([&] { return heard(2); }, 10000));
        EXPECT_FLOAT_EQ(table->getRow(0)->getAttenuation(), 0.0f);
    }

    std::string roomReport() const override { return room ? room->report() : std::string(); }

    halvo::test::TempDir dir; // first: the peers below keep their files in it
    // The peers outlive TearDown, which ends the program before they go.
    std::unique_ptr<SimulatedRoom> room;
    std::unique_ptr<PeerChild> pnp;
    std::unique_ptr<NetworkProcessor> processor;
    std::unique_ptr<SsdpAnnouncement> announcement;
};

enum class Protocol { tcp, endpoint };

void PrintTo(Protocol protocol, std::ostream* out)
{
    *out << (protocol == Protocol::tcp ? "the TCP protocol" : "the gRPC endpoint protocol");
}

class NetworkRoad : public ProcessorRoad, public ::testing::WithParamInterface<Protocol> {
protected:
    void startProcessor()
    {
        if (GetParam() == Protocol::tcp)
            processor = std::make_unique<TcpEmulator>(dir.path(), positionFile());
        else
            processor = std::make_unique<EndpointProcessor>(dir.path(), positionFile());
    }
};

TEST_P(NetworkRoad, MeasureOptimizeExportAndReloadThroughTheWindow)
{
    const std::string kind = GetParam() == Protocol::tcp ? "tcp" : "endpoint";
    startProcessor();
    ASSERT_NO_FATAL_FAILURE(announceAndStart());

    // System Config: the processor found by the SSDP search, with the layout it gives.
    const auto isProcessor = [&](const juce::String& t) { return t.startsWith(processor->name()); };
    ASSERT_NO_FATAL_FAILURE(chooseDevice(isProcessor, processor->configuration()));
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-system-config"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(0));

    // Mic config: the processor's own microphone (a network processor names no input channels).
    ASSERT_NO_FATAL_FAILURE(chooseInput(isProcessor, ""));
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-mic-config"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(1));

    // Output & Levels: the test signal of each row reaches the processor, and so do row 1's
    // attenuation and its return to 0 dB, set by the arrow keys.
    auto mark = processor->mark();
    ASSERT_NO_FATAL_FAILURE(playEveryRow(2));
    EXPECT_EQ(processor->testSignalsSince(mark), 2);
    mark = processor->mark();
    ASSERT_NO_FATAL_FAILURE(
        attenuateFirstRowAndBack([&](std::size_t n) { return processor->attenuationsSince(mark).size() >= n; }));
    EXPECT_EQ(processor->attenuationsSince(mark), (std::vector<Attenuation> {{0, 1.0f}, {0, 0.0f}}));
    // The input gain comes down from the measurement-microphone preset (+20 dB), at which the
    // room's sweeps clip, to level 0.75 (-10 dB), as on the sound card's road in the same room.
    ASSERT_NO_FATAL_FAILURE(setInputGain(0.525, 0.75));
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-output-levels"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(2));

    // Measurements: three positions of the processor's room, each sweep played into silence
    // (a test signal left playing would sound under every measurement).
    mark = processor->mark();
    ASSERT_NO_FATAL_FAILURE(measureThreePositions([&](int position) { moveTo(position); }));
    EXPECT_EQ(preRollProblem(processor->soundingBeforeSweepsSince(mark)), "");
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-measurements"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(3));

    // Filter Design: Optimize; its result judged against the room and the target.
    auto* design = dynamic_cast<GraphPage*>(workflow->getPageAt(4));
    ASSERT_NE(design, nullptr);
    auto& optimizeButton = design->getOptimizeButton();
    ASSERT_TRUE(pumpUntil([&] { return optimizeButton.isShowing() && optimizeButton.isEnabled(); }));
    EXPECT_EQ(frame(4)->getProceedButton().getText(), "Proceed");
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-filter-design-measured"));
    ASSERT_NO_FATAL_FAILURE(optimize());
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-filter-design"));
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    ASSERT_NO_FATAL_FAILURE(judgeMeasurements(*document, rooms()));
    ASSERT_NO_FATAL_FAILURE(judgeCorrection(*document));
    const std::vector<std::string> empty(3);
    EXPECT_EQ(processor->slots(), empty);

    // Export: the project's filter set dragged onto "Slot 1" lands there, at the processor too,
    // as the filter file holds it.
    ASSERT_NO_FATAL_FAILURE(proceedFrom(4));
    ExportPageComponent* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openExportPage(page));
    auto& exportPage = *page;
    EXPECT_EQ(shownSlots(exportPage), std::vector<std::vector<std::string>>(3));
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-export"));
    const auto exportInto = [&](const juce::String& column) {
        const auto since = processor->mark();
        boxes->shown.clear();
        ASSERT_NO_FATAL_FAILURE(dropProjectOnColumn(exportPage, slotColumn(exportPage, column)));
        EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
        EXPECT_EQ(processor->judgeDownloadsSince(since, newestFilterCopy()), 1);
    };
    ASSERT_NO_FATAL_FAILURE(exportInto("Slot 1"));
    const auto loaded = processor->slots();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_FALSE(loaded[0].empty());
    EXPECT_EQ(shownSlots(exportPage), (std::vector<std::vector<std::string>> {{loaded[0]}, {}, {}}));
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-export-slot-1"));

    // Onto "Slot 1" again: the page refuses to overwrite the set there, and says so.
    mark = processor->mark();
    boxes->shown.clear();
    const auto before = shownSlots(exportPage);
    ASSERT_NO_FATAL_FAILURE(dropProjectOnColumn(exportPage, slotColumn(exportPage, "Slot 1")));
    ASSERT_EQ(boxes->shown.size(), 1u) << shownBoxes();
    EXPECT_EQ(boxes->shown[0].title, "Export failed");
    EXPECT_EQ(processor->judgeDownloadsSince(mark, newestFilterCopy()), 0);
    EXPECT_EQ(shownSlots(exportPage), before);
    EXPECT_EQ(processor->slots(), loaded);

    // Onto "Slot 2", and the set there dragged onto the trash can: asked, confirmed, gone.
    ASSERT_NO_FATAL_FAILURE(exportInto("Slot 2"));
    EXPECT_FALSE(processor->slots()[1].empty());
    auto* slot2 = exportPage.getMatrix()->getSlotList(1);
    ASSERT_TRUE(slot2 != nullptr && slot2->getNumSets() == 1);
    boxes->shown.clear();
    ASSERT_NO_FATAL_FAILURE(dropSetOnTrashCan(exportPage, *slot2->getSet(0), true));
    ASSERT_EQ(boxes->shown.size(), 1u) << shownBoxes();
    EXPECT_EQ(boxes->shown[0].title, "Discard filter set");
    EXPECT_EQ(processor->slots(), loaded);
    EXPECT_EQ(shownSlots(exportPage), before);

    // The project, saved; the program ended and started again, the project loaded: the export
    // page shows the processor's slots as the processor holds them. The emulator is found by
    // the address in "halvoio.settings" this time, with nothing announcing it.
    halvo::test::TempDir saved;
    const juce::File projectFile((saved.path() / "road.hprj").string());
    ASSERT_NO_FATAL_FAILURE(saveProject(projectFile));
    document = nullptr;
    ASSERT_NO_FATAL_FAILURE(stop());
    if (GetParam() == Protocol::tcp) {
        announcement.reset();
        auto settings = halvo::audio::AudioManager::getInstance()->getSharedSettings();
        settings->setValue("EnableIPOverride", "1");
        settings->setValue("Device", "TCP:127.0.0.1:" + juce::String(processor->port()));
        settings->setValue("HalvoIOVersion", "1");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(loadProject(projectFile));
    ASSERT_NO_FATAL_FAILURE(openExportPage(page));
    auto& reloaded = *page;
    const auto held = processor->slots();
    EXPECT_EQ(held, loaded);
    const auto shown = shownSlots(reloaded);
    ASSERT_EQ(shown.size(), held.size());
    for (std::size_t s = 0; s < held.size(); ++s)
        EXPECT_EQ(shown[s], held[s].empty() ? std::vector<std::string> {} : std::vector<std::string> {held[s]}) << s;
    ASSERT_NO_FATAL_FAILURE(shoot(kind + "-export-reloaded"));
}

INSTANTIATE_TEST_SUITE_P(Processors, NetworkRoad, ::testing::Values(Protocol::tcp, Protocol::endpoint),
    [](const ::testing::TestParamInfo<Protocol>& info) {
        return info.param == Protocol::tcp ? std::string("TcpEmulator") : std::string("EndpointPeer");
    });

using CrossedIndexRoad = ProcessorRoad;

TEST_F(CrossedIndexRoad, EachLoudspeakerIsCorrectedByTheFilterDesignedForIt)
{
    // A processor that lists FL first as its output 1 and FR as its output 0, in a room where
    // the two loudspeakers have their modes at 55/230 Hz and 90/380 Hz.
    auto owned = std::make_unique<TcpEmulator>(
        dir.path(), positionFile(), std::vector<std::string> {"--crossed-indices", "--room-modes", "55,230;90,380"});
    auto& emulator = *owned;
    processor = std::move(owned);
    ASSERT_NO_FATAL_FAILURE(announceAndStart());
    const auto isProcessor = [&](const juce::String& t) { return t.startsWith(processor->name()); };
    ASSERT_NO_FATAL_FAILURE(chooseDevice(isProcessor, processor->configuration()));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(0));
    ASSERT_NO_FATAL_FAILURE(chooseInput(isProcessor, ""));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(1));
    ASSERT_NO_FATAL_FAILURE(setInputGain(0.525, 0.75));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(2));

    // Each measurement sweeps FL (the first row) on the output numbered 1, then FR on 0.
    const auto measured = processor->mark();
    ASSERT_NO_FATAL_FAILURE(measureThreePositions([](int) {}));
    const auto sweeps = emulator.linesSince(measured, "recv StartStimulus ");
    ASSERT_FALSE(sweeps.empty());
    const std::regex channel(R"(channels: (\d+))");
    for (const auto& line : sweeps) {
        std::vector<int> numbers;
        for (std::sregex_iterator c(line.begin(), line.end(), channel), end; c != end; ++c)
            numbers.push_back(std::stoi((*c)[1].str()));
        ASSERT_GE(numbers.size(), 2u) << line;
        EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + 2), (std::vector<int> {1, 0})) << line;
    }
    ASSERT_NO_FATAL_FAILURE(proceedFrom(3));
    ASSERT_NO_FATAL_FAILURE(optimize());
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    ASSERT_NO_FATAL_FAILURE(judgeCorrection(*document));

    ASSERT_NO_FATAL_FAILURE(proceedFrom(4));
    ExportPageComponent* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openExportPage(page));
    boxes->shown.clear();
    ASSERT_NO_FATAL_FAILURE(dropProjectOnColumn(*page, slotColumn(*page, "Slot 1")));
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    ASSERT_FALSE(processor->slots().at(0).empty());

    // The judge hears each loudspeaker through the filter its output number received.
    std::string targets = "[";
    for (std::uint32_t c = 0; c < 2; ++c)
        targets += (c > 0 ? ", " : "") + targetJson(*document, c);
    halvo::test::writeFile(dir / "targets.json", targets + "]");
    const auto judge = [&](const std::string& numbers) {
        // Its verdict is its exit code, the failing one too.
        return halvo::test::runProcess({HALVO_ROAD_PYTHON, HALVO_ROAD_SCRIPTS "/road_block_judge.py",
            (emulator.records() / "room.npy").string(), emulator.records().string(), (dir / "targets.json").string(),
            numbers, std::to_string(firTaps), std::to_string(iirSections)});
    };
    const auto crossed = judge("1,0");
    std::cout << "FL on 1, FR on 0:\n" << crossed.out;
    EXPECT_EQ(crossed.exitCode, 0) << crossed.out;
    // Had each loudspeaker got the other's filter, as when a sweep's list position went out as
    // the output number, the judge would have said so.
    const auto swapped = judge("0,1");
    std::cout << "FL on 0, FR on 1:\n" << swapped.out;
    EXPECT_EQ(swapped.exitCode, 1) << swapped.out;
}

using PlugAndPlayRoad = ProcessorRoad;

TEST_F(PlugAndPlayRoad, MeasureAndOptimizeThroughTheWindow)
{
    // The plug-and-play processor (tools/pnp_processor.py) with its loudspeakers in the room.
    SimulatedRoom::Options options;
    options.alsaLoudspeakers = false;
    room = std::make_unique<SimulatedRoom>(options);
    ASSERT_TRUE(addBroadcastNetwork());
    pnp = std::make_unique<PeerChild>(
        std::vector<std::string> {HALVO_ROAD_PYTHON, HALVO_ROAD_PNP, "--udp-port", "32774", "--tcp-port", "0",
            "--tcp-host", broadcastPeerAddress, "--service-address", broadcastPeerAddress, "--device-name",
            "Quastor|P3|Pnp", "--outputs", "2", "--rate", "48000", "--slots", "0", "--room-playback",
            room->loudspeakerFifo().string()},
        dir / "pnp.log");
    ASSERT_TRUE(pnp->waitFor("udp-port", 20000)) << halvo::test::readFile(pnp->logFile());
    ASSERT_NO_FATAL_FAILURE(start());

    // System Config: the processor that answered the discovery.
    ASSERT_NO_FATAL_FAILURE(chooseDevice([](const juce::String& t) { return t.startsWith("P3"); }, "2.0"));
    ASSERT_NO_FATAL_FAILURE(shoot("pnp-system-config"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(0));

    // Mic config: the room's microphone, on the PC.
    ASSERT_NO_FATAL_FAILURE(chooseInput([](const juce::String& t) { return t == "Road microphone"; }, "1"));
    ASSERT_NO_FATAL_FAILURE(shoot("pnp-mic-config"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(1));

    // Output & Levels: each row's test signal is played by the processor, and row 1's
    // attenuation reaches it; the input gain comes down as for the sound card's road (the same room).
    auto mark = pnp->lines().size();
    ASSERT_NO_FATAL_FAILURE(playEveryRow(2));
    EXPECT_EQ(pnp->linesSince(mark, "play ").size(), 2u);
    mark = pnp->lines().size();
    ASSERT_NO_FATAL_FAILURE(
        attenuateFirstRowAndBack([&](std::size_t n) { return pnp->linesSince(mark, "attenuation ").size() >= n; }));
    EXPECT_EQ(pnp->linesSince(mark, "attenuation "),
        (std::vector<std::string> {"attenuation channel=0 db=1", "attenuation channel=0 db=0"}));
    ASSERT_NO_FATAL_FAILURE(setInputGain(0.525, 0.75));
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    ASSERT_NO_FATAL_FAILURE(shoot("pnp-output-levels"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(2));

    // Measurements: three positions; the processor plays the program's sweeps into the room.
    mark = pnp->lines().size();
    ASSERT_NO_FATAL_FAILURE(measureThreePositions([&](int position) { room->setPosition(position); }));
    EXPECT_EQ(pnp->linesSince(mark, "play ").size(), 3u);
    ASSERT_NO_FATAL_FAILURE(shoot("pnp-measurements"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(3));

    // Filter Design: the last step, as the processor has no filter slots.
    EXPECT_EQ(frame(4)->getProceedButton().getText(), "Exit");
    auto* design = dynamic_cast<GraphPage*>(workflow->getPageAt(4));
    ASSERT_NE(design, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return design->getOptimizeButton().isShowing(); }));
    ASSERT_NO_FATAL_FAILURE(shoot("pnp-filter-design-measured"));
    ASSERT_NO_FATAL_FAILURE(optimize());
    ASSERT_NO_FATAL_FAILURE(shoot("pnp-filter-design"));
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    ASSERT_NO_FATAL_FAILURE(judgeMeasurements(*document, rooms()));
    ASSERT_NO_FATAL_FAILURE(judgeCorrection(*document));

    halvo::test::TempDir saved;
    const juce::File projectFile((saved.path() / "road.hprj").string());
    ASSERT_NO_FATAL_FAILURE(saveProject(projectFile));
    expectReloadsEqual(*document, projectFile);
}

enum class Kind { tcpEmulator, endpointPeer, plugAndPlay };

const char* nameOf(Kind kind)
{
    return kind == Kind::tcpEmulator ? "TcpEmulator" : kind == Kind::endpointPeer ? "EndpointPeer" : "PlugAndPlay";
}

void PrintTo(Kind kind, std::ostream* out)
{
    *out << nameOf(kind);
}

/** A processor of one kind that goes away unasked while the program uses it, and a fresh one in its place. */
class LostProcessorRoad : public ProcessorRoad, public ::testing::WithParamInterface<Kind> {
protected:
    /** Starts a processor of the kind (the one before has ended), found as the kind is found. */
    void startProcessor()
    {
        ++started;
        if (GetParam() == Kind::plugAndPlay) {
            pnp.reset();
            pnp = std::make_unique<PeerChild>(
                std::vector<std::string> {HALVO_ROAD_PYTHON, HALVO_ROAD_PNP, "--udp-port", "32774", "--tcp-port", "0",
                    "--tcp-host", broadcastPeerAddress, "--service-address", broadcastPeerAddress, "--device-name",
                    "Quastor|P3|Pnp", "--outputs", "2", "--rate", "48000", "--slots", "0"},
                dir / ("pnp-" + std::to_string(started) + ".log"));
            ASSERT_TRUE(pnp->waitFor("udp-port", 20000)) << halvo::test::readFile(pnp->logFile());
            return;
        }
        // The announcement names the port, which is new with every processor.
        announcement.reset();
        processor.reset();
        if (GetParam() == Kind::tcpEmulator)
            processor = std::make_unique<TcpEmulator>(dir.path(), positionFile());
        else
            processor = std::make_unique<EndpointProcessor>(dir.path(), positionFile());
        ASSERT_GT(processor->port(), 0);
        announcement = std::make_unique<SsdpAnnouncement>(
            dir.path(), processor->name(), processor->version(), processor->port());
        ASSERT_TRUE(announcement->ready());
    }
    void endProcessor(int signal)
    {
        EXPECT_TRUE(GetParam() == Kind::plugAndPlay ? pnp->end(signal) : processor->end(signal));
    }

    int started = 0;
};

TEST_P(LostProcessorRoad, AProcessorThatGoesIsToldAtOnceOnEveryPageThatUsesIt)
{
    const bool network = GetParam() != Kind::plugAndPlay;
    if (network) {
        ASSERT_TRUE(multicastOnLoopback());
    } else {
        SimulatedRoom::Options options;
        options.alsaLoudspeakers = false;
        room = std::make_unique<SimulatedRoom>(options); // its microphone for Mic config
        ASSERT_TRUE(addBroadcastNetwork());
    }
    ASSERT_NO_FATAL_FAILURE(startProcessor());
    ASSERT_NO_FATAL_FAILURE(start());
    const juce::String prefix = network ? juce::String(processor->name()) : juce::String("P3");
    const auto isProcessor = [&](const juce::String& t) { return t.startsWith(prefix); };
    ASSERT_NO_FATAL_FAILURE(chooseDevice(isProcessor, network ? processor->configuration() : "2.0"));
    auto* audio = halvo::audio::AudioManager::getInstance();
    const juce::String name = audio->getCurrentDevice().getDisplayName();
    ASSERT_TRUE(name.startsWith(prefix)) << name;
    const std::string kind = nameOf(GetParam());
    int slowest = 0;
    const auto end = [&](int signal) { endProcessor(signal); };
    const auto fresh = [&] { startProcessor(); };

    ASSERT_NO_FATAL_FAILURE(loseAndFindAgain(0, name, kind + " on System Config", end, fresh, slowest));

    ASSERT_NO_FATAL_FAILURE(proceedFrom(0));
    if (network) {
        ASSERT_NO_FATAL_FAILURE(chooseInput(isProcessor, ""));
    } else {
        ASSERT_NO_FATAL_FAILURE(chooseInput([](const juce::String& t) { return t == "Road microphone"; }, "1"));
    }
    ASSERT_NO_FATAL_FAILURE(proceedFrom(1));
    ASSERT_NO_FATAL_FAILURE(loseAndFindAgain(2, name, kind + " on Output & Levels", end, fresh, slowest));

    if (network) {
        // Export, with the project the first page made: its title tells the processor went too,
        // and a drop on the matrix says it is not connected, whose OK rescans (after a stop),
        // as the bar's Rescan does (after a kill).
        const int exportIndex = workflow->getNumPages() - 1;
        workflow->enableStepsUpTo(exportIndex);
        ExportPageComponent* page = nullptr;
        ASSERT_NO_FATAL_FAILURE(openExportPage(page));
        const auto rescan = [&](int signal) {
            EXPECT_TRUE(page->getDeviceLabel().getText().endsWith(" (not connected)"))
                << page->getDeviceLabel().getText();
            boxes->shown.clear();
            boxes->answers = {signal == SIGTERM};
            ASSERT_NO_FATAL_FAILURE(dropProjectRefused(*page, slotColumn(*page, "Slot 1")));
            ASSERT_EQ(boxes->shown.size(), 1u) << shownBoxes();
            EXPECT_EQ(boxes->shown[0].title, "Processor not connected");
            EXPECT_EQ(boxes->shown[0].message,
                name
                    + " is not connected, so nothing can be exported to it or removed from it. Check that it is "
                      "switched on and connected. Press OK to rescan the devices now.");
            std::cout << "box " << kind << ": \"" << boxes->shown[0].title << "\" / \"" << boxes->shown[0].message
                      << "\"\n";
            if (signal == SIGKILL) // cancelled: the bar's Rescan then
                halvo::guitest::clickOnDisplay(main->getNoticeBar().getRescanButton());
        };
        ASSERT_NO_FATAL_FAILURE(loseAndFindAgain(exportIndex, name, kind + " on Export", end, fresh, slowest, rescan));
        ASSERT_TRUE(pumpUntil([&] {
            return page->getMatrix() != nullptr && !page->getMatrix()->isDetached() && !page->getMatrix()->isReading();
        }));
        EXPECT_FALSE(page->getDeviceLabel().getText().contains("(not connected)")) << page->getDeviceLabel().getText();
    }
    std::cout << "slowest notice " << kind << ": " << slowest << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Processors, LostProcessorRoad,
    ::testing::Values(Kind::tcpEmulator, Kind::endpointPeer, Kind::plugAndPlay),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(nameOf(info.param)); });

} // namespace
} // namespace halvo::roadtest
