/*
 * Shows the current audio device on a page and passes the user's volume and filtering changes on
 * to it. A project reload runs refreshFromCurrentDevice, which hands the current device to
 * setDevice, where the device's controls are built; a device change runs releaseDevice, which
 * takes them away again. The device label and the volume slider live as long as the page, while
 * the other controls are null between those two events, so the methods test them before use. The
 * handlers ask AudioManager for the current device at the moment of the action instead of keeping
 * a copy.
 */
#include "view/pages/ExportPageComponent.h"

#include "audio/AudioManager.h"
#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Utf8Text.h"
#include "view/pages/LevelsPageComponent.h"

#include <algorithm>

namespace {

// One of the two handles is enough for the device to count as present.
bool hasDevice(const halvo::audio::AudioDeviceInfo& device)
{
    return device.getDevice() != nullptr || device.getDevice2() != nullptr;
}

// The scan stops after 511 bytes, so with the callers' 512-byte buffers it stays inside even when
// no terminator was written. The callers zero their buffers, so one left untouched gives an empty
// string.
juce::String volumeText(const char* buffer)
{
    return halvo::lenientUtf8ToString(std::string_view(buffer, strnlen(buffer, 511)));
}

} // namespace

ExportPageComponent::ExportPageComponent()
{
    deviceLabel = std::make_unique<juce::Label>();
    deviceLabel->setFont(juce::Font(24.0f, juce::Font::bold));
    // The page's own text colour: the look and feel's label colour is meant for dark panels.
    deviceLabel->setColour(juce::Label::textColourId, juce::Colour(50, 58, 63));
    addAndMakeVisible(*deviceLabel);
    volumeSlider = std::make_unique<juce::Slider>();
    volumeSlider->setSliderStyle(juce::Slider::LinearHorizontal);
    volumeSlider->setRange(0.0, 1.0, 0.0);
    volumeSlider->setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
    volumeSlider->addListener(this);
    addAndMakeVisible(*volumeSlider);
    // This calls resized(), which uses the label and the slider without a null test, so both must
    // exist by now.
    setSize(600, 400);
    projectConnection = DataProxy::getInstance()->projectReloaded.connect([this] { refreshFromCurrentDevice(); });
    // Controls built for one device never operate on the next one.
    deviceConnection = halvo::audio::AudioManager::getInstance()->deviceChanged.connect([this] { releaseDevice(); });
    refreshFromCurrentDevice();
}

ExportPageComponent::~ExportPageComponent()
{
    // Both signal handlers capture this, so they are cut off before the controls they would touch
    // are taken down.
    projectConnection.disconnect();
    deviceConnection.disconnect();
    volumePoller.reset();
    volumeSlider->removeListener(this);
    removeAllChildren();
    removeExportControls();
}

// Takes down what setDevice builds from the slot-capable branch. Null members are skipped, so it
// may be called at any time, also twice in a row. The button's callback is removed while the
// button still exists.
void ExportPageComponent::removeExportControls()
{
    if (filteringButton != nullptr)
        removeCallback(filteringButton.get());
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             trashCan.get(), matrix.get(), projectFilterSet.get(), filteringButton.get(), volumeLabel.get()})
        if (c != nullptr)
            removeChildComponent(c);
    // The trash can was built on a reference to the matrix, so it is destroyed first.
    trashCan.reset();
    matrix.reset();
    projectFilterSet.reset();
    filteringButton.reset();
    volumeLabel.reset();
}

// The slider stays on the page, because moving it later is harmless to the old device:
// sliderValueChanged looks up the device that is current by then.
void ExportPageComponent::releaseDevice()
{
    volumePoller.reset();
    removeExportControls();
    deviceLabel->setText({}, juce::dontSendNotification);
    resized();
    repaint();
}

void ExportPageComponent::refreshFromCurrentDevice()
{
    setDevice(halvo::audio::AudioManager::getInstance()->getCurrentDevice());
}

// The slot controls need a device with filter slots and an open document; the volume part further
// down needs just a device. A device without slots can therefore still drive the slider.
void ExportPageComponent::setDevice(halvo::audio::AudioDeviceInfo device)
{
    auto* files = halvo::HalvoFileManager::getInstance();
    if (hasDevice(device) && device.hasFilterSlots() && files->hasDocument()) {
        auto project = files->getDocument();
        deviceLabel->setText(device.getManufacturer() + " - " + device.getDisplayName(), juce::dontSendNotification);
        // The old controls must leave the page, and the old button its callback, before the
        // pointers below are overwritten.
        removeExportControls();
        matrix = std::make_unique<ExportMatrixListBox>(device, this);
        addAndMakeVisible(*matrix);
        trashCan = std::make_unique<ExportTrashCanComponent>(*matrix);
        addAndMakeVisible(*trashCan);
        projectFilterSet = std::make_unique<DocumentFilterWrapperComponent>(project);
        addAndMakeVisible(*projectFilterSet);
        filteringButton = std::make_unique<OnOffButtonComponent>();
        addAndMakeVisible(*filteringButton);
        addCallback(filteringButton.get(), [this] { onFilteringButtonClicked(); });
        // The switch and the marked slot start from the device's own state, so that the page shows
        // what the device is doing now.
        filteringButton->setOn(device.isFilteringEnabled());
        matrix->setActiveSlot(device.getActiveFilterSlot());
        matrix->repaint();
        volumeLabel = std::make_unique<juce::Label>();
        volumeLabel->setFont(juce::Font(16.0f));
        volumeLabel->setColour(juce::Label::textColourId, juce::Colour(50, 58, 63));
        addAndMakeVisible(*volumeLabel);
    }
    if (hasDevice(device)) {
        char buffer[512] = {};
        const float position = device.getVolume(buffer, sizeof buffer);
        // The volume label is made with the slot controls, so it can be missing here although the
        // device has a volume.
        if (showDeviceVolume(device, position, *volumeSlider, volumePoller) && volumeLabel != nullptr)
            volumeLabel->setText(volumeText(buffer), juce::dontSendNotification);
    }
    // The size of the page has not changed, so JUCE would not lay out the new controls by itself.
    resized();
    repaint();
}

void ExportPageComponent::setControlsEnabled(bool enable)
{
    if (filteringButton != nullptr)
        filteringButton->setEnabled(enable);
    if (projectFilterSet != nullptr)
        projectFilterSet->setEnabled(enable);
    if (matrix != nullptr)
        matrix->setEnabled(enable);
    auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    // Enabling the page is not enough for the slider: a device must be present and must report the
    // volume capability bit.
    volumeSlider->setEnabled(enable && hasDevice(device)
        && (static_cast<std::uint32_t>(device.getCapabilities()) & tunvik_io::Capability_kVolume) != 0);
}

void ExportPageComponent::onFilteringButtonClicked()
{
    const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    if (filteringButton != nullptr)
        device.setFilteringEnabled(filteringButton->getToggleState());
}

void ExportPageComponent::sliderValueChanged(juce::Slider* slider)
{
    // Being a slider listener, the page could be attached to other sliders as well; those are
    // ignored.
    if (slider != volumeSlider.get())
        return;
    const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    if (!hasDevice(device))
        return;
    device.setVolume(static_cast<float>(slider->getValue()));
    char buffer[512] = {};
    // The text is read back after setting, so the label shows the device's own wording for the new
    // volume. If the device gives none, the slider value with two decimals stands in, for example
    // "0.50" for 0.5.
    device.getVolume(buffer, sizeof buffer);
    juce::String text = volumeText(buffer);
    if (text.isEmpty())
        text = juce::String(slider->getValue(), 2);
    if (volumeLabel != nullptr)
        volumeLabel->setText(text, juce::dontSendNotification);
}

void ExportPageComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(50, 58, 63));
    g.setFont(juce::Font(14.0f));
    // There is no application object when the component runs outside a JUCE application; the name
    // is then left empty.
    auto* app = juce::JUCEApplicationBase::getInstance();
    g.drawText(app != nullptr ? app->getApplicationName() : juce::String(), 200, 24, 300, 24,
        juce::Justification::topLeft, false);
    g.drawText("Output volume", volumeTitleX, 64, 300, 24, juce::Justification::topLeft, false);
}

void ExportPageComponent::resized()
{
    // At the initial width of 600 the page is narrow: the slider runs from 250 to 496, the volume
    // label from 500 to 600, the filtering switch from 474 to 544 and the trash can from 552 to
    // 600. At 724 the wide layout just fits: slider 300 to 475, label 480 to 580, trash can 580 to
    // 708.
    const int w = getWidth(), h = getHeight();
    // On a narrow page the recycle bin's drop area shrinks to its picture's size, the filtering
    // switch moves left of it and the volume row starts right of the project's filter set.
    const bool narrow = w < narrowWidth;
    volumeTitleX = narrow ? 150 : 200;
    deviceLabel->setBounds(16, 100, w - 16, 32);
    // The lower limit of 40 keeps the slider usable, and its width positive, on pages narrower
    // than 394.
    volumeSlider->setBounds(narrow ? 250 : 300, 60, narrow ? std::max(40, w - 354) : 175, 24);
    if (trashCan != nullptr)
        trashCan->setBounds(
            narrow ? juce::Rectangle<int>(w - 48, 0, 48, 48) : juce::Rectangle<int>(w - 144, 0, 128, 128));
    if (matrix != nullptr)
        matrix->setBounds(16, 136, w - 16, h - 136);
    if (projectFilterSet != nullptr)
        projectFilterSet->setBounds(16, 0, 120, 100);
    if (filteringButton != nullptr)
        filteringButton->setBounds(narrow ? w - 48 - 78 : 403, 20, 70, 26);
    if (volumeLabel != nullptr)
        volumeLabel->setBounds(narrow ? w - 100 : 480, 60, 100, 24);
}
