/*
 * Draws the pieces of the room picture and reports clicks on them through signals, leaving the
 * reaction to whoever is connected. A shared base holds the view direction and calls a virtual
 * hook when it changes; the combo box only announces a pick, and its own mode moves when the owner
 * answers with setViewMode. A microphone symbol's state selects its picture, tooltip text and
 * clickable area, all from one table.
 */
#include "view/components/RoomView.h"

#include "utils/FeatureHolder.h"
#include "utils/ResourceManager.h"

namespace {

/** Runtime feature: the name of the view the room is first shown from. */
const char* const defaultViewFeature = "a08579bf96f9bb18";

struct MicrophoneLook {
    const char* text;
    const char* image; // null: drawn as nothing
};
// Indexed by Microphone::State, so the rows must stay in the enum's order.
constexpr MicrophoneLook microphoneLooks[Microphone::stateCount] = {
    {"NOT TAKEN", "assets/img/measurements/microphone/micro-invisible.png"},
    {"READY", "assets/img/measurements/microphone/micro-ready.png"},
    {"FAILED", "assets/img/measurements/microphone/micro-failed.png"},
    {"TAKEN", nullptr},
    {"PASSED", "assets/img/measurements/microphone/micro-passed.png"},
    {"MEASURING", "assets/img/measurements/microphone/micro-measuring.png"},
    {"PROCESSING", "assets/img/measurements/microphone/micro-processing.png"},
};

/** Combo item index of a mode: the items are in ascending mode order. */
int itemIndexOf(DView::ViewMode mode)
{
    return mode == DView::FrontalView ? 1 : (mode == DView::ObliqueView ? 2 : 0);
}

} // namespace

DView::DView() : viewNames {{TopView, "Top View"}, {FrontalView, "Frontal View"}, {ObliqueView, "Oblique View"}} { }

void DView::setViewMode(ViewMode mode)
{
    if (mode == viewMode)
        return;
    // Stored before the hook runs, so getViewMode() already returns the new mode inside it.
    viewMode = mode;
    viewModeChanged(mode);
}

DView::ViewMode DView::findViewMode() const
{
    const auto text = FeatureHolder::getFeature(defaultViewFeature, "Top View").toString();
    // The match is exact and case-sensitive: "Frontal View" gives FrontalView, while "frontal
    // view" falls through to ObliqueView.
    for (const auto& [mode, name] : viewNames)
        if (text.isNotEmpty() && name == text)
            return mode;
    return ObliqueView;
}

DimensionsSwitch::DimensionsSwitch()
{
    initialMode = findViewMode();
    addAndMakeVisible(comboBox);
    comboBox.setEditableText(false);
    comboBox.setJustificationType(juce::Justification::centredLeft);
    comboBox.setTextWhenNothingSelected(getViewNames().at(getViewMode()));
    comboBox.setTextWhenNoChoicesAvailable(juce::translate("Change view"));
    addCallback(&comboBox, [this] {
        const int item = comboBox.getSelectedItemIndex();
        viewModeSelected(item == 0 ? TopView : (item == 1 ? FrontalView : ObliqueView));
    });
    // The map iterates in ascending mode order, so ids 1, 2 and 3 land at indexes 0, 1 and 2, as
    // itemIndexOf and the callback above expect. Ids start at 1 because a ComboBox reserves 0 for
    // no selection.
    for (const auto& [mode, name] : getViewNames())
        comboBox.addItem(name, mode);
    // Selects the item only; the mode held by DView stays ObliqueView until setViewMode is called.
    selectMode(static_cast<ViewMode>(initialMode));
}

DimensionsSwitch::~DimensionsSwitch() = default;

void DimensionsSwitch::selectMode(ViewMode mode)
{
    // Silent, because a notification would run the combo callback and emit viewModeSelected again
    // for a change the owner itself made.
    comboBox.setSelectedItemIndex(itemIndexOf(mode), juce::dontSendNotification);
}

void DimensionsSwitch::resized()
{
    comboBox.setBounds(0, 0, preferredWidth, preferredHeight);
}

void DimensionsSwitch::viewModeChanged(ViewMode mode)
{
    selectMode(mode);
}

Microphone::Microphone(int microphoneIndex, const juce::String& microphoneName)
    : index(microphoneIndex), name(microphoneName)
{
    // The pictures are loaded once, so a state change needs only a repaint; a null path leaves an
    // invalid image of size 0 x 0.
    for (int s = 0; s < stateCount; ++s)
        if (microphoneLooks[s].image != nullptr)
            images[static_cast<std::size_t>(s)] = ResourceManager::getImageNamed(microphoneLooks[s].image);
    repaint();
}

Microphone::~Microphone() = default;

void Microphone::setState(int newState)
{
    state = newState;
    repaint();
}

const juce::Image& Microphone::currentImage() const
{
    // The result is a reference, so the fallback for a state outside 0 to 6 has to outlive the
    // call.
    static const juce::Image none;
    return state >= 0 && state < stateCount ? images[static_cast<std::size_t>(state)] : none;
}

int Microphone::getImageWidth() const
{
    return currentImage().getWidth();
}

int Microphone::getImageHeight() const
{
    return currentImage().getHeight();
}

juce::String Microphone::getTooltip()
{
    // Index 0 in state Ready gives "Measurement #1 READY".
    const juce::String text = state >= 0 && state < stateCount ? microphoneLooks[state].text : "";
    return "Measurement #" + juce::String(index + 1) + " " + text;
}

void Microphone::paint(juce::Graphics& g)
{
    if (currentImage().isValid())
        g.drawImageAt(currentImage(), 0, 0);
}

bool Microphone::hitTest(int x, int y)
{
    // The area that takes the mouse is the current picture, not the whole component; while Taken
    // it is empty, so clicks go to whatever lies beneath.
    return x < getImageWidth() && y < getImageHeight() && juce::Component::hitTest(x, y);
}

void Microphone::mouseEnter(const juce::MouseEvent&)
{
    if (state == Passed || state == Failed)
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void Microphone::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void Microphone::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
}

void Microphone::mouseUp(const juce::MouseEvent&)
{
    const bool wasPressed = pressed;
    // Reset before the signal, so the press is already over when a slot runs.
    pressed = false;
    if (wasPressed)
        clicked(index);
}

void Microphone::focusLost(juce::Component::FocusChangeType)
{
    focusLostSignal();
}

MicrophoneDeleteButton::MicrophoneDeleteButton()
    : normalImage(ResourceManager::getImageNamed("assets/img/measurements/controls/delete-normal.png")),
      overImage(ResourceManager::getImageNamed("assets/img/measurements/controls/delete-over.png")),
      downImage(ResourceManager::getImageNamed("assets/img/measurements/controls/delete-down.png"))
{
    setSize(15, 15);
}

MicrophoneDeleteButton::~MicrophoneDeleteButton() = default;

juce::String MicrophoneDeleteButton::getTooltip()
{
    return "Click to remove the measurement";
}

void MicrophoneDeleteButton::paint(juce::Graphics& g)
{
    g.drawImageAt(mouseOver ? overImage : (pressed ? downImage : normalImage), 0, 0);
}

void MicrophoneDeleteButton::mouseEnter(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    mouseOver = true;
    repaint();
}

void MicrophoneDeleteButton::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
    mouseOver = false;
    repaint();
}

void MicrophoneDeleteButton::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void MicrophoneDeleteButton::mouseUp(const juce::MouseEvent&)
{
    if (pressed) {
        // Cleared first, so isPressed() is already false inside the slots of clicked.
        pressed = false;
        clicked();
    }
    repaint();
}

Speaker::Speaker(const juce::String& speakerName, const juce::Image& image, const juce::Image& second, int speakerValue)
    : name(speakerName), picture(image), secondImage(second), value(speakerValue)
{
}

void Speaker::paint(juce::Graphics& g)
{
    g.drawImageAt(picture, 0, 0);
}
