/*
 * Lays out the page area, a 12 px bar and the help view through one layout manager that the
 * component and the bar share. A click on the bar flips its flag, moves the bar's layout item and
 * makes the parent lay out again. The flag is loaded from the user settings on construction and
 * stored on destruction.
 */
#include "view/windows/ContentAndHelpComponent.h"

#include "utils/Settings.h"
#include "view/windows/WorkflowManager.h"

namespace {

SettingsManager::SettingsFile& settings()
{
    return *SettingsManager::Props::getInstance()->getUserSettings();
}

} // namespace

ContentAndHelpBar::ContentAndHelpBar(juce::StretchableLayoutManager* manager, int index)
    : juce::StretchableLayoutResizerBar(manager, index, true),
      layout(manager),
      itemIndex(index),
      showHelp(settings().getBoolValue("ShowHelp", true))
{
    // Posted rather than called, because the bar has no parent yet and handleCommandMessage would
    // return without moving anything.
    postCommandMessage(showHelp ? 1 : 0);
}

ContentAndHelpBar::~ContentAndHelpBar()
{
    settings().setValue("ShowHelp", showHelp);
}

void ContentAndHelpBar::handleCommandMessage(int commandId)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    // In a parent 1000 px wide the bar goes to 700 when help is shown and to 988 when hidden,
    // within the limits set for the layout items.
    const int position = parent->getWidth() - (commandId != 0 ? 300 : getWidth());
    layout->setItemPosition(itemIndex, position);
    // The base class answers this by calling the parent's resized(), which applies the new
    // position.
    hasBeenMoved();
}

void ContentAndHelpBar::mouseDown(const juce::MouseEvent&)
{
    showHelp = !showHelp;
    handleCommandMessage(showHelp ? 1 : 0);
}

void ContentAndHelpBar::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::lightgrey.withAlpha(0.5f));
    juce::StretchableLayoutResizerBar::paint(g);
    g.setFont(juce::Font(13.0f, juce::Font::bold | juce::Font::italic));
    g.setColour(juce::Colours::grey);
    // A quarter turn clockwise, then a shift to the right, so the word reads downwards inside the
    // narrow bar.
    g.addTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi).translated(13.0f, 4.0f));
    g.drawText("HELP", 0, 0, 100, 15, juce::Justification::topLeft, false);
}

ContentAndHelpComponent::ContentAndHelpComponent(ContentWindow* contentWindow) : content(contentWindow)
{
    // The bar keeps a raw pointer to layout, which is declared first and therefore destroyed after
    // it. Index 1 must match the bar's place in the array in resized().
    bar = std::make_unique<ContentAndHelpBar>(&layout, 1);
    help = std::make_unique<InfoWindow>();
    addAndMakeVisible(*content);
    addAndMakeVisible(*bar);
    addAndMakeVisible(*help);
    // Negative sizes are fractions of the whole: at 1000 px the page area gets at least 600 and
    // the help view between 1 and 400.
    layout.setItemLayout(0, -0.6, -1.0, -1.0);
    layout.setItemLayout(1, 12, 12, 12);
    layout.setItemLayout(2, 1, -0.4, 1);
    WorkflowManager::getInstance()->setHelpView(help.get());
}

// The workflow manager is deleted before the window at shutdown, so it never sees a help view that has gone.
ContentAndHelpComponent::~ContentAndHelpComponent() = default;

void ContentAndHelpComponent::resized()
{
    juce::Component* items[] = {content.get(), bar.get(), help.get()};
    layout.layOutComponents(items, 3, 0, 0, getWidth(), getHeight(), false, true);
}
