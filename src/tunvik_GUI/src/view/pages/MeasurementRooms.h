#pragma once
// The room view of the measurements page: the listening areas (rooms) with their pictures
// and microphone positions per view direction, the widget of one room that leads the user
// through its positions and deletes measurements, the column of room buttons, and the view
// that holds them, keeps the chosen room in the project and locks the choice while the room
// holds measurements. Message thread only.

#include "chart/MicrophonesHolder.h"
#include "dsp/MeasurementsListener.h"
#include "view/components/RoomView.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

/** Listening area of the measurements; the project keeps the selected one as its room type. */
enum ERoomType : std::int32_t { chair = 0, sofa = 1, auditorium = 2 };

/**
 * What the room widgets and the measurements page ask of the measurement and DSP side.
 * The defaults talk to the process's measurement manager, DSP manager and workflow; tests
 * replace the functions.
 */
struct MeasurementServices {
    std::function<bool(std::uint32_t)> startMeasurementSequence;
    std::function<void()> stopMeasurement;
    std::function<void(MeasurementsListener*)> addListener;
    std::function<void(MeasurementsListener*)> removeListener;
    std::function<void(std::uint32_t)> startChannelDataCreation;
    /** Enables or disables the measurements page's Proceed button. */
    std::function<void(bool)> setProceedEnabled;

    /** The services in use (message thread). */
    static MeasurementServices& current();
    /** Puts the defaults back. */
    static void restoreDefaults();
};

/** One listening area: its name, icon, and a picture and microphone points per view mode. */
class BasicRoom : public DView {
public:
    BasicRoom(const juce::String& name, ERoomType type, std::uint32_t channelCount);

    /** Appends a point to the list of the current view mode. */
    void addPosition(juce::Point<int> point);
    void setIcon(const juce::Image& image) { icon = image; }
    void setPicture(ViewMode mode, const juce::Image& image) { pictures[mode] = image; }

    const juce::String& getName() const { return name; }
    const juce::Image& getIcon() const { return icon; }
    juce::Image getPicture() const;
    std::vector<juce::Point<int>> getPositions() const;
    ERoomType getRoomType() const { return roomType; }
    std::uint32_t getChannelCount() const { return channelCount; }

    void viewModeChanged(ViewMode) override { }

protected:
    /** Adds the nine points of each mode (in the given mode order), the icon and pictures, then the default view. */
    void build(
        const std::vector<std::pair<ViewMode, std::vector<juce::Point<int>>>>& points, const juce::String& folder);

private:
    juce::String name;
    juce::Image icon;
    std::map<ViewMode, juce::Image> pictures;
    std::map<ViewMode, std::vector<juce::Point<int>>> positions;
    std::uint32_t channelCount;
    ERoomType roomType;
};

class RoomChair : public BasicRoom {
public:
    RoomChair(const juce::String& name, std::uint32_t channelCount);
};

class RoomSofa : public BasicRoom {
public:
    RoomSofa(const juce::String& name, std::uint32_t channelCount);
};

class RoomAuditorium : public BasicRoom {
public:
    RoomAuditorium(const juce::String& name, std::uint32_t channelCount);
};

class MeasurementWidget;
class MeasurementsContainer;

/** The button of one room in the room view's column. */
class MeasurementWidgetButton : public juce::Component, public DView, public juce::TooltipClient {
public:
    explicit MeasurementWidgetButton(MeasurementWidget& owner);

    boost::signals2::signal<void(MeasurementWidget*)> clicked;
    /** Connections made to this button, dropped with it. */
    std::vector<boost::signals2::scoped_connection> connections;

    void setSelected(bool value);
    bool isSelected() const { return selected; }
    void setBlocked(bool value) { blocked = value; }
    bool isBlocked() const { return blocked; }

    /** The room name; " (BLOCKED)" appended while blocked and not selected. */
    juce::String getTooltip() override;
    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void viewModeChanged(ViewMode) override { repaint(); }

private:
    MeasurementWidget& owner;
    bool selected = false;
    bool blocked = false;
};

/** The picture of one room with its microphone positions and their states. */
class MeasurementWidget : public juce::Component,
                          public MicrophonesHolder<Microphone>,
                          public MeasurementsListener,
                          public DView {
public:
    explicit MeasurementWidget(boost::shared_ptr<BasicRoom> room);
    ~MeasurementWidget() override;

    boost::signals2::signal<void(bool)> roomLockChanged;
    boost::signals2::signal<void(std::uint32_t)> positionSelected;
    boost::signals2::signal<void(std::uint32_t)> measurementRemoved;

    /** Makes the icon of index and appends it. */
    void createMicrophone(std::uint32_t index);
    /** createMicrophone, then every icon gets the room's view mode and is laid out. */
    void addMicrophone(std::uint32_t index) override;
    /** Adds icons until one exists at index. */
    void ensureMicrophone(std::uint32_t& index) override;

    /** The lowest unfinished position up to the highest used one, else the one after it. */
    std::uint32_t getNextPositionIndex() const;
    bool isLimitReached() const { return limitReached; }
    void prepareNextPosition();
    void highlightPosition(std::uint32_t index);
    int getHighlightedPosition() const { return highlightedPosition; }
    bool isHighlightShown() const { return highlightShown; }
    void setSelected(bool value);
    void deleteSelectedMeasurement();
    void onMicrophoneClicked(std::uint32_t index);

    MeasurementWidgetButton& getRoomButton() { return *roomButton; }
    void setRoomView(MeasurementsContainer* view) { roomView = view; }
    MeasurementsContainer* getRoomView() const { return roomView; }
    const boost::shared_ptr<BasicRoom>& getRoom() const { return room; }
    const juce::String& getRoomName() const { return room->getName(); }
    DimensionsSwitch& getViewSwitch() { return *viewSwitch; }
    MicrophoneDeleteButton& getDeleteButton() { return *deleteButton; }
    bool isRemoving() const { return removing; }
    bool isMeasuring() const { return measuring; }

    void stimulusStarted(std::int32_t) override { }
    void stimulusStopped() override { repaint(); }
    void measurementStarted(halvo::MultiChannelMeasurement::Ptr, std::uint32_t index) override;
    void measurementStopped(halvo::MultiChannelMeasurement::Ptr, std::uint32_t index) override;
    void measurementFinished(halvo::MultiChannelMeasurement::Ptr, std::uint32_t index) override;
    void processingCompleted(std::uint32_t index, bool failed) override;
    void logEntry(const juce::String&) override { }

    void viewModeChanged(ViewMode mode) override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    /** State of icon index, when it exists. */
    void setIconState(std::uint32_t index, int state);
    int iconState(std::uint32_t index) const;
    void layoutMicrophones();
    void placeDeleteButton();
    void onProcessingCompleted(std::uint32_t index, bool failed);

    boost::shared_ptr<BasicRoom> room;
    boost::shared_ptr<MeasurementWidgetButton> roomButton;
    boost::shared_ptr<DimensionsSwitch> viewSwitch;
    boost::shared_ptr<MicrophoneDeleteButton> deleteButton;
    MeasurementsContainer* roomView = nullptr;
    std::vector<boost::signals2::scoped_connection> microphoneConnections;
    juce::Image hotMic;
    juce::Image hotMicActive;
    juce::Image pointer;
    bool highlightShown = false;
    int highlightedPosition = -1;
    bool measuring = false;
    bool removing = false;
    std::uint32_t removedPosition = 0;
    bool limitReached = false;
};

/** The rooms offered, their button column and the selected room's widget. */
class MeasurementsContainer : public juce::Component, public MeasurementsListener, public DView {
public:
    MeasurementsContainer();
    ~MeasurementsContainer() override;

    boost::signals2::signal<void(bool)> measurementLimitReached;
    boost::signals2::signal<void(std::uint32_t)> positionSelected;
    boost::signals2::signal<void(std::uint32_t)> measurementRemoved;

    /** Builds the rooms afresh when forced, the channel count changed or none exists; then selects the project's room.
     */
    bool rebuildRooms(bool force);
    void addRoom(ERoomType id, boost::shared_ptr<MeasurementWidget> widget);
    void selectRoom(ERoomType id);
    void clearRooms();
    void setRoomButtonsBlocked(bool blocked);
    boost::shared_ptr<MeasurementWidget> getCurrentWidget() const;
    int getRoomButtonHeight() const;
    int getSelectionOffset() const { return selectionOffset; }
    int getCurrentRoomId() const { return currentRoomId; }
    std::size_t getNumRooms() const { return rooms.size(); }
    boost::shared_ptr<MeasurementWidget> getRoom(ERoomType id) const;
    /** Limit reached (true) when index is not below "MaxNumberOfMeasurements". */
    void announceNextPosition(std::uint32_t index);
    void prepareAfterRemoval();
    void setBusy(bool value) { busy = value; }
    bool isBusy() const { return busy; }
    void refresh() { }

    void viewModeChanged(ViewMode mode) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    void stimulusStarted(std::int32_t channel) override;
    void stimulusStopped() override;
    void measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t index) override;
    void measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t index) override;
    void measurementFinished(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t index) override;
    void processingCompleted(std::uint32_t index, bool failed) override;
    void logEntry(const juce::String& text) override;

    static constexpr int buttonColumnWidth = 135;

private:
    int rowOf(int id) const;
    int columnWidth() const { return rooms.size() < 2 ? 0 : buttonColumnWidth; }

    std::map<ERoomType, boost::shared_ptr<MeasurementWidget>> rooms;
    std::vector<boost::signals2::scoped_connection> roomConnections;
    boost::signals2::scoped_connection projectLoadedConnection;
    juce::Colour columnColour {217, 217, 217};
    int currentRoomId = 1;
    std::uint32_t channelCount = 0;
    int takenCount = 0;
    int selectionOffset = 0;
    bool busy = false;
};

/** "MaxNumberOfMeasurements" (default 9); 0 when it is 0 or less. */
std::uint32_t maxNumberOfMeasurements();
