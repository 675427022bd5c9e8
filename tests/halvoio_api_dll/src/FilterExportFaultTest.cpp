// The filter export job on the DSP pool against the processor emulator: an export that the
// user cancels and one whose connection the processor drops mid-download both end with a
// failure in the job's message, leave the processor's slot list as it was, and leave no
// thread behind. A completed export beside them shows that the slot list does change.

#include "DspTestSupport.h"
#include "TcpDeviceTestSupport.h"

#include "audio/DeviceDescription.h"
#include "audio/FilterExportJob.h"
#include "dsp/DspJobManager.h"
#include "dsptoolbox/runtime/fiir.h"
#include "model/HalvoFileManager.h"
#include "utils/TaskCancelledException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

namespace halvo::halvoio::test {
namespace {

using halvo::ipc::test::waitUntil;

/** Threads of this process now. */
std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

/** A task that the user cancels after `allowed` progress reports (never when allowed is negative). */
class CancellingTaskManager : public halvo::dsptest::RecordingTaskManager {
public:
    explicit CancellingTaskManager(int allowed_) : allowed(allowed_) { }
    void setProgress(std::uint32_t taskId, float fraction) override
    {
        RecordingTaskManager::setProgress(taskId, fraction);
        if (allowed >= 0 && ++reports > allowed)
            throw TaskCancelledException();
    }

private:
    const int allowed;
    std::atomic<int> reports {0};
};

/** Keeps the one FilterExportMessage of a job (message thread). */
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

    std::shared_ptr<halvo::ITaskManager> previousTasks;
};

TEST_F(FilterExportFaultTest, CancelAndDropEndInAFailureAndLeaveTheSlotsAndNoThread)
{
    struct Case {
        const char* name;
        int progressReports; // before the user cancels; -1 never
        const char* emulatorCommand;
        std::int32_t result;
        const char* error;
    };
    const Case cases[] = {
        {"completed", -1, "", tunvik_io::Result_kOk, ""},
        {"cancelled after three chunks", 3, "", tunvik_io::Result_kFailed, "interrupted"},
        {"cancelled at the first chunk", 0, "", tunvik_io::Result_kFailed, "interrupted"},
        // 20 chunks of 1,000 bytes: the cancel of the last report comes once all are acknowledged.
        {"cancelled too late, at the last chunk", 19, "", tunvik_io::Result_kOk, ""},
        {"connection dropped after three chunks", -1, "disconnect-after 3", tunvik_io::Result_kFailed,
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

        const auto tasks = std::make_shared<CancellingTaskManager>(c.progressReports);
        previousTasks = halvo::setTaskManager(tasks);
        const audio::AudioDeviceInfo entry(
            nullptr, device, device, false, true, audio::parseDeviceDescription(device->getName(), "Network"));
        ExportResult result;
        DspJobManager::getInstance()->addJob(new audio::FilterExportJob(&result, "Room", 0, -1, entry, false));
        ASSERT_TRUE(halvo::dsptest::pumpUntil(
            [&] { return result.code.has_value() && DspJobManager::getInstance()->getNumActiveJobs() == 0; }, 60000));
        halvo::dsptest::drainMessages(); // a second message would arrive here
        halvo::setTaskManager(previousTasks);
        EXPECT_EQ(result.messages, 1);
        EXPECT_EQ(*result.code, c.result) << result.text;
        EXPECT_NE(result.text.find(c.error), std::string::npos) << result.text;
        // The export itself leaves no thread: at most those of the connected session remain.
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsConnected; }, 10000))
            << threadCount() << " threads, " << threadsConnected << " before the export";

        // Once the session is gone nothing more can reach the processor: its slots are final.
        session.reset();
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, 10000))
            << threadCount() << " threads, " << threadsBefore << " before connecting";
        const std::string slotsAfter = slots();
        if (c.result == tunvik_io::Result_kOk)
            EXPECT_EQ(slotsAfter, R"(slots [{"name": "Room", "occupied": true}, {"name": "Old", "occupied": true}])");
        else
            EXPECT_EQ(slotsAfter, slotsBefore);
        peer.reset();
    }
}

} // namespace
} // namespace halvo::halvoio::test
