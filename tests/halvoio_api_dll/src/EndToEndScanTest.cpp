// A device rescan of the audio manager inside one network namespace the test creates: the TCP
// processor emulator announced as version 1 by our SSDP responder, the endpoint peer announced
// as version 2, and the plug-and-play processor peer. Nothing leaves the namespace.

#include "EndpointPeerProcess.h"
#include "EndpointScenario.h"
#include "IpcTestSupport.h"
#include "ModelTestSupport.h"
#include "ProcessorPlugins.h"
#include "TcpDeviceTestSupport.h"
#include "TestSupport.h"

#include "upnp/namespaces.h"
#include "upnp/service.h"
#include "utils/FeatureHolder.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace halvo::halvoio::test {
namespace {

using halvo::ipc::test::ip;
using halvo::ipc::test::Namespace;
using halvo::ipc::test::PeerProcess;
using halvo::ipc::test::waitUntil;

std::string description(const char* xmlns, int port, const std::string& extra)
{
    return std::string("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:hv=\"") + xmlns
        + "\"><device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>" + extra + "<hv:x_port>"
        + std::to_string(port) + "</hv:x_port></device></root>";
}

TEST(EndToEndScan, RescanListsTheProcessorsOfAllThreeKinds)
{
    Namespace ns {"e", "hv48"};
    if (!ns.created)
        GTEST_SKIP() << "network namespaces cannot be created here (ip netns add failed; root is needed)";
    // A second interface: plug-and-play discovery broadcasts on every network but loopback.
    ASSERT_TRUE(ip({"-n", ns.name, "link", "add", "hv48a", "type", "veth", "peer", "name", "hv48b"}));
    ASSERT_TRUE(ip({"-n", ns.name, "addr", "add", "10.98.0.1/24", "dev", "hv48a"}));
    ASSERT_TRUE(ip({"-n", ns.name, "addr", "add", "10.98.0.2/24", "dev", "hv48b"}));
    ASSERT_TRUE(ip({"-n", ns.name, "link", "set", "hv48a", "up"}));
    ASSERT_TRUE(ip({"-n", ns.name, "link", "set", "hv48b", "up"}));

    halvo::test::TempDir dir;
    auto parts = baseScenario();
    parts["unit"] = R"("manufacturer: 'VESKO' name: 'Emu' serialNumber: 'SN-1' capabilities: 15 )"
                    R"(maxChannelAttenuation_dB: 20 devices { name: 'Main' configurations { sampleRates: 48000 )"
                    R"(channels: 0 channels: 1 } outputChannels { name: 'FL' type: Type_kLarge channelIndex: 0 } )"
                    R"(outputChannels { name: 'FR' type: Type_kLarge channelIndex: 1 } }")";
    halvo::test::writeFile(dir / "scenario.json", scenarioJson(parts));
    std::filesystem::create_directories(dir / "blocks");
    std::filesystem::create_directories(dir / "www");

    // Every child is forked from a thread inside the namespace, so it runs there.
    std::unique_ptr<PeerProcess> emulator, pnp, http;
    std::unique_ptr<halvo::test::EndpointPeerProcess> endpoint;
    std::vector<std::unique_ptr<upnp::Session>> responders;
    constexpr int httpPort = 40481;
    ns.run([&] {
        emulator = std::make_unique<PeerProcess>(std::vector<std::string> {HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto",
            HALVOIO_PROTO_DIR "/halvoio.proto", "--scenario", (dir / "scenario.json").string(), "--record-dir",
            (dir / "blocks").string(), "--max-seconds", "90"});
        endpoint = std::make_unique<halvo::test::EndpointPeerProcess>(scenario({{"GetDeviceInfo",
            R"({"reply": {"manufacturer": "Brontel", "name": "Ep", "model_name": "M2", "system_name": "S",
                "unique_device_identifier": "SN-2", "num_speakers": 2, "num_mics": 2, "num_filter_slots": 3}})"}}));
        pnp = std::make_unique<PeerProcess>(
            PeerProcess::command({"--udp-port", "32774", "--tcp-port", "40482", "--tcp-host", "10.98.0.2",
                "--service-address", "10.98.0.2", "--device-name", "Quastor|P3|Pnp", "--outputs", "6"}));
    });
    const int emulatorPort = emulator->tcpPort();
    ASSERT_GT(emulatorPort, 0);
    ASSERT_EQ(pnp->tcpPort(), 40482);
    ASSERT_TRUE(pnp->waitFor("udp-port", 10000));
    halvo::test::writeFile(dir / "www" / "v1.xml", description(upnp::halvoio_v1_namespace, emulatorPort, ""));
    halvo::test::writeFile(dir / "www" / "v2.xml",
        description(upnp::halvoio_v2_namespace, endpoint->port(),
            "<friendlyName>Ep</friendlyName><manufacturer>Brontel</manufacturer><modelName>M2</modelName>"));
    ns.run([&] {
        http = std::make_unique<PeerProcess>(std::vector<std::string> {HALVOIO_PYTHON, "-m", "http.server",
            std::to_string(httpPort), "--bind", "127.0.0.1", "--directory", (dir / "www").string()});
        EXPECT_TRUE(waitUntil(
            [port = httpPort] {
                juce::StreamingSocket probe;
                return probe.connect("127.0.0.1", port, 200);
            },
            10000));
        const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);
        responders.push_back(upnp::create_service({"upnp:rootdevice", "uuid:emu-0001::upnp:rootdevice",
            base + "/v1.xml", "Linux/6.1 UPnP/1.0 halvo-test/1.0"}));
        responders.push_back(upnp::create_service({"upnp:rootdevice", "uuid:ep-0002::upnp:rootdevice", base + "/v2.xml",
            "Linux/6.1 UPnP/1.0 halvo-test/1.0"}));
    });

    halvo::modeltest::setSetting("Soundcards", false);
    auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    halvo::setMessageBoxService(boxes);
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->getSharedSettings()->setValue("UPnPTimeout", "3000");
    audio->setProcessorPluginCreators(plugAndPlayPluginCreator(), networkPluginCreator());
    ns.run([audio] { audio->rescanDevices(nullptr, true); });

    std::vector<std::pair<std::string, std::uint32_t>> listed;
    for (int i = 0; i < audio->getNumDevices(); ++i) {
        const auto entry = audio->getDevice(static_cast<std::uint32_t>(i));
        listed.emplace_back(entry.getKey().toStdString(), entry.getNumOutputChannels());
    }
    // Plug-and-play first, then the network plug-in's devices in key order (emulator, endpoint).
    EXPECT_EQ(listed,
        (std::vector<std::pair<std::string, std::uint32_t>> {{"Quastor:P3", 6}, {"VESKO:Emu", 2}, {"Brontel:M2", 2}}));

    audio->setProcessorPluginCreators({}, {});
    audio->rescanDevices(nullptr, false); // lets go of the processors before their peers go
    responders.clear();
    halvo::setMessageBoxService(nullptr);
    halvo::modeltest::removeSetting("Soundcards");
}

/**
 * The audio manager with the network plug-in alone, pointed at the emulator by the manual
 * address (plug-and-play discovery would broadcast beyond loopback); undone by the destructor.
 */
class EmulatorScan {
public:
    explicit EmulatorScan(int port)
        : audio(halvo::audio::AudioManager::getInstance()), shared(audio->getSharedSettings())
    {
        halvo::modeltest::setSetting("Soundcards", false);
        shared->setValue("EnableIPOverride", "1");
        shared->setValue("Device", "TCP:127.0.0.1:" + juce::String(port));
        shared->setValue("HalvoIOVersion", "1");
        audio->setProcessorPluginCreators({}, networkPluginCreator());
    }
    ~EmulatorScan()
    {
        audio->setProcessorPluginCreators({}, {});
        audio->rescanDevices(nullptr, false); // lets go of the processor before the emulator goes
        for (const char* key : {"EnableIPOverride", "Device", "HalvoIOVersion"})
            shared->removeValue(key);
        halvo::modeltest::removeSetting("Soundcards");
    }
    EmulatorScan(const EmulatorScan&) = delete;
    EmulatorScan& operator=(const EmulatorScan&) = delete;

    halvo::audio::AudioManager* const audio;

private:
    const std::shared_ptr<SettingsManager::SettingsFile> shared;
};

// The emulator, like many a processor, serves one connection at a time: every rescan reaches
// it only when the one before has let go of its connection.
TEST_F(TcpDeviceTest, EveryRescanReachesAProcessorOfOneConnection)
{
    auto parts = baseScenario();
    parts["unit"] = replaced(parts["unit"], "'Maker'", "'VESKO'");
    startEmulator(parts);
    EmulatorScan scan(port);
    for (int rescan = 1; rescan <= 3; ++rescan) {
        SCOPED_TRACE(rescan);
        scan.audio->rescanDevices(nullptr, rescan == 1);
        ASSERT_EQ(scan.audio->getNumDevices(), 1);
        EXPECT_EQ(scan.audio->getDevice(0).getKey(), "VESKO:Model");
    }
    EXPECT_EQ(linesSince(0, "connected").size(), 3u);
}

// A processor chooses its manufacturer string: one that is JSON whose number is a minus and
// a non-digit ("-\u00fa" and 17 digits) once overflowed the framework's JSON reader at the first
// device scan. It is listed under that text as its manufacturer.
TEST_F(TcpDeviceTest, AManufacturerThatIsHostileJsonIsListedAsText)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE(juce::File(std::string(HALVO_SOURCE_DIR)
        + "/tests/tunvik_GUI/src/utils/fixtures/hostile/device_description_tcp_manufacturer_json.bin")
                    .loadFileAsData(bytes));
    // After the fuzz harness's selector byte: manufacturer|name|device, as the plug-in builds it.
    const juce::String text
        = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()) + 1, static_cast<int>(bytes.getSize()) - 1);
    const juce::String manufacturer = text.upToFirstOccurrenceOf("|", false, false);
    ASSERT_EQ(manufacturer,
        juce::String::fromUTF8("{\"a\":-\xc3\xba"
                               "33333333333333333}"));
    auto parts = baseScenario();
    // The emulator reads the unit as protobuf text: the two UTF-8 bytes of the u-acute as octal escapes.
    parts["unit"] = replaced(parts["unit"], "'Maker'", R"('{\"a\":-\\303\\27233333333333333333}')");
    startEmulator(parts);
    EmulatorScan scan(port);
    halvo::modeltest::setFeature("faf8bf3ca12efe75", ""); // every brand's processors are listed
    scan.audio->rescanDevices(nullptr, true);
    FeatureHolder::resetToDefaults();
    ASSERT_EQ(scan.audio->getNumDevices(), 1);
    EXPECT_EQ(scan.audio->getDevice(0).getKey(), manufacturer + ":Model");
}

// A manufacturer of 30,000 '[' (about the most one envelope of the unit report carries) once
// made the framework's JSON reader recurse off the stack at the first scan. The scan runs on a
// 1 MiB stack and lists the processor under that text.
TEST_F(TcpDeviceTest, AManufacturerNestedThirtyThousandDeepIsListedAsTextOnASmallStack)
{
    const juce::String manufacturer = juce::String::repeatedString("[", 30000);
    auto parts = baseScenario();
    parts["unit"] = replaced(parts["unit"], "'Maker'", "'" + manufacturer.toStdString() + "'");
    startEmulator(parts);
    EmulatorScan scan(port);
    halvo::modeltest::setFeature("faf8bf3ca12efe75", ""); // every brand's processors are listed
    halvo::test::runWithStack(1u << 20, [&] { scan.audio->rescanDevices(nullptr, true); });
    FeatureHolder::resetToDefaults();
    ASSERT_EQ(scan.audio->getNumDevices(), 1);
    EXPECT_EQ(scan.audio->getDevice(0).getKey(), manufacturer + ":Model");
}

} // namespace
} // namespace halvo::halvoio::test
