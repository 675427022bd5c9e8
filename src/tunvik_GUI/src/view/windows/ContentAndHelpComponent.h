#pragma once
// The page area and the help view side by side, with the "HELP" bar between them that shows
// and hides the help view.

#include "view/windows/ContentWindow.h"
#include "view/windows/InfoWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The bar: a click shows or hides the help view (300 px from the right edge when shown); no dragging. */
class ContentAndHelpBar : public juce::StretchableLayoutResizerBar {
public:
    ContentAndHelpBar(juce::StretchableLayoutManager* layout, int itemIndex);
    /** Stores "ShowHelp". */
    ~ContentAndHelpBar() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override { }
    void paint(juce::Graphics& g) override;
    void handleCommandMessage(int commandId) override;

    bool isHelpShown() const { return showHelp; }

private:
    juce::StretchableLayoutManager* layout;
    int itemIndex;
    bool showHelp;
};

class ContentAndHelpComponent : public juce::Component {
public:
    /** content (not owned by the caller any more) is the page area. */
    explicit ContentAndHelpComponent(ContentWindow* content);
    ~ContentAndHelpComponent() override;

    void resized() override;

    ContentAndHelpBar& getBar() { return *bar; }
    InfoWindow& getHelpView() { return *help; }

private:
    juce::StretchableLayoutManager layout;
    std::unique_ptr<ContentWindow> content;
    std::unique_ptr<ContentAndHelpBar> bar;
    std::unique_ptr<InfoWindow> help;
};
