#pragma once
// The frame every wizard page is shown in: the page's own component, an optional advanced
// panel, and Back, Proceed and Advanced along the bottom edge. Transparent: the main
// component's background shows through.
//
// Threading: message thread only.

#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class PageContent : public juce::Component, public utility::ButtonListenerHandler {
public:
    PageContent();
    ~PageContent() override;

    /** The page's component (owned from now on), shown and laid out. */
    void setContentComponent(juce::Component* component);
    /**
     * The advanced panel (ownership passes; null removes the current one). Kept, hidden,
     * with the Advanced button shown, only when "ShowAdvancedSettings" is on; else deleted.
     */
    void setAdvancedPanel(juce::Component* panel);
    void toggleAdvancedPanel();
    void setTitle(const juce::String& text);
    void setIcon(const juce::Image& image);
    void setProceedEnabled(bool enabled);
    void setBackEnabled(bool enabled);
    void setBackVisible(bool visible);
    void setProceedVisible(bool visible);
    /** "Exit" (and enabled) when true, "Proceed" when false. */
    void setIsLastStep(bool isLast);
    /** Proceed's height + 2 x button gap + bottom margin: 56. */
    int getButtonAreaHeight() const;
    int getLeftMargin() const { return leftMargin; }
    int getRightMargin() const { return rightMargin; }
    int getTopMargin() const { return topMargin; }

    const juce::String& getTitle() const { return title; }
    StandardButton& getProceedButton() { return *proceed; }
    StandardButton& getBackButton() { return *back; }
    StandardButton& getAdvancedButton() { return *advanced; }
    juce::Component* getContentComponent() const { return content; }
    juce::Component* getAdvancedPanel() const { return advancedPanel; }

    void paint(juce::Graphics&) override { }
    void resized() override;

private:
    juce::String title;
    juce::Image icon;
    juce::Component* content = nullptr;
    juce::Component* advancedPanel = nullptr;
    juce::DropShadowEffect shadow;
    std::unique_ptr<StandardButton> proceed;
    std::unique_ptr<StandardButton> back;
    std::unique_ptr<StandardButton> advanced;
    int leftMargin = 20, topMargin = 20, rightMargin = 20, bottomMargin = 20;
    int backWidth = 90, backHeight = 26;
    int proceedWidth = 90, proceedHeight = 26;
    int advancedWidth = 70, advancedHeight = 25;
    int buttonGap = 5;
    bool hasIcon = false;
    int iconHeight = 0, iconWidth = 0;
};
