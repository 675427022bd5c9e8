// Every message box and task-bar text that the measurement, optimisation and export roads
// raise, walked through for every toolbox error code, every device result code and every kind
// of failed link to a device: each is a sentence of the shipped language file, never empty,
// never an identifier (a word joined by "_", "::", a class name) and never the device's own
// technical text, which goes to the log.

#include "GuiTestSupport.h"
#include "RecordedTasks.h"

#include "audio/FilterExportJob.h"
#include "audio/TunvikIo.h"
#include "dsp/DspJobManager.h"
#include "dsp/OptimisationChain.h"
#include "dsp/TunvikDspManager.h"
#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"
#include "dsptoolbox/primitives/htb_errors.h"
#include "model/HalvoFileManager.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/UserMessages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using halvo::guitest::pumpUntil;

/** What the devices and their links say when something fails, as their last error or an exception's text. */
const char* const technicalTexts[] = {
    "",
    "Timeout",
    "Timeout sending LoadFilter",
    "Filter data send failed, timeout",
    "Deadline Exceeded",
    "DEADLINE_EXCEEDED",
    "failed to connect to all addresses",
    "UNAVAILABLE",
    "Connection refused",
    "Filter data send failed, connection lost",
    "Socket closed",
    "interrupted",
    "CANCELLED",
    "No supported filters",
    "Topology parameter NbrOfFIRTaps out of range: 0 (1 to 1048576)",
    "Slot is busy",
    "0xC0000005",
};

/** Every device result code but Result_kOk. */
std::vector<std::int32_t> deviceResults()
{
    std::vector<std::int32_t> codes;
    for (std::int32_t code = tunvik_io::Result_kFailed; code <= tunvik_io::Result_kNoErrors; ++code)
        codes.push_back(code);
    codes.push_back(99); // a code a plug-in of another make might answer
    return codes;
}

/** Every toolbox error code. */
std::vector<halvotoolbox::ERR_CODE> toolboxCodes()
{
    std::vector<halvotoolbox::ERR_CODE> codes;
    for (int code = 1; code < halvotoolbox::HTB_ERR_CODE_COUNT; ++code)
        codes.push_back(static_cast<halvotoolbox::ERR_CODE>(code));
    return codes;
}

/** A text that a user reads: words, no identifier, not the technical text it stands for. */
void expectReadable(const juce::String& text, const juce::String& where, const juce::String& technical = {})
{
    EXPECT_TRUE(text.trim().isNotEmpty()) << where;
    EXPECT_FALSE(halvo::userText::showsIdentifier(text)) << where << ": " << text;
    if (technical.length() > 3) {
        EXPECT_FALSE(text.contains(technical)) << where << ": " << text;
    }
}

/** The chain's host: records the boxes it is asked to show. */
class RecordingHost final : public halvo::IOptimisationHost {
public:
    halvo::HalvoDocument::Ptr getCurrentDocument() override { return document; }
    MeasurementsListenerAsync& getMeasurementListener() override { return dummyAsyncListener; }
    DspJobBase* createTimeCorrFilterDesignJob(std::uint64_t, halvo::HalvoDocument::Ptr, std::uint32_t) override
    {
        return nullptr;
    }
    void postErrorMessage(const juce::String& title, const juce::String& text) override
    {
        boxes.push_back({title, text});
    }
    bool currentDeviceHasFilterSlots() override { return false; }
    void optimisationDone() override { }

    halvo::HalvoDocument::Ptr document = new halvo::HalvoDocument();
    std::vector<std::pair<juce::String, juce::String>> boxes;
};

class PlainMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousBoxes = halvo::setMessageBoxService(boxes);
        halvo::loadLanguageFile("en_US_generated");
    }
    void TearDown() override
    {
        halvo::guitest::drainMessages();
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setMessageBoxService(previousBoxes);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    }

    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    std::shared_ptr<halvo::MessageBoxService> previousBoxes;
    halvo::viewtest::ScopedRecordedTasks tasks;
};

TEST_F(PlainMessagesTest, MeasurementRoadForEveryToolboxCode)
{
    auto* manager = TunvikDspManager::getInstance();
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    using Callback = void (TunvikDspManager::*)(std::uint32_t, void*, const JobResults&);
    const Callback steps[] = {&TunvikDspManager::onRecToImpCompleted, &TunvikDspManager::onChannelDataCreated,
        &TunvikDspManager::onAutoTargetCompleted};
    std::size_t expectedBoxes = 0;
    for (const halvotoolbox::ERR_CODE code : toolboxCodes()) {
        // A channel's code, a whole job's code, and the two together (one sentence each).
        const JobResults shapes[]
            = {{{0, code}}, {{wholeJobChannel, code}}, {{1, code}, {2, code}, {3, halvotoolbox::XCORR_INVALID_INPUT}}};
        for (const auto& results : shapes) {
            const Callback step = steps[static_cast<std::size_t>(code) % 3];
            auto* context = new JobGroupContext {nullptr, document, &dummyAsyncListener, nullptr, 0};
            (manager->*step)(createJobTask("group"), context, results);
            ++expectedBoxes;
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return boxes->shown.size() >= expectedBoxes; }, 30000));
    for (const auto& box : boxes->shown) {
        EXPECT_EQ(box.title, "Measurement failed");
        expectReadable(box.message, "measurement box");
    }
    for (const auto& text : tasks->texts())
        if (text != "group")
            expectReadable(text, "measurement task");
}

TEST_F(PlainMessagesTest, OptimisationRoadForEveryToolboxCodeAndServiceFailure)
{
    RecordingHost host;
    host.document->setNumChannels(2);
    halvo::OptimisationChain chain(host);
    using Callback = void (halvo::OptimisationChain::*)(std::uint32_t, void*, const JobResults&);
    const Callback steps[] = {&halvo::OptimisationChain::onTimeCorrFilterDesignCompleted,
        &halvo::OptimisationChain::onMagnCorrCompleted, &halvo::OptimisationChain::onDelayAndGainCalibrationCompleted};
    for (const halvotoolbox::ERR_CODE code : toolboxCodes()) {
        for (const Callback step : steps)
            (chain.*step)(createJobTask("group"),
                new halvo::OptimisationChain::Context {host.document, &dummyAsyncListener, -1, nullptr}, {{0, code}});
        chain.onTimeCorrFinalized(createJobTask("group"),
            new halvo::OptimisationChain::Context {host.document, &dummyAsyncListener, -1, nullptr},
            {{wholeJobChannel, code}}, true);
        // The computation service's failure box for a toolbox code it names.
        expectReadable(FinalizeTimeCorrFilterJob::serverErrorText(22, "DSPERROR", halvotoolbox::errCodeToString(code)),
            "service box");
    }
    ASSERT_EQ(host.boxes.size(), 3 * toolboxCodes().size());
    for (const auto& [title, text] : host.boxes) {
        EXPECT_EQ(title, "Optimization errors");
        expectReadable(text, "optimisation box");
    }
    for (const auto& text : tasks->texts())
        if (text != "group")
            expectReadable(text, "optimisation task");

    // The service's other failures: its own texts never reach the box.
    const std::pair<std::int32_t, juce::String> failures[]
        = {{12, "I/O channel mismatch"}, {20, "Server timeout!"}, {21, "Internet down!"}, {22, "no_such_code"},
            {22, "HTTP status 503"}, {24, "a credential is sent only over https"}, {7, "STATUS_INTERNAL_ERR"}};
    for (const auto& [code, info] : failures)
        expectReadable(FinalizeTimeCorrFilterJob::serverErrorText(code, "DSPERROR", info), "service box", info);
}

TEST_F(PlainMessagesTest, ExportRoadForEveryDeviceResultAndLinkFailure)
{
    for (const std::int32_t result : deviceResults())
        for (const char* technical : technicalTexts) {
            const halvo::audio::FilterExportMessage message(result, technical, 0, {}, {}, "AVR-1");
            const auto notice = halvo::audio::exportNotice(message);
            ASSERT_TRUE(notice.has_value());
            expectReadable(notice->title, "export title");
            expectReadable(notice->text, "export box", technical);
            // Every device failure the measurement and export pages word the same way.
            expectReadable(halvo::userText::forDeviceFailure(result, technical, "AVR-1"), "device box", technical);
            expectReadable(halvo::userText::forDeviceFailure(result, technical, {}), "device box", technical);
        }
    // The job's own sentence, and a success that left filters out.
    const halvo::audio::FilterExportMessage tooFew(
        1, "", 0, {}, "Failed to load filter to the AVR-1, device supports only 2 channels", "AVR-1");
    expectReadable(halvo::audio::exportNotice(tooFew)->text, "export box");
    const halvo::audio::FilterExportMessage leftOut(0, "", 0, {"Sub"}, {}, "AVR-1");
    const auto notice = halvo::audio::exportNotice(leftOut);
    ASSERT_TRUE(notice.has_value());
    expectReadable(notice->title, "left-out title");
    expectReadable(notice->text, "left-out box");
    EXPECT_TRUE(notice->text.contains("'Sub'")) << notice->text;
    EXPECT_FALSE(halvo::audio::exportNotice(halvo::audio::FilterExportMessage(0, "", 0)).has_value());
}

TEST(PlainMessages, TheIdentifierCheckCatchesWhatTheUsersSaw)
{
    for (const char* shown : {"CHECKREC_TOO_MANY_CLIPPED_SAMPLES", "Ch 1 : TIMEDISTCORRECTION_MAXCORR_PEAK_INDISTINCT",
             "ERR_OPERATION_CANCELED", "tunvik_io::Result_kFailed", "Result_kChannelOverlap",
             "FinalizeTimeCorrFilterJob completed!", "Device::playStimulus exception: 0xC0000005"})
        EXPECT_TRUE(halvo::userText::showsIdentifier(shown)) << shown;
    for (const char* words : {"Clipping has occurred.", "Channel 1, 2: The measurement could not be analyzed.",
             "Delay and gain calibration: done", "- Playback device 'Other loudspeakers' currently not available"})
        EXPECT_FALSE(halvo::userText::showsIdentifier(words)) << words;
}

} // namespace
