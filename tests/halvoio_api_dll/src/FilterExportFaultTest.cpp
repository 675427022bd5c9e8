// The filter export job on the DSP pool against the processor emulator and the endpoint peer:
// an export that the user cancels and one whose connection the processor drops mid-download
// end with a failure in the job's message, leave the processor's slots as they were, and leave
// no thread behind. A completed export beside them shows that the slots do change.

#include "DspTestSupport.h"
#include "EndpointRecords.h"
#include "EndpointScenario.h"
#include "TcpDeviceTestSupport.h"

#include "audio/DeviceDescription.h"
#include "audio/FilterExportJob.h"
#include "dsp/DspJobManager.h"
#include "dsptoolbox/runtime/fiir.h"
#include "halvoio_api/EndpointDeviceSession.h"
#include "model/HalvoFileManager.h"
#include "utils/TaskCancelledException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>

namespace halvo::halvoio::test {
namespace {

using halvo::ipc::test::waitUntil;

/**
 * Threads of this process now, leaving out the pools of the RPC library: those grow on demand
 * (a cancelled call may add a worker) and shrink when the library decides, not when a call ends.
 */
std::size_t threadCount()
{
    static const std::set<std::string> rpcLibraryPools {
        "event_engine", "grpc_global_tim", "default-executo", "resolver-execut"};
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name))
            continue; // the thread ended since the folder was listed
        count += rpcLibraryPools.count(name) == 0 ? 1 : 0;
    }
    return count;
}

/** A task that the user cancels at its first progress report of at least cancelAt. */
class CancellingTaskManager : public halvo::dsptest::RecordingTaskManager {
public:
    explicit CancellingTaskManager(float cancelAt_) : cancelAt(cancelAt_) { }
    void setProgress(std::uint32_t taskId, float fraction) override
    {
        RecordingTaskManager::setProgress(taskId, fraction);
        if (fraction >= cancelAt)
            throw TaskCancelledException();
    }

private:
    const float cancelAt;
};

constexpr float never = std::numeric_limits<float>::infinity();

/** The FilterExportMessages of one job (message thread). */
class ExportResult : public juce::MessageListener {
public:
    void handleMessage(const juce::Message& message) override
    {
        if (const auto* result = dynamic_cast<const audio::FilterExportMessage*>(&message)) {
            ++messages;
            code = result->result;
            text = result->text.toStdString();
        }
    }
    int messages = 0;
    std::optional<std::int32_t> code;
    std::string text;
};

/** A project of two channels on outputs 0 and 1 with a FIIR filter at 48 kHz each. */
HalvoDocument::Ptr twoChannelProject()
{
    HalvoDocument::Ptr document = new HalvoDocument();
    document->setTitle("Room");
    document->setNumChannels(2);
    document->setFilterSampleRates({48000});
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        document->setChannelInfo(channel, channel, channel == 0 ? "FL" : "FR");
        document->setChannelData(new ChannelData(), channel);
        halvotoolbox::Fiir* filter = nullptr;
        EXPECT_TRUE(halvotoolbox::fiir_create(0, &filter));
        const float taps[4] = {1.0f, 0.5f, -0.25f, 0.125f};
        EXPECT_TRUE(halvotoolbox::fiir_setFir(filter, taps, 4));
        const float section[4] = {-0.5f, 0.25f, 0.1f, 0.05f};
        EXPECT_TRUE(halvotoolbox::fiir_addBq(filter, section));
        document->getChannelFilters(channel)->setMixedPhaseFiir(48000, filter);
    }
    return document;
}

/** A processor with outputs 0 and 1 at 48 kHz, a free slot 0 and an occupied slot 1, and 10,000 bytes a channel. */
std::map<std::string, std::string> exportScenario()
{
    auto parts = baseScenario();
    parts["unit"] = R"("manufacturer: 'Maker' name: 'Model' capabilities: 15 maxChannelAttenuation_dB: 20 )"
                    R"(devices { name: 'Main' configurations { sampleRates: 48000 channels: 0 channels: 1 } )"
                    R"(filterSlots { isOccupied: false } filterSlots { name: 'Old' isOccupied: true } )"
                    R"(outputChannels { name: 'FL' type: Type_kLarge channelIndex: 0 } )"
                    R"(outputChannels { name: 'FR' type: Type_kLarge channelIndex: 1 } }")";
    parts["topologyInfo"] = R"("topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps=2500' }")";
    return parts;
}

class FilterExportFaultTest : public TcpDeviceTest {
protected:
    void SetUp() override
    {
        HalvoFileManager::getInstance()->setDocument(twoChannelProject());
        DspJobManager::getInstance(); // its pool threads belong to every count below
    }
    void TearDown() override
    {
        halvo::setTaskManager(previousTasks);
        HalvoFileManager::getInstance()->setDocument(nullptr);
    }

    /** The emulator's slot list as it writes it. */
    std::string slots()
    {
        peer->send("slots");
        const auto line = peer->waitFor("slots ", 10000);
        EXPECT_TRUE(line.has_value());
        return line.value_or("");
    }

    /**
     * Exports the project into slot 0 of target on the DSP pool, the task cancelling at cancelAt,
     * and checks the job's one message: its result and a part of its text.
     */
    void expectExport(tunvik_io::Device2* target, float cancelAt, std::int32_t code, const std::string& error)
    {
        previousTasks = halvo::setTaskManager(std::make_shared<CancellingTaskManager>(cancelAt));
        const audio::AudioDeviceInfo entry(
            nullptr, target, target, false, true, audio::parseDeviceDescription(target->getName(), "Network"));
        ExportResult result;
        DspJobManager::getInstance()->addJob(new audio::FilterExportJob(&result, "Room", 0, -1, entry, false));
        EXPECT_TRUE(halvo::dsptest::pumpUntil(
            [&] { return result.code.has_value() && DspJobManager::getInstance()->getNumActiveJobs() == 0; }, 60000));
        halvo::dsptest::drainMessages(); // a second message would arrive here
        halvo::setTaskManager(previousTasks);
        EXPECT_EQ(result.messages, 1);
        EXPECT_EQ(result.code, code) << result.text;
        EXPECT_NE(result.text.find(error), std::string::npos) << result.text;
    }

    /** Waits (bounded) until no more than limit threads run; moment names the count it was taken at. */
    static void expectThreadsBackTo(std::size_t limit, const char* moment)
    {
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= limit; }, 10000))
            << threadCount() << " threads, " << limit << " " << moment;
    }

    std::shared_ptr<halvo::ITaskManager> previousTasks;
};

TEST_F(FilterExportFaultTest, TcpCancelAndDropEndInAFailureAndLeaveTheSlotsAndNoThread)
{
    struct Case {
        const char* name;
        float cancelAt; // the progress report at which the user cancels
        const char* emulatorCommand;
        std::int32_t result;
        const char* error;
    };
    // 20 chunks of 1,000 bytes, each reported before it goes out: 0, 0.05, ... 0.95.
    const Case cases[] = {
        {"completed", never, "", tunvik_io::Result_kOk, ""},
        {"cancelled at the fourth chunk", 0.125f, "", tunvik_io::Result_kFailed, "interrupted"},
        {"cancelled at the first chunk", 0.0f, "", tunvik_io::Result_kFailed, "interrupted"},
        // The last report comes once every chunk is acknowledged: the processor already holds the set.
        {"cancelled too late, at the last chunk", 0.925f, "", tunvik_io::Result_kOk, ""},
        {"connection dropped after three chunks", never, "disconnect-after 3", tunvik_io::Result_kFailed,
            "connection lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t threadsBefore = threadCount();
        connectTo(exportScenario());
        const std::size_t threadsConnected = threadCount();
        const std::string slotsBefore = slots();
        EXPECT_EQ(slotsBefore, R"(slots [{"name": "", "occupied": false}, {"name": "Old", "occupied": true}])");
        if (*c.emulatorCommand != '\0')
            command(c.emulatorCommand);

        expectExport(device, c.cancelAt, c.result, c.error);
        // The export itself leaves no thread: at most those of the connected session remain.
        expectThreadsBackTo(threadsConnected, "before the export");

        // Once the session is gone nothing more can reach the processor: its slots are final.
        session.reset();
        expectThreadsBackTo(threadsBefore, "before connecting");
        const std::string slotsAfter = slots();
        if (c.result == tunvik_io::Result_kOk)
            EXPECT_EQ(slotsAfter, R"(slots [{"name": "Room", "occupied": true}, {"name": "Old", "occupied": true}])");
        else
            EXPECT_EQ(slotsAfter, slotsBefore);
        peer.reset();
    }
}

TEST_F(FilterExportFaultTest, EndpointCancelAndDropInTheStoreEndInAFailureAndLeaveNoThread)
{
    struct Case {
        const char* name;
        float cancelAt;
        const char* store; // the peer's EndFilterTransfer: the processor storing the cells
        std::int32_t result;
        const char* error;
        std::optional<bool> storeCancelled; // the client called the store off (none: the store's deadline ended it,
                                            // which the peer may see either way)
    };
    // Store reports p arrive as 0.1 + 0.9 p; the cell transfers before them report below 0.1.
    const Case cases[] = {
        {"completed", never, R"({"stream": [{"progress": 0.5}, {"progress": 1}], "interval": 0.05})",
            tunvik_io::Result_kOk, "", false},
        {"cancelled while storing", 0.5f,
            R"({"stream": [{"progress": 0.25}, {"progress": 0.5}, {"progress": 0.75}, {"progress": 1}], "interval": 0.3})",
            tunvik_io::Result_kFailed, "interrupted", true},
        {"connection dropped while storing", never,
            R"({"stream": [{"progress": 0.25}], "interval": 0.05, "status": 14, "details": "connection reset"})",
            tunvik_io::Result_kFailed, "connection reset", false},
        // Nobody cancels and the processor never ends its store: the store's own limit ends it.
        {"store that never ends", never, R"({"silent": true})", tunvik_io::Result_kFailed,
            "The processor did not finish storing the filters within 1.5 s", std::nullopt},
    };
    settings.setValue("FilterStoreTimeout", 1500);
    {
        // The RPC library's own threads start with its first channel and stay: one session before counting.
        halvo::test::EndpointPeerProcess warmUp(scenario());
        createEndpointDeviceSession("127.0.0.1", static_cast<std::uint16_t>(warmUp.port()), "", &settings);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        halvo::test::EndpointPeerProcess endpoint(scenario({{"EndFilterTransfer", c.store}}));
        const std::size_t threadsBefore = threadCount();
        auto endpointSession
            = createEndpointDeviceSession("127.0.0.1", static_cast<std::uint16_t>(endpoint.port()), "", &settings);
        ASSERT_NE(endpointSession, nullptr);
        auto* target = dynamic_cast<tunvik_io::Device2*>(endpointSession->getDevice());
        ASSERT_NE(target, nullptr);
        const std::size_t threadsConnected = threadCount();

        expectExport(target, c.cancelAt, c.result, c.error);
        expectThreadsBackTo(threadsConnected, "before the export");
        // The processor keeps a set only when its store runs to the end: the store is the last call,
        // ended by the client's cancel or by the processor's own failure. (The session's end sends one more.)
        const auto calls = halvo::test::arrivedCalls(endpoint);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(halvo::test::methodNames({calls.back()}), std::vector<std::string> {"EndFilterTransfer"});
        endpointSession.reset();
        expectThreadsBackTo(threadsBefore, "before connecting");
        bool cancelled = false;
        for (const auto& call : endpoint.calls())
            cancelled = cancelled || (call.phase == "end" && call.cancelled);
        if (c.storeCancelled) {
            EXPECT_EQ(cancelled, *c.storeCancelled);
        }
    }
}

} // namespace
} // namespace halvo::halvoio::test
