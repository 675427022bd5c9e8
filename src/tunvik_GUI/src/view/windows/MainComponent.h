#pragma once
// The content of the main window: header band with logo and task bar, the step panel on the
// left, the page area with the help view, and the footer. It creates the wizard pages and
// hands them to the workflow, which shows the first one once the message loop runs.
//
// Threading: message thread only.

#include "dsp/ExecuteFunctionMessageHandler.h"
#include "view/components/FocusRing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ContentAndHelpComponent;
class TaskBarComponent;
class ContentWindow;
class FooterWindow;
class HeaderWindow;
class ProgressWindow;

namespace halvo {
class IWorkflowSteps;
}

class MainComponent : public juce::Component {
public:
    /** mainWindow (not owned) is the window this component fills. */
    explicit MainComponent(juce::DocumentWindow* mainWindow);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    /** The ring around the control that has the keyboard focus. */
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    ProgressWindow& getProgressWindow() { return *progressWindow; }
    ContentAndHelpComponent& getContentAndHelp() { return *contentAndHelp; }
    HeaderWindow& getHeader() { return *header; }
    /** The task manager's task bar (owned by the manager), placed in the header. */
    TaskBarComponent* getTaskBar() const;
    FooterWindow& getFooter() { return *footer; }
    ContentWindow& getContentWindow() { return *contentWindow; }

    static constexpr int contentTop = 80;
    static constexpr int progressWidth = 200;
    static constexpr int footerHeight = 25;
    static constexpr int headerHeight = 80;

private:
    int left = 0;
    std::unique_ptr<ProgressWindow> progressWindow;
    ContentWindow* contentWindow;
    std::unique_ptr<ContentAndHelpComponent> contentAndHelp;
    std::unique_ptr<HeaderWindow> header;
    std::unique_ptr<FooterWindow> footer;
    juce::Colour gradientTop = juce::Colours::white;
    juce::Colour gradientBottom = juce::Colours::white;
    juce::Image stripeImage;
    juce::Image logo;
    juce::Image logoShadow;
    FocusRing focusRing {*this};
    std::shared_ptr<halvo::IWorkflowSteps> workflowStepsBridge;
    std::shared_ptr<halvo::IWorkflowSteps> previousWorkflowSteps;
};
