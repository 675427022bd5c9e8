// The filter export job against a fake Device2 on the real DSP pool, with the message loop on
// the test thread: channel-count check, downloads with overlap handling, the one result
// message, status texts, and the export copy's file names.

#include "AudioTestSupport.h"
#include "FakeDevices.h"
#include "TestSupport.h"

#include "audio/FilterExportJob.h"
#include "dsp/DspJobManager.h"
#include "dsp/ITaskManager.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

using namespace halvo::audio;
using halvo::audiotest::removeSetting;
using halvo::audiotest::setSetting;

namespace {

/** One filter set held in a fake slot. */
struct FakeFilterSet : tunvik_io::FilterSet {
    // Both sets of a device share this name, so the log test finds the same line once per
    // discarded set.
    const char* getName() override { return "old"; }
    const char* getTechnology() override { return "FIIR"; }
    bool getFilter(std::uint32_t, tunvik_io::Filter**) override { return false; }
};

/**
 * A device whose slot 0 holds two filter sets and refuses the first `overlaps` downloads with
 * Result_kChannelOverlap. Every download and discard is recorded in order.
 */
class SlotDevice : public halvo::fakes::FakeDevice {
public:
    // makeSpec is static because it runs before the base class, and so this object, has been
    // constructed.
    explicit SlotDevice(std::uint32_t outputs) : FakeDevice(makeSpec(outputs)) { }

    // Downloads still to be refused; each refusal lowers it by one.
    int overlaps = 0;
    // Entries read "load <slot>" and "discard <set index>", so one comparison checks both which
    // calls were made and their order.
    std::vector<std::string> events;
    std::string lastText;
    // A plain array, because discardFilter works out a set's index from its address.
    FakeFilterSet sets[2];
    bool present[2] = {true, true};

    // Does not look at present[], so the list does not shrink after a discard: set 1 stays at
    // index 1 once set 0 is gone.
    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override
    {
        if (slot != 0 || index >= 2 || out == nullptr)
            return false;
        *out = &sets[index];
        return true;
    }
    bool discardFilter(tunvik_io::FilterSet* set) override
    {
        // The cast to the element type has to come before the subtraction, which then counts
        // elements: &sets[1] - sets is 1. It holds only for pointers that getFilterSet handed out.
        const auto index = static_cast<std::size_t>(static_cast<FakeFilterSet*>(set) - sets);
        events.push_back("discard " + std::to_string(index));
        present[index] = false;
        return true;
    }
    tunvik_io::EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) override
    {
        events.push_back("load " + std::to_string(slot));
        // Takes exactly length bytes, so the text need not be zero-terminated; it must not be
        // null. After a retry this holds the text of the last attempt.
        lastText.assign(text, length);
        if (progress != nullptr) {
            const std::string status = "#converting";
            progress->setStatusText(status.c_str(), static_cast<std::uint32_t>(status.size()));
            progress->setProgress(0.25f);
        }
        // Decided after the status and progress reports, so a refused attempt sends them too. With
        // overlaps at 1, the first call is refused and the second accepted.
        if (overlaps > 0) {
            --overlaps;
            return tunvik_io::Result_kChannelOverlap;
        }
        return tunvik_io::Result_kOk;
    }

private:
    static halvo::fakes::FakeDeviceSpec makeSpec(std::uint32_t outputs)
    {
        halvo::fakes::FakeDeviceSpec spec;
        spec.outputs = outputs;
        // The text expected in the result message when the download fails for good.
        spec.lastError = "Slot is busy";
        return spec;
    }
};

/** A task manager that records texts and progress of every task. */
class TextRecordingTaskManager : public halvo::ITaskManager {
public:
    std::uint32_t addTask(const juce::String& text, bool) override
    {
        // Jobs call in from a pool thread while the test owns this object, so each recording
        // method takes the lock.
        const std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        return ++lastId;
    }
    void setProgress(std::uint32_t, float fraction) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        progress.push_back(fraction);
    }
    void setText(std::uint32_t, const juce::String& text) override
    {
        // The lock is released as the exception unwinds, and the refused text is not recorded.
        const std::lock_guard<std::mutex> lock(mutex);
        if (cancelled)
            throw std::runtime_error("Task was cancelled");
        texts.push_back(text);
    }
    void removeTask(std::uint32_t, std::uint32_t) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++removed;
    }
    void showNotice(const juce::String&, std::uint32_t) override { }

    // Guards the fields inside the methods only. The tests read them without it, once no job is
    // active any more.
    std::mutex mutex;
    std::uint32_t lastId = 0;
    std::vector<juce::String> texts;
    std::vector<float> progress;
    int removed = 0;
    bool cancelled = false;
};

/** Receives the job's messages on the message thread. */
class ResultListener : public juce::MessageListener {
public:
    void handleMessage(const juce::Message& message) override
    {
        // Messages of other types are ignored. The fields are copied, so nothing refers to the
        // message after its delivery.
        if (const auto* result = dynamic_cast<const FilterExportMessage*>(&message))
            received.push_back({result->result, result->text, result->slot});
    }
    struct Received {
        std::int32_t result;
        juce::String text;
        std::int32_t slot;
    };
    std::vector<Received> received;
};

// Runs the message loop in slices of 5 ms, at most 2000 of them, so it gives up after about 10
// seconds. Messages posted to this thread are delivered only while it pumps, so a plain sleep
// would wait in vain.
bool pumpUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return condition();
}

class FilterExportJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dispatch loop may run only on the message thread, so the test thread has to take
        // that role first.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        // JUCE takes ownership of the mappings and deletes them when TearDown sets null. The tests
        // compare against these texts, with {1} and {2} filled in.
        juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(
            "language: English\n"
            "\"FDE03\" = \"Failed to load filter to the {1}, device supports only {2} channels\"\n"
            "\"FDI04\" = \"Loading filter to {1}...\"\n",
            false));
        // The former manager is kept so that TearDown can put it back for other tests.
        previousTasks = halvo::setTaskManager(tasks);
        document = new halvo::HalvoDocument();
        // The number the device's outputs are measured against: a device with 8 outputs passes,
        // one with 7 is refused.
        document->setNumChannels(8);
        document->setTitle("t");
        halvo::HalvoFileManager::getInstance()->setDocument(document);
    }
    void TearDown() override
    {
        // Comes first because a job still running could use the task manager and the document that
        // the next lines take away. It is an EXPECT, so the global state is restored even if the
        // wait fails.
        EXPECT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }));
        halvo::setTaskManager(previousTasks);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        // Harmless for the tests that did not set it, and keeps the copy switched off for the next
        // one.
        removeSetting(FilterExportJob::copySettingKey);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
    }

    /** Runs one job on the pool and answers the messages it posted. */
    std::vector<ResultListener::Received> exportTo(SlotDevice& fake, std::int32_t slot, bool replaceOnOverlap)
    {
        // The parsed description supplies the name "AVR-1" that the expected texts contain.
        const DeviceDescription description = parseDeviceDescription(fake.getName(), "Fakes");
        const AudioDeviceInfo device(nullptr, &fake, &fake, false, true, description);
        // Lives on this stack frame while the job holds its address, as does the fake in the
        // caller's frame, so this function must not return early.
        ResultListener listener;
        DspJobManager::getInstance()->addJob(new FilterExportJob(&listener, "t", slot, -1, device, replaceOnOverlap));
        // Both conditions are needed: the message can arrive while the job is still finishing, and
        // the job can end before its message has been delivered.
        EXPECT_TRUE(pumpUntil(
            [&] { return !listener.received.empty() && DspJobManager::getInstance()->getNumActiveJobs() == 0; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20); // a second message would show here
        return listener.received;
    }

    // GoogleTest builds a new fixture for each test, so the recorded texts and counts start empty.
    std::shared_ptr<TextRecordingTaskManager> tasks = std::make_shared<TextRecordingTaskManager>();
    std::shared_ptr<halvo::ITaskManager> previousTasks;
    halvo::HalvoDocument::Ptr document;
};

} // namespace

TEST_F(FilterExportJobTest, DeviceWithTooFewOutputsIsRefusedWithoutDownload)
{
    SlotDevice fake(7);
    // Replacing is allowed here, which shows that the switch does not get round the channel count.
    const auto received = exportTo(fake, 1, true);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].result, 1);
    EXPECT_EQ(received[0].text, "Failed to load filter to the AVR-1, device supports only 7 channels");
    EXPECT_EQ(received[0].slot, 1);
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(tasks->texts.front(), "Loading filter to AVR-1...");
    // The task must go away on a refusal too, or it would stay on display.
    EXPECT_EQ(tasks->removed, 1);
}

TEST_F(FilterExportJobTest, OverlapHandlingByReplaceSwitch)
{
    struct Case {
        const char* name;
        int overlaps;
        bool replace;
        std::vector<std::string> events;
        std::int32_t result;
        const char* text;
        // Compared with present[0] only; the discard of the second set is covered by the events.
        bool setsLeft;
    };
    // In the third case the first load is refused and uses up the one overlap, both sets are
    // discarded, and the second load succeeds. In the fourth the second load is refused as well,
    // so the job ends with 7 and the device's own error text, and the sets are gone.
    const Case cases[] = {
        {"accepted at once", 0, true, {"load 0"}, 0, "", true},
        {"overlap without replace", 1, false, {"load 0"}, 7, "Slot is busy", true},
        {"overlap, then accepted", 1, true, {"load 0", "discard 0", "discard 1", "load 0"}, 0, "", false},
        // The slot is emptied only between the two attempts, never after the last one.
        {"overlap twice", 2, true, {"load 0", "discard 0", "discard 1", "load 0"}, 7, "Slot is busy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlotDevice fake(8);
        fake.overlaps = c.overlaps;
        // Created anew for each case, so the count below covers this case's discards alone: 2 in
        // the replacing cases that overlap, 0 in the others.
        halvo::modeltest::LogCapture log;
        const auto received = exportTo(fake, 0, c.replace);
        EXPECT_EQ(fake.events, c.events);
        // Every set the retry discards is named in the log.
        const auto discards = std::count_if(
            c.events.begin(), c.events.end(), [](const std::string& e) { return e.rfind("discard", 0) == 0; });
        EXPECT_EQ(log.count(halvo::log::Info, "discarding filter set 'old' of slot 0"), discards);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].result, c.result);
        EXPECT_EQ(received[0].text, c.text);
        EXPECT_EQ(received[0].slot, 0);
        EXPECT_EQ(fake.present[0], c.setsLeft);
    }
}

TEST_F(FilterExportJobTest, DownloadCarriesTheFilterFileAndReportsStatus)
{
    SlotDevice fake(8);
    const auto received = exportTo(fake, 0, false);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].result, 0);
    EXPECT_TRUE(juce::String(fake.lastText).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(juce::String(fake.lastText).contains("ChannelCount=\"8\""));
    // The device's "#" status replaces the task text whole.
    EXPECT_EQ(tasks->texts, (std::vector<juce::String> {"Loading filter to AVR-1...", "converting"}));
    EXPECT_EQ(tasks->progress, (std::vector<float> {0.25f}));
    // The copy is off unless its setting is on, so an export must leave no file behind by default.
    EXPECT_FALSE(getApplicationDirectory(ApplicationDirectory::Filters).getChildFile("export_t.xml").exists());
}

TEST_F(FilterExportJobTest, CopyOfTheExportGoesToTheFiltersFolder)
{
    setSetting(FilterExportJob::copySettingKey, true);
    const juce::File folder = getApplicationDirectory(ApplicationDirectory::Filters);
    // A leftover from an earlier run would push the new copy to the name "export_t (2).xml", and
    // the check below would read the old file.
    folder.getChildFile("export_t.xml").deleteFile();
    SlotDevice fake(8);
    ASSERT_EQ(exportTo(fake, 0, false).size(), 1u);
    const juce::File copy = folder.getChildFile("export_t.xml");
    ASSERT_TRUE(copy.existsAsFile());
    // The copy has to match what the device received, not merely be a valid filter file.
    EXPECT_EQ(copy.loadFileAsString(), juce::String(fake.lastText));
    copy.deleteFile();
}

TEST_F(FilterExportJobTest, JobThatNeverRunsStillAnswersItsListener)
{
    SlotDevice fake(8);
    const AudioDeviceInfo device(nullptr, &fake, &fake, false, true, parseDeviceDescription(fake.getName(), "Fakes"));
    ResultListener listener;
    // Slot 3 lies beyond the fake's two slots, but the dropped job does not download and simply
    // hands the number back in its message.
    DspJobManager::getInstance()->dropJob(new FilterExportJob(&listener, "t", 3, -1, device, true));
    // The answer arrives through the message loop, so it has to be pumped here as well, though no
    // job ran.
    ASSERT_TRUE(pumpUntil([&] { return !listener.received.empty(); }));
    EXPECT_EQ(listener.received[0].result, 1);
    EXPECT_EQ(listener.received[0].slot, 3);
    EXPECT_TRUE(fake.events.empty());
}

TEST(FilterExportStatus, TaskTextsFromDeviceStatus)
{
    // An empty status leaves the bare prefix without a colon. All leading "#" are stripped, while
    // one further inside stays, as in "###whole #text"; a lone "#" gives an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Loading"},
        {"step 2", "Loading: step 2"},
        {"#whole", "whole"},
        {"###whole #text", "whole #text"},
        {"#", ""},
    };
    for (const auto& [status, shown] : cases)
        EXPECT_EQ(ProgressCallbackHandler::taskText("Loading", status), shown) << status;
}

TEST(FilterExportStatus, StatusTextLengthsAndCancelledTasks)
{
    const auto tasks = std::make_shared<TextRecordingTaskManager>();
    const auto previous = halvo::setTaskManager(tasks);
    // No task is added first, so the recorded texts come from setStatusText alone.
    ProgressCallbackHandler handler(1, "P");
    // The length cuts the text: 3 of the 6 characters arrive.
    EXPECT_TRUE(handler.setStatusText("abcdef", 3));
    // The largest unsigned value stands for "read up to the terminating zero".
    EXPECT_TRUE(handler.setStatusText("zero-terminated", static_cast<std::uint32_t>(-1)));
    // A null text, whatever its length, and a text of length 0 both count as no status and show
    // the prefix alone.
    EXPECT_TRUE(handler.setStatusText(nullptr, 5));
    EXPECT_TRUE(handler.setStatusText("ignored", 0));
    // The length counts bytes, not characters: two accented letters of 2 bytes each and one "t"
    // make 5 bytes for 3 characters.
    EXPECT_TRUE(handler.setStatusText("\xc3\xa9t\xc3\xa9", 5));
    EXPECT_EQ(tasks->texts,
        (std::vector<juce::String> {
            "P: abc", "P: zero-terminated", "P", "P", juce::String::fromUTF8("P: \xc3\xa9t\xc3\xa9")}));
    // A cancelled task asks the device to stop instead of throwing into its code.
    tasks->cancelled = true;
    // The recording manager throws here; the handler has to catch that and return false.
    EXPECT_FALSE(handler.setStatusText("x", 1));
    halvo::setTaskManager(previous);
}

TEST(FilterExportCopy, NamesStayInTheFolderAndNeverReplaceACopy)
{
    const halvo::test::TempDir dir;
    const juce::File folder(dir.path().string());

    // The title goes into the file name, so a path in it must not lead out of the folder.
    const juce::File evil = FilterExportJob::exportCopyFile(folder, "../evil", "<a/>");
    EXPECT_EQ(evil.getParentDirectory(), folder);
    EXPECT_EQ(evil.loadFileAsString(), "<a/>");
    EXPECT_FALSE(folder.getParentDirectory().getChildFile("evil.xml").exists());
    // Both kinds of slash are tried, as either one separates folders on some platform.
    const juce::File slashes = FilterExportJob::exportCopyFile(folder, "a/b\\c", "x");
    EXPECT_EQ(slashes.getParentDirectory(), folder);

    ASSERT_TRUE(folder.getChildFile("export_t.xml").replaceWithText("first"));
    ASSERT_TRUE(folder.getChildFile("export_t (2).xml").replaceWithText("second"));
    // The plain name and "(2)" are taken, so the third copy gets "(3)".
    EXPECT_EQ(FilterExportJob::exportCopyFile(folder, "t", "third").getFileName(), "export_t (3).xml");
    // Counting alone would pick an existing name here: "u (2)" is the only earlier copy.
    ASSERT_TRUE(folder.getChildFile("export_u (2).xml").replaceWithText("old"));
    EXPECT_EQ(FilterExportJob::exportCopyFile(folder, "u", "new").getFileName(), "export_u (3).xml");
    // With no earlier copy of this title the name carries no number, and the copies of "t" and "u"
    // do not count.
    EXPECT_EQ(FilterExportJob::exportCopyFile(folder, "v", "new").getFileName(), "export_v.xml");

    // The files that were there before must keep their contents.
    EXPECT_EQ(folder.getChildFile("export_t.xml").loadFileAsString(), "first");
    EXPECT_EQ(folder.getChildFile("export_t (2).xml").loadFileAsString(), "second");
    EXPECT_EQ(folder.getChildFile("export_u (2).xml").loadFileAsString(), "old");
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.tmp").size(), 0); // no temporary left
}
