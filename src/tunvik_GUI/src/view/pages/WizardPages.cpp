/*
 * Fills five wizard pages with their content and forwards the workflow's calls to it. A
 * constructor only names the step; createContent later makes the content, hands it to the page
 * frame and keeps a raw pointer for the calls that follow. Until then that pointer is null, so the
 * forwarding methods test it first. Entering the sound card, inputs or export page also stops the
 * running audio stream.
 */
#include "view/pages/WizardPages.h"

#include "view/components/AdvancedParamsComponents.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/SoundSetupComponentSL.h"

#include "audio/AudioManager.h"

#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/ResourceManager.h"
#include "view/components/Promotion.h"
#include "view/components/TaskManager.h"

namespace {

// Reads the feature anew on each call and falls back to false, so a change of mode counts from the
// next page entry.
bool isGuided()
{
    return static_cast<bool>(FeatureHolder::getFeature(halvo::features::guidedMode, false));
}

} // namespace

// The title serves twice: as the name of the step and as the heading of the content.
WizardStepPage::WizardStepPage(const juce::String& title, const juce::String& iconName, const juce::String& helpPage)
{
    setTitle(title);
    setIcon(ResourceManager::getImageNamed("assets/img/" + iconName));
    setHelpPage(helpPage);
    setContentTitle(title);
}

SoundCardPage::SoundCardPage()
    : WizardStepPage(
        FeatureHolder::getFeature("a86d4e57a11ecadb", "System Config").toString(), "speaker_icon.png", "welcome.html")
{
}

void SoundCardPage::createContent()
{
    // The feature is read only when the content is made; switching it later does not replace a
    // set-up component that already exists.
    if (static_cast<bool>(FeatureHolder::getFeature("ed5bf4821dc33c06", false)))
        setup = new SoundSetupComponentSL(0);
    else
        setup = new SoundSetupComponent(0);
    getContent()->setContentComponent(setup);
}

void SoundCardPage::pageEntered()
{
    showPromotion("SCP01", 0);
    halvo::audio::AudioManager::getInstance()->stopAudioStream();
}

void SoundCardPage::setBusy(bool busy)
{
    // JUCE treats children as disabled while their parent is, so this one call covers every
    // control in the content.
    if (setup != nullptr)
        setup->setEnabled(!busy);
}

InputsPage::InputsPage() : WizardStepPage("Mic config", "mic.png", "welcome.html") { }

void InputsPage::createContent()
{
    inputs = new InputsPageComponent(1);
    getContent()->setContentComponent(inputs);
}

void InputsPage::pageEntered()
{
    halvo::audio::AudioManager::getInstance()->stopAudioStream();
    if (inputs != nullptr)
        inputs->refreshDeviceList(false);
}

void InputsPage::setBusy(bool busy)
{
    if (inputs != nullptr)
        inputs->setEnabled(!busy);
}

LevelsPage::LevelsPage() : WizardStepPage("Output & Levels", "volume_icon.png", "welcome.html") { }

void LevelsPage::createContent()
{
    levels = new LevelsPageComponent(2);
    getContent()->setContentComponent(levels);
}

void LevelsPage::pageEntered()
{
    showPromotion({}, 0);
    // The message is identified by its translated text, so pageLeft must build that text in the
    // same way to remove it.
    if (isGuided())
        showTimedMessage(juce::translate(levelsHintId), levelsHintMs);
    if (levels != nullptr)
        levels->updateDevices(false);
}

void LevelsPage::pageLeft()
{
    // Not tied to the guided mode: a hint shown before the mode was switched off is still taken
    // away.
    removeTimedMessage(juce::translate(levelsHintId));
    if (levels != nullptr)
        levels->stopAllTestSignals();
}

MeasurementsPage::MeasurementsPage() : WizardStepPage("Measurements", "measurement_tape.png", "measurement.html") { }

void MeasurementsPage::layoutContent()
{
    // A layout may be asked for before createContent has run.
    if (component == nullptr)
        return;
    auto* frame = getContent();
    const int l = frame->getLeftMargin(), r = frame->getRightMargin(), t = frame->getTopMargin();
    // For a 1000 x 700 frame with side margins of 20, a top margin of 50 and a button area of 40,
    // the content gets x 20, y 50, width 960 and height 610.
    component->setBounds(l, t, frame->getWidth() - l - r, frame->getHeight() - t - frame->getButtonAreaHeight());
}

void MeasurementsPage::createContent()
{
    component = new MeasurementPageComponent();
    getContent()->setContentComponent(component);
    getContent()->setAdvancedPanel(new MeasurementAdvancedParamsComponent());
}

void MeasurementsPage::pageEntered()
{
    showPromotion("MEP01", 0);
    if (component != nullptr)
        component->pageEntered();
}

void MeasurementsPage::setBusy(bool busy)
{
    if (component != nullptr)
        component->setBusy(busy);
}

void MeasurementsPage::refresh()
{
    if (component != nullptr)
        component->refresh();
}

ExportPage::ExportPage() : WizardStepPage("Export", "export.png", "export.html") { }

void ExportPage::createContent()
{
    exportContent = new ExportPageComponent();
    getContent()->setContentComponent(exportContent);
}

void ExportPage::pageEntered()
{
    auto* audio = halvo::audio::AudioManager::getInstance();
    // Stopped before the content is given the device, so the rebuild does not start under a
    // running stream.
    audio->stopAudioStream();
    if (exportContent != nullptr)
        exportContent->setDevice(audio->getCurrentDevice());
}
