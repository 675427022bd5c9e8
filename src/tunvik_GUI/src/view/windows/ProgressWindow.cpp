/*
 * Shows the wizard's steps as a clickable column and carries out loading and saving of projects.
 * The column is rendered into an off-screen image by updateImage() when steps or size change, and
 * paint() only copies that image. Mouse handlers turn a y position into a step or sub-step through
 * getStepAt(), which must mirror the row layout used for drawing, and pass clicks to
 * WorkflowManager. Load and save run as jobs: a button handler queues one and disables the
 * buttons, and the job's answer arrives in a handle() overload, which enables them again and, for
 * a load, takes the project over or restores the navigation.
 */
#include "view/windows/ProgressWindow.h"

#include "audio/AudioManager.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/EditionConstants.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/ResourceManager.h"
#include "utils/Settings.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ProjectDeviceCheck.h"
#include "view/windows/WorkflowManager.h"

namespace {

// A row's 32-pixel icon starts 4 pixels below the row's top, hence the 54 in the drawing code
// (firstRowTop + 4), and leaves 4 pixels beneath it.
constexpr int rowHeight = 40;
constexpr int firstRowTop = 50;
constexpr int titleX = 47;
constexpr int titleTickGap = 8;
const juce::Colour titleCurrent {20, 24, 28};
const juce::Colour titleDone {50, 58, 63};
const juce::Colour currentRowColour {214, 236, 248};
const juce::Colour titleAhead {125, 125, 125};
const juce::Colour titleOff {180, 180, 180};
const juce::Colour iconGrey {128, 128, 128};
const juce::Colour frameGrey {178, 179, 180};
const juce::Colour frameTopColour {175, 228, 248};
constexpr auto warning = halvo::MessageBoxService::Icon::Warning;

SettingsManager::SettingsFile* userSettings()
{
    return SettingsManager::Props::getInstance()->getUserSettings();
}

} // namespace

// The busy signals are connected before the start-up load is queued, so that the buttons already
// follow that job.
ProgressWindow::ProgressWindow(juce::DocumentWindow* window)
    : mainWindow(window),
      saveButton(TRANS("Save project")),
      loadButton(TRANS("Load project")),
      tick(ResourceManager::getImageNamed("assets/img/passed.png"))
{
    addAndMakeVisible(saveButton);
    addAndMakeVisible(loadButton);
    addCallback(&saveButton, [this] { saveProjectClicked(); });
    addCallback(&loadButton, [this] { loadProjectClicked(); });
    auto* jobs = DspJobManager::getInstance();
    busyStartConnection = jobs->busyStart.connect([this] { setProjectButtonsEnabled(false); });
    busyEndConnection = jobs->busyEnd.connect([this] { setProjectButtonsEnabled(true); });

    // The start-up load leaves the buttons to the busy signals.
    const auto lastProject = userSettings()->getValue("LastOpenedProject");
    // The setting is a full path as the take-over writes it; anything else (an edited
    // settings file) names no file.
    if (juce::File::isAbsolutePath(lastProject) && userSettings()->getBoolValue("OpenLast", false)) {
        // Remembered because the load's answer is logged and reported under this name.
        loadingFile = juce::File(lastProject);
        jobs->addJob(new DocumentLoadJob(getMessageTarget(), loadingFile));
    }
}

// The reason is found by looking at the file again, not taken from the job's error text, which
// goes to the log. The tests run from missing, through unreadable, to damaged, so the last one is
// what remains when the file can be opened.
juce::String ProgressWindow::loadFailureText(const juce::File& file)
{
    juce::String reason;
    if (!file.existsAsFile())
        reason = "The file does not exist.";
    else if (juce::FileInputStream stream(file); !stream.openedOk())
        reason = "The file could not be read.";
    else
        reason = "The file is not a project file or it is damaged.";
    return "The project '" + file.getFileName() + "' could not be loaded.\n" + reason + "\n\n" + file.getFullPathName();
}

juce::String ProgressWindow::windowTitleFor(const juce::String& projectTitle)
{
    auto* app = juce::JUCEApplicationBase::getInstance();
    // The edition's product name stands in when no application object exists. The result reads
    // like "Product (Project)".
    const auto appName = app != nullptr ? app->getApplicationName() : juce::String(editionConstants.productName);
    return appName + " (" + projectTitle + ")";
}

ProgressWindow::~ProgressWindow() = default;

// A new step starts locked and visible; setStepsReachableUpTo() unlocks it.
void ProgressWindow::addStep(const juce::String& title, const juce::Image& icon)
{
    steps.push_back({title, icon, false, false});
    updateImage();
}

// Sub-steps belong to whichever step is active: their rows are placed directly beneath it and push
// the later steps down.
void ProgressWindow::addSubStep(const juce::String& title, const juce::Image& icon)
{
    subSteps.push_back({title, icon, true, false});
    updateImage();
}

void ProgressWindow::clearSubSteps()
{
    subSteps.clear();
    updateImage();
}

// Only ever unlocks: a smaller value than before locks nothing again, which takes
// clearReachableSteps() first. A value beyond the last step is cut off at the end, and a negative
// one changes nothing.
void ProgressWindow::setStepsReachableUpTo(int last)
{
    for (int i = 0; i <= last && i < getNumSteps(); ++i)
        steps[static_cast<std::size_t>(i)].reachable = true;
    updateImage();
}

// Does not redraw; the locked look appears with the next call that renders the image, such as
// setStepsReachableUpTo().
void ProgressWindow::clearReachableSteps()
{
    for (auto& step : steps)
        step.reachable = false;
}

// Stricter than isStepReachable() for existing steps, as a hidden one is refused even when
// reachable. The range checks come first because the index is then used on the vector.
bool ProgressWindow::isStepSelectable(int index) const
{
    if (index < 0)
        return false;
    if (index >= getNumSteps())
        return true;
    const auto& step = steps[static_cast<std::size_t>(index)];
    return step.reachable && !step.hidden;
}

// The frame needs no allowance for sub-steps, since rows up to the active step are not shifted:
// index 2 gives a top of 2 * 40 + 50 = 130.
void ProgressWindow::setActiveStep(int index, bool isSubStep, int subStep)
{
    activeStep = index;
    activeSubStepFlag = isSubStep;
    activeSubStep = subStep;
    frameTop = index * rowHeight + firstRowTop;
    frameShown = true;
    updateImage();
}

// The index must name an existing step; it is not checked here as it is in the two queries below.
void ProgressWindow::setStepVisible(int index, bool visible)
{
    steps[static_cast<std::size_t>(index)].hidden = !visible;
    updateImage();
}

bool ProgressWindow::isStepVisible(int index) const
{
    return index >= 0 && index < getNumSteps() && !steps[static_cast<std::size_t>(index)].hidden;
}

bool ProgressWindow::isStepReachable(int index) const
{
    return index >= 0 && index < getNumSteps() && steps[static_cast<std::size_t>(index)].reachable;
}

void ProgressWindow::setProjectButtonsEnabled(bool enabled)
{
    loadButton.setButtonEnabled(enabled);
    saveButton.setButtonEnabled(enabled);
}

void ProgressWindow::resized()
{
    if (getWidth() == 0 || getHeight() == 0)
        return;
    updateImage();
    // On one line with the page's Proceed and Back buttons and the help's button.
    loadButton.setBounds(5, getHeight() - StandardButton::bottomLineMargin - StandardButton::bottomLineHeight, 90,
        StandardButton::bottomLineHeight);
    saveButton.setBounds(getWidth() - 95,
        getHeight() - StandardButton::bottomLineMargin - StandardButton::bottomLineHeight, 90,
        StandardButton::bottomLineHeight);
}

// The enabled state is baked into the image as colours and opacity, so the image has to be
// rendered anew, which resized() does.
void ProgressWindow::enablementChanged()
{
    resized();
    repaint();
}

void ProgressWindow::paint(juce::Graphics& g)
{
    if (getWidth() == 0 || getHeight() == 0 || image.isNull())
        return;
    g.drawImageAt(image, 0, 0);
}

// Renders the whole column and asks for a repaint. Without a size it does nothing, so steps added
// early appear once resized() runs.
void ProgressWindow::updateImage()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w == 0 || h == 0)
        return;
    // An image of the right size is reused, but must be cleared first because the drawing is
    // partly transparent and would mix with the old content.
    if (image.getWidth() == w && image.getHeight() == h)
        image.clear(image.getBounds());
    else
        image = createArgbImage(w, h, true);
    juce::Graphics g(image);
    const auto fw = static_cast<float>(w);

    if (frameShown) {
        // The current step's row is highlighted and open towards the page it shows; the
        // separating line starts at the first step, so no empty box stands above the steps.
        g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0, 0, currentRowColour, fw, 0, false));
        g.fillRect(0, frameTop, w, rowHeight);
        if (frameTop > firstRowTop) {
            g.setGradientFill(juce::ColourGradient(
                frameTopColour, 0, static_cast<float>(firstRowTop), frameGrey, 0, static_cast<float>(frameTop), false));
            // x 199 is the last pixel column of a 200-pixel panel. The line is drawn in two parts
            // that leave out the current row: with the frame at 130 they cover 50 to 130 and 170
            // to the bottom.
            g.fillRect(199, firstRowTop, 1, frameTop - firstRowTop);
        }
        g.setGradientFill(juce::ColourGradient(frameGrey, 0, static_cast<float>(frameTop + rowHeight),
            juce::Colours::white, 0, static_cast<float>(h), false));
        g.fillRect(199, frameTop + rowHeight, 1, h - frameTop - rowHeight);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0, 0, frameGrey, fw, 0, false));
        g.fillRect(0, frameTop, w, 1);
        g.fillRect(0, frameTop + rowHeight - 1, w, 1);
    }

    const bool enabled = isEnabled();
    const int numSub = static_cast<int>(subSteps.size());
    // Converts a step index to its row. With step 1 active and two sub-steps, steps 0 and 1 keep
    // rows 0 and 1, the sub-steps take rows 2 and 3, and step 2 moves to row 4.
    auto rowOf = [&](int j) { return j <= activeStep ? j : j + numSub; };

    g.setColour(iconGrey);
    for (int j = 0; j < getNumSteps(); ++j) {
        const auto& step = steps[static_cast<std::size_t>(j)];
        if (step.hidden)
            continue;
        const int r = rowOf(j);
        g.setOpacity(enabled && j <= activeStep ? 1.0f : 0.5f);
        // The last argument makes a locked step's icon a plain silhouette filled with the grey set
        // above; a reachable one is drawn in its own colours.
        g.drawImage(step.icon, 5, r * rowHeight + 54, 32, 32, 0, 0, 32, 32, !step.reachable);
        if (j < activeStep && tick.isValid())
            g.drawImageAt(tick, w - tick.getWidth() - 10, r * rowHeight + 54 + tick.getHeight() / 3);
        if (j == activeStep)
            for (int k = 0; k < numSub; ++k)
                g.drawImage(subSteps[static_cast<std::size_t>(k)].icon, 15, (r + 1 + k) * rowHeight + 54, 32, 32, 0, 0,
                    32, 32, false);
    }
    g.setOpacity(1.0f);

    g.setFont(juce::Font(17.0f, juce::Font::plain));
    for (int j = 0; j < getNumSteps(); ++j) {
        const auto& step = steps[static_cast<std::size_t>(j)];
        if (step.hidden)
            continue;
        // The current step wins over the disabled state, and a disabled column or a locked step
        // wins over the done and ahead colours.
        const int r = rowOf(j);
        // The current step reads as current even while the column is disabled by a running job.
        const auto colour = j == activeStep ? titleCurrent
            : (!enabled || !step.reachable) ? titleOff
                                            : (j < activeStep ? titleDone : titleAhead);
        g.setColour(colour);
        // A title that would run into its row's tick is narrowed (or, failing that, made smaller) to end a
        // gap before it.
        const bool ticked = j < activeStep && tick.isValid();
        // With a width of 200 and a 16-pixel tick the title ends at 166, leaving 119 pixels from
        // titleX.
        const int titleRight = ticked ? w - tick.getWidth() - 10 - titleTickGap : w;
        g.drawFittedText(step.title, titleX, r * rowHeight + firstRowTop, titleRight - titleX, rowHeight,
            juce::Justification::centredLeft, 1, 0.8f);
        // Sub-step titles are indented by 10 pixels, the same as their icons.
        if (j == activeStep)
            for (int k = 0; k < numSub; ++k)
                g.drawText(subSteps[static_cast<std::size_t>(k)].title, 57, (r + 1 + k) * rowHeight + firstRowTop, w,
                    rowHeight, juce::Justification::centredLeft, false);
    }
    repaint();
}

// The inverse of rowOf in updateImage(); the two must change together. With step 1 active and two
// sub-steps, y 140 falls in row 2 and returns 1 with subStep set, while y 220 falls in row 4 and
// returns step 2. A sub-step's result is the active index plus its offset, so it can equal a real
// step's index and only the flag tells them apart.
int ProgressWindow::getStepAt(int y, bool& subStep) const
{
    subStep = false;
    if (!isEnabled())
        return -1;
    const int s = static_cast<int>(subSteps.size());
    const int n = getNumSteps() + s;
    for (int c = 0; c < n; ++c) {
        const int top = c * rowHeight + firstRowTop;
        // Both edges are excluded, so a y exactly on a row boundary, such as 90, belongs to no
        // row.
        if (!(top < y && y < top + rowHeight))
            continue;
        if (c <= activeStep)
            return c;
        if (c <= activeStep + s) {
            subStep = true;
            return activeStep + (c - activeStep - 1);
        }
        return c - s;
    }
    return -1;
}

// Names the nearest earlier step that is reachable and visible, not simply the one before: with
// steps 0 and 1 unlocked, the hint for step 3 names step 1. Empty when the step is open or hidden,
// or when no such earlier step exists.
juce::String ProgressWindow::getLockedStepHint(int index) const
{
    if (index < 0 || index >= getNumSteps())
        return {};
    const auto& step = steps[static_cast<std::size_t>(index)];
    if (step.hidden || step.reachable)
        return {};
    for (int j = index - 1; j >= 0; --j) {
        const auto& before = steps[static_cast<std::size_t>(j)];
        if (before.reachable && !before.hidden)
            return juce::translate("Finish the step '{1}' first").replace("{1}", before.title);
    }
    return {};
}

// A sub-step's index could be mistaken for that of a locked main step, so sub-steps give no hint.
juce::String ProgressWindow::getTooltip()
{
    return hoveredSubStep ? juce::String() : getLockedStepHint(hoveredStep);
}

// hoveredStep is kept for locked steps too, because the tooltip needs it, while hover says whether
// a click would do something. A disabled column gives -1 and so no hand cursor.
void ProgressWindow::updateHover(const juce::MouseEvent& e)
{
    bool sub = false;
    const int index = getStepAt(e.y, sub);
    hoveredStep = index;
    hoveredSubStep = sub;
    // A hidden step leaves an empty row: even when reachable there is nothing to point at.
    hover = sub ? true : isStepSelectable(index);
    setMouseCursor(hover ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ProgressWindow::mouseMove(const juce::MouseEvent& e)
{
    updateHover(e);
}

void ProgressWindow::mouseEnter(const juce::MouseEvent& e)
{
    updateHover(e);
}

void ProgressWindow::mouseExit(const juce::MouseEvent&)
{
    // Reset even when hover is false, since a locked step sets only hoveredStep and its hint would
    // otherwise stay.
    hoveredStep = -1;
    if (hover) {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        hover = false;
    }
}

void ProgressWindow::mouseDown(const juce::MouseEvent& e)
{
    if (!hover)
        return;
    bool sub = false;
    // Looked up again instead of using hoveredStep, because steps may have been locked or
    // sub-steps changed since the mouse last moved.
    const int index = getStepAt(e.y, sub);
    if (index >= 0 && (sub || isStepSelectable(index)))
        WorkflowManager::getInstance()->setActivePage(index, sub);
}

// The question comes only when there are unsaved changes; cancelling it or the file chooser leaves
// everything as it was.
void ProgressWindow::loadProjectClicked()
{
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    auto boxes = halvo::messageBoxes();
    if (document->isModified()
        && !boxes->askOkCancel(warning, "Load project",
            "If you load a new project, all unsaved changes of your current project will be lost, continue ?"))
        return;
    const auto folder = getApplicationDirectory(ApplicationDirectory::Projects);
    if (const auto file = boxes->chooseFileToOpen("Load project...", folder, "*.hprj"))
        startLoad(*file);
}

// The navigation is kept before the job is queued. The answer ends that state: an accepted project
// forgets it, and a refused, failed or cancelled load restores it.
void ProgressWindow::startLoad(const juce::File& file)
{
    loadingFile = file;
    WorkflowManager::getInstance()->keepNavigationForLoad();
    DspJobManager::getInstance()->addJob(new DocumentLoadJob(getMessageTarget(), file));
    setProjectButtonsEnabled(false);
}

void ProgressWindow::saveProjectClicked()
{
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    auto boxes = halvo::messageBoxes();
    // Both device names must be set before a project may be saved.
    if (document->getRecordDeviceName().isEmpty() || document->getPlaybackDeviceName().isEmpty()) {
        boxes->showMessage(warning, "Save project", "No playback or record device has been chosen!");
        return;
    }
    const auto folder = getApplicationDirectory(ApplicationDirectory::Projects);
    if (!folder.isDirectory())
        folder.createDirectory();
    const auto chosen = boxes->chooseFileToSave(
        "Save project...", folder.getChildFile(document->getDocumentTitle()).withFileExtension("hprj"), "*.hprj");
    if (!chosen)
        return;
    // Replaces an extension the user typed: "room.txt" is saved as "room.hprj".
    const auto file = chosen->withFileExtension("hprj");
    // The chooser asked about replacing the name the user typed, not about the one we save to.
    if (file != *chosen && file.exists()
        && !boxes->askOkCancel(warning, "Save project",
            "The project file '" + file.getFullPathName() + "' already exists. Do you want to replace it?"))
        return;
    // The title follows the file name, and is set before the job is created because the job is
    // given it.
    document->setTitle(file.getFileNameWithoutExtension());
    savingFile = file;
    DspJobManager::getInstance()->addJob(
        new DocumentSaveJob(getMessageTarget(), document, document->getDocumentTitle(), file));
    setProjectButtonsEnabled(false);
}

void ProgressWindow::handle(const DocumentLoadedMessage& message)
{
    auto document = message.document;
    // The devices are checked before anything is replaced, so a refused project leaves the current
    // one in place.
    auto check = checkProjectDevices(*document);
    const juce::String fileName
        = document->getFile() != juce::File() ? document->getFile().getFileName() : document->getDocumentTitle();
    // The box says what happens: a refused project is not loaded (and the reasons follow); a
    // taken one is loaded with the changes listed.
    if (check.fail)
        halvo::messageBoxes()->showMessage(warning, TRANS("Load project"),
            TRANS("PL_ProjectNotLoaded").replace("{1}", fileName) + "\n" + check.messages.joinIntoString("\n") + "\n\n"
                + TRANS("PL_ProjectNotLoadedAdvice"));
    else if (!check.messages.isEmpty())
        halvo::messageBoxes()->showMessage(warning, TRANS("Load project"),
            TRANS("PL_ProjectLoadedWithChanges").replace("{1}", fileName) + "\n" + check.messages.joinIntoString("\n"));
    if (check.fail) {
        HALVO_LOG(halvo::log::Error,
            "Load project '" << loadingFile.getFullPathName()
                             << "' refused: " << check.messages.joinIntoString(" ").toStdString());
        loadFailed();
        return;
    }
    // The take-over chooses the page itself, so the kept navigation is dropped first.
    WorkflowManager::getInstance()->forgetKeptNavigation();
    takeOver(std::move(document), std::move(check.chosenDevice));
    setProjectButtonsEnabled(true);
}

void ProgressWindow::loadFailed()
{
    WorkflowManager::getInstance()->restoreKeptNavigation();
    setProjectButtonsEnabled(true);
}

// Makes the loaded document the current one, then works out again which steps it unlocks. The
// document is set before the proxy reloads, and the two notifications bracket that reload.
void ProgressWindow::takeOver(halvo::HalvoDocument::Ptr document, halvo::audio::AudioDeviceInfo chosenDevice)
{
    // The constructor reads this at the next start. A document without a file stores an empty
    // path, which is not absolute and so loads nothing.
    userSettings()->setValue("LastOpenedProject", document->getFile().getFullPathName());
    if (mainWindow != nullptr)
        mainWindow->setName(windowTitleFor(document->getDocumentTitle()));
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    auto* proxy = DataProxy::getInstance();
    proxy->projectReloading();
    proxy->reload();
    proxy->projectReloaded();

    auto* workflow = WorkflowManager::getInstance();
    // Read before the steps are reset, to be compared with the new limit at the end.
    const int previous = workflow->getActivePageIndex();
    workflow->resetSteps();
    unsigned last = 0;
    if (!document->getMeasurementIds().empty()) {
        last = workflow->enableStepsUpToPage<GraphPage>();
        // A user already on the graph page is not moved by the check at the end, so the page is
        // refreshed here to show the new project.
        if (workflow->getActivePageIndex() == static_cast<int>(last))
            workflow->refreshActivePage();
        // The export step needs both a device with filter slots and filters in the project;
        // otherwise the graph page stays the limit.
        if (chosenDevice.hasFilterSlots() && document->hasFilters())
            last = workflow->enableStepsUpToPage<ExportPage>();
    } else {
        last = workflow->enableStepsUpToPage<MeasurementsPage>();
    }
    // Moves only backwards. With the full set of pages, a user on export (5) who loads a project
    // without measurements goes to measurements (3), while one on page 1 stays there.
    if (static_cast<int>(last) < previous)
        workflow->setActivePage(static_cast<int>(last), false);
}

void ProgressWindow::handle(const DocumentLoadError& message)
{
    // An empty text is a cancel: no box, and nothing failed.
    if (message.error.isNotEmpty()) {
        HALVO_LOG(halvo::log::Error,
            "Load project '" << loadingFile.getFullPathName() << "' failed: " << message.error.toStdString());
        halvo::messageBoxes()->showMessage(warning, "Load project", loadFailureText(loadingFile));
    } else {
        HALVO_LOG(halvo::log::Info, "Load project '" << loadingFile.getFullPathName() << "' cancelled");
    }
    // A cancel comes through here as well, because the kept navigation must be restored and the
    // buttons enabled in both cases.
    loadFailed();
}

// An empty text shows no box and logs nothing, but the buttons are enabled again either way.
void ProgressWindow::handle(const DocumentSaveError& message)
{
    if (message.error.isNotEmpty()) {
        HALVO_LOG(halvo::log::Error,
            "Save project '" << savingFile.getFullPathName() << "' failed: " << message.error.toStdString());
        halvo::messageBoxes()->showMessage(warning, "Save project", message.error);
    }
    setProjectButtonsEnabled(true);
}

// With a warning, the document takes the title carried by the message and the window keeps its
// name. Without one, the window takes the title that saveProjectClicked() gave the document.
void ProgressWindow::handle(const DocumentSaveMessage& message)
{
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    if (message.warning.isNotEmpty()) {
        halvo::messageBoxes()->showMessage(warning, "Save project", message.warning);
        document->setTitle(message.title);
    } else if (mainWindow != nullptr) {
        mainWindow->setName(windowTitleFor(document->getDocumentTitle()));
    }
    setProjectButtonsEnabled(true);
}
