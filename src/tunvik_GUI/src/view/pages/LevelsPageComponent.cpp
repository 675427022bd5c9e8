/*
 * Ties two sliders and a channel table to the capture and playback devices. updateDevices reads
 * the document and both managers and brings the widgets into line with them, while slider moves
 * travel the other way through callbacks that the constructor registers last. Two flags,
 * inputLevelPreset and volumeCapped, keep the preset gain and the volume cap from being applied
 * again until the capture or playback manager signals a change. The gain scale is a pair of
 * inverse functions that meet at position 0.7, which is level 1 and 0 dB.
 */
#include "view/pages/LevelsPageComponent.h"

#include "audio/AudioManager.h"
#include "audio/capture/AudioSetup.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Utf8Text.h"

#include <algorithm>
#include <cmath>

namespace utility {

SliderListenerHandler::~SliderListenerHandler() = default;

void SliderListenerHandler::addValueCallback(juce::Slider* slider, std::function<void(double)> function)
{
    // Removal also takes this object off the slider's listeners, so it has to come before
    // addListener.
    removeValueCallback(slider);
    slider->addListener(this);
    valueFunctions[slider] = std::move(function);
}

void SliderListenerHandler::removeValueCallback(juce::Slider* slider)
{
    const auto found = valueFunctions.find(slider);
    if (found == valueFunctions.end())
        return;
    slider->removeListener(this);
    valueFunctions.erase(found);
}

void SliderListenerHandler::addDoubleClickCallback(juce::Slider* slider, std::function<void()> function)
{
    // JUCE keeps a listener once per slider, so a slider that also has a value callback is still
    // notified once.
    slider->addListener(this);
    doubleClickFunctions[slider] = DoubleClick {0, std::move(function)};
}

void SliderListenerHandler::sliderValueChanged(juce::Slider* slider)
{
    const auto found = valueFunctions.find(slider);
    if (found != valueFunctions.end() && found->second)
        found->second(slider->getValue());
}

void SliderListenerHandler::sliderDragEnded(juce::Slider* slider)
{
    const auto found = doubleClickFunctions.find(slider);
    if (found == doubleClickFunctions.end())
        return;
    const std::uint32_t now = clock();
    const std::uint32_t last = found->second.lastDragEnd;
    // Stored even when a double click fires, so three drag ends 200 ms apart call the function
    // twice.
    found->second.lastDragEnd = now;
    // Unsigned subtraction survives the counter's wrap: last 4294967200 and now 100 give 196,
    // still inside the interval.
    if (now - last < static_cast<std::uint32_t>(doubleClickInterval) && found->second.function) {
        // Runs a copy, because the callback may register a new function for this slider and so
        // destroy the stored one while it executes.
        const auto function = found->second.function;
        function();
    }
}

} // namespace utility

// Linear up to 0.7, then one decade of boost: 0.35 gives 0.5, 0.85 gives about 3.16 and 1 gives
// 10. Both branches give 1 at 0.7, so the level doesn't jump there.
double inputGainToLevel(double p)
{
    return p <= 0.7 ? p / 0.7 : std::pow(10.0, (p - 0.7) / 0.3);
}

// Level 0.5 gives 0.35 and level 10 gives 1. The linear branch also keeps zero away from the
// logarithm.
double inputLevelToGain(double level)
{
    return level <= 1.0 ? 0.7 * level : 0.7 + 0.3 * std::log10(level);
}

// Below 0 dB the decibels are linear in the level, so position 0 reads -40 dB instead of minus
// infinity; 0.35 reads -20 dB and 0.85 reads +10 dB.
double inputGainToDecibels(double position)
{
    const double level = inputGainToLevel(position);
    return level > 1.0 ? 20.0 * std::log10(level) : 40.0 * (level - 1.0);
}

juce::String inputGainText(double position)
{
    // Rounds before the sign is chosen, so 0.04 dB shows as "0.0" without a plus. A value such as
    // -0.04 rounds to negative zero, which the next line replaces with plain zero.
    const double db = std::round(inputGainToDecibels(position) * 10.0) / 10.0;
    return (db > 0.0 ? "+" : "") + juce::String(db == 0.0 ? 0.0 : db, 1) + " dB";
}

namespace {

bool hasDevice(const halvo::audio::AudioDeviceInfo& device)
{
    return device.getDevice() != nullptr || device.getDevice2() != nullptr;
}

int feature(const char* key, int fallback)
{
    return static_cast<int>(FeatureHolder::getFeature(key, fallback));
}

std::unique_ptr<juce::Slider> makeSlider()
{
    auto slider = std::make_unique<juce::Slider>(juce::String());
    slider->setRange(0.0, 1.0, 0.0);
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
    return slider;
}

juce::String volumeTextOf(const char* buffer, int maxBytes)
{
    // strnlen bounds the scan, so text that fills the buffer without a terminator isn't read past
    // maxBytes.
    return halvo::lenientUtf8ToString(std::string_view(buffer, strnlen(buffer, static_cast<size_t>(maxBytes))));
}

} // namespace

LevelsPageComponent::LevelsPageComponent(std::int32_t index) : pageIndex(index)
{
    inputGainSlider = makeSlider();
    addAndMakeVisible(*inputGainSlider);
    outputVolumeSlider = makeSlider();
    addAndMakeVisible(*outputVolumeSlider);
    volumeText = std::make_unique<juce::Label>(juce::String(), juce::String());
    volumeText->setFont(juce::Font(16.0f));
    addAndMakeVisible(*volumeText);
    inputGainValue = std::make_unique<juce::Label>(juce::String(), juce::String());
    inputGainValue->setFont(juce::Font(16.0f));
    addAndMakeVisible(*inputGainValue);
    setSize(600, 400);

    projectConnection = DataProxy::getInstance()->projectReloaded.connect([this] { onProjectLoaded(); });
    if (auto* capture = halvo::audio::CaptureManager::current())
        inputConnection = capture->inputChanged.connect([this] { inputLevelPreset = false; });
    deviceConnection = halvo::audio::AudioManager::getInstance()->deviceChanged.connect([this] {
        volumeCapped = false;
        // Controls built for the old device must not outlive it.
        volumePoller.reset();
    });

    // Runs before the slider callbacks are attached, so the first fill can't be sent back to the
    // devices as a user's change.
    updateDevices(true);
    // The same 0.7 is the branch point of the gain functions and the target of resetInputGain;
    // change them together.
    inputGainSlider->getProperties().set("threshold", 0.7);
    addValueCallback(inputGainSlider.get(), [this](double p) { onInputGainChanged(p); });
    addDoubleClickCallback(inputGainSlider.get(), [this] { resetInputGain(); });
    addValueCallback(outputVolumeSlider.get(), [this](double v) { onOutputVolumeChanged(v); });
}

LevelsPageComponent::~LevelsPageComponent()
{
    // Signals go first, so no handler can run on a half-destroyed page. The poller goes before the
    // output slider it was set up with.
    projectConnection.disconnect();
    inputConnection.disconnect();
    deviceConnection.disconnect();
    volumePoller.reset();
    channelTable.reset();
    inputGainSlider->removeListener(this);
    outputVolumeSlider->removeListener(this);
    inputGainSlider.reset();
    outputVolumeSlider.reset();
    volumeText.reset();
    inputGainValue.reset();
}

void LevelsPageComponent::onProjectLoaded()
{
    // Without a table, as after releaseDevice, a project reload leaves the page alone until
    // updateDevices is called directly.
    if (channelTable != nullptr)
        updateDevices(true);
}

void LevelsPageComponent::releaseDevice()
{
    volumePoller.reset();
    if (channelTable != nullptr) {
        removeChildComponent(channelTable.get());
        channelTable.reset();
    }
}

void LevelsPageComponent::updateDevices(bool rebuild)
{
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    auto* audio = halvo::audio::AudioManager::getInstance();
    auto* capture = halvo::audio::CaptureManager::current();
    if (capture != nullptr
        && halvo::audio::selectCaptureDevice(
            document.get(), capture->getInputDeviceIndex(), document->getRecordChannel()))
        audio->tryStartAudioStream();

    auto device = audio->getCurrentDevice();
    const std::uint32_t n = document->getNumChannels();
    const bool present = hasDevice(device);
    // With channels in the document the table is replaced on every call. The rebuild flag decides
    // only when a device is present and the channel count is 0: true drops the old table, false
    // keeps it.
    if (channelTable != nullptr && (!present || n != 0 || rebuild)) {
        removeChildComponent(channelTable.get());
        channelTable.reset();
    }
    if (!present)
        volumePoller.reset();
    if (n > 0 && present) {
        channelTable = std::make_unique<ChannelMapsComponent>(n, audio->getNumOutputChannels());
        addAndMakeVisible(*channelTable);
        channelTable->writeRowsToDocument(document);
        halvo::workflowSteps()->enableStepsUpToMeasurements();
        // The page's size hasn't changed, so the new table gets its bounds only through this
        // explicit call.
        resized();
    }

    // The flag stops later refreshes from overwriting a gain the user has set since. The default
    // 1000 percent becomes level 10, the slider's right end.
    if (capture != nullptr && capture->getInputDeviceIndex() != -1 && !inputLevelPreset) {
        const int preset = feature(LevelsPageFeatures::initialInputLevel, 1000);
        if (preset > 0) {
            capture->setInputLevel(static_cast<float>(preset) / 100.0f);
            inputLevelPreset = true;
        }
    }

    if (present) {
        char buffer[512] = {};
        float position = device.getVolume(buffer, sizeof buffer);
        if (position >= 0.0f) {
            const int cap = feature(LevelsPageFeatures::maxOutputVolume, -1);
            // The flag is set only when the volume is really lowered. With a cap of 50, a position
            // of 0.8 becomes 0.5, while 0.4 stays and leaves the cap armed for a later call.
            if (!volumeCapped && cap > 0 && position > static_cast<float>(cap) / 100.0f) {
                position = static_cast<float>(cap) / 100.0f;
                device.setVolume(position);
                volumeCapped = true;
            }
            // Reads the text again, since the first read may describe the volume before the cap.
            std::fill(std::begin(buffer), std::end(buffer), '\0');
            device.getVolume(buffer, sizeof buffer);
            volumeText->setText(volumeTextOf(buffer, 100), juce::dontSendNotification);
        }
        showDeviceVolume(device, position, *outputVolumeSlider, volumePoller);
    } else {
        outputVolumeSlider->setEnabled(false);
        outputVolumeSlider->setTooltip("No playback device has been selected");
    }

    if (capture == nullptr || capture->getInputDeviceIndex() == -1) {
        inputGainSlider->setValue(0.0, juce::dontSendNotification);
        inputGainSlider->setEnabled(false);
        inputGainSlider->setTooltip("No recording device has been selected");
    } else {
        const float level = capture->getInputLevel();
        if (level >= 0.0f) {
            // Silent, so the device's own level isn't written back to it; showInputGain below
            // therefore has to refresh the text.
            inputGainSlider->setValue(inputLevelToGain(level), juce::dontSendNotification);
            inputGainSlider->setEnabled(true);
            inputGainSlider->setTooltip(
                "Input gain of the measurement microphone, -40 to +20 dB; double-click for 0 dB at the mark");
        } else {
            inputGainSlider->setValue(0.0, juce::dontSendNotification);
            inputGainSlider->setEnabled(false);
            inputGainSlider->setTooltip("Recording device has no gain control");
        }
    }

    showInputGain();

    if (channelTable != nullptr && channelTable->isShowing())
        channelTable->grabKeyboardFocus();
}

void LevelsPageComponent::showInputGain()
{
    inputGainValue->setText(inputGainSlider->isEnabled() ? inputGainText(inputGainSlider->getValue()) : juce::String(),
        juce::dontSendNotification);
}

void LevelsPageComponent::stopAllTestSignals()
{
    if (channelTable != nullptr)
        channelTable->stopAllTestSignals();
}

void LevelsPageComponent::onInputGainChanged(double position)
{
    if (auto* capture = halvo::audio::CaptureManager::current())
        capture->setInputLevel(static_cast<float>(inputGainToLevel(position)));
    showInputGain();
}

void LevelsPageComponent::resetInputGain()
{
    // Notifies synchronously, so onInputGainChanged sends level 1 to the capture manager before
    // this returns.
    inputGainSlider->setValue(0.7, juce::sendNotificationSync);
}

void LevelsPageComponent::onOutputVolumeChanged(double value)
{
    const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    if (!hasDevice(device))
        return;
    device.setVolume(static_cast<float>(value));
    char buffer[512] = {};
    // Shows the device's own wording of the volume it now has; if that is empty, the slider value
    // stands in, such as "0.50".
    device.getVolume(buffer, sizeof buffer);
    juce::String text = volumeTextOf(buffer, 511);
    if (text.isEmpty())
        text = juce::String(value, 2);
    volumeText->setText(text, juce::dontSendNotification);
}

void LevelsPageComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(15.0f));
    g.drawText("Input gain", 4, 8, 150, 24, juce::Justification::centredLeft, false);
    g.drawText("Output volume", 4, 40, 150, 24, juce::Justification::centredLeft, false);
    g.setFont(juce::Font(10.0f));
    g.setColour(juce::Colour(128, 128, 128));
    // These marks use page coordinates and must move with the slider bounds in resized: the slider
    // spans 120 to 295, so 0.7 lies near 242.
    g.drawText("0", 229, 0, 20, 12, juce::Justification::centred, false);
    g.drawText("+20", 265, 0, 40, 12, juce::Justification::centred, false);
}

void LevelsPageComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    inputGainSlider->setBounds(120, 8, 175, 24);
    outputVolumeSlider->setBounds(120, 40, 175, 24);
    // The lower bound of 0 keeps the width from going negative on a page narrower than 324 pixels.
    inputGainValue->setBounds(300, 8, std::max(0, w - 324), 24);
    volumeText->setBounds(300, 40, std::max(0, w - 324), 24);
    if (channelTable != nullptr)
        channelTable->setBounds(0, 100, w, h - 100);
}
