/*
 * Shows the selectable rooms with their microphones and keeps track of which positions are
 * measured. The container receives measurement notifications and forwards them to the current
 * room's widget, which changes icon states, chooses the next position and highlights it. Clicks
 * travel the other way: microphone and delete actions leave the widget as signals, pass through
 * the container and reach the page. The document holds the measurements and the chosen room, and
 * rebuildRooms brings the widgets back in line with it. MeasurementServices stands between this
 * code and the managers, as a table of replaceable functions.
 */
#include "view/pages/MeasurementRooms.h"

#include "audio/capture/MeasurementManager.h"
#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "dsp/TunvikDspManager.h"
#include "model/CoreServices.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/ResourceManager.h"
#include "view/components/MessageBoxes.h"
#include "view/pages/WizardPages.h"
#include "view/windows/WorkflowManager.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace {

/** Runtime feature: the rooms offered, names joined by ";". */
const char* const roomListFeature = "da9f70c66f43decb";
// Used when the feature has no value, and again when its value names no known room.
const char* const defaultRoomList = "Chair;Sofa;Auditorium";

using Points = std::vector<juce::Point<int>>;

// The functions look up their managers when called, so filling the table creates none of them.
MeasurementServices makeDefaultServices()
{
    MeasurementServices s;
    s.startMeasurementSequence = [](std::uint32_t id) {
        return halvo::audio::MeasurementManager::getInstance()->startMeasurementSequence(id);
    };
    s.stopMeasurement = [] { halvo::audio::MeasurementManager::getInstance()->stopMeasurement(); };
    s.addListener = [](MeasurementsListener* l) { halvo::audio::MeasurementManager::getInstance()->addListener(l); };
    // Removal does not create the manager: if none exists, there is no listener to take off.
    // Otherwise a page closing late could bring it to life again.
    s.removeListener = [](MeasurementsListener* l) {
        if (auto* manager = halvo::audio::MeasurementManager::getInstanceWithoutCreating())
            manager->removeListener(l);
    };
    s.startChannelDataCreation
        = [](std::uint32_t id) { TunvikDspManager::getInstance()->startChannelDataCreation(id); };
    // Without a measurements page there is nothing to enable, and the call does nothing.
    s.setProceedEnabled = [](bool enabled) {
        if (auto* page = WorkflowManager::getInstance()->getPage<MeasurementsPage>())
            page->setProceedEnabled(enabled);
    };
    return s;
}

halvo::HalvoDocument::Ptr currentDocument()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

} // namespace

// One table for the whole program, built on first use. It is returned by reference, so a function
// replaced here takes effect for later callers everywhere.
MeasurementServices& MeasurementServices::current()
{
    static MeasurementServices services = makeDefaultServices();
    return services;
}

// Assigns into the existing table, so references obtained earlier stay valid and see the defaults.
void MeasurementServices::restoreDefaults()
{
    current() = makeDefaultServices();
}

// A negative setting becomes 0; cast directly, -1 would turn into 4294967295 and lift the limit.
// The setting is read on each call, so a change takes effect without a rebuild.
std::uint32_t maxNumberOfMeasurements()
{
    return static_cast<std::uint32_t>(std::max(0, halvo::model::settingInt("MaxNumberOfMeasurements", 9)));
}

// ---- rooms ----

BasicRoom::BasicRoom(const juce::String& roomName, ERoomType type, std::uint32_t channels)
    : name(roomName), channelCount(channels), roomType(type)
{
}

// Appends to the list of the view mode in force, so the mode has to be set first. The place in the
// list is the microphone's index.
void BasicRoom::addPosition(juce::Point<int> point)
{
    positions[getViewMode()].push_back(point);
}

// A view without a picture gives an invalid image, which the widget's paint tests for.
juce::Image BasicRoom::getPicture() const
{
    const auto found = pictures.find(getViewMode());
    return found == pictures.end() ? juce::Image() : found->second;
}

std::vector<juce::Point<int>> BasicRoom::getPositions() const
{
    const auto found = positions.find(getViewMode());
    return found == positions.end() ? std::vector<juce::Point<int>>() : found->second;
}

// Fills the lists by switching the room through the view modes, since addPosition stores under the
// current one. The final setViewMode is therefore needed: without it the room would stay in
// whichever view was listed last.
void BasicRoom::build(const std::vector<std::pair<ViewMode, Points>>& points, const juce::String& folder)
{
    for (const auto& [mode, list] : points) {
        setViewMode(mode);
        for (const auto& p : list)
            addPosition(p);
    }
    // The folder name also starts the file names: "chair" leads to chair/chair.png,
    // chair/chair-top.png and so on.
    const juce::String base = "assets/img/measurements/stereo/" + folder + "/" + folder;
    setIcon(ResourceManager::getImageNamed(base + "-icon.png"));
    setPicture(ObliqueView, ResourceManager::getImageNamed(base + ".png"));
    setPicture(TopView, ResourceManager::getImageNamed(base + "-top.png"));
    setPicture(FrontalView, ResourceManager::getImageNamed(base + "-front.png"));
    setViewMode(findViewMode());
}

// Points are pixel offsets from the widget's centre to a microphone's top left corner. In a widget
// of 600 x 400 the first top view point, (-12, -43), lands at (288, 157). Entry i stands for the
// same measurement in each view, so the lists must keep the same length and order.
RoomChair::RoomChair(const juce::String& name, std::uint32_t channelCount) : BasicRoom(name, chair, channelCount)
{
    build(
        {{TopView,
             {{-12, -43}, {-41, -54}, {-42, -15}, {16, -16}, {15, -53}, {15, -64}, {-41, -64}, {-42, -28}, {16, -29}}},
            {ObliqueView,
                {{-11, -94}, {-38, -74}, {-21, -66}, {20, -80}, {3, -90}, {2, -114}, {-39, -99}, {-21, -89},
                    {21, -104}}},
            {FrontalView,
                {{-6, -106}, {-43, -92}, {-33, -85}, {22, -87}, {32, -94}, {31, -122}, {-42, -122}, {-32, -115},
                    {21, -115}}}},
        "chair");
}

// The view modes may come in any order, because the lists are stored by mode. The order of points
// inside a list does matter, as it decides which microphone goes where.
RoomSofa::RoomSofa(const juce::String& name, std::uint32_t channelCount) : BasicRoom(name, sofa, channelCount)
{
    build(
        {{TopView, {{-6, -24}, {-37, -47}, {-82, -47}, {-82, -4}, {-37, -4}, {26, -4}, {70, -4}, {70, -47}, {26, -47}}},
            {FrontalView,
                {{-6, -94}, {-39, -107}, {-85, -87}, {-84, -107}, {-40, -87}, {28, -107}, {69, -87}, {70, -107},
                    {28, -87}}},
            {ObliqueView,
                {{-24, -102}, {-66, -105}, {-103, -77}, {-77, -69}, {-35, -79}, {11, -106}, {51, -117}, {23, -143},
                    {-11, -117}}}},
        "sofa");
}

RoomAuditorium::RoomAuditorium(const juce::String& name, std::uint32_t channelCount)
    : BasicRoom(name, auditorium, channelCount)
{
    build({{TopView,
               {{-6, -51}, {21, -46}, {78, -46}, {-33, -47}, {-90, -47}, {-34, -120}, {22, -120}, {-33, 25}, {20, 26}}},
              {ObliqueView,
                  {{-19, -90}, {-1, -97}, {38, -112}, {-45, -78}, {-90, -60}, {-82, -121}, {-43, -134}, {5, -31},
                      {50, -51}}},
              {FrontalView,
                  {{-12, -70}, {18, -70}, {77, -70}, {-41, -69}, {-100, -70}, {-39, -126}, {16, -126}, {-43, -2},
                      {19, -1}}}},
        "auditorium");
}

// ---- room button ----

MeasurementWidgetButton::MeasurementWidgetButton(MeasurementWidget& widget) : owner(widget) { }

void MeasurementWidgetButton::setSelected(bool value)
{
    selected = value;
    repaint();
}

// Blocking is applied to the selected room's button too, but its tooltip leaves the mark out,
// since that room is already in use.
juce::String MeasurementWidgetButton::getTooltip()
{
    juce::String text = owner.getRoomName();
    if (!selected && blocked)
        text << " (BLOCKED)";
    return text;
}

void MeasurementWidgetButton::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::white);
    g.fillRect(2, 2, getWidth() - 4, getHeight() - 4);
    // The icon's centre sits 10 pixels below the middle, leaving space for the name at the top:
    // height 100 and an icon of 40 give a top edge of 40.
    const juce::Image& icon = owner.getRoom()->getIcon();
    if (icon.isValid())
        g.drawImageAt(icon, (getWidth() - icon.getWidth()) / 2, getHeight() / 2 + 10 - icon.getHeight() / 2);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(14.0f));
    g.drawText(owner.getRoomName(), 10, 10, getWidth(), getHeight(), juce::Justification::topLeft, false);
}

void MeasurementWidgetButton::mouseEnter(const juce::MouseEvent&)
{
    if (!selected && !blocked)
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void MeasurementWidgetButton::mouseExit(const juce::MouseEvent&)
{
    if (!selected && !blocked)
        setMouseCursor(juce::MouseCursor::NormalCursor);
}

// Reports the click without changing its own state; the container selects the room and then calls
// setSelected.
void MeasurementWidgetButton::mouseDown(const juce::MouseEvent&)
{
    if (!selected && !blocked)
        clicked(&owner);
}

// ---- room widget ----

MeasurementWidget::MeasurementWidget(boost::shared_ptr<BasicRoom> theRoom) : room(std::move(theRoom))
{
    hotMic = ResourceManager::getImageNamed("assets/img/measurements/microphone/hot-mic.png");
    hotMicActive = ResourceManager::getImageNamed("assets/img/measurements/microphone/hot-mic-active.png");
    pointer = ResourceManager::getImageNamed("assets/img/measurements/controls/pointer.png");
    roomButton = boost::make_shared<MeasurementWidgetButton>(*this);
    viewSwitch = boost::make_shared<DimensionsSwitch>();
    addAndMakeVisible(*viewSwitch);
    // Inside a room view the choice goes to the container, which passes it to all its rooms. A
    // widget on its own changes just itself.
    viewSwitch->connection = viewSwitch->viewModeSelected.connect([this](ViewMode mode) {
        if (roomView != nullptr)
            roomView->setViewMode(mode);
        else
            setViewMode(mode);
    });
    const auto points = room->getPositions();
    for (std::uint32_t i = 0; i < points.size(); ++i)
        createMicrophone(i);
    // Covers both the drawn points and the permitted measurements: nine points with a limit of 12
    // give 12.
    setLayoutPositionCount(std::max(static_cast<std::uint32_t>(points.size()), maxNumberOfMeasurements()));
    // Created after the first microphones, which is why createMicrophone tests for null.
    // addChildComponent leaves it hidden until a measured microphone is clicked.
    deleteButton = boost::make_shared<MicrophoneDeleteButton>();
    addChildComponent(*deleteButton);
    // Every view-mode holder starts in the room's (default) view, so that a first choice reaches the rooms.
    setViewMode(room->getViewMode());
    for (auto& m : microphones)
        m->setViewMode(room->getViewMode());
    roomButton->setViewMode(room->getViewMode());
    viewSwitch->setViewMode(room->getViewMode());
}

// Microphones are shared pointers, so their click signals are cut before the widget goes, in case
// one outlives it.
MeasurementWidget::~MeasurementWidget()
{
    microphoneConnections.clear();
    removeAllChildren();
}

// The index is what the microphone reports when clicked, so it has to match the microphone's place
// in the vector.
void MeasurementWidget::createMicrophone(std::uint32_t index)
{
    auto microphone
        = boost::make_shared<Microphone>(static_cast<int>(index), room->getName() + "_" + juce::String(index));
    microphoneConnections.emplace_back(microphone->clicked.connect(
        [this](int clickedIndex) { onMicrophoneClicked(static_cast<std::uint32_t>(clickedIndex)); }));
    microphones.push_back(microphone);
    addAndMakeVisible(*microphone);
    // A microphone added later would otherwise cover the delete button.
    if (deleteButton != nullptr)
        deleteButton->toFront(false);
}

void MeasurementWidget::addMicrophone(std::uint32_t index)
{
    createMicrophone(index);
    for (auto& m : microphones)
        m->setViewMode(room->getViewMode());
    layoutMicrophones();
}

// Fills the gap up to the index, because microphones are found by their place in the vector. With
// nine present, index 11 adds 9, 10 and 11.
void MeasurementWidget::ensureMicrophone(std::uint32_t& index)
{
    while (getNumMicrophones() <= index)
        addMicrophone(getNumMicrophones());
}

void MeasurementWidget::setIconState(std::uint32_t index, int state)
{
    if (index < getNumMicrophones())
        microphones[index]->setState(state);
}

// An index without a microphone counts as not taken, so callers may scan past the end of the
// vector.
int MeasurementWidget::iconState(std::uint32_t index) const
{
    return index < getNumMicrophones() ? microphones[index]->getState() : Microphone::NotTaken;
}

// Returns the lowest position up to the highest used one that is neither passed nor processing. If
// 0, 1 and 3 are used and 1 has failed, the result is 1; if 0 to 2 have all passed, it is 3. Gaps
// left by deletions are filled this way. The result may equal the limit, which prepareNextPosition
// checks.
std::uint32_t MeasurementWidget::getNextPositionIndex() const
{
    const auto list = getPositions();
    if (list.empty())
        return 0;
    const std::uint32_t highest = getMaxPosition();
    for (std::uint32_t i = 0; i <= highest; ++i) {
        const int state = iconState(i);
        if (state != Microphone::Passed && state != Microphone::Processing)
            return i;
    }
    return highest + 1;
}

// Moves the highlight to the next open position and refreshes limitReached, which the page reads
// before it starts a measurement. Call it after icon states have changed, as the choice rests on
// them. With a limit of 9 and positions 0 to 8 passed, the next would be 9, so nothing is offered.
void MeasurementWidget::prepareNextPosition()
{
    const std::uint32_t next = getNextPositionIndex();
    if (next >= maxNumberOfMeasurements()) {
        // Nothing is offered any more: a highlight left from before must not invite a measurement.
        if (highlightedPosition >= 0 && iconState(static_cast<std::uint32_t>(highlightedPosition)) == Microphone::Ready)
            setIconState(static_cast<std::uint32_t>(highlightedPosition), Microphone::NotTaken);
        highlightShown = false;
        highlightedPosition = -1;
        limitReached = true;
        repaint();
        return;
    }
    // Positions beyond the room's drawn points get their microphone when they are first offered.
    if (next >= getNumMicrophones())
        addMicrophone(next);
    highlightPosition(next);
    if (roomView != nullptr)
        roomView->announceNextPosition(next);
    limitReached = false;
}

// The old highlight is withdrawn only if its icon is still Ready. A position that has since
// passed, failed or begun processing keeps that state.
void MeasurementWidget::highlightPosition(std::uint32_t index)
{
    if (highlightedPosition >= 0 && iconState(static_cast<std::uint32_t>(highlightedPosition)) == Microphone::Ready)
        setIconState(static_cast<std::uint32_t>(highlightedPosition), Microphone::NotTaken);
    highlightedPosition = static_cast<int>(index);
    setIconState(index, Microphone::Ready);
    highlightShown = true;
    repaint();
}

void MeasurementWidget::setSelected(bool value)
{
    roomButton->setSelected(value);
    resized();
}

// While measuring is set, deletions are refused, finished processing does not move the highlight,
// and paint uses the active microphone image.
void MeasurementWidget::measurementStarted(halvo::MultiChannelMeasurement::Ptr, std::uint32_t index)
{
    setIconState(index, Microphone::Measuring);
    measuring = true;
    repaint();
}

// The position goes back to Ready and is not added to the used ones, so the same place can be
// measured again.
void MeasurementWidget::measurementStopped(halvo::MultiChannelMeasurement::Ptr, std::uint32_t index)
{
    setIconState(index, Microphone::Ready);
    measuring = false;
    repaint();
}

// The Processing state has to be set before the next position is chosen: a position still marked
// Measuring counts as open and would be offered again. Choosing the next one turns the highlight
// back on, unless the limit is reached.
void MeasurementWidget::measurementFinished(halvo::MultiChannelMeasurement::Ptr, std::uint32_t index)
{
    setIconState(index, Microphone::Processing);
    measuring = false;
    addPosition(index);
    highlightShown = false;
    repaint();
    prepareNextPosition();
}

void MeasurementWidget::processingCompleted(std::uint32_t index, bool failed)
{
    onProcessingCompleted(index, failed);
    repaint();
}

void MeasurementWidget::onProcessingCompleted(std::uint32_t index, bool failed)
{
    // After a deletion the channel data is calculated anew under the deleted position's index. Its
    // completion just ends the removal; marking the icon Passed here would bring the deleted
    // measurement back on screen.
    if (removing && index == removedPosition) {
        removing = false;
        return;
    }
    setIconState(index, failed ? Microphone::Failed : Microphone::Passed);
    if (!failed)
        addTakenPosition(index);
    // During a running measurement the highlight stays where it is; measurementFinished moves it
    // on.
    if (!measuring)
        prepareNextPosition();
}

void MeasurementWidget::onMicrophoneClicked(std::uint32_t index)
{
    setCurrentPosition(index);
    if (iconState(index) == Microphone::Passed) {
        placeDeleteButton();
        deleteButton->setVisible(true);
    }
    deleteButton->connection = deleteButton->clicked.connect([this] { deleteSelectedMeasurement(); });
    positionSelected(index);
}

// Puts the button against the microphone's right edge, level with its top. A position without a
// microphone is ignored.
void MeasurementWidget::placeDeleteButton()
{
    const std::uint32_t s = getCurrentPosition();
    if (s >= getNumMicrophones())
        return;
    const auto b = microphones[s]->getBounds();
    deleteButton->setTopLeftPosition(b.getRight(), b.getY());
}

// Deletes the selected measurement after confirmation, together with the results calculated from
// it, and then decides how far the workflow may go on. It refuses while an earlier removal is
// still being processed or a measurement is running. The prompt counts from 1, so position 0 is
// shown as measurement 1.
void MeasurementWidget::deleteSelectedMeasurement()
{
    const std::uint32_t s = getCurrentPosition();
    if (removing) {
        showMessageBox(juce::MessageBoxIconType::InfoIcon, "Remove measurement",
            "A measurement is being removed. Please, wait for it to complete and try again");
        return;
    }
    if (measuring || (roomView != nullptr && roomView->isBusy())) {
        showMessageBox(juce::MessageBoxIconType::InfoIcon, "Remove measurement",
            "A measurement is being taken. Please, wait for it to complete and try again");
        return;
    }
    if (!showOkCancelBox(juce::MessageBoxIconType::InfoIcon, "Delete measurement",
            juce::String::formatted("Delete measurement %u ?", s + 1)))
        return;

    // The icon is cleared before measurementRemoved is sent, because the page answers that signal
    // by choosing the next position from the icon states. Still marked Passed, the freed position
    // would be skipped.
    setIconState(s, Microphone::NotTaken);
    const auto list = getPositions();
    const auto at = std::find(list.begin(), list.end(), s);
    if (at != list.end())
        removePositionAt(static_cast<std::size_t>(at - list.begin()));
    // The taken list names measurements the project holds; the deleted one is no longer among them.
    const auto taken = getTakenPositions();
    const auto takenAt = std::find(taken.begin(), taken.end(), s);
    if (takenAt != taken.end())
        removeTakenAt(static_cast<std::size_t>(takenAt - taken.begin()));
    deleteButton->setVisible(false);

    auto document = currentDocument();
    document->removeMeasurement(s);
    document->clearQVData();
    // Channel data and filters were calculated with the deleted measurement, so they are dropped
    // or marked invalid for each channel.
    for (std::uint32_t channel = 0; channel < document->getNumChannels(); ++channel) {
        document->removeChannelData(channel);
        if (auto filters = document->getChannelFilters(channel))
            filters->setValid(false);
    }

    // Sent before the workflow steps are decided: the page's handler may enable steps up to filter
    // design, and the branch below has to be able to take that back.
    measurementRemoved(s);

    // Three outcomes follow. Without position 0 the workflow returns to the measurements step.
    // With position 0 but fewer than the minimum, proceeding is switched off and nothing is
    // calculated. Otherwise the channel data is created anew: with a minimum of 1, deleting
    // position 1 from 0, 1 and 2 leaves two and takes this path.
    const auto remaining = document->getMeasurementIds();
    const bool zeroRemains = std::find(remaining.begin(), remaining.end(), 0u) != remaining.end();
    if (s == 0 || !zeroRemains) {
        const auto steps = halvo::workflowSteps();
        steps->resetSteps();
        steps->enableStepsUpToMeasurements();
        removing = false;
    } else if (static_cast<std::int64_t>(remaining.size()) < halvo::model::settingInt("MinNumberOfMeasurements", 1)) {
        // The table's functions can be replaced, and an empty one would throw when called.
        if (MeasurementServices::current().setProceedEnabled)
            MeasurementServices::current().setProceedEnabled(false);
        removing = false;
    } else {
        // Stays set until the completion for this position arrives in onProcessingCompleted, and
        // keeps a second deletion from starting before then.
        removing = true;
        MeasurementServices::current().startChannelDataCreation(s);
    }
    removedPosition = s;

    // The other rooms are released once no position here is marked Passed. The loop may run past
    // the microphones, since iconState accepts such an index.
    bool anyPassed = false;
    for (std::uint32_t i = 0; i < getLayoutPositionCount(); ++i)
        anyPassed = anyPassed || iconState(i) == Microphone::Passed;
    if (!anyPassed)
        roomLockChanged(false);
}

// The room changes first, because layoutMicrophones reads the points of the room's current view.
void MeasurementWidget::viewModeChanged(ViewMode mode)
{
    room->setViewMode(mode);
    roomButton->setViewMode(mode);
    repaint();
    for (auto& m : microphones)
        m->setViewMode(mode);
    layoutMicrophones();
    viewSwitch->setViewMode(mode);
}

// Microphones with a drawn point are placed around the centre. The rest fill rows from the left,
// starting near the bottom and moving upwards. With icons of 40 x 40 in a widget of 400 x 500,
// they stand 70 apart from x = 0 to 350 at y = 410; the next would start at 420, beyond 360, so it
// opens a row at y = 360.
void MeasurementWidget::layoutMicrophones()
{
    const auto points = room->getPositions();
    const int width = getWidth();
    const int height = getHeight();
    int x = 0, y = 0;
    for (std::size_t i = 0; i < microphones.size(); ++i) {
        auto& m = *microphones[i];
        const int w = m.getImageWidth();
        const int h = m.getImageHeight();
        if (i < points.size()) {
            m.setBounds(width / 2 + points[i].x, height / 2 + points[i].y, w, h);
            continue;
        }
        if (i == points.size()) {
            x = 0;
            y = height - 2 * h - 10;
        } else {
            x += w + 30;
            if (x > width - w) {
                x = 0;
                y -= h + 10;
            }
        }
        m.setBounds(x, y, w, h);
    }
}

void MeasurementWidget::resized()
{
    layoutMicrophones();
    // The delete button is attached to a microphone that may just have moved.
    if (deleteButton->isVisible())
        placeDeleteButton();
    const int w = viewSwitch->getPreferredWidth();
    const int h = viewSwitch->getPreferredHeight();
    viewSwitch->setBounds((getWidth() - w) / 2, getHeight() - h, w, h);
}

void MeasurementWidget::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::white);
    g.fillRect(1, 1, getWidth() - 2, getHeight() - 2);
    const juce::Image picture = room->getPicture();
    if (picture.isValid())
        g.drawImageAt(picture, getWidth() / 2 - picture.getWidth() / 2 + 1,
            getHeight() / 2 - picture.getHeight() / 2 - viewSwitch->getPreferredHeight());
    // With a single room there is no button column to point at. The widget's top equals the
    // container's, so row positions can be used directly: three rooms in a height of 600 with the
    // second selected give a centre of 200 + 100 = 300.
    if (roomView != nullptr && pointer.isValid() && roomView->getNumRooms() > 1) {
        const int rowCentre = roomView->getSelectionOffset() + roomView->getRoomButtonHeight() / 2;
        g.drawImageAt(pointer, 10, rowCentre - pointer.getHeight() / 2);
    }
    // The bounds check covers a highlight whose microphone is not in the vector.
    if (highlightShown && highlightedPosition >= 0
        && static_cast<std::uint32_t>(highlightedPosition) < getNumMicrophones()) {
        const auto b = microphones[static_cast<std::size_t>(highlightedPosition)]->getBounds();
        g.drawImageAt(measuring ? hotMicActive : hotMic, b.getX() - 2, b.getY() - 25);
    }
}

void MeasurementWidget::mouseUp(const juce::MouseEvent&)
{
    deleteButton->setVisible(false);
}

// ---- room view ----

MeasurementsContainer::MeasurementsContainer()
{
    // The view starts in the default view like the rooms, so that the first choice of another view reaches them.
    setViewMode(findViewMode());
    // Runs after the view mode is set, since new widgets take their mode from the container.
    rebuildRooms(true);
    // Forced, because a newly loaded project can have the same channel count and still hold other
    // measurements.
    projectLoadedConnection = DataProxy::getInstance()->projectReloaded.connect([this] { rebuildRooms(true); });
}

// The reload signal is cut first, so that it cannot rebuild rooms during the teardown.
MeasurementsContainer::~MeasurementsContainer()
{
    projectLoadedConnection.disconnect();
    clearRooms();
}

// Works in two parts. The widgets are created anew only when forced, when the channel count has
// changed or when there are none; the room choice and taken positions are read from the document
// on each call. The result tells the page whether the old widgets are gone.
bool MeasurementsContainer::rebuildRooms(bool force)
{
    auto document = currentDocument();
    const std::uint32_t channels = document->getNumChannels();
    bool rebuilt = false;
    if (force || channels != channelCount || rooms.empty()) {
        channelCount = channels;
        takenCount = 0;
        clearRooms();
        juce::StringArray names;
        names.addTokens(FeatureHolder::getFeature(roomListFeature, defaultRoomList).toString(), ";", "");
        // A list such as "Hall" falls back to the defaults, while "Chair;Hall" offers just the
        // chair. At least one room therefore exists afterwards, which the lookup of the first room
        // below depends on.
        const bool anyKnown = names.contains("Chair") || names.contains("Sofa") || names.contains("Auditorium");
        if (!anyKnown)
            names.addTokens(defaultRoomList, ";", "");
        if (names.contains("Chair"))
            addRoom(chair, boost::make_shared<MeasurementWidget>(boost::make_shared<RoomChair>("Chair", channels)));
        if (names.contains("Sofa"))
            addRoom(sofa, boost::make_shared<MeasurementWidget>(boost::make_shared<RoomSofa>("Sofa", channels)));
        if (names.contains("Auditorium"))
            addRoom(auditorium,
                boost::make_shared<MeasurementWidget>(boost::make_shared<RoomAuditorium>("Auditorium", channels)));
        // Done after the rooms are added, because a button is shown only if there is more than
        // one.
        for (auto& [id, widget] : rooms) {
            roomConnections.emplace_back(
                widget->positionSelected.connect([this](std::uint32_t m) { positionSelected(m); }));
            roomConnections.emplace_back(
                widget->measurementRemoved.connect([this](std::uint32_t m) { measurementRemoved(m); }));
            widget->getRoomButton().setVisible(rooms.size() > 1);
            widget->setViewMode(getViewMode());
        }
        rebuilt = true;
    }

    currentRoomId = document->getRoomType();
    // The document may name a room that is not offered here. The first one then takes its place,
    // and selectRoom writes that choice back to the document.
    if (rooms.count(static_cast<ERoomType>(currentRoomId)) == 0)
        currentRoomId = rooms.begin()->first;
    auto widget = rooms.at(static_cast<ERoomType>(currentRoomId));
    widget->setLayoutPositionCount(
        std::max(static_cast<std::uint32_t>(widget->getRoom()->getPositions().size()), maxNumberOfMeasurements()));
    widget->setTakenPositions(document->getMeasurementIds());
    selectRoom(static_cast<ERoomType>(currentRoomId));
    takenCount = static_cast<int>(widget->getTakenPositions().size());
    // Measurements already taken belong to the current room, so the buttons stay blocked until
    // roomLockChanged reports false.
    if (takenCount > 0 && force)
        setRoomButtonsBlocked(true);
    return rebuilt;
}

// The widget gets its container before it is first used, since it reaches the busy state and the
// shared view mode through it. The final resized divides the column among the new number of rooms.
void MeasurementsContainer::addRoom(ERoomType id, boost::shared_ptr<MeasurementWidget> widget)
{
    roomConnections.emplace_back(widget->roomLockChanged.connect([this](bool b) { setRoomButtonsBlocked(b); }));
    widget->setRoomView(this);
    widget->getRoomButton().connections.emplace_back(
        widget->getRoomButton().clicked.connect([this, id](MeasurementWidget*) { selectRoom(id); }));
    rooms[id] = widget;
    addAndMakeVisible(widget->getRoomButton());
    resized();
}

// Rows follow the order of the map, the same order resized uses for the buttons. An unknown id
// gives row 0.
int MeasurementsContainer::rowOf(int id) const
{
    int row = 0;
    for (const auto& entry : rooms) {
        if (entry.first == id)
            return row;
        ++row;
    }
    return 0;
}

// Only the current widget is a child of the container, so the previous one is taken out before the
// new one is added. Selecting the current room again is allowed and rebuildRooms relies on it,
// having set currentRoomId beforehand. An id that is not offered changes nothing.
void MeasurementsContainer::selectRoom(ERoomType id)
{
    const auto found = rooms.find(id);
    if (found == rooms.end())
        return;
    if (auto previous = getCurrentWidget()) {
        removeChildComponent(previous.get());
        previous->setSelected(false);
    }
    currentRoomId = id;
    auto widget = found->second;
    widget->setSelected(true);
    addAndMakeVisible(*widget);
    selectionOffset = rowOf(id) * getRoomButtonHeight();
    resized();
    widget->repaint();
    widget->prepareNextPosition();
    repaint();
    currentDocument()->setRoomType(id);
}

// The buttons and the current widget are removed as children while the map still holds them, and
// the signals are cut before the widgets are released.
void MeasurementsContainer::clearRooms()
{
    if (rooms.empty())
        return;
    for (auto& entry : rooms)
        removeChildComponent(&entry.second->getRoomButton());
    if (auto widget = getCurrentWidget())
        removeChildComponent(widget.get());
    roomConnections.clear();
    rooms.clear();
    removeAllChildren();
}

void MeasurementsContainer::setRoomButtonsBlocked(bool blocked)
{
    for (auto& entry : rooms)
        entry.second->getRoomButton().setBlocked(blocked);
}

// Null when the current id names no room, as before the first build, so callers have to test it.
boost::shared_ptr<MeasurementWidget> MeasurementsContainer::getCurrentWidget() const
{
    const auto found = rooms.find(static_cast<ERoomType>(currentRoomId));
    return found == rooms.end() ? nullptr : found->second;
}

boost::shared_ptr<MeasurementWidget> MeasurementsContainer::getRoom(ERoomType id) const
{
    const auto found = rooms.find(id);
    return found == rooms.end() ? nullptr : found->second;
}

// Three rooms in a height of 600 give 200 each. With no rooms the result is 0, which avoids a
// division by zero.
int MeasurementsContainer::getRoomButtonHeight() const
{
    return rooms.empty() ? 0 : getHeight() / static_cast<int>(rooms.size());
}

void MeasurementsContainer::announceNextPosition(std::uint32_t index)
{
    measurementLimitReached(index >= maxNumberOfMeasurements());
}

void MeasurementsContainer::prepareAfterRemoval()
{
    if (auto widget = getCurrentWidget())
        widget->prepareNextPosition();
}

// Changes the hidden rooms as well, so that the chosen view is kept when the user switches rooms.
void MeasurementsContainer::viewModeChanged(ViewMode mode)
{
    for (auto& entry : rooms)
        entry.second->setViewMode(mode);
}

void MeasurementsContainer::resized()
{
    const int b = getRoomButtonHeight();
    // Row heights depend on the container's height, so the offset kept since the last selection is
    // out of date after a resize.
    selectionOffset = rowOf(currentRoomId) * b;
    const int k = columnWidth();
    int row = 0;
    // Hidden widgets are sized too and fit as soon as they are selected.
    for (auto& entry : rooms) {
        entry.second->setBounds(k, 0, getWidth() - k, getHeight());
        entry.second->getRoomButton().setBounds(0, row * b, k, b);
        ++row;
    }
}

// Draws a border that opens at the selected row, so that its button seems to join the room beside
// it. With three rooms in a height of 600 and the second selected, the vertical line fades in from
// 0 to 200, breaks off, and fades out from 400. Without a button column there is nothing to draw.
void MeasurementsContainer::paint(juce::Graphics& g)
{
    if (rooms.size() < 2)
        return;
    const int b = getRoomButtonHeight();
    const int h = getHeight();
    const auto white = juce::Colours::white;
    g.fillAll(white);
    const float x = static_cast<float>(buttonColumnWidth);
    const float offset = static_cast<float>(selectionOffset);
    g.setGradientFill(juce::ColourGradient(white, x, 0.0f, columnColour, x, offset, false));
    g.fillRect(buttonColumnWidth, 0, 1, selectionOffset);
    g.setGradientFill(juce::ColourGradient(columnColour, x, offset + b, white, x, static_cast<float>(h), false));
    g.fillRect(buttonColumnWidth, selectionOffset + b, 1, h);
    g.setGradientFill(juce::ColourGradient(white, 1.0f, 0.0f, columnColour, x, 0.0f, false));
    // For the first row the upper line is moved to -1, outside the component, so it does not show
    // at the top edge.
    g.fillRect(1, selectionOffset == 0 ? -1 : selectionOffset, buttonColumnWidth, 1);
    g.fillRect(1, selectionOffset + b, buttonColumnWidth, 1);
}

void MeasurementsContainer::stimulusStarted(std::int32_t channel)
{
    if (auto w = getCurrentWidget())
        w->stimulusStarted(channel);
}

void MeasurementsContainer::stimulusStopped()
{
    if (auto w = getCurrentWidget())
        w->stimulusStopped();
}

// Rooms are blocked before the notification is forwarded: the later ones go to whichever room is
// current, so it must not change in between.
void MeasurementsContainer::measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t index)
{
    setRoomButtonsBlocked(true);
    if (auto w = getCurrentWidget())
        w->measurementStarted(measurement, index);
}

void MeasurementsContainer::measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t index)
{
    if (auto w = getCurrentWidget())
        w->measurementStopped(measurement, index);
}

void MeasurementsContainer::measurementFinished(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t index)
{
    if (auto w = getCurrentWidget())
        w->measurementFinished(measurement, index);
}

void MeasurementsContainer::processingCompleted(std::uint32_t index, bool failed)
{
    if (auto w = getCurrentWidget())
        w->processingCompleted(index, failed);
}

void MeasurementsContainer::logEntry(const juce::String& text)
{
    if (auto w = getCurrentWidget())
        w->logEntry(text);
}
