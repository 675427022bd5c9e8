/*
 * Turns Start and Stop clicks into measurement requests and shows what comes back. A click asks
 * the current room for its next position and hands it to MeasurementServices; the notifications
 * that follow are posted as messages, whose handlers later update the waveform and the button. One
 * button serves both roles, so its image, text, tooltip and callback have to change together. The
 * room view listens to the same services on its own and signals the page when a measurement is
 * selected or removed.
 */
#include "view/pages/MeasurementPageComponent.h"

#include "audio/capture/AudioSetup.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/ResourceManager.h"
#include "view/components/MessageBoxes.h"
#include "view/components/MouseListenerHandler.h"

namespace {

/** Below this page height the Start button cannot keep its place above the level meter. */
constexpr int compactHeight = 450;
/** Distance of the Start button's top from the meter's top on a compact page. */
constexpr int compactButtonLift = 35;

constexpr float stepFontHeight = 20.0f;

/**
 * The step font, made smaller only where a line of the text is wider than the label: the label
 * holds two lines, and a wrapped third line would be cut off (a narrow page's columns).
 */
void fitStepFont(juce::Label& label)
{
    juce::Font font(stepFontHeight, juce::Font::bold);
    const float room = static_cast<float>(label.getWidth() - label.getBorderSize().getLeftAndRight());
    float widest = 0.0f;
    for (const auto& line : juce::StringArray::fromLines(label.getText()))
        widest = std::max(widest, font.getStringWidthFloat(line));
    // Text width grows in proportion to font height: with 150 pixels of room and a widest line of
    // 200, the height becomes 20 * 150 / 200 = 15. It does not go below 10, and a label that has
    // no width yet keeps the full size.
    if (widest > room && room > 0.0f)
        font.setHeight(std::max(10.0f, stepFontHeight * room / widest));
    label.setFont(font);
}

} // namespace

MeasurementPageComponent::MeasurementPageComponent()
{
    startButton = std::make_unique<StandardButton>("Start");
    addAndMakeVisible(*startButton);
    setButtonImages("assets/img/start.png");
    startButton->setTooltip(juce::translate("Start"));
    waveform = std::make_unique<WaveFormComponent>();
    addAndMakeVisible(*waveform);
    addCallback(startButton.get(), [this] { startNextMeasurement(); });
    roomView = std::make_unique<MeasurementsContainer>();
    addAndMakeVisible(*roomView);
    meter = std::make_unique<VULevelMeter>();
    addAndMakeVisible(*meter);
    meter->setName("VuMeter");
    connections.emplace_back(
        roomView->measurementLimitReached.connect([this](bool reached) { onMeasurementLimitChanged(reached); }));
    auto& services = MeasurementServices::current();
    services.addListener(this);
    services.addListener(roomView.get());
    connections.emplace_back(
        roomView->positionSelected.connect([this](std::uint32_t id) { showMeasurementWaveform(id); }));
    connections.emplace_back(
        roomView->measurementRemoved.connect([this](std::uint32_t id) { onMeasurementRemoved(id); }));

    // juce::translate returns its argument when it has no translation, so the first untranslated
    // id ends the list. With texts for Step_1 to Step_3 the loop makes three labels; a gap in the
    // numbering would hide the later steps.
    for (int n = 1;; ++n) {
        const juce::String id = juce::String::formatted("Step_%d", n);
        const juce::String text = juce::translate(id);
        if (text == id)
            break;
        auto label = std::make_unique<juce::Label>(id, juce::String(n) + ". " + text);
        label->setFont(juce::Font(stepFontHeight, juce::Font::bold));
        label->setColour(juce::Label::textColourId, juce::Colour(128, 128, 128));
        label->setEditable(false);
        label->setJustificationType(juce::Justification::centredTop);
        addAndMakeVisible(*label);
        stepLabels.push_back(std::move(label));
    }
    connections.emplace_back(DataProxy::getInstance()->projectReloaded.connect([this] { clearWaveform(); }));

    // The guided mode points at the view switch once, when the pointer rests on the room view.
    if (static_cast<bool>(FeatureHolder::getFeature(halvo::features::guidedMode, false))) {
        roomHint = getHoverMessage(juce::translate(roomHintId), roomHintShowMs, roomHintDelayMs, true);
        // The second argument also delivers events from nested children, so resting on a
        // microphone counts too.
        roomView->addMouseListener(roomHint, true);
    }
}

// Signals and listeners are detached first, while the objects they name still exist; a late
// notification would otherwise reach a half-destroyed page. The button's callback is removed by
// pointer, so that happens before the button is reset.
MeasurementPageComponent::~MeasurementPageComponent()
{
    connections.clear();
    if (roomHint != nullptr)
        roomView->removeMouseListener(roomHint);
    auto& services = MeasurementServices::current();
    services.removeListener(roomView.get());
    services.removeListener(this);
    // No queued measurement message reaches the page while its children go.
    stopReceiving();
    removeCallback(startButton.get());
    stepLabels.clear();
    startButton.reset();
    meter.reset();
    waveform.reset();
    roomView.reset();
}

// Device selection is skipped while no capture manager exists. rebuildRooms(false) returns true if
// it built new rooms, for instance after a change of channel count; the recording on display then
// belongs to rooms that are gone.
void MeasurementPageComponent::pageEntered()
{
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    if (auto* capture = halvo::audio::CaptureManager::current())
        halvo::audio::selectCaptureDevice(document.get(), capture->getInputDeviceIndex(), document->getRecordChannel());
    if (roomView->rebuildRooms(false))
        clearWaveform();
}

void MeasurementPageComponent::setButtonImages(const juce::String& name)
{
    const juce::Image image = ResourceManager::getImageNamed(name);
    startButton->setImages(image, image, image);
}

// The limit flag was set by the widget's last prepareNextPosition. The position chosen is the
// lowest one still open, so a failed measurement is repeated before a new position is used.
void MeasurementPageComponent::startNextMeasurement()
{
    auto widget = roomView->getCurrentWidget();
    if (widget == nullptr || widget->isLimitReached()) {
        showMessageBox(juce::MessageBoxIconType::InfoIcon, "Measurements limit reached",
            "You have reached the limit of measurements allowed. No more measurements can be taken.");
        return;
    }
    startMeasurement(widget->getNextPositionIndex());
}

// Positions count from 0, and the first brings up a warning before the sequence starts. The button
// takes its stop role only after the services accept the request; on refusal it stays a Start
// button.
void MeasurementPageComponent::startMeasurement(std::uint32_t position)
{
    halvo::HalvoFileManager::getInstance()->getDocument();
    if (position == 0)
        showMessageBox(juce::MessageBoxIconType::WarningIcon, juce::translate("IMPORTANT!"),
            juce::translate("FirstMeasurementWarningText"));
    if (MeasurementServices::current().startMeasurementSequence(position)) {
        setButtonImages("assets/img/stop.png");
        // The button stops the sequence now, and says so.
        startButton->setText("Stop");
        startButton->repaint();
        startButton->setTooltip("Stop");
        addCallback(startButton.get(), [this] { stopMeasurement(); });
    } else {
        showMessageBox(juce::MessageBoxIconType::WarningIcon, "Measurement start failed",
            "Check all selected devices for correct functionality");
    }
}

void MeasurementPageComponent::stopMeasurement()
{
    MeasurementServices::current().stopMeasurement();
}

// Common end of a stopped and a completed measurement. It undoes the button changes of
// startMeasurement and ends the live updates, but leaves the recording on display.
void MeasurementPageComponent::restoreStartButton()
{
    startButton->setButtonEnabled(true);
    waveform->stopUpdates();
    setButtonImages("assets/img/start.png");
    startButton->setText("Start");
    startButton->repaint();
    startButton->setTooltip(juce::translate("Start"));
    addCallback(startButton.get(), [this] { startNextMeasurement(); });
}

void MeasurementPageComponent::showRecording(halvo::MultiChannelMeasurement::Ptr measurement, bool live)
{
    shown = measurement;
    waveform->setCaptureData(measurement, live);
}

// Ignored during capture, because a stored recording would replace the live one in the view.
void MeasurementPageComponent::showMeasurementWaveform(std::uint32_t id)
{
    if (auto* capture = halvo::audio::CaptureManager::current(); capture != nullptr && capture->isCapturing())
        return;
    showRecording(halvo::HalvoFileManager::getInstance()->getDocument()->getMeasurement(id), false);
}

// Runs inside the widget's measurementRemoved signal, after the document has dropped the
// measurement, so hasMeasurements already gives the new answer. The widget carries on when this
// returns and may reset the steps again, as it does when position 0 was deleted.
void MeasurementPageComponent::onMeasurementRemoved(std::uint32_t)
{
    clearWaveform();
    roomView->prepareAfterRemoval();
    if (halvo::HalvoFileManager::getInstance()->getDocument()->hasMeasurements())
        halvo::workflowSteps()->enableStepsUpToFilterDesign();
}

// Posting defers the work to the message loop. JUCE takes ownership of the message, which carries
// the recording's pointer until the handler runs.
void MeasurementPageComponent::measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t)
{
    postMessage(new MeasurementStartedMessage(std::move(measurement)));
}

void MeasurementPageComponent::measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t)
{
    postMessage(new MeasurementStoppedMessage(std::move(measurement)));
}

void MeasurementPageComponent::measurementFinished(halvo::MultiChannelMeasurement::Ptr, std::uint32_t)
{
    postMessage(new MeasurementCompletedMessage());
}

void MeasurementPageComponent::processingCompleted(std::uint32_t index, bool failed)
{
    postMessage(new ProcessingCompletedMessage(index, failed));
}

void MeasurementPageComponent::handle(const MeasurementStartedMessage& message)
{
    showRecording(message.measurement, true);
}

// A success needs nothing from the page, as the room view receives the same notification directly.
// A failure is passed on only while the button is enabled.
void MeasurementPageComponent::handle(const ProcessingCompletedMessage& message)
{
    if (!startButton->isEnabled() || !message.failed)
        return;
    if (auto widget = roomView->getCurrentWidget())
        widget->processingCompleted(message.index, true);
}

void MeasurementPageComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int n = static_cast<int>(stepLabels.size());
    // Without step labels the page is laid out as for one column.
    const int column = w / std::max(n, 1);
    roomView->setBounds(0, 60, static_cast<int>(static_cast<float>(w) * 0.7f), h - 190);
    const int meterY = h - 154;
    // At a height of 450 the meter starts at 296, so the button at 260 to 290 just clears it. At
    // 400 the meter moves up to 246 and the button follows it to 211.
    const int buttonY = h < compactHeight ? meterY - compactButtonLift : 260;
    // Centred under the last column: a width of 1000 with four labels gives columns of 250, a
    // centre at 875 and a left edge at 835.
    startButton->setBounds(w - column / 2 - 40, buttonY, 80, 30);
    // The meter ends at the page's right edge, its 0 dB label on the page, and starts right of
    // the room view also on a narrow page.
    meter->setBounds(w - 145, meterY, 145, 24);
    waveform->setBounds(0, h - 120, w, 120);
    for (int i = 0; i < n; ++i) {
        // Narrow columns (1024 x 600 with the help shown) keep their labels apart; fitStepFont
        // makes the text smaller where a line does not fit.
        const int labelWidth = std::max(column - 20, std::min(200, column - 8));
        auto& label = *stepLabels[static_cast<std::size_t>(i)];
        label.setBounds(i * column + (column - labelWidth) / 2, 10, labelWidth, 50);
        fitStepFont(label);
    }
}
