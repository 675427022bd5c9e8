// Designed filters on their way to both kinds of processor: a small measured project is
// optimised for the FIIR topology that the TCP processor emulator reports, the optimisation's
// follow-up export loads it into the emulator's slot 0, and the export page's road loads the
// same project into a slot of the endpoint peer. The project's channel map crosses the outputs'
// order. Both devices come from the network plug-in's scan of a manually configured address,
// as the audio manager lists them. The filter file that the export writes is read by an
// independent reference (filterset_reference.py), which builds the processor's FIIR block
// from it and checks the endpoint cells, gains and delays bit for bit.

#include "DspTestSupport.h"
#include "EndpointPeerProcess.h"
#include "EndpointScenario.h"
#include "ModelTestSupport.h"
#include "OptimisationProject.h"
#include "RoadSupport.h"
#include "TcpDeviceTestSupport.h"

#include "audio/AudioDeviceTopology.h"
#include "audio/AudioManager.h"
#include "audio/FilterExportJob.h"
#include "dsp/DspJobManager.h"
#include "dsp/TunvikDspManager.h"
#include "halvoio_api/parser/FiirParser.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace halvo::halvoio::test {
namespace {

using halvo::audio::FilterExportJob;
using halvo::dsptest::pumpUntil;

// The processor's filter slots take FIIR filters of this size at 48 kHz; the design follows them.
constexpr int firTaps = 768;
constexpr int iirSections = 20;
constexpr const char* title = "Road test";
constexpr int exportBoundMs = 300000; // the optimisation under a sanitizer included
constexpr int emulatorSeconds = 2 * exportBoundMs / 1000 + 60; // outlives both exports and the set-up

/** One filter set as the export page lists it: its slot, name and (channel index, name) per filter. */
struct ListedSet {
    std::uint32_t slot;
    std::string name;
    std::vector<std::pair<std::uint32_t, std::string>> filters;
    bool operator==(const ListedSet&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ListedSet& set)
{
    out << "slot " << set.slot << " '" << set.name << "':";
    for (const auto& [channel, name] : set.filters)
        out << " " << channel << "=" << name;
    return out;
}

/** Every filter set of every slot of the device, walked as the export page walks them. */
std::vector<ListedSet> slotList(const audio::AudioDeviceInfo& device)
{
    std::vector<ListedSet> listed;
    for (std::uint32_t slot = 0; slot < device.getNumFilterSlots(); ++slot) {
        tunvik_io::FilterSet* set = nullptr;
        for (std::uint32_t i = 0; device.getFilterSet(slot, i, &set); ++i) {
            ListedSet entry {slot, set->getName(), {}};
            tunvik_io::Filter* filter = nullptr;
            for (std::uint32_t f = 0; device.getFilter(set, f, &filter); ++f)
                entry.filters.emplace_back(filter->getChannelIndex(), filter->getName());
            listed.push_back(entry);
        }
    }
    return listed;
}

/** The text between " key=" and " nextKey=" of an emulator line (to its end without nextKey). */
std::string textOf(const std::string& line, const std::string& key, const std::string& nextKey = {})
{
    const auto from = line.find(" " + key + "=");
    if (from == std::string::npos)
        return {};
    const auto begin = from + key.size() + 2;
    return line.substr(begin, nextKey.empty() ? std::string::npos : line.find(" " + nextKey + "=", begin) - begin);
}

class FilterExportRoadTest : public TcpDeviceTest {
protected:
    void SetUp() override
    {
        halvo::modeltest::setSetting("Soundcards", false);
        halvo::modeltest::setSetting(FilterExportJob::copySettingKey, true);
        previousBoxes = halvo::setMessageBoxService(boxes);
        filters = getApplicationDirectory(ApplicationDirectory::Filters);
        for (const auto& f : filters.findChildFiles(juce::File::findFiles, false, "export_*.xml"))
            f.deleteFile();
    }
    void TearDown() override
    {
        EXPECT_TRUE(pumpUntil(
            [] {
                return DspJobManager::getInstance()->getNumActiveJobs() == 0
                    && DspJobManager::getInstance()->getNumGroups() == 0;
            },
            exportBoundMs));
        halvo::dsptest::drainMessages();
        releaseManualProcessor(); // before the processors' peers go
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setMessageBoxService(previousBoxes);
        halvo::modeltest::removeSetting(FilterExportJob::copySettingKey);
        halvo::modeltest::removeSetting("Soundcards");
    }

    static audio::AudioManager* audio() { return audio::AudioManager::getInstance(); }

    /** The processor at 127.0.0.1:port of the protocol version, as the audio manager's only device. */
    audio::AudioDeviceInfo scanManual(int processorPort, int version)
    {
        EXPECT_EQ(scanManualProcessor(processorPort, version), 1);
        return audio()->getDevice(0);
    }

    /** Hands a new export job to start (which queues it) and answers the job's one message. */
    ExportResult::Received exportResult(const std::function<void(FilterExportJob*)>& start,
        const audio::AudioDeviceInfo& device, std::int32_t slot, std::int32_t channelBase, bool replace)
    {
        const auto received = runExport(listener, start, title, device, slot, channelBase, replace, exportBoundMs);
        EXPECT_EQ(received.size(), 1u);
        return received.empty() ? ExportResult::Received {-1, "no message", slot} : received[0];
    }

    /** The filter file of the export numbered n (1 the first), as the export wrote it. */
    std::filesystem::path exportedFile(int n) const
    {
        const juce::String name = juce::String("export_") + title + (n > 1 ? " (" + juce::String(n) + ")" : "");
        return filters.getChildFile(name + ".xml").getFullPathName().toStdString();
    }

    halvo::dsptest::ScopedTaskManager tasks;
    ExportResult listener; // outlives every job: TearDown waits for the pool
    std::unique_ptr<halvo::test::EndpointPeerProcess> endpointPeer; // serves until TearDown has let go of the device
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    std::shared_ptr<halvo::MessageBoxService> previousBoxes;
    juce::File filters;
};

TEST_F(FilterExportRoadTest, OptimisedFiltersReachBothProcessorsAsTheFilterFileHoldsThem)
{
    auto parts = baseScenario();
    // Makers whose processors this build serves (the audio manager lists no others).
    parts["unit"] = roadEmulatorUnit("filterSlots { isOccupied: false } filterSlots { isOccupied: false } ");
    parts["topologyInfo"] = roadEmulatorFiir(firTaps, iirSections);
    startEmulator(parts, emulatorSeconds);
    endpointPeer = std::make_unique<halvo::test::EndpointPeerProcess>(
        scenario({{"GetDeviceInfo", roadEndpointDeviceInfo}, {"GetFIIRInfo", roadEndpointFiir(firTaps, iirSections)}}));

    // The design page's road: the processor's topology into the project, the optimisation, and
    // the export into slot 0 as its follow-up (channels numbered from the lowest output, an
    // overlap replaced).
    const audio::AudioDeviceInfo tcp = scanManual(port, 1);
    ASSERT_FALSE(tcp.isEmpty());
    auto document = halvo::dsptest::syntheticProject(2, 1, {48000});
    document->setTitle(title);
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    // The channel map crosses the project's order: its first channel plays on output 1.
    const auto mapCrossed = [&] {
        for (std::uint32_t c = 0; c < 2; ++c)
            document->setChannelInfo(c, 1 - c, "Ch" + juce::String(c + 1));
    };
    mapCrossed();
    audio::AudioDeviceTopology asked(tcp);
    document->queryTopologyInformation(asked);
    ASSERT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {48000}));
    ASSERT_EQ(document->getTopologyIntValue("FIIR", 48000, "NbrOfFIRTaps", -1), firTaps);

    const auto emulatorMark = mark();
    const auto designed = exportResult(
        [](FilterExportJob* job) { ASSERT_TRUE(TunvikDspManager::getInstance()->startOptimization(job)); }, tcp, 0, 0,
        true);
    EXPECT_TRUE(boxes->shown.empty());
    ASSERT_EQ(designed, (ExportResult::Received {0, "", 0}));
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_TRUE(document->getChannelFilters(c)->isValid()) << "channel " << c;
    const auto tcpFile = exportedFile(1);
    ASSERT_TRUE(std::filesystem::exists(tcpFile));

    // (a) The block the emulator reassembled is the one the reference builds from the file's
    // 48 kHz FIIR sets for the device channels the emulator was told the block covers, in
    // that order.
    const auto blocks = linesSince(emulatorMark, "block ");
    const auto data = linesSince(emulatorMark, "recv FilterData ");
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(data.size(), 1u);
    const std::string& block = blocks[0];
    std::vector<std::string> covered;
    const std::regex channelIndex(R"(channelIndices: (\d+))");
    for (std::sregex_iterator i(data[0].begin(), data[0].end(), channelIndex), end; i != end; ++i)
        covered.push_back((*i)[1].str());
    EXPECT_EQ(covered.size(), 2u) << data[0];
    halvo::test::TempDir work;
    std::vector<std::string> args {"fiir-block", tcpFile.string(), parser::FIIR::kLiveElement, "48000",
        std::to_string(firTaps), std::to_string(iirSections), (work / "block.bin").string()};
    args.insert(args.end(), covered.begin(), covered.end());
    const auto reference = halvo::test::runPython("filterset_reference.py", args);
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    std::string word, referenceSize, referenceCrc;
    std::istringstream(reference.out) >> word >> referenceSize >> word >> referenceCrc;
    EXPECT_EQ(referenceSize, std::to_string(2 * (firTaps + 4 * iirSections) * 4));
    EXPECT_EQ(textOf(block, "size", "crc"), referenceSize) << block;
    EXPECT_EQ(textOf(block, "crc", "file"), referenceCrc) << block;
    EXPECT_EQ(textOf(block, "rate", "size"), "48000");
    EXPECT_NE(data[0].find("sizeBytes: " + referenceSize), std::string::npos) << data[0];
    EXPECT_TRUE(halvo::test::readFile(textOf(block, "file")) == halvo::test::readFile(work / "block.bin"))
        << "the emulator's block differs from the reference's";

    // (c) The tool's slot list is what the emulator acknowledged: the set it announced and
    // completed in slot 0, the k-th channel description it was sent for the k-th device
    // channel of the block, and nothing in the other slots.
    const auto loads = linesSince(emulatorMark, "recv LoadFilter ");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NE(loads[0].find("slotIndex: 0 filter { name: \"Road test\""), std::string::npos) << loads[0];
    std::vector<std::pair<std::uint32_t, std::string>> announced;
    const std::regex channelText(R"re(channelIndex: (\d+) name: "([^"]*)")re");
    for (const auto& line : linesSince(emulatorMark, "recv FilterChannel ")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, channelText)) << line;
        const auto position = std::stoul(m[1].str());
        ASSERT_LT(position, covered.size()) << line;
        announced.emplace_back(static_cast<std::uint32_t>(std::stoul(covered[position])), m[2].str());
    }
    const std::vector<ListedSet> tcpSlots {{static_cast<std::uint32_t>(std::stoul(textOf(block, "slot", "name"))),
        textOf(block, "name", "rate"), announced}};
    EXPECT_EQ(slotList(tcp), tcpSlots);
    EXPECT_EQ(slotList(tcp), (std::vector<ListedSet> {{0, title, {{1, "Ch1"}, {0, "Ch2"}}}}));

    // The export page's road into the same slot, without replacing: the device refuses the
    // overlap itself, the emulator hears nothing and the slot list stays as it was.
    const auto refusedMark = mark();
    const auto refused
        = exportResult([](FilterExportJob* job) { DspJobManager::getInstance()->addJob(job); }, tcp, 0, -1, false);
    EXPECT_EQ(refused.result, tunvik_io::Result_kChannelOverlap);
    EXPECT_TRUE(linesSince(refusedMark, "recv ").empty());
    EXPECT_EQ(slotList(tcp), tcpSlots);

    // The export page's road to the endpoint processor, slot 1. The rescan cleared the
    // project's channel map; the outputs are mapped again as the levels page would.
    const audio::AudioDeviceInfo endpoint = scanManual(endpointPeer->port(), 2);
    ASSERT_FALSE(endpoint.isEmpty());
    mapCrossed();
    const auto dropped
        = exportResult([](FilterExportJob* job) { DspJobManager::getInstance()->addJob(job); }, endpoint, 1, -1, false);
    ASSERT_EQ(dropped, (ExportResult::Received {0, "", 1})) << dropped.text;
    const auto endpointFile = exportedFile(3); // the refused export wrote the second copy
    ASSERT_TRUE(std::filesystem::exists(endpointFile));

    // (b) Every cell the peer received holds its channel's taps and sections bit for bit, every
    // input its gain and delay; the transfer it completed opened and closed slot 1 under the
    // project's name.
    const auto cells = halvo::test::runPython("filterset_reference.py",
        {"endpoint-cells", endpointFile.string(), parser::FIIR::kLiveElement, "48000",
            endpointPeer->recordFile().string(), HALVO_ENDPOINT_PROTO_DIR});
    EXPECT_EQ(cells.exitCode, 0) << cells.out;
    EXPECT_EQ(cells.out, "transfer slot=1 name=Road test\nend slot=1\ncells 2\n");

    // (c) The slot list holds that set in slot 1 only: the project's channels, then one entry
    // per speaker of the processor.
    EXPECT_EQ(
        slotList(endpoint), (std::vector<ListedSet> {{1, title, {{1, "Ch1"}, {0, "Ch2"}, {0, "Left"}, {1, "Sub"}}}}));
}

} // namespace
} // namespace halvo::halvoio::test
