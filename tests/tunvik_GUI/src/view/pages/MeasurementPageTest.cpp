// The measurements page: the rooms and their positions, the room widget's course through a
// measurement sequence driven from a worker thread, deletions, the step labels and the layout.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "dsp/MeasurementEventRelay.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/MessageBoxes.h"
#include "view/pages/MeasurementPageComponent.h"

#include <gtest/gtest.h>

#include <thread>

using halvo::guitest::pixel;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

// Feature key for the list of rooms. The tests store room names under it, separated by semicolons.
const char* const roomListFeature = "da9f70c66f43decb";

// Stands in for the workflow steps and writes down each call by name, so a test can compare both
// which calls came and in what order.
class RecordingSteps : public halvo::IWorkflowSteps {
public:
    void resetSteps() override { calls.push_back("reset"); }
    void enableStepsUpToMeasurements() override { calls.push_back("measurements"); }
    void enableStepsUpToFilterDesign() override { calls.push_back("filter design"); }
    std::vector<std::string> calls;
};

/** The measurement manager as the page sees it: its listener relay, and the starts, stops and reprocessing asked of it.
 */
class FakeManager : public MeasurementEventRelay {
public:
    // Position ids the page asked to start, in order, including requests that were refused through
    // accept.
    std::vector<std::uint32_t> started;
    // Ids handed to startChannelDataCreation, which the page calls after some deletions.
    std::vector<std::uint32_t> reprocessed;
    // Each value passed to setProceedEnabled, so an empty list means the page never touched it.
    std::vector<bool> proceed;
    int stops = 0;
    // The answer given to a start request; false plays a manager that cannot start.
    bool accept = true;
};

// Each call gives a new object, so tests can tell by pointer which recording the page shows. The
// Ptr return type takes the raw pointer into reference counting.
halvo::MultiChannelMeasurement::Ptr newMeasurement()
{
    return new halvo::MultiChannelMeasurement();
}

// Puts the page between a real document and a fake manager. Requests from the page end up in the
// manager's lists through MeasurementServices, and events travel back through the manager's
// listener relay, mostly sent from a worker thread and taken up when the test pumps messages.
class MeasurementPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        // With both settings removed the page falls back to its defaults, which the tests below
        // see as a limit of nine positions.
        halvo::modeltest::removeSetting("MaxNumberOfMeasurements");
        halvo::modeltest::removeSetting("MinNumberOfMeasurements");
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        // An earlier test may have simulated the shutdown, after which no box is asked.
        resetMessageBoxShutdown();
        halvo::loadLanguageFile("en_US_generated");
        steps = std::make_shared<RecordingSteps>();
        // The steps installed before are kept so that TearDown can hand them back.
        previousSteps = halvo::setWorkflowSteps(steps);
        document = new halvo::HalvoDocument();
        document->setNumChannels(2);
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        // The functions capture this fixture, so they must be replaced again before it is
        // destroyed; TearDown does that.
        auto& s = MeasurementServices::current();
        s.startMeasurementSequence = [this](std::uint32_t id) {
            manager.started.push_back(id);
            return manager.accept;
        };
        s.stopMeasurement = [this] { ++manager.stops; };
        // The page registers with the fake's relay, which is how measurementStarted and the other
        // reports reach it.
        s.addListener = [this](MeasurementsListener* l) { manager.addListener(l); };
        s.removeListener = [this](MeasurementsListener* l) { manager.removeListener(l); };
        s.startChannelDataCreation = [this](std::uint32_t id) { manager.reprocessed.push_back(id); };
        s.setProceedEnabled = [this](bool enabled) { manager.proceed.push_back(enabled); };
    }

    // The order matters: the window refers to the page and goes first, the page goes while the
    // fake services are still installed, so its deregistration reaches this manager, and messages
    // still queued are run before the services are restored.
    void TearDown() override
    {
        window.reset();
        page.reset();
        halvo::guitest::drainMessages();
        MeasurementServices::restoreDefaults();
        halvo::removeWorkflowSteps(steps, previousSteps);
        halvo::setMessageBoxService(nullptr);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::modeltest::removeSetting("MaxNumberOfMeasurements");
        halvo::modeltest::removeSetting("MinNumberOfMeasurements");
        FeatureHolder::resetToDefaults();
    }

    // Settings, features, language and document must be in place before this call. A test that
    // opens a second page resets window and page first, because the assignment here would destroy
    // the old page while the old window still refers to it.
    void openPage(int width = 1240, int height = 604)
    {
        page = std::make_unique<MeasurementPageComponent>();
        page->setSize(width, height);
        window = std::make_unique<TestWindow>(*page);
    }

    // Gives the widget of the room selected at the moment, so a reference kept across a room
    // change belongs to the former room.
    MeasurementWidget& widget() { return *page->getRoomView().getCurrentWidget(); }
    int state(std::uint32_t i) { return widget().getMicrophone(i)->getState(); }

    /** One whole measurement of position id, reported from a worker thread as the manager's jobs do. */
    void measureOnWorker(std::uint32_t id, bool failed)
    {
        // The three reports come in the order of a real run: started, finished, processed. The id
        // and the outcome are captured by value.
        std::thread worker([this, id, failed] {
            auto m = newMeasurement();
            manager.measurementStarted(m, id);
            manager.measurementFinished(m, id);
            manager.processingCompleted(id, failed);
        });
        // After the join all reports have been made, but the page shows them only once the message
        // loop runs.
        worker.join();
        // A failed position goes back to Ready so that it can be measured again. It may be Ready
        // before the reports arrive, so the drain below is what makes sure they have been handled.
        ASSERT_TRUE(pumpUntil([&] { return state(id) == (failed ? Microphone::Ready : Microphone::Passed); }));
        halvo::guitest::drainMessages();
    }

    /** Document with measurements ids, then the page (which shows them as passed). */
    void openWithMeasurements(const std::vector<std::uint32_t>& ids)
    {
        // The document is filled first because the page takes the measured positions from it when
        // it opens.
        for (auto id : ids)
            document->setMeasurement(newMeasurement(), id);
        openPage();
    }

    // Deleting takes two clicks: one on the icon to bring up the delete button, one on the button.
    // The answer to the confirmation box must be queued in boxes->answers beforehand.
    void clickDelete(std::uint32_t position)
    {
        window->click(*widget().getMicrophone(position));
        ASSERT_TRUE(widget().getDeleteButton().isVisible());
        window->click(widget().getDeleteButton());
    }

    // Members are destroyed in reverse order, so the manager outlives the page registered with it,
    // and the window goes before the page.
    FakeManager manager;
    halvo::HalvoDocument::Ptr document;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    std::shared_ptr<RecordingSteps> steps;
    std::shared_ptr<halvo::IWorkflowSteps> previousSteps;
    std::unique_ptr<MeasurementPageComponent> page;
    std::unique_ptr<TestWindow> window;
};

// Runs all nine default positions through the page and checks the highlight after each, then that
// a further start is turned down with a box and never reaches the manager.
TEST_F(MeasurementPageTest, WorkerThreadSequenceHighlightsEachNextPositionUpToTheLimit)
{
    openPage();
    EXPECT_EQ(widget().getHighlightedPosition(), 0);
    EXPECT_EQ(state(0), Microphone::Ready);

    // Start position 0 from the button: the sweet-spot warning comes first, then the manager is asked.
    window->click(page->getStartButton());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "IMPORTANT!");
    EXPECT_TRUE(boxes->shown[0].message.startsWith("The first measurement MUST be taken in the sweet spot"));
    EXPECT_EQ(manager.started, std::vector<std::uint32_t> {0});
    EXPECT_EQ(page->getStartButton().getTooltip(), "Stop");
    EXPECT_EQ(page->getStartButton().getText(), "Stop") << "the button reads what it does";
    // The same button now stops: the second click reaches stopMeasurement and adds no start.
    window->click(page->getStartButton());
    EXPECT_EQ(manager.stops, 1);

    for (std::uint32_t i = 0; i < 9; ++i) {
        measureOnWorker(i, false);
        // After position 8 there is no next one, so the highlight is checked separately below.
        if (i < 8) {
            EXPECT_EQ(widget().getHighlightedPosition(), static_cast<int>(i + 1)) << i;
        }
    }
    EXPECT_EQ(page->getStartButton().getTooltip(), "Start");
    EXPECT_EQ(page->getStartButton().getText(), "Start");
    EXPECT_FALSE(widget().isHighlightShown());
    // -1 means that no position is offered.
    EXPECT_EQ(widget().getHighlightedPosition(), -1);
    EXPECT_TRUE(widget().isLimitReached());
    for (std::uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(state(i), Microphone::Passed);

    // Cleared so that the count below covers this click alone.
    boxes->shown.clear();
    window->click(page->getStartButton());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Measurements limit reached");
    EXPECT_EQ(boxes->shown[0].message,
        "You have reached the limit of measurements allowed. No more measurements can be taken.");
    // The one entry is the click at the beginning; the nine runs were reported directly, without a
    // start request.
    EXPECT_EQ(manager.started.size(), 1u) << "nothing started beyond the limit";
}

// Raises the limit past the nine standard icons and checks where the two extra ones go, then that
// a project using them opens with them.
TEST_F(MeasurementPageTest, LimitElevenAddsIconsNineAndTenAtTheBottomLeft)
{
    halvo::modeltest::setSetting("MaxNumberOfMeasurements", 11);
    openPage();
    for (std::uint32_t i = 0; i < 11; ++i)
        measureOnWorker(i, false);
    EXPECT_TRUE(widget().isLimitReached());
    ASSERT_EQ(widget().getNumMicrophones(), 11u);
    const auto nine = widget().getMicrophone(9)->getBounds();
    const auto ten = widget().getMicrophone(10)->getBounds();
    EXPECT_EQ(nine.getX(), 0);
    // Two icon heights and 10 pixels above the bottom edge: an icon 30 high in a widget 414 high
    // would sit at y 344.
    EXPECT_EQ(nine.getY(), widget().getHeight() - 2 * nine.getHeight() - 10);
    EXPECT_EQ(ten.getX(), nine.getWidth() + 30);
    EXPECT_EQ(ten.getY(), nine.getY());

    // A project holding positions 9 and 10 keeps them under this limit.
    window.reset();
    page.reset();
    // The fake only reports and stores nothing, so the document holds exactly these four. The next
    // position is the lowest gap, 2, and not the one after the highest.
    openWithMeasurements({0, 1, 9, 10});
    EXPECT_EQ(widget().getNumMicrophones(), 11u);
    EXPECT_EQ(state(9), Microphone::Passed);
    EXPECT_EQ(state(10), Microphone::Passed);
    EXPECT_EQ(widget().getHighlightedPosition(), 2);
}

// Zero and negative limits must both behave as a limit already reached, with nothing highlighted
// and a start answered by the limit box.
TEST_F(MeasurementPageTest, LimitOfZeroOrLessOffersNoPosition)
{
    for (int limit : {0, -3}) {
        halvo::modeltest::setSetting("MaxNumberOfMeasurements", limit);
        openPage();
        EXPECT_TRUE(widget().isLimitReached()) << limit;
        EXPECT_EQ(widget().getHighlightedPosition(), -1) << limit;
        boxes->shown.clear();
        page->startNextMeasurement();
        ASSERT_EQ(boxes->shown.size(), 1u) << limit;
        EXPECT_EQ(boxes->shown[0].title, "Measurements limit reached");
        EXPECT_TRUE(manager.started.empty());
        // Closed inside the loop so that the next limit is read by a new page.
        window.reset();
        page.reset();
    }
}

// A failure must not move the sequence on: with 0 to 2 passed and 3 failed, 3 stays highlighted
// instead of 4.
TEST_F(MeasurementPageTest, FailedPositionIsOfferedAgainAndStoppedReturnsToReady)
{
    openPage();
    for (std::uint32_t i = 0; i < 3; ++i)
        measureOnWorker(i, false);
    measureOnWorker(3, true);
    EXPECT_EQ(widget().getHighlightedPosition(), 3);
    EXPECT_EQ(state(3), Microphone::Ready);

    // Started and stopped carry different measurement objects, so the return to Ready cannot
    // depend on the object being the same; both name position 3.
    std::thread worker([this] {
        manager.measurementStarted(newMeasurement(), 3);
        manager.measurementStopped(newMeasurement(), 3);
    });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return !widget().isMeasuring() && state(3) == Microphone::Ready; }));
}

// Follows a deletion from the confirmation through the reprocessing to its failure. While the
// reprocessing runs, the freed position is already offered, but further deletions are refused.
TEST_F(MeasurementPageTest, DeletingAMiddleMeasurementReprocessesAndMeasuresItNext)
{
    openWithMeasurements({0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(widget().getHighlightedPosition(), 7);
    boxes->answers.push_back(true);
    clickDelete(4);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "okCancel");
    EXPECT_EQ(boxes->shown[0].title, "Delete measurement");
    // The user's numbers start at 1, so position 4 is shown as measurement 5.
    EXPECT_EQ(boxes->shown[0].message, "Delete measurement 5 ?");
    EXPECT_EQ(manager.reprocessed, std::vector<std::uint32_t> {4});
    EXPECT_FALSE(document->getMeasurement(4));
    EXPECT_EQ(widget().getHighlightedPosition(), 4);
    EXPECT_TRUE(widget().isRemoving());
    // Neither a reset nor a step back to the measurements is recorded, unlike when position 0 is
    // deleted.
    EXPECT_EQ(steps->calls, std::vector<std::string> {"filter design"});

    // A second deletion while reprocessing is refused.
    boxes->shown.clear();
    // No answer is queued, since this attempt must end in a notice and not in a question.
    clickDelete(2);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message, "A measurement is being removed. Please, wait for it to complete and try again");

    // The reprocessing fails: its own notification ends the removal, the page's repeat marks 4 failed and offers it.
    std::thread worker([this] { manager.processingCompleted(4, true); });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return !widget().isRemoving(); }));
    halvo::guitest::drainMessages();
    EXPECT_EQ(state(4), Microphone::Ready);
    EXPECT_EQ(widget().getHighlightedPosition(), 4);

    window->click(page->getStartButton());
    EXPECT_EQ(manager.started, std::vector<std::uint32_t> {4});
    // The one box is the refusal from the second deletion; the list was not cleared since, so a
    // warning would have made it two.
    EXPECT_TRUE(boxes->shown.size() == 1u) << "no sweet-spot warning for position 4";
}

// Covers two deletions that start no reprocessing: that of position 0, which takes the workflow
// back, and one that leaves fewer measurements than the minimum.
TEST_F(MeasurementPageTest, DeletingTheFirstResetsTheStepsAndTooFewDisableProceed)
{
    openWithMeasurements({0, 1, 2});
    boxes->answers.push_back(false);
    clickDelete(0);
    EXPECT_TRUE(document->getMeasurement(0)) << "Cancel keeps it";
    boxes->answers.push_back(true);
    clickDelete(0);
    EXPECT_FALSE(document->getMeasurement(0));
    EXPECT_TRUE(manager.reprocessed.empty());
    // The order counts: the steps are reset first and then enabled only as far as the
    // measurements.
    EXPECT_EQ(steps->calls, (std::vector<std::string> {"filter design", "reset", "measurements"}));
    EXPECT_EQ(widget().getHighlightedPosition(), 0);
    window->click(page->getStartButton());
    // The last box is taken because the two deletion questions are still in the list.
    EXPECT_EQ(boxes->shown.back().title, "IMPORTANT!") << "position 0 again warns first";

    window.reset();
    page.reset();
    document = new halvo::HalvoDocument();
    document->setNumChannels(2);
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    // Set before the page opens. Deleting one of three leaves two, below the minimum of three, so
    // proceeding is switched off.
    halvo::modeltest::setSetting("MinNumberOfMeasurements", 3);
    openWithMeasurements({0, 1, 2});
    boxes->answers.push_back(true);
    clickDelete(2);
    EXPECT_EQ(manager.proceed, std::vector<bool> {false});
    // The list was never cleared, so this covers the first deletion as well.
    EXPECT_TRUE(manager.reprocessed.empty());
    EXPECT_FALSE(widget().isRemoving());
}

// Measurements belong to the room they were taken in, so the other rooms stay locked while one
// exists and open again when the last is gone.
TEST_F(MeasurementPageTest, DeletingTheLastPassedUnblocksTheRooms)
{
    openWithMeasurements({0});
    auto& rooms = page->getRoomView();
    auto chairButton = &rooms.getRoom(chair)->getRoomButton();
    EXPECT_TRUE(chairButton->isBlocked()) << "a loaded project with measurements locks the room";
    boxes->answers.push_back(true);
    clickDelete(0);
    EXPECT_FALSE(chairButton->isBlocked());
}

// Checks the button column for the default list and then for lists with two rooms, one room and no
// usable name.
TEST_F(MeasurementPageTest, RoomListGivesTheButtonColumn)
{
    openPage();
    auto& rooms = page->getRoomView();
    ASSERT_EQ(rooms.getNumRooms(), 3u);
    const int h = rooms.getHeight();
    int row = 0;
    for (auto id : {chair, sofa, auditorium}) {
        // The buttons share the height evenly: a view 414 high gives rows of 138 at y 0, 138 and
        // 276.
        EXPECT_EQ(rooms.getRoom(id)->getRoomButton().getBounds(), juce::Rectangle<int>(0, row * (h / 3), 135, h / 3));
        ++row;
    }
    EXPECT_EQ(widget().getBounds(), juce::Rectangle<int>(135, 0, rooms.getWidth() - 135, h));
    EXPECT_EQ(rooms.getCurrentRoomId(), sofa) << "a new project's room type";

    // Each row gives a list, the number of rooms it yields, the room in the top row and the
    // widget's left edge. A single room needs no choice, so its button is hidden and the widget
    // starts at 0. Names must match in case, and a list without a match falls back to all three
    // rooms.
    const struct {
        const char* list;
        std::size_t count;
        int firstId;
        int column;
    } cases[] = {
        {"Sofa;Auditorium", 2, sofa, 135},
        {"Auditorium", 1, auditorium, 0},
        {"sofa", 3, chair, 135},
        {";;", 3, chair, 135},
    };
    for (const auto& c : cases) {
        // The page is closed before the feature changes, and the new page reads the new list.
        window.reset();
        page.reset();
        halvo::modeltest::setFeature(roomListFeature, c.list);
        openPage();
        auto& view = page->getRoomView();
        ASSERT_EQ(view.getNumRooms(), c.count) << c.list;
        ASSERT_NE(view.getCurrentWidget(), nullptr) << c.list;
        EXPECT_EQ(widget().getX(), c.column) << c.list;
        EXPECT_EQ(view.getRoom(static_cast<ERoomType>(c.firstId))->getRoomButton().getY(), 0) << c.list;
        EXPECT_EQ(view.getRoom(static_cast<ERoomType>(c.firstId))->getRoomButton().isVisible(), c.count > 1) << c.list;
    }
}

// Checks the drawn frame by single pixels. With two rooms and the second selected, the frame runs
// from b to 2 * b, where b is the height of a row.
TEST_F(MeasurementPageTest, SelectionFrameSurroundsTheSelectedRow)
{
    halvo::modeltest::setFeature(roomListFeature, "Sofa;Auditorium");
    document->setRoomType(auditorium);
    openPage();
    auto& rooms = page->getRoomView();
    EXPECT_EQ(rooms.getCurrentRoomId(), auditorium);
    const int b = rooms.getRoomButtonHeight();
    EXPECT_EQ(rooms.getSelectionOffset(), b);
    juce::Image image(juce::Image::ARGB, rooms.getWidth(), rooms.getHeight(), true);
    {
        juce::Graphics g(image);
        // Calling paint directly draws the view alone, without its child components, so buttons
        // and widget cannot cover the lines.
        rooms.paint(g);
    }
    // The lines above and below the selected (second) row end in the column colour at the separator.
    EXPECT_LT(pixel(image, 133, b).getRed(), 225);
    EXPECT_LT(pixel(image, 133, 2 * b).getRed(), 225);
    EXPECT_EQ(pixel(image, 133, b / 2).getARGB(), juce::Colours::white.getARGB()) << "no line inside the first row";
    // The separator is open beside the selected row, shaded beside the other.
    EXPECT_EQ(pixel(image, 135, b + b / 2).getARGB(), juce::Colours::white.getARGB());
    // Two pixels above the selected row is still beside the first one, where the separator must be
    // shaded. Red below 225 counts as shaded.
    EXPECT_LT(pixel(image, 135, b - 2).getRed(), 225);
}

// A start reported by the manager is enough to lock the rooms; the page's own button is not used.
// The click on a blocked room must change neither the view nor the document.
TEST_F(MeasurementPageTest, MeasurementStartBlocksTheOtherRooms)
{
    openPage();
    auto& rooms = page->getRoomView();
    std::thread worker([this] { manager.measurementStarted(newMeasurement(), 0); });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return widget().isMeasuring(); }));
    auto& chairButton = rooms.getRoom(chair)->getRoomButton();
    EXPECT_EQ(chairButton.getTooltip(), "Chair (BLOCKED)");
    EXPECT_EQ(rooms.getRoom(sofa)->getRoomButton().getTooltip(), "Sofa") << "the selected room";
    window->click(chairButton);
    EXPECT_EQ(rooms.getCurrentRoomId(), sofa);
    EXPECT_EQ(document->getRoomType(), sofa);
}

// The counterpart to the blocked case: the click changes the view and the document's room type
// together. The auditorium is in the third row, so the frame is offset by two rows.
TEST_F(MeasurementPageTest, UnblockedRoomButtonSelectsAndStoresTheRoom)
{
    openPage();
    auto& rooms = page->getRoomView();
    window->click(rooms.getRoom(auditorium)->getRoomButton());
    EXPECT_EQ(rooms.getCurrentRoomId(), auditorium);
    EXPECT_EQ(document->getRoomType(), auditorium);
    EXPECT_EQ(rooms.getSelectionOffset(), 2 * rooms.getRoomButtonHeight());
    EXPECT_EQ(widget().getRoomName(), "Auditorium");
}

// Compares every icon position with a table for each room and view, and checks that one view
// switch sets the view for all rooms.
TEST_F(MeasurementPageTest, OneViewForAllRoomsAndIconsAtTheTablePoints)
{
    struct Table {
        ERoomType room;
        DView::ViewMode mode;
        // Offsets of each icon's top left corner from the middle of the widget, by position
        // number.
        int points[9][2];
    };
    // For the sofa from the top, icon 0 at {-6, -24} in a widget of 733 by 414 lies at (366 - 6,
    // 207 - 24), which is (360, 183).
    const Table tables[] = {
        {chair, DView::TopView,
            {{-12, -43}, {-41, -54}, {-42, -15}, {16, -16}, {15, -53}, {15, -64}, {-41, -64}, {-42, -28}, {16, -29}}},
        {chair, DView::FrontalView,
            {{-6, -106}, {-43, -92}, {-33, -85}, {22, -87}, {32, -94}, {31, -122}, {-42, -122}, {-32, -115},
                {21, -115}}},
        {chair, DView::ObliqueView,
            {{-11, -94}, {-38, -74}, {-21, -66}, {20, -80}, {3, -90}, {2, -114}, {-39, -99}, {-21, -89}, {21, -104}}},
        {sofa, DView::TopView,
            {{-6, -24}, {-37, -47}, {-82, -47}, {-82, -4}, {-37, -4}, {26, -4}, {70, -4}, {70, -47}, {26, -47}}},
        {sofa, DView::FrontalView,
            {{-6, -94}, {-39, -107}, {-85, -87}, {-84, -107}, {-40, -87}, {28, -107}, {69, -87}, {70, -107},
                {28, -87}}},
        {sofa, DView::ObliqueView,
            {{-24, -102}, {-66, -105}, {-103, -77}, {-77, -69}, {-35, -79}, {11, -106}, {51, -117}, {23, -143},
                {-11, -117}}},
        {auditorium, DView::TopView,
            {{-6, -51}, {21, -46}, {78, -46}, {-33, -47}, {-90, -47}, {-34, -120}, {22, -120}, {-33, 25}, {20, 26}}},
        {auditorium, DView::FrontalView,
            {{-12, -70}, {18, -70}, {77, -70}, {-41, -69}, {-100, -70}, {-39, -126}, {16, -126}, {-43, -2}, {19, -1}}},
        {auditorium, DView::ObliqueView,
            {{-19, -90}, {-1, -97}, {38, -112}, {-45, -78}, {-90, -60}, {-82, -121}, {-43, -134}, {5, -31}, {50, -51}}},
    };
    openPage();
    auto& rooms = page->getRoomView();
    EXPECT_EQ(widget().getRoom()->getViewMode(), DView::TopView) << "the default view feature";

    // "Frontal View" picked in the selected room's switch reaches every room.
    widget().getViewSwitch().getComboBox().setSelectedItemIndex(1, juce::sendNotificationSync);
    // Rooms that are not selected must follow too, both in the view drawn and in the entry their
    // own switch shows.
    for (auto id : {chair, sofa, auditorium}) {
        EXPECT_EQ(rooms.getRoom(id)->getRoom()->getViewMode(), DView::FrontalView) << id;
        EXPECT_EQ(rooms.getRoom(id)->getViewSwitch().getComboBox().getSelectedItemIndex(), 1) << id;
    }

    for (const auto& t : tables) {
        // Each room has three tables, so some clicks land on the room already selected and must
        // leave it selected.
        window->click(rooms.getRoom(t.room)->getRoomButton());
        ASSERT_EQ(rooms.getCurrentRoomId(), t.room);
        rooms.setViewMode(t.mode);
        // Fetched after the click, since the click changes which widget is current.
        auto& w = widget();
        for (int i = 0; i < 9; ++i) {
            const auto b = w.getMicrophone(static_cast<std::uint32_t>(i))->getBounds();
            EXPECT_EQ(b.getPosition(),
                juce::Point<int>(w.getWidth() / 2 + t.points[i][0], w.getHeight() / 2 + t.points[i][1]))
                << t.room << " mode " << t.mode << " icon " << i;
        }
        // The highlighted (READY) icon 0 is drawn where its bounds are.
        const auto b0 = w.getMicrophone(0)->getBounds();
        const juce::Image shot = window->paint();
        // Icon bounds are relative to the widget, while the picture is of the page, so the
        // widget's place on the page is added.
        const auto origin = w.getScreenPosition() - page->getScreenPosition();
        bool drawn = false;
        for (int y = 0; y < b0.getHeight() && !drawn; ++y)
            for (int x = 0; x < b0.getWidth() && !drawn; ++x) {
                const auto c = pixel(shot, origin.x + b0.getX() + x, origin.y + b0.getY() + y);
                // One pixel that is not transparent and darker than the white ground is enough to
                // show that the icon was painted; both loops then end.
                drawn = c.getAlpha() > 0 && c.getRed() < 200;
            }
        EXPECT_TRUE(drawn) << t.room << " mode " << t.mode;
    }
}

// The number of step texts in the language decides the number of columns, and the start button
// sits in the middle of the last one.
TEST_F(MeasurementPageTest, EnglishStepLabelsAndFiveStepsMoveTheStartButton)
{
    openPage();
    const auto& labels = page->getStepLabels();
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->getText(), "1. Select your\nlistening area");
    EXPECT_EQ(labels[2]->getText(), "3. Press start to begin\ntaking a measurement");
    const int w = page->getWidth();
    // With three steps a column is 1240 / 3 = 413 wide; half of it is 206 and half the button 40,
    // so x is 994.
    EXPECT_EQ(page->getStartButton().getX(), w - (w / 3) / 2 - 40);
    EXPECT_EQ(labels[1]->getBounds(), juce::Rectangle<int>(w / 3 + 10, 10, w / 3 - 20, 50));
    window.reset();
    page.reset();

    // JUCE takes ownership of the mappings and deletes them when they are replaced. They are set
    // before the page opens because the labels are made from them.
    juce::LocalisedStrings::setCurrentMappings(
        new juce::LocalisedStrings("language: Test\n\"Step_1\" = \"a\"\n\"Step_2\" = \"b\"\n\"Step_3\" = "
                                   "\"c\"\n\"Step_4\" = \"d\"\n\"Step_5\" = \"e\"\n",
            false));
    openPage(1240, 604);
    ASSERT_EQ(page->getStepLabels().size(), 5u);
    EXPECT_EQ(page->getStepLabels()[4]->getText(), "5. e");
    // Five columns are 248 wide, which puts the button at 1240 - 124 - 40 = 1076 and the fifth
    // label, 228 wide, at 992 + 10 = 1002.
    const int c = 1240 / 5;
    EXPECT_EQ(page->getStartButton().getX(), 1240 - c / 2 - 40);
    EXPECT_EQ(page->getStepLabels()[4]->getBounds(), juce::Rectangle<int>(4 * c + (c - 228) / 2, 10, 228, 50));
    window.reset();
    page.reset();

    // No step at all: laid out as one column, no division by zero.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings("language: Test\n", false));
    openPage(1240, 604);
    EXPECT_TRUE(page->getStepLabels().empty());
    // One column over the full width has its middle at 620, so the button starts at 580.
    EXPECT_EQ(page->getStartButton().getX(), 1240 - 620 - 40);
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

// The waveform has two sources: the stored recording of a clicked position and the live one handed
// over when a measurement starts. Loading a project in between must drop the old recording.
TEST_F(MeasurementPageTest, WaveformFollowsTheRecordingAndIsEmptiedByAProjectLoad)
{
    openWithMeasurements({0, 1});
    auto stored = document->getMeasurement(1);
    window->click(*widget().getMicrophone(1));
    EXPECT_EQ(page->getShownMeasurement(), stored) << "a stored recording";
    DataProxy::getInstance()->projectReloaded();
    // Checked without pumping, so the page must let go during the call itself.
    EXPECT_FALSE(page->getShownMeasurement());

    auto live = newMeasurement();
    std::thread worker([this, live] { manager.measurementStarted(live, 2); });
    worker.join();
    // Compared by pointer: the page shows the very object the worker reported.
    ASSERT_TRUE(pumpUntil([&] { return page->getShownMeasurement() == live; }));
}

// The manager is asked and says no. The button must then stay on Start, or the next click would
// try to stop a measurement that never began.
TEST_F(MeasurementPageTest, RefusedStartKeepsTheStartState)
{
    openPage();
    manager.accept = false;
    boxes->answers.push_back(true);
    window->click(page->getStartButton());
    // The first box is the sweet-spot warning for position 0, the second reports the failure.
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[1].title, "Measurement start failed");
    EXPECT_EQ(boxes->shown[1].message, "Check all selected devices for correct functionality");
    EXPECT_EQ(page->getStartButton().getTooltip(), "Start");
    EXPECT_EQ(page->getStartButton().getText(), "Start");
}

/** No two of the page's controls share a pixel. */
void expectNoOverlap(juce::Component& page)
{
    // Hidden children are left out, since they may share space with visible ones.
    std::vector<juce::Component*> shown;
    for (auto* child : page.getChildren())
        if (child->isVisible())
            shown.push_back(child);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(page.getLocalBounds().contains(shown[i]->getBounds()))
            << shown[i]->getName() << " " << shown[i]->getBounds().toString() << " outside the page";
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds()))
                << shown[i]->getName() << " " << shown[i]->getBounds().toString() << " / " << shown[j]->getName() << " "
                << shown[j]->getBounds().toString();
    }
}

// Checks exact bounds at the full size, then resizes the same page twice, so the layout has to
// work on a resize as well as on opening.
TEST_F(MeasurementPageTest, LayoutAtTheFullAndTheCompactPageSize)
{
    openPage(1240, 604);
    const int w = 1240, h = 604;
    // At 1240 by 604 the room view is 868 by 414 and ends at y 474, above the waveform that starts
    // at 484.
    EXPECT_EQ(page->getRoomView().getBounds(), juce::Rectangle<int>(0, 60, static_cast<int>(w * 0.7f), h - 190));
    EXPECT_EQ(page->getStartButton().getBounds(), juce::Rectangle<int>(w - (w / 3) / 2 - 40, 260, 80, 30));
    // The meter ends at the page's right edge (its 0 dB label on the page).
    EXPECT_EQ(page->getMeter().getBounds(), juce::Rectangle<int>(w - 145, h - 154, 145, 24));
    EXPECT_EQ(page->getWaveform().getBounds(), juce::Rectangle<int>(0, h - 120, w, 120));
    expectNoOverlap(*page);

    page->setSize(984, 420);
    // In a page 420 high the meter would start at 420 - 154 = 266, and a button at y 260 would run
    // into it. It moves up to 231 and ends at 261, five pixels clear.
    EXPECT_EQ(page->getStartButton().getBounds(), juce::Rectangle<int>(984 - 164 - 40, 420 - 154 - 35, 80, 30));
    expectNoOverlap(*page);

    // 1024 x 600 with the help shown: three narrow step columns, the meter right of the room view.
    page->setSize(484, 419);
    expectNoOverlap(*page);
}

} // namespace
