// The microphone inputs page on a running message loop: fake sound-card inputs in the
// capture manager, a fake processor in the audio manager, calibration files in the
// private calibration folder and scripted message boxes.

#include "view/pages/InputsPageComponent.h"

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"

#include "audio/AudioManager.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Settings.h"
#include "view/components/MessageBoxes.h"
#include "view/pages/MicInputRules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using halvo::audio::AudioManager;
using halvo::audiotest::FakeInputType;
using halvo::audiotest::FreshCaptureManager;
using halvo::guitest::drainMessages;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;
using halvo::modeltest::removeSetting;
using halvo::modeltest::setSetting;

namespace {

// Shared by the fake inputs below; it matches the 48000 that SetUp gives the document and
// setPlayer gives the device, so no test runs into a rate mismatch.
const juce::Array<double> rate48k {48000.0};

// Fixture around process-wide singletons: the settings, the capture manager, the audio manager and
// the file manager outlive a test, so SetUp and TearDown both put them into a known state. A test
// prepares its inputs, settings and calibration files first and then calls openPage, because the
// page picks its input from what it finds at that moment.
class InputsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture keeps its own reference, so a test can queue answers and read the boxes
        // shown while the page talks to the same object through the service.
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        resetMessageBoxShutdown(); // a task manager ended by an earlier test refuses every box
        setSetting("Soundcards", false);
        // Cleared before the test as well as after it: a remembered input or mapping left by other
        // tests would otherwise decide which device the page selects.
        for (const char* key : {"LastSelectedInput", "MicCalFileMapping", "DataDump"})
            removeSetting(key);
        // The document is held here and set as the file manager's current one, so what the page
        // writes can be read directly from this pointer.
        document = new halvo::HalvoDocument();
        document->setFilterSampleRates({48000});
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        // The folder is emptied and made anew, so the calibration index holds just the files that
        // the test itself writes.
        calFolder = getApplicationDirectory(ApplicationDirectory::MicCalFiles);
        calFolder.deleteRecursively();
        calFolder.createDirectory();
        // The default player has no capture capability, so it adds no entry of its own to the
        // page's device list.
        setPlayer(R"({"manufacturer":"VESKO","model_name":"Player"})", 0);
    }

    // Order matters: the page goes while the document and the devices it works with still exist,
    // then messages already queued are run, and after that the fake processors are released.
    void TearDown() override
    {
        page.reset();
        drainMessages();
        halvo::pagetest::releaseFakeProcessors();
        halvo::setMessageBoxService(nullptr);
        // Undoes feature overrides such as the warning pattern that one test replaces.
        FeatureHolder::resetToDefaults();
        for (const char* key : {"Soundcards", "LastSelectedInput", "MicCalFileMapping", "DataDump"})
            removeSetting(key);
        calFolder.deleteRecursively();
    }

    /** The audio manager's only device, made current: a player with the given description. */
    void setPlayer(const std::string& description, std::uint32_t extraCapabilities)
    {
        // The stimulus buffer capability is in each description; a caller adds further bits, for
        // example audio capture, by OR.
        halvo::fakes::FakeDeviceSpec spec;
        spec.description = description;
        spec.rates = {48000};
        spec.capabilities = tunvik_io::Capability_kStimulusBuffer | extraCapabilities;
        halvo::pagetest::makeFakeProcessorCurrent(spec);
    }

    // Replaces the whole set of inputs and scans at once. The position in the vector is the
    // capture manager's device index, and the page's list id is that index plus one: the first
    // input has index 0 and id 1.
    void setInputs(std::vector<FakeInputType::Input> inputs)
    {
        capture->replaceDeviceType(std::make_unique<FakeInputType>(std::move(inputs)));
        capture->scanInputDevices();
    }

    /** Creates the page, lets its calibration index arrive and enters it once, as the workflow does. */
    InputsPageComponent& openPage()
    {
        // A page from an earlier call is replaced, so a reference returned before is dangling
        // afterwards.
        page = std::make_unique<InputsPageComponent>(1);
        // The index reaches the page through the message loop, hence the pumping. EXPECT is used
        // because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(pumpUntil([&] { return page->hasCalibrationIndex(); }));
        drainMessages();
        // Entered after the index is in, so a match by header can already take part in the choice;
        // ThePageOpensAtOnceAndTheCalibrationIndexFollows covers the other order.
        page->refreshDeviceList(false);
        drainMessages();
        return *page;
    }

    // Writes a valid file whose first line is the header exactly as given, comment sign included:
    // a "#!" line names the device outright, a plain "#" line gives a weaker match. Write it
    // before openPage if the index is to find it.
    juce::File calibration(const char* name, const char* header)
    {
        auto file = calFolder.getChildFile(name);
        // Ten rows from 20 Hz to 20 kHz: enough for a valid microphone curve.
        juce::String text = juce::String(header) + "\n";
        // Logarithmic spacing over three decades: i = 0 gives "20.0 0.00", i = 3 gives "200.0
        // 0.30" and i = 9 gives "20000.0 0.90". The ten rows are the 10 points that tests expect
        // in the document.
        for (int i = 0; i < 10; ++i)
            text << juce::String(20.0 * std::pow(1000.0, i / 9.0), 1) << " " << juce::String(0.1 * i, 2) << "\n";
        file.replaceWithText(text);
        return file;
    }

    /** (section heading or item text, id) of the device list, headings with id 0. */
    std::vector<std::pair<juce::String, int>> listed()
    {
        std::vector<std::pair<juce::String, int>> entries;
        // Reads the box's menu itself, since section headings are not among the items that a combo
        // box counts.
        juce::PopupMenu::MenuItemIterator it(*page->getDeviceBox().getRootMenu());
        while (it.next()) {
            const auto& item = it.getItem();
            entries.emplace_back(item.text, item.isSectionHeader ? 0 : item.itemID);
        }
        return entries;
    }

    // Declared first and so destroyed last: members go in reverse order, which keeps the capture
    // manager there until the page is gone.
    FreshCaptureManager capture;
    // Tests queue files for the chooser and answers for the questions here, and read the boxes
    // that appeared, in order, from shown.
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    halvo::HalvoDocument::Ptr document;
    juce::File calFolder;
    // Owned here rather than by the test, so TearDown can remove the page even after a failed
    // ASSERT has left the test early.
    std::unique_ptr<InputsPageComponent> page;
};

// A device name of the form "item (heading)" is split for the list: the two "(Mic Pro-2)" inputs
// share one heading, while a name without parentheses stands alone with an empty group.
TEST_F(InputsPageTest, InputsUnderHeadingsAndCalibrationFoundByHeaderName)
{
    setInputs({{"Microphone (Mic Pro-2)", 2, rate48k, {}}, {"Line In (Mic Pro-2)", 2, rate48k, {}},
        {"Built-in Analog", 2, rate48k, {}}});
    calibration("a.txt", "# Mic Pro-2 serial 123");
    // Both files mention the Mic Pro-2, so this also shows that the exact "#!" name wins over the
    // looser header of a.txt.
    const auto exact = calibration("b.txt", "#! Mic Pro-2");
    auto& inputs = openPage();

    using Entries = std::vector<std::pair<juce::String, int>>;
    EXPECT_EQ(listed(),
        (Entries {{"Mic Pro-2", 0}, {"Microphone", 1}, {"Line In", 2}, {"Built-in Analog", 3}, {"<<None>>", -1}}));
    EXPECT_EQ(inputs.getBoxLook().itemGroups.at(2), "Mic Pro-2");
    EXPECT_EQ(inputs.getBoxLook().itemGroups.at(3), "");

    // "#!" gives the key of the heading itself (similarity 1): the first such input is chosen
    // and its calibration loaded at once, without a question.
    EXPECT_EQ(inputs.getDeviceBox().getSelectedId(), 1);
    // List id 1 stands for device index 0.
    EXPECT_EQ(capture->getInputDeviceIndex(), 0);
    EXPECT_EQ(document->getMicCalFile(), exact);
    EXPECT_EQ(document->getMicCalPoints().size(), 10u);
    EXPECT_EQ(inputs.getFileLabel().getText(), "b.txt");
    // The setting holds the full device name, not the shortened text of the list item, and it is
    // this full name that other tests store to have an input restored.
    EXPECT_EQ(SettingsManager::Props::getInstance()->getUserSettings()->getValue("LastSelectedInput"),
        "Microphone (Mic Pro-2)");
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(inputs.getChannelBox().getNumItems(), 2);
    EXPECT_TRUE(inputs.getChannelBox().isEnabled());
}

// Two inputs and a weak match leave the choice to the user; with a single input there is nothing
// to decide, so it is selected without any match.
TEST_F(InputsPageTest, WeakHeaderMatchChoosesNothingAndOneInputIsTakenAnyway)
{
    setInputs({{"Microphone (Mic Pro-2)", 1, rate48k, {}}, {"Other", 1, rate48k, {}}});
    calibration("a.txt", "# Mic Pro-2 serial 123"); // similarity 0.56
    auto& inputs = openPage();
    EXPECT_EQ(inputs.getDeviceBox().getSelectedId(), InputsPageComponent::noneId);
    EXPECT_EQ(document->getMicCalFile(), juce::File());
    // The page is closed before its inputs are replaced, so the second half starts with a new page
    // and not with an update of the old one.
    page.reset();

    // The file a.txt is still in the folder, but its header does not name this input.
    setInputs({{"Only Mic (USB)", 1, rate48k, {}}});
    auto& single = openPage();
    EXPECT_EQ(single.getDeviceBox().getSelectedId(), 1) << "the only listed input is selected";
    EXPECT_EQ(capture->getInputDeviceIndex(), 0);
    EXPECT_FALSE(single.getChannelBox().isEnabled()) << "one channel: nothing to choose";
}

// The stored name leads to id 2, although the other input comes first in the list. The warning
// then follows the selected name, first with the default pattern and then with a broken one.
TEST_F(InputsPageTest, LastSelectedInputIsRestoredAndTheWarningFollowsThePattern)
{
    setInputs({{"Webcam (USB Cam)", 1, rate48k, {}}, {"Built-in Analog", 2, rate48k, {}}});
    setSetting("LastSelectedInput", "Built-in Analog");
    auto& inputs = openPage();
    EXPECT_EQ(inputs.getDeviceBox().getSelectedId(), 2);
    EXPECT_TRUE(inputs.getWarningLabel().isVisible()) << "no \"USB\" in the name";

    TestWindow window(inputs);
    const auto withWarning = window.paint();
    inputs.getDeviceBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_FALSE(inputs.getWarningLabel().isVisible());
    EXPECT_EQ(capture->getInputDeviceIndex(), 0);
    const auto without = window.paint();
    // Compares a band of 32 rows by 600 columns, 19200 pixels, and asks for more than 100 that
    // differ, which leaves room for font differences between machines.
    int changed = 0;
    for (int y = 50; y < 82; ++y)
        for (int x = 0; x < 600; ++x)
            changed += halvo::guitest::pixel(withWarning, x, y) != halvo::guitest::pixel(without, x, y);
    EXPECT_GT(changed, 100) << "the warning row is painted only while shown";

    // Replaces the pattern by one with an unclosed group. The input selected next is the one that
    // did cause a warning above, so a hidden label now comes from the pattern and not from the
    // name.
    halvo::modeltest::setFeature("7e24783e5a65f158", "(unclosed");
    inputs.getDeviceBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FALSE(inputs.getWarningLabel().isVisible()) << "a pattern that does not compile warns about nothing";
}

// Covers both directions: a channel picked on the page reaches the document and the capture
// manager, and an input opened behind the page's back reaches its two boxes.
TEST_F(InputsPageTest, ChannelChoiceAndInputsOpenedElsewhereReachThePage)
{
    setInputs({{"Mic A (USB)", 4, rate48k, {}}, {"Mic B (USB)", 2, rate48k, {}}});
    setSetting("LastSelectedInput", "Mic A (USB)");
    auto& inputs = openPage();
    ASSERT_EQ(inputs.getChannelBox().getNumItems(), 4);
    EXPECT_EQ(inputs.getChannelBox().getItemText(2), "3");

    // Item ids count channels from 1 while the mask counts bits from 0, so id n becomes 1 << (n -
    // 1): id 3 gives 4.
    inputs.getChannelBox().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(document->getRecordChannel(), 4u) << "channel 3 is bit 2";
    EXPECT_EQ(capture->getInputChannelMask(), 4u);

    // The capture manager opens another input on some other thread: the page follows on the
    // message thread.
    std::thread opener([this] { capture->openInputDevice(1, 48000.0, 2); });
    // Joined before the wait, so the input is already open; what the pumping below waits for is
    // the page's reaction on the message thread.
    opener.join();
    ASSERT_TRUE(pumpUntil([&] { return inputs.getDeviceBox().getSelectedId() == 2; }));
    // Waited for separately from the device box, so the test does not depend on both boxes
    // changing in the same message.
    ASSERT_TRUE(pumpUntil([&] { return inputs.getChannelBox().getNumItems() == 2; }));
    EXPECT_EQ(inputs.getChannelBox().getSelectedId(), 1) << "the old mask's channel 3 does not exist here";
}

// Follows one mapping through its life: stored after a yes, used when the device comes back,
// removed by Clear, and not stored again after a Cancel.
TEST_F(InputsPageTest, ManualLoadAsksToStoreTheMappingAndClearRemovesIt)
{
    setInputs({{"Mic A (USB)", 1, rate48k, {}}, {"Mic B (USB)", 1, rate48k, {}}});
    setSetting("LastSelectedInput", "Mic A (USB)");
    auto& inputs = openPage();
    // Written after the page has its index and with a header that names no input, so when the file
    // comes back later it can only be through the stored mapping.
    const auto file = calibration("mine.txt", "# something else");
    TestWindow window(inputs);
    // The English texts are needed for the comparison of titles and messages. The mappings apply
    // to the whole process, so they are taken away again once the texts are checked.
    halvo::loadLanguageFile("en_US");

    // File and answer are queued before the click, because the scripted boxes take them as soon as
    // the page asks: first the chooser, then the question.
    boxes->files.push_back(file);
    boxes->answers.push_back(true);
    window.click(inputs.getLoadButton());
    ASSERT_TRUE(pumpUntil([&] { return !boxes->shown.empty() && boxes->shown.back().kind == "okCancel"; }));
    EXPECT_EQ(boxes->shown.front().title, "Load Microphone Calibration File...");
    EXPECT_TRUE(boxes->shown.back().message.endsWith("store your calibration file selection for 'Mic A (USB)'?"))
        << boxes->shown.back().message;
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    EXPECT_EQ(document->getMicCalFile(), file);
    EXPECT_EQ(inputs.getFileLabel().getText(), "mine.txt");
    // The mapping is kept under the full device name, heading included.
    EXPECT_EQ(inputs.lookupMicCalMapping("Mic A (USB)"), file);

    // Another device and back: the mapping brings the file back without a question.
    inputs.getDeviceBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(document->getMicCalFile(), juce::File()) << "a new input clears the calibration first";
    EXPECT_EQ(inputs.getFileLabel().getText(), InputsPageComponent::emptyFileText);
    inputs.getDeviceBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(document->getMicCalFile(), file);

    // Clear drops the stored mapping along with the points; otherwise the file would return the
    // next time this input is selected.
    window.click(inputs.getClearButton());
    EXPECT_EQ(inputs.lookupMicCalMapping("Mic A (USB)"), juce::File());
    EXPECT_EQ(document->getMicCalFile(), juce::File());
    EXPECT_TRUE(document->getMicCalPoints().empty());
    EXPECT_EQ(inputs.getFileLabel().getText(), InputsPageComponent::emptyFileText);

    // Cancel keeps the calibration but stores no mapping.
    const auto before = boxes->shown.size();
    // The same file is chosen again, this time with a no to the question. Two more boxes are
    // expected, the chooser and the question.
    boxes->files.push_back(file);
    boxes->answers.push_back(false);
    window.click(inputs.getLoadButton());
    ASSERT_TRUE(pumpUntil([&] { return boxes->shown.size() == before + 2; }));
    // The box is recorded before the page has necessarily acted on the answer, so the rest of its
    // work is run before the checks.
    drainMessages();
    EXPECT_EQ(document->getMicCalFile(), file);
    EXPECT_EQ(inputs.lookupMicCalMapping("Mic A (USB)"), juce::File());
}

/** Special files where a calibration file is expected, in folder: name -> file. */
std::map<std::string, juce::File> hostileFiles(const juce::File& folder)
{
    // Builds paths only; the files come into being in the lines below.
    const auto at = [&](const char* name) { return folder.getChildFile(name); };
    at("garbage.txt").replaceWithText("no numbers here\n");
    juce::String nan;
    // Frequencies double from 20 to 10240. The bad value is at i = 4, next to 320, which is the
    // fifth line and the one that the error message has to name.
    for (int i = 0; i < 10; ++i)
        nan << (20 << i) << " " << (i == 4 ? "nan" : "0.5") << "\n";
    at("nan.txt").replaceWithText(nan);
    // Opening a FIFO for reading blocks until a writer appears, and none does here, so a page that
    // opened it before looking at its type would hang the test.
    EXPECT_EQ(::mkfifo(at("fifo.txt").getFullPathName().toRawUTF8(), 0600), 0);
    // The link has an ordinary name but leads to a device that delivers zeros without end, so
    // reading up to the end of the file would not finish.
    EXPECT_TRUE(juce::File("/dev/zero").createSymbolicLink(at("zero.txt"), true));
    // A 2 GiB sparse file whose header names the device Mic Pro-2 7000001.
    at("sparse.txt").replaceWithText("#!Mic Pro-2 7000001\n");
    // Extends the file to 2147483648 bytes, 512 times the limit of 4194304 that the error message
    // names, without writing that much to the disk.
    EXPECT_EQ(::truncate(at("sparse.txt").getFullPathName().toRawUTF8(), 2ll << 30), 0);
    std::map<std::string, juce::File> files;
    for (const char* name : {"garbage.txt", "nan.txt", "fifo.txt", "zero.txt", "sparse.txt"})
        files[name] = at(name);
    return files;
}

// First puts a good calibration in place and stores it, then offers each bad file by hand. The
// user gets an error, while the document, the label and the mapping must stay as they were.
TEST_F(InputsPageTest, AFileThatIsRefusedKeepsTheEarlierCalibration)
{
    setInputs({{"Mic A (USB)", 1, rate48k, {}}, {"Mic B (USB)", 1, rate48k, {}}});
    setSetting("LastSelectedInput", "Mic A (USB)");
    auto& inputs = openPage();
    TestWindow window(inputs);
    halvo::loadLanguageFile("en_US");
    const auto good = calibration("good.txt", "# g");
    boxes->files.push_back(good);
    boxes->answers.push_back(true); // store it for Mic A
    window.click(inputs.getLoadButton());
    // Waits for the mapping, the last result of the load, so the message box of the good file
    // cannot run into the first case.
    ASSERT_TRUE(pumpUntil([&] { return inputs.lookupMicCalMapping("Mic A (USB)") == good; }));

    // Made after the page was opened, so these files are not in its index and reach it through the
    // chooser alone.
    const auto files = hostileFiles(calFolder);
    // The messages are compared in full, since each has to tell the user what is wrong with that
    // particular file.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"garbage.txt", "The application failed to read the selected file."},
        {"nan.txt",
            "The calibration file 'nan.txt' cannot be used: line 5 holds 'nan' where a number belongs. Correct the "
            "file, "
            "then load it again."},
        {"fifo.txt",
            "'fifo.txt' is not a regular file, so it cannot be read as a calibration file. Choose a calibration text "
            "file."},
        {"zero.txt",
            "'zero.txt' is not a regular file, so it cannot be read as a calibration file. Choose a calibration text "
            "file."},
        {"sparse.txt",
            "'sparse.txt' is larger than 4194304 bytes, far larger than any calibration file. Choose a calibration "
            "text file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the count at zero for this case, so two entries mean exactly one chooser and one
        // error.
        boxes->shown.clear();
        // No answer is queued along with the file: a refused file leads to no question about
        // storing it.
        boxes->files.push_back(files.at(c.name));
        window.click(inputs.getLoadButton());
        ASSERT_TRUE(pumpUntil([&] { return boxes->shown.size() == 2; })); // the chooser, then the error
        EXPECT_EQ(boxes->shown.back().title, "File read error");
        EXPECT_EQ(boxes->shown.back().message, c.message);
        EXPECT_EQ(document->getMicCalFile(), good);
        EXPECT_EQ(document->getMicCalPoints().size(), 10u);
        EXPECT_EQ(inputs.getFileLabel().getText(), "good.txt");
        EXPECT_EQ(inputs.lookupMicCalMapping("Mic A (USB)"), good);
    }
    juce::LocalisedStrings::setCurrentMappings(nullptr);

    // The stored choice still works: the next device shows none, and back on Mic A it returns.
    inputs.getDeviceBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(inputs.getFileLabel().getText(), InputsPageComponent::emptyFileText);
    inputs.getDeviceBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(document->getMicCalFile(), good);
}

// The same kinds of files, but found by the page itself through a mapping or the index. Nobody
// asked for the load, so the refusal goes to the log and not into a message box.
TEST_F(InputsPageTest, AnAutomaticLoadOfARefusedFileLogsAndKeepsTheStoredChoice)
{
    const auto files = hostileFiles(calFolder);
    const struct {
        const char* name;
        const char* input;
        bool mapped; // found through "MicCalFileMapping"; else through the index by its "#!" line
    } cases[] = {
        {"fifo.txt", "Mic A (USB)", true},
        {"zero.txt", "Mic A (USB)", true},
        {"nan.txt", "Mic A (USB)", true},
        {"sparse.txt", "Microphone (Mic Pro-2 7000001)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous page is closed and its messages are run first, so it cannot react to the
        // inputs and settings of the next case.
        page.reset();
        drainMessages();
        removeSetting("MicCalFileMapping");
        setInputs({{c.input, 1, rate48k, {}}, {"Mic B (USB)", 1, rate48k, {}}});
        setSetting("LastSelectedInput", c.input);
        // Made anew for each case and before the page opens, so it catches that page's warnings
        // and no earlier ones.
        halvo::modeltest::LogCapture log;
        if (c.mapped)
            micinputs::saveMicCalMapping(
                *SettingsManager::Props::getInstance()->getUserSettings(), c.input, files.at(c.name));
        auto& inputs = openPage();
        EXPECT_EQ(capture->getInputDeviceIndex(), 0);
        // Exactly one, although openPage both creates the page and enters it: the refusal is not
        // reported again.
        EXPECT_EQ(log.count(halvo::log::Warning, "not loaded automatically"), 1);
        EXPECT_TRUE(document->getMicCalPoints().empty());
        EXPECT_EQ(inputs.getFileLabel().getText(), InputsPageComponent::emptyFileText);
        // A failed load does not erase the user's stored choice. In the sparse.txt case there was
        // none, and finding the file through the index must not create one.
        EXPECT_EQ(inputs.lookupMicCalMapping(c.input), c.mapped ? files.at(c.name) : juce::File());
        EXPECT_TRUE(boxes->shown.empty());
    }
}

// Runs through the moments at which the index can arrive: after the page is closed, after it was
// entered, after the input was changed, and after Clear.
TEST_F(InputsPageTest, ThePageOpensAtOnceAndTheCalibrationIndexFollows)
{
    // Enough files that the index takes a while; one names the input's heading.
    for (int i = 0; i < 3000; ++i)
        calFolder.getChildFile("mic" + juce::String(i).paddedLeft('0', 4) + ".txt")
            .replaceWithText("#!Mic " + juce::String(i) + "\n20 0.1\n1000 0.0\n");
    const auto match = calibration("zz.txt", "#! Mic Pro-2");
    setInputs({{"Line In (Other)", 1, rate48k, {}}, {"Microphone (Mic Pro-2)", 1, rate48k, {}}});

    // A page closed while indexing stops its thread and never hears from it.
    page = std::make_unique<InputsPageComponent>(1);
    page.reset();
    drainMessages();

    // Created and entered at once, as the workflow does.
    page = std::make_unique<InputsPageComponent>(1);
    auto& inputs = *page;
    // The message loop has not run since the page was created, so the index cannot have been
    // delivered yet and the next two checks do not depend on timing.
    inputs.refreshDeviceList(false);
    EXPECT_FALSE(inputs.hasCalibrationIndex());
    EXPECT_EQ(inputs.getDeviceBox().getSelectedId(), InputsPageComponent::noneId) << "the choice waits for the index";
    TestWindow window(inputs);
    EXPECT_EQ(window.paint().getWidth(), inputs.getWidth());

    // The limit is given explicitly because reading 3001 files can take far longer than the other
    // waits in this test file.
    ASSERT_TRUE(pumpUntil([&] { return document->getMicCalFile() == match; }, 120000));
    // Keys of the index are in lower case: the header "#!Mic 2999" is found as "mic 2999".
    EXPECT_EQ(inputs.getCalibrationIndex().count("mic 2999"), 1u) << "the whole folder is indexed";
    EXPECT_EQ(inputs.getDeviceBox().getSelectedId(), 2) << "the input the calibration file names";
    EXPECT_EQ(inputs.getFileLabel().getText(), "zz.txt");
    page.reset();

    // Inputs chosen before the index is in: the match is looked up for the last one chosen.
    page = std::make_unique<InputsPageComponent>(1);
    page->getDeviceBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(document->getMicCalFile(), juce::File()) << "another input clears the calibration";
    // The file names this second input. A lookup remembered for id 1 would find nothing, so the
    // match below shows that the latest choice counts.
    page->getDeviceBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FALSE(page->hasCalibrationIndex());
    ASSERT_TRUE(pumpUntil([&] { return document->getMicCalFile() == match; }, 120000));
    EXPECT_EQ(page->getFileLabel().getText(), "zz.txt");
    page.reset();
    // Removes what the earlier parts left behind, so a calibration seen at the end could only come
    // from the index.
    document->clearMicCalibration();
    removeSetting("MicCalFileMapping");

    // A Clear while the index is still coming stands when it comes. The index is handed to the
    // page here, before the message loop runs again: that loop also delivers the device box's
    // own change notices, which look the match up again as they would with the index in.
    // The window is made first: it runs the message loop once it is shown.
    juce::Component holder;
    holder.setSize(600, 400);
    TestWindow clearWindow(holder);
    page = std::make_unique<InputsPageComponent>(1);
    // The holder shows the page but does not own it; the fixture still does, and the page outlives
    // this local component.
    holder.addAndMakeVisible(*page);
    page->getDeviceBox().setSelectedId(1, juce::sendNotificationSync);
    page->getDeviceBox().setSelectedId(2, juce::sendNotificationSync);
    clearWindow.click(page->getClearButton());
    ASSERT_FALSE(page->hasCalibrationIndex());
    // Calls the handler directly with a complete index of the folder. It contains zz.txt for the
    // selected input, so the page would load that file here if it forgot the Clear.
    page->handle(CalibrationIndexMessage(micinputs::buildCalibrationIndex(calFolder, {})));
    EXPECT_EQ(document->getMicCalFile(), juce::File());
    EXPECT_EQ(page->getFileLabel().getText(), juce::String(InputsPageComponent::emptyFileText));
}

// The player describes its own microphone filter, and the page turns it into calibration points
// without a file.
TEST_F(InputsPageTest, ProcessorMicrophoneFilterBecomesTheCalibration)
{
    // An exponentially decaying cosine as the impulse response: the first taps are 1 and about
    // 0.78. The separator is left out before the first one to keep the JSON array valid.
    juce::String taps;
    for (int i = 0; i < 48; ++i)
        taps << (i == 0 ? "" : ",") << juce::String(std::exp(-i / 6.0) * std::cos(0.4 * i), 6);
    setPlayer(R"({"manufacturer":"VESKO","model_name":"Player","mic_filter":{"fs":48000,"fir_taps":[)"
            + taps.toStdString() + "]}}",
        tunvik_io::Capability_kAudioCapture);
    // Set before the page opens, for the dump file that is read at the end.
    setSetting("DataDump", true);
    // Two inputs, neither remembered nor matched, so the rule that takes a single input does not
    // apply.
    setInputs({{"Mic A (USB)", 1, rate48k, {}}, {"Mic B (USB)", 1, rate48k, {}}});
    auto& inputs = openPage();

    using Entries = std::vector<std::pair<juce::String, int>>;
    EXPECT_EQ(
        listed(), (Entries {{"USB", 0}, {"Mic A", 1}, {"Mic B", 2}, {"VESKO", 0}, {"Player", 1000}, {"<<None>>", -1}}));
    ASSERT_EQ(inputs.getDeviceBox().getSelectedId(), InputsPageComponent::processorInputId)
        << "without an input the processor's own microphone is chosen";
    EXPECT_EQ(capture->getInputDeviceIndex(), InputsPageComponent::processorInputIndex);
    // The processor's microphone has no channels to choose from: the channel box is empty and
    // takes no clicks (an enabled empty box would open an empty list).
    EXPECT_EQ(inputs.getChannelBox().getNumItems(), 0);
    EXPECT_FALSE(inputs.getChannelBox().isEnabled());
    // Uses the same conversion as a reference, so the test checks that its result reaches the
    // document, not the arithmetic of the conversion.
    const auto expected
        = micinputs::micCalibrationFromFilter(AudioManager::getInstance()->getCurrentDevice().getMicFilter());
    // Has to stop the test, because the lines below dereference the optional.
    ASSERT_TRUE(expected.has_value());
    const auto points = document->getMicCalPoints();
    ASSERT_EQ(points.size(), expected->size());
    EXPECT_EQ(points.front().gain, expected->front().gain);
    EXPECT_EQ(document->getMicCalFile(), juce::File());
    EXPECT_EQ(inputs.getFileLabel().getText(), "-");
    const auto dump = getApplicationDirectory(ApplicationDirectory::Wav).getChildFile(micinputs::micFilterDumpName);
    EXPECT_TRUE(
        dump.loadFileAsString().startsWith("# Mic calibration data gotten from device 'VESKO:Player' via HalvoIO"));
    // The dump lies in the Wav folder, which TearDown does not empty, so the test removes it
    // itself.
    dump.deleteFile();
}

// The description carries a filter with a sample rate of 0 and just six taps. The processor's
// microphone is still listed and selected, but no calibration comes from it.
TEST_F(InputsPageTest, ProcessorFilterThatCannotBeUsedIsNotTaken)
{
    setPlayer(R"({"manufacturer":"VESKO","model_name":"Player","mic_filter":{"fs":0,"fir_taps":[1,0.5,0.25,0,0,0]}})",
        tunvik_io::Capability_kAudioCapture);
    setInputs({{"Mic A (USB)", 1, rate48k, {}}, {"Mic B (USB)", 1, rate48k, {}}});
    auto& inputs = openPage();
    ASSERT_EQ(inputs.getDeviceBox().getSelectedId(), InputsPageComponent::processorInputId);
    EXPECT_TRUE(document->getMicCalPoints().empty());
    EXPECT_EQ(inputs.getFileLabel().getText(), InputsPageComponent::emptyFileText);
    EXPECT_TRUE(inputs.getLoadButton().isEnabled()) << "the page goes on with the file lookup";
}

} // namespace
