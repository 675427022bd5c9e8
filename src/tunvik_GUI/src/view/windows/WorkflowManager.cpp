/*
 * Drives the wizard: holds the pages in order, shows one of them in the content window and mirrors
 * the position in the step panel. Moves forward and back work out a target and hand it to
 * setActivePage, which swaps the content and updates buttons, sub-steps, help and the last-step
 * label. The panel keeps the reachable and hidden flags that button states are worked out from, so
 * it must be set before pages are added. Job signals lock navigation while a job runs, and a
 * snapshot of the button states can be put back afterwards.
 */
#include "view/windows/WorkflowManager.h"

#include "audio/AudioManager.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/MessageBoxService.h"
#include "utils/Settings.h"
#include "view/components/PageContent.h"
#include "view/components/WorkPage.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/GoToURLMessage.h"
#include "view/windows/InfoWindow.h"
#include "view/windows/ProgressWindow.h"

WorkflowManager::WorkflowManager()
{
    quitAction = [] {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->quit();
    };
    auto* jobs = DspJobManager::getInstance();
    busyStartConnection = jobs->busyStart.connect([this] { setNavigationEnabled(false); });
    busyEndConnection = jobs->busyEnd.connect([this] { setNavigationEnabled(true); });
}

// The manager owns the pages handed to addPage. Their contents leave the content window first, so
// that it holds none of them while the pages are deleted.
WorkflowManager::~WorkflowManager()
{
    if (contentWindow != nullptr)
        contentWindow->removeAllChildren();
    for (auto* page : pages)
        delete page;
    pages.clear();
}

void WorkflowManager::setProgressWindow(ProgressWindow* window)
{
    progressWindow = window;
}

void WorkflowManager::setContentWindow(ContentWindow* window)
{
    contentWindow = window;
    sizeConnection.disconnect();
    if (window != nullptr)
        sizeConnection = window->sizeChanged.connect([this](int w, int h) { resizeActivePage(w, h); });
}

void WorkflowManager::setHelpView(InfoWindow* view)
{
    helpView = view;
}

// Takes ownership of page. The step must be added before the labels are updated, because
// updateLastStepLabels asks the panel whether each step is visible. A page added while no panel is
// set gets no step later.
void WorkflowManager::addPage(WorkPage* page)
{
    pages.push_back(page);
    pagesChanged = true;
    renumberSteps();
    if (progressWindow != nullptr)
        progressWindow->addStep(page->getTitle(), page->getIcon());
    updateLastStepLabels();
}

void WorkflowManager::renumberSteps()
{
    if (!pagesChanged)
        return;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i]->getContent()->setBackVisible(i != 0);
        pages[i]->getContent()->setProceedVisible(true);
    }
    pagesChanged = false;
}

// Matches the exact dynamic type, so a page of a class derived from type is not found. The first
// match wins; -1 means none.
int WorkflowManager::findPage(const std::type_info& type) const
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const WorkPage& page = *pages[i]; // typeid of a named reference: no side effect to evaluate
        if (typeid(page) == type)
            return static_cast<int>(i);
    }
    return -1;
}

WorkPage* WorkflowManager::getPageAt(int index) const
{
    return index >= 0 && index < getNumPages() ? pages[static_cast<std::size_t>(index)] : nullptr;
}

// index must name a page, as it is used unchecked. The panel's hidden flag decides first; beyond
// that only the export page can be hidden, and it stays visible while there is no current device.
bool WorkflowManager::isPageHidden(int index) const
{
    if (progressWindow != nullptr && !progressWindow->isStepVisible(index))
        return true;
    const WorkPage& page = *pages[static_cast<std::size_t>(index)];
    if (typeid(page) != typeid(ExportPage))
        return false;
    // A device without filter slots has nothing to export to.
    // Asked through the manager: during a rescan the listed devices are being released.
    auto* audio = halvo::audio::AudioManager::getInstance();
    return !audio->getCurrentDevice().isEmpty() && !audio->currentDeviceHasFilterSlots();
}

int WorkflowManager::getLastVisiblePageIndex() const
{
    for (int i = getNumPages() - 1; i >= 0; --i)
        if (!isPageHidden(i))
            return i;
    return -1;
}

void WorkflowManager::setStepVisible(int index, bool visible)
{
    if (progressWindow != nullptr)
        progressWindow->setStepVisible(index, visible);
    updateLastStepLabels();
}

// Pages with sub-pages are left out because their label depends on which sub-page is showing;
// setActivePage sets it.
void WorkflowManager::updateLastStepLabels()
{
    const int last = getLastVisiblePageIndex();
    for (int i = 0; i < getNumPages(); ++i)
        if (pages[static_cast<std::size_t>(i)]->getNumSubPages() == 0)
            pages[static_cast<std::size_t>(i)]->getContent()->setIsLastStep(i == last);
}

// For a sub-page, index is the active page's index plus the sub-page's offset: with page 2 active,
// index 4 means its third sub-page. activeIndex must therefore already name the parent, and it
// stays unchanged. For a page, index becomes the new activeIndex.
void WorkflowManager::setActivePage(int index, bool isSubPage)
{
    juce::MouseCursor::showWaitCursor();
    WorkPage* target = nullptr;
    int subOffset = 0;
    if (isSubPage) {
        subOffset = index - activeIndex;
        target = pages[static_cast<std::size_t>(activeIndex)]->getSubPage(subOffset);
    } else {
        target = pages[static_cast<std::size_t>(index)];
        activeIndex = index;
    }
    SettingsManager::Props::getInstance()->getUserSettings()->setValue("ActivePage", activeIndex);

    // The old page is told before the new one, and a content window's size is applied before
    // pageEntered runs. Choosing the page already shown skips both calls but still updates
    // everything below.
    if (target != currentPage) {
        if (currentPage != nullptr)
            currentPage->pageLeft();
        currentPage = target;
        if (contentWindow != nullptr)
            target->setSize(contentWindow->getWidth(), contentWindow->getHeight());
        target->pageEntered();
    }
    if (contentWindow != nullptr) {
        contentWindow->removeAllChildren();
        contentWindow->addAndMakeVisible(target->getContent());
    }
    // isStepSelectable is true past the end, so the explicit bound keeps the final page from
    // passing this test. Buttons are only switched on here, not off.
    if (progressWindow != nullptr && activeIndex < getNumPages() - 1
        && progressWindow->isStepSelectable(activeIndex + 1))
        target->getContent()->setProceedEnabled(true);
    if (activeIndex != 0)
        target->getContent()->setBackEnabled(true);

    auto* active = pages[static_cast<std::size_t>(activeIndex)];
    if (progressWindow != nullptr) {
        progressWindow->clearSubSteps();
        for (int k = 0; k < active->getNumSubPages(); ++k)
            progressWindow->addSubStep(active->getSubPage(k)->getTitle(), active->getSubPage(k)->getIcon());
        progressWindow->setActiveStep(activeIndex, isSubPage, index - activeIndex);
    }
    refreshHelp();

    // The last step is the last page Proceed can reach, counted in the page sequence as it
    // stands (five pages without the microphone page; the export page left out when hidden).
    const int numSub = active->getNumSubPages();
    const bool lastPage = activeIndex == getLastVisiblePageIndex();
    // With three sub-pages only offset 2 counts as the end; the parent page itself does not, since
    // Proceed still leads into its sub-pages.
    const bool lastOfPage = numSub == 0 ? !isSubPage : (isSubPage && subOffset == numSub - 1);
    target->getContent()->setIsLastStep(lastPage && lastOfPage);
    juce::MouseCursor::hideWaitCursor();
}

// Starting on page 1 with three sub-pages, successive calls pass indexes 1, 2 and 3 as sub-pages;
// then forwardSubIndex reaches 3 and the search moves on to the next page that is not hidden. When
// none is left, the step forward becomes a request to quit.
void WorkflowManager::nextPage()
{
    if (activeIndex < 0)
        activeIndex = 0;
    const int a = activeIndex;
    auto* page = pages[static_cast<std::size_t>(a)];
    if (page->getNumSubPages() > 0) {
        forwardSubIndex = inForwardSubPages ? forwardSubIndex + 1 : 0;
        if (forwardSubIndex < page->getNumSubPages()) {
            inForwardSubPages = true;
            setActivePage(a + forwardSubIndex, true);
            return;
        }
    }
    inForwardSubPages = false;
    for (int next = a + 1; next < getNumPages(); ++next) {
        if (!isPageHidden(next)) {
            setActivePage(next, false);
            return;
        }
    }
    quitAfterAsking();
}

void WorkflowManager::quitAfterAsking()
{
    auto* files = halvo::HalvoFileManager::getInstance();
    if (!files->hasDocument())
        return;
    if (files->getDocument()->isModified()
        && !halvo::messageBoxes()->askOkCancel(halvo::MessageBoxService::Icon::Info, "Quit application",
            "Your changes will be lost if you leave application without saving the project!"))
        return;
    if (quitAction)
        quitAction();
}

void WorkflowManager::previousPage()
{
    if (activeIndex <= 0)
        return;
    int previous = activeIndex - 1;
    while (previous > 0 && isPageHidden(previous))
        --previous;
    // Set before the call because setActivePage derives the sub-page offset from it. Page 3 with
    // two sub-pages is entered at its last one: index 4, offset 1.
    activeIndex = previous;
    auto* page = pages[static_cast<std::size_t>(activeIndex)];
    const int numSub = page->getNumSubPages();
    if (numSub > 0) {
        backSubIndex = numSub - 1;
        inBackSubPages = true;
        setActivePage(activeIndex + numSub - 1, true);
    } else {
        inBackSubPages = false;
        setActivePage(activeIndex, false);
    }
}

int WorkflowManager::getActivePageIndex() const
{
    return activeIndex < 0 ? 0 : activeIndex;
}

int WorkflowManager::getNumSubPages()
{
    if (activeIndex < 0)
        activeIndex = 0;
    return pages.empty() ? 0 : pages[static_cast<std::size_t>(activeIndex)]->getNumSubPages();
}

int WorkflowManager::getPageIndex(WorkPage* page) const
{
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == page)
            return static_cast<int>(i);
    return -1;
}

// Only switches on: steps and buttons beyond last are not locked again, which takes resetSteps.
// last may exceed the number of pages.
void WorkflowManager::enableStepsUpTo(int last)
{
    if (progressWindow != nullptr)
        progressWindow->setStepsReachableUpTo(last);
    for (int i = 0; i <= last && i < getNumPages(); ++i)
        pages[static_cast<std::size_t>(i)]->setProceedEnabled(true);
}

// Clearing comes first because setStepsReachableUpTo leaves older flags set. In guided mode step 0
// alone becomes reachable, otherwise steps 0 and 1.
void WorkflowManager::resetSteps()
{
    for (auto* page : pages)
        page->setProceedEnabled(false);
    if (progressWindow != nullptr) {
        progressWindow->clearReachableSteps();
        const bool onlyFirst = static_cast<bool>(FeatureHolder::getFeature(halvo::features::guidedMode, false));
        progressWindow->setStepsReachableUpTo(onlyFirst ? 0 : 1);
    }
}

WorkflowManager::Navigation WorkflowManager::captureNavigation() const
{
    Navigation navigation;
    for (auto* page : pages) {
        navigation.proceed.push_back(page->getContent()->getProceedButton().isEnabled());
        navigation.back.push_back(page->getContent()->getBackButton().isEnabled());
    }
    return navigation;
}

void WorkflowManager::applyNavigation(const Navigation& navigation)
{
    for (std::size_t i = 0; i < pages.size() && i < navigation.proceed.size(); ++i) {
        pages[i]->getContent()->setProceedEnabled(navigation.proceed[i]);
        pages[i]->getContent()->setBackEnabled(navigation.back[i]);
    }
}

// Must run before the job locks navigation, since a snapshot taken while busy would record the
// buttons as disabled. A restore still pending from an earlier snapshot is cancelled.
void WorkflowManager::keepNavigationForLoad()
{
    // While a job runs every button is locked; what counts is the state it returns to.
    keptNavigation = captureNavigation();
    restoreWhenIdle = false;
}

// While busy the restore is only noted, because unlocking at the end of the job would switch
// buttons on over it; setNavigationEnabled then applies it. The snapshot is used once.
void WorkflowManager::restoreKeptNavigation()
{
    if (!keptNavigation)
        return;
    if (busy) {
        restoreWhenIdle = true;
        return;
    }
    applyNavigation(*keptNavigation);
    keptNavigation.reset();
}

void WorkflowManager::forgetKeptNavigation()
{
    keptNavigation.reset();
    restoreWhenIdle = false;
}

// Unlocking works the buttons out anew from the steps. With five visible pages and steps 0 to 2
// reachable, Proceed comes on for pages 0, 1 and 4 and Back for pages 1 to 3. Without a panel, the
// loop switches nothing back on.
void WorkflowManager::setNavigationEnabled(bool enabled)
{
    busy = !enabled;
    if (progressWindow != nullptr) {
        progressWindow->setEnabled(enabled);
        progressWindow->setProjectButtonsEnabled(enabled);
    }
    for (int i = 0; i < getNumPages(); ++i) {
        auto* frame = pages[static_cast<std::size_t>(i)]->getContent();
        if (!enabled) {
            frame->setProceedEnabled(false);
            frame->setBackEnabled(false);
            continue;
        }
        if (progressWindow == nullptr)
            continue;
        // The last visible step's button is Exit, which is always offered; a hidden step
        // after it (the export page of a device without slots) is not selectable.
        if (progressWindow->isStepSelectable(i + 1) || i == getLastVisiblePageIndex())
            frame->setProceedEnabled(true);
        if (progressWindow->isStepSelectable(i - 1))
            frame->setBackEnabled(true);
    }
    // Applied after the loop so that the snapshot has the last word, including on buttons it holds
    // as disabled.
    if (enabled && restoreWhenIdle && keptNavigation) {
        applyNavigation(*keptNavigation);
        keptNavigation.reset();
        restoreWhenIdle = false;
    }
}

void WorkflowManager::refreshActivePage()
{
    if (auto* page = getPageAt(activeIndex))
        page->refresh();
}

void WorkflowManager::resizeActivePage(int width, int height)
{
    if (activeIndex >= 0 && activeIndex < getNumPages())
        pages[static_cast<std::size_t>(activeIndex)]->setSize(width, height);
}

// A page without a topic leaves the help on the previous one.
void WorkflowManager::refreshHelp()
{
    if (!helpShown)
        return;
    auto* page = getPageAt(activeIndex);
    if (page != nullptr && page->getHelpTopic().isNotEmpty())
        showHelpFor(page);
}

void WorkflowManager::showHelpFor(WorkPage* page)
{
    if (helpView == nullptr || page == nullptr)
        return;
    const auto topic = page->getHelpTopic();
    if (topic.isNotEmpty())
        helpView->postMessage(new GoToURLMessage(topic));
}

// Opening moves the help's left edge w to the left and narrows the content by as much: with w 300,
// content 1000 wide shrinks to 700. Closing reverses both and leaves a strip 5 wide, so
// getPreferredWidth must give the same value both times.
void WorkflowManager::toggleHelp()
{
    if (helpView == nullptr || contentWindow == nullptr)
        return;
    const int w = helpView->getPreferredWidth();
    if (!helpShown) {
        helpView->setBounds(helpView->getX() - w, helpView->getY(), w, helpView->getHeight());
        // Called directly because refreshHelp does nothing until helpShown is set.
        showHelpFor(getPageAt(activeIndex));
        contentWindow->setSize(contentWindow->getWidth() - w, contentWindow->getHeight());
        helpShown = true;
    } else {
        helpView->setBounds(helpView->getX() + w, helpView->getY(), 5, helpView->getHeight());
        contentWindow->setSize(contentWindow->getWidth() + w, contentWindow->getHeight());
        helpShown = false;
    }
}
