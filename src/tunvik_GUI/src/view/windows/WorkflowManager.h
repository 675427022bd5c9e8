#pragma once
// The spine of the wizard: owns the ordered pages, shows one at a time in the content window,
// moves forward and back, keeps the step panel in step, decides which steps the user may
// reach, blocks navigation while DSP jobs run, and sends the shown page's help topic to the
// help view.
//
// A page whose step is hidden in the step panel (the export page while the device has no
// filter slots) is never opened by Proceed: the last visible page reads "Exit" and quits.
//
// Threading: message thread only; getInstance takes the creation lock.

#include "utils/Singleton.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <typeinfo>
#include <vector>

class ContentWindow;
class InfoWindow;
class ProgressWindow;
class WorkPage;

class WorkflowManager : public Halvo::Singleton<WorkflowManager> {
public:
    ~WorkflowManager() override;

    void setProgressWindow(ProgressWindow* window);
    /** Also follows the content window's size with the active page. */
    void setContentWindow(ContentWindow* window);
    void setHelpView(InfoWindow* view);

    /** Appends a page (ownership passes) and its step. */
    void addPage(WorkPage* page);
    /** Shows page index, or with isSubPage the sub-page (index - active index) of the active page. */
    void setActivePage(int index, bool isSubPage);
    /** Proceed: the next sub-page or visible page; past the last visible page the quit question. */
    void nextPage();
    /** Back: the previous visible page (its last sub-page when it has some); nothing on page 0. */
    void previousPage();
    /** The active index, 0 before the first page is shown. */
    int getActivePageIndex() const;
    int getNumSubPages();
    int getNumPages() const { return static_cast<int>(pages.size()); }
    int getPageIndex(WorkPage* page) const;
    WorkPage* getPageAt(int index) const;
    /** Steps 0..last become reachable and their pages' Proceed is enabled. */
    void enableStepsUpTo(int last);
    void resetSteps();
    void setNavigationEnabled(bool enabled);
    void refreshActivePage();
    void resizeActivePage(int width, int height);
    void refreshHelp();
    void showHelpFor(WorkPage* page);
    void toggleHelp();
    bool isHelpShown() const { return helpShown; }

    /** Position of the first page of exact type T; enables steps up to it. The page count when absent. */
    template <typename T> unsigned enableStepsUpToPage()
    {
        const int index = findPage(typeid(T));
        if (index < 0)
            return static_cast<unsigned>(pages.size());
        enableStepsUpTo(index);
        return static_cast<unsigned>(index);
    }

    /** First page of exact type T, null when none. */
    template <typename T> WorkPage* getPage() const
    {
        const int index = findPage(typeid(T));
        return index < 0 ? nullptr : pages[static_cast<std::size_t>(index)];
    }

    /** Shows or hides the step of the first page of type T; false when there is none. */
    template <typename T> bool setPageStepVisible(bool visible)
    {
        const int index = findPage(typeid(T));
        if (index < 0)
            return false;
        setStepVisible(index, visible);
        return true;
    }

    /** Whether the page at index is left out of the walk (its step hidden, or the export page without filter slots). */
    bool isPageHidden(int index) const;
    /** Position of the last page that Proceed can reach; -1 without pages. */
    int getLastVisiblePageIndex() const;

    /**
     * A project load is starting: remembers which Proceed and Back buttons can be clicked now,
     * so that a load that fails or is cancelled leaves the navigation exactly as it found it.
     */
    void keepNavigationForLoad();
    /** The load failed or was cancelled: the remembered navigation comes back once no job runs. */
    void restoreKeptNavigation();
    /** The load took over its project: the steps follow the new project, the remembered state is dropped. */
    void forgetKeptNavigation();

    /** What "Exit" runs once the user agreed (the application's quit); tests replace it. */
    void setQuitAction(std::function<void()> action) { quitAction = std::move(action); }

private:
    friend class Halvo::Singleton<WorkflowManager>;
    WorkflowManager();

    int findPage(const std::type_info& type) const;
    void setStepVisible(int index, bool visible);
    void renumberSteps();
    void updateLastStepLabels();
    void quitAfterAsking();

    ProgressWindow* progressWindow = nullptr;
    ContentWindow* contentWindow = nullptr;
    InfoWindow* helpView = nullptr;
    std::vector<WorkPage*> pages;
    WorkPage* currentPage = nullptr;
    int activeIndex = -1;
    bool pagesChanged = false;
    bool helpShown = true;
    bool inForwardSubPages = false;
    bool inBackSubPages = false;
    int forwardSubIndex = 0;
    int backSubIndex = 0;
    struct Navigation {
        std::vector<bool> proceed, back;
    };
    Navigation captureNavigation() const;
    void applyNavigation(const Navigation& navigation);

    std::function<void()> quitAction;
    /** Jobs are running (between the busy signals): navigation is locked. */
    bool busy = false;
    std::optional<Navigation> keptNavigation;
    bool restoreWhenIdle = false;
    boost::signals2::scoped_connection busyStartConnection;
    boost::signals2::scoped_connection busyEndConnection;
    boost::signals2::scoped_connection sizeConnection;
};
