// Designed filters on their way to both kinds of processor: a small measured project is
// optimised for the FIIR topology that the TCP processor emulator reports, the optimisation's
// follow-up export loads it into the emulator's slot 0, and the export page's road loads the
// same project into a slot of the endpoint peer. The project's channel map crosses the outputs'
// order. Both devices come from the network plug-in's scan of a manually configured address,
// as the audio manager lists them. The filter file that the export writes is read by an
// independent reference (filterset_reference.py), which builds the processor's FIIR block
// from it and checks the endpoint cells, gains and delays bit for bit. A second export sends a
// project whose channel map crosses the outputs and one of whose channels the processor's
// configuration lacks: every block and every channel setting is what the reference makes of
// the file for the output it is sent for, and the result names the filter left out.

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
#include "dsptoolbox/runtime/fiir.h"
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

/**
 * Checks an emulator "block" line against the FIIR block that the reference builds at 48 kHz
 * from the filter file for the device channels, in that order: size, CRC and every byte.
 */
void expectReferenceBlock(const std::string& block, const std::filesystem::path& file, int taps, int sections,
    const std::vector<std::string>& channels)
{
    halvo::test::TempDir work;
    std::vector<std::string> args {"fiir-block", file.string(), parser::FIIR::kLiveElement, "48000",
        std::to_string(taps), std::to_string(sections), (work / "block.bin").string()};
    args.insert(args.end(), channels.begin(), channels.end());
    const auto reference = halvo::test::runPython("filterset_reference.py", args);
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    std::string word, referenceSize, referenceCrc;
    std::istringstream(reference.out) >> word >> referenceSize >> word >> referenceCrc;
    EXPECT_EQ(referenceSize, std::to_string(channels.size() * (taps + 4 * sections) * 4));
    EXPECT_EQ(textOf(block, "size", "crc"), referenceSize) << block;
    EXPECT_EQ(textOf(block, "crc", "file"), referenceCrc) << block;
    EXPECT_EQ(textOf(block, "rate", "size"), "48000");
    EXPECT_TRUE(halvo::test::readFile(textOf(block, "file")) == halvo::test::readFile(work / "block.bin"))
        << "the emulator's block differs from the reference's";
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
    expectReferenceBlock(block, tcpFile, firTaps, iirSections, covered);
    EXPECT_NE(data[0].find("sizeBytes: " + textOf(block, "size", "crc")), std::string::npos) << data[0];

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

/**
 * Three channels with a FIIR filter of their own at 48 kHz (4 + c taps, one section), each
 * with its gain and delay correction and a filter spectrum peaking at 2 + c dB. Channel c
 * plays on outputs[c].
 */
HalvoDocument::Ptr threeChannelFilterProject(const std::vector<std::int32_t>& outputs)
{
    HalvoDocument::Ptr document = new HalvoDocument();
    document->setTitle(title);
    document->setNumChannels(3);
    document->setPlaybackSampleRate(48000);
    for (std::uint32_t c = 0; c < 3; ++c) {
        document->setChannelInfo(c, outputs[c], "Ch" + juce::String(c + 1));
        auto* data = new ChannelData();
        data->setCorrection(0.25f * static_cast<float>(c + 1), -1.5f * static_cast<float>(c));
        document->setChannelData(data, c);
        halvotoolbox::Fiir* filter = nullptr;
        EXPECT_TRUE(halvotoolbox::fiir_create(0, &filter));
        std::vector<float> taps;
        for (std::uint32_t k = 0; k < 4 + c; ++k)
            taps.push_back(1.0f / static_cast<float>(k + 1 + 10 * c));
        EXPECT_TRUE(halvotoolbox::fiir_setFir(filter, taps.data(), static_cast<std::uint32_t>(taps.size())));
        const float section[4] = {-0.5f + 0.1f * static_cast<float>(c), 0.25f, 0.1f, 0.05f};
        EXPECT_TRUE(halvotoolbox::fiir_addBq(filter, section));
        auto filters = document->getChannelFilters(c);
        filters->setMixedPhaseFiir(48000, filter);
        filters->setMixedPhaseFiirResponses(48000,
            halvo::dsptest::copyToBlock({0.0f, 2.0f + static_cast<float>(c), 1.0f}), 3,
            halvo::dsptest::copyToBlock({1.0f}), 1);
        filters->setValid(true);
    }
    return document;
}

TEST_F(FilterExportRoadTest, CrossedMapAndAChannelWithoutOutputReachTheOutputsTheyAreFor)
{
    // Outputs 0 and 1 at 48 kHz; the subwoofer output 2 is listed but no configuration plays it.
    // Output 1 takes no equalisation; output 0 gives no flag. The topology answer is written
    // as "key value".
    auto parts = baseScenario();
    parts["unit"] = R"("manufacturer: 'VESKO' name: 'Emu' serialNumber: 'SN-1' capabilities: 15 )"
                    R"(maxChannelAttenuation_dB: 20 devices { name: 'Main' configurations { sampleRates: 48000 )"
                    R"(channels: 0 channels: 1 } filterSlots { isOccupied: false } )"
                    R"(outputChannels { name: 'FL' type: Type_kLarge channelIndex: 0 } )"
                    R"(outputChannels { name: 'FR' type: Type_kLarge channelIndex: 1 noEq: true } )"
                    R"(outputChannels { name: 'Sub' type: Type_kSubWoofer channelIndex: 2 noEq: false } }")";
    parts["topologyInfo"]
        = R"("topologies { name: 'FIIR' sampleRate: 48000 information: 'NbrOfFIRTaps 8;NbrOfIIRSections 2' }")";
    startEmulator(parts, emulatorSeconds);
    constexpr const char* limits = "-10;2.5";
    audio()->getSharedSettings()->setValue("NoEqCompensateLimits", limits);
    const audio::AudioDeviceInfo tcp = scanManual(port, 1);
    ASSERT_FALSE(tcp.isEmpty());

    // The project's first channel plays on output 1, its second on output 0, its third on the
    // subwoofer output that the configuration lacks.
    auto document = threeChannelFilterProject({1, 0, 2});
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    audio::AudioDeviceTopology asked(tcp);
    document->queryTopologyInformation(asked);
    EXPECT_TRUE(boxes->shown.empty()) << "the key value answer is taken";
    ASSERT_EQ(document->getTopologyIntValue("FIIR", 48000, "NbrOfFIRTaps", -1), 8);
    ASSERT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {48000}));

    const auto emulatorMark = mark();
    const auto result
        = exportResult([](FilterExportJob* job) { DspJobManager::getInstance()->addJob(job); }, tcp, 0, -1, false);
    audio()->getSharedSettings()->removeValue("NoEqCompensateLimits");
    EXPECT_EQ(result, (ExportResult::Received {0, "", 0, {"Ch3"}})) << result.text;
    const auto file = exportedFile(1);
    ASSERT_TRUE(std::filesystem::exists(file));

    // One block, for outputs 1 and 0 in the project's order; the subwoofer's filter is not in it.
    const auto blocks = linesSince(emulatorMark, "block ");
    const auto data = linesSince(emulatorMark, "recv FilterData ");
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_NE(data[0].find("channelIndices: 1 channelIndices: 0 sizeBytes: "), std::string::npos) << data[0];
    const auto loads = linesSince(emulatorMark, "recv LoadFilter ");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NE(loads[0].find("noOfChannels: 2 "), std::string::npos) << loads[0];

    // The block holds, for each output, what the reference builds from the file's filter for
    // that output.
    expectReferenceBlock(blocks[0], file, 8, 2, {"1", "0"});

    // Each channel's settings: its own gain, shifted by the compensation that its own output's
    // no-EQ flag calls for.
    const auto expected = halvo::test::runPython("filterset_reference.py",
        {"filter-channels", file.string(), parser::FIIR::kLiveElement, limits, "1=true", "0"});
    ASSERT_EQ(expected.exitCode, 0) << expected.out;
    std::istringstream lines(expected.out);
    const auto sent = linesSince(emulatorMark, "recv FilterChannel ");
    ASSERT_EQ(sent.size(), 2u);
    const std::regex channelText(R"re(channelIndex: (\d+) name: "([^"]*)" gain_dB: (\S+) .* noEq: (\w+))re");
    for (const auto& line : sent) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, channelText)) << line;
        std::string position, name, gain, noEq;
        lines >> position >> name >> gain >> noEq;
        EXPECT_EQ(m[1].str(), position) << line;
        EXPECT_EQ(m[2].str(), name) << line;
        EXPECT_EQ(std::stof(m[3].str()), std::stof(gain)) << line;
        EXPECT_EQ(m[4].str(), noEq) << line;
    }

    // The slot holds what the processor holds.
    EXPECT_EQ(slotList(tcp), (std::vector<ListedSet> {{0, title, {{1, "Ch1"}, {0, "Ch2"}}}}));
}

} // namespace
} // namespace halvo::halvoio::test
