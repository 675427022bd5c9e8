#pragma once
// Pieces of the measurements page's room drawing that are not tied to the page: the view
// direction shared by every room-view element, the combo box that changes it, the
// microphone symbol of one measurement position, the button that removes a measurement,
// and a loudspeaker picture. Message thread only.

#include "view/components/ListenerHandlers.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>

/** The direction a room-view element is drawn from. */
class DView {
public:
    enum ViewMode { TopView = 1, FrontalView = 2, ObliqueView = 3 };

    DView();
    virtual ~DView() = default;

    /** Stores mode and tells viewModeChanged, only when it differs from the current one. */
    virtual void setViewMode(ViewMode mode);
    virtual ViewMode getViewMode() const { return viewMode; }
    virtual ViewMode getCurrentViewMode() const { return getViewMode(); }
    virtual void viewModeChanged(ViewMode mode) = 0;

    /** "Top View", "Frontal View", "Oblique View" by mode. */
    const std::map<ViewMode, juce::String>& getViewNames() const { return viewNames; }
    /**
     * The initial mode of a room-view element: the mode named by the default-view runtime
     * feature; Oblique View when the text is empty or names no mode.
     */
    ViewMode findViewMode() const;

private:
    ViewMode viewMode = ObliqueView;
    std::map<ViewMode, juce::String> viewNames;
};

/** The combo box of the three views; reports a pick and leaves its own mode to the owner. */
class DimensionsSwitch : public juce::Component, public DView, public utility::ComboBoxListenerHandler {
public:
    DimensionsSwitch();
    ~DimensionsSwitch() override;

    /** Emitted with the picked mode; the owner passes it on with setViewMode. */
    boost::signals2::signal<void(DView::ViewMode)> viewModeSelected;
    /** The owner's connection to viewModeSelected, released with the switch. */
    boost::signals2::scoped_connection connection;

    int getPreferredWidth() const { return preferredWidth; }
    int getPreferredHeight() const { return preferredHeight; }
    juce::ComboBox& getComboBox() { return comboBox; }

    void resized() override;
    void viewModeChanged(ViewMode mode) override;

private:
    void selectMode(ViewMode mode);

    juce::ComboBox comboBox;
    int initialMode = ObliqueView;
    int preferredWidth = 160;
    int preferredHeight = 25;
};

/** The symbol of one measurement position, in one of seven states. */
class Microphone : public DView, public juce::TooltipClient, public juce::Component {
public:
    enum State { NotTaken = 0, Ready = 1, Failed = 2, Taken = 3, Passed = 4, Measuring = 5, Processing = 6 };
    static constexpr int stateCount = 7;

    Microphone(int index, const juce::String& name);
    ~Microphone() override;

    /** Emitted with the index when a press on the symbol is released. */
    boost::signals2::signal<void(int)> clicked;
    /**
     * Emitted when the symbol loses keyboard focus (the page then hides the delete button).
     * Named apart from the component's focusLost, which emits it.
     */
    boost::signals2::signal<void()> focusLostSignal;

    void setState(int newState);
    int getState() const { return state; }
    /** Size of the current state's picture; 0 x 0 while TAKEN. */
    int getImageWidth() const;
    int getImageHeight() const;
    int getIndex() const { return index; }
    const juce::String& getName() const { return name; }

    /** "Measurement #<index + 1> <STATE>". */
    juce::String getTooltip() override;
    void viewModeChanged(ViewMode) override { }
    void paint(juce::Graphics& g) override;
    bool hitTest(int x, int y) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void focusLost(juce::Component::FocusChangeType) override;

private:
    const juce::Image& currentImage() const;

    int index;
    juce::String name;
    std::array<juce::Image, stateCount> images;
    int state = NotTaken;
    bool pressed = false;
};

/** The small cross that removes the selected measurement. */
class MicrophoneDeleteButton : public juce::Component, public juce::TooltipClient {
public:
    MicrophoneDeleteButton();
    ~MicrophoneDeleteButton() override;

    boost::signals2::signal<void()> clicked;
    /** The owner's current click handler; replacing it disconnects the previous one. */
    boost::signals2::scoped_connection connection;

    bool isPressed() const { return pressed; }
    bool isMouseOverButton() const { return mouseOver; }

    juce::String getTooltip() override;
    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

private:
    juce::Image normalImage;
    juce::Image overImage;
    juce::Image downImage;
    bool mouseOver = false;
    bool pressed = false;
};

/** A loudspeaker picture drawn at the top left. */
class Speaker : public juce::Component {
public:
    Speaker(const juce::String& name, const juce::Image& picture, const juce::Image& secondImage, int value);

    const juce::String& getSpeakerName() const { return name; }
    int getValue() const { return value; }
    int getFirstSize() const { return firstSize; }
    int getSecondSize() const { return secondSize; }
    void paint(juce::Graphics& g) override;

private:
    juce::String name;
    juce::Image picture;
    juce::Image secondImage;
    int value;
    int firstSize = 33;
    int secondSize = 55;
};
