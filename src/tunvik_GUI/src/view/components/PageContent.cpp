/*
 * Frames one wizard page: it owns the page's component and an optional advanced panel, and places
 * them above a bottom row of Back, Advanced and Proceed. Clicks on Back and Proceed go to the
 * WorkflowManager singleton, while Advanced shows or hides the panel here. The whole layout is
 * done in resized() and depends on whether the panel is visible, so setting the content or
 * toggling the panel runs it again.
 */
#include "view/components/PageContent.h"

#include "utils/ResourceManager.h"
#include "utils/Settings.h"
#include "view/windows/WorkflowManager.h"

PageContent::PageContent()
{
    proceed = std::make_unique<StandardButton>("Proceed");
    const auto forward = ResourceManager::getImageNamed("assets/img/forward.png");
    proceed->setImages(forward, forward, forward);
    back = std::make_unique<StandardButton>("Back");
    const auto backImage = ResourceManager::getImageNamed("assets/img/back.png");
    back->setImages(backImage, backImage, backImage);
    advanced = std::make_unique<StandardButton>("Advanced");
    addAndMakeVisible(*proceed);
    addAndMakeVisible(*back);
    addChildComponent(*advanced);
    addCallback(proceed.get(), [] { WorkflowManager::getInstance()->nextPage(); });
    addCallback(back.get(), [] { WorkflowManager::getInstance()->previousPage(); });
    addCallback(advanced.get(), [this] { toggleAdvancedPanel(); });
    // Both start disabled, and Back hidden as well, until the setters below change that.
    proceed->setButtonEnabled(false);
    back->setButtonEnabled(false);
    back->setVisible(false);
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.5f), 3, {3, 3}));
}

PageContent::~PageContent()
{
    // Done in the body, before the members are destroyed: the panel holds a plain pointer to the
    // shadow member as its effect, so the shadow must outlive it.
    if (advancedPanel != nullptr) {
        removeChildComponent(advancedPanel);
        delete advancedPanel;
        advancedPanel = nullptr;
    }
    // The frame owns the page's content; the buttons go with their unique pointers.
    if (content != nullptr) {
        removeChildComponent(content);
        delete content;
        content = nullptr;
    }
}

void PageContent::setContentComponent(juce::Component* component)
{
    content = component;
    if (content != nullptr)
        addAndMakeVisible(content);
    resized();
}

void PageContent::setAdvancedPanel(juce::Component* panel)
{
    if (advancedPanel != nullptr) {
        removeChildComponent(advancedPanel);
        delete advancedPanel;
    }
    advancedPanel = panel;
    if (panel == nullptr)
        return;
    if (SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue("ShowAdvancedSettings", false)) {
        // Added without being shown, so the content keeps its full height until
        // toggleAdvancedPanel reveals the panel.
        addChildComponent(panel);
        panel->setComponentEffect(&shadow);
        advanced->setVisible(true);
        resized();
    } else {
        // Ownership has already passed, so the unwanted panel is freed here; after the call its
        // pointer is valid only if getAdvancedPanel() returns it.
        delete panel;
        advancedPanel = nullptr;
    }
}

void PageContent::toggleAdvancedPanel()
{
    if (advancedPanel != nullptr)
        advancedPanel->setVisible(!advancedPanel->isVisible());
    resized();
    repaint();
}

void PageContent::setTitle(const juce::String& text)
{
    title = text;
    repaint();
}

void PageContent::setIcon(const juce::Image& image)
{
    icon = image;
    hasIcon = true;
    iconHeight = image.getHeight();
    iconWidth = image.getWidth();
    repaint();
}

void PageContent::setProceedEnabled(bool enabled)
{
    proceed->setButtonEnabled(enabled);
}

void PageContent::setBackEnabled(bool enabled)
{
    back->setButtonEnabled(enabled);
}

void PageContent::setBackVisible(bool visible)
{
    back->setVisible(visible);
}

void PageContent::setProceedVisible(bool visible)
{
    proceed->setVisible(visible);
}

void PageContent::setIsLastStep(bool isLast)
{
    proceed->setText(isLast ? "Exit" : "Proceed");
    // Only the last step touches the enabled state; passing false changes the label and leaves the
    // button enabled or disabled as it was.
    if (isLast)
        proceed->setButtonEnabled(true);
}

int PageContent::getButtonAreaHeight() const
{
    if (proceed == nullptr && back == nullptr)
        return bottomMargin;
    const int buttonHeight = proceed != nullptr ? proceedHeight : backHeight;
    return buttonHeight + 2 * buttonGap + bottomMargin;
}

void PageContent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    proceed->setBounds(w - rightMargin - proceedWidth, h - bottomMargin - proceedHeight, proceedWidth, proceedHeight);
    back->setBounds(leftMargin, h - bottomMargin - backHeight, backWidth, backHeight);
    advanced->setBounds((w - advancedWidth) / 2, h - bottomMargin - advancedHeight, advancedWidth, advancedHeight);
    const int buttonArea = getButtonAreaHeight();
    int available = h;
    if (advancedPanel != nullptr && advancedPanel->isVisible()) {
        // The panel is made as tall as the lowest edge of its children plus 24, using the bounds
        // they have at this moment; children with empty bounds do not count.
        juce::Rectangle<int> used;
        for (auto* child : advancedPanel->getChildren())
            if (!child->getBounds().isEmpty())
                used = used.isEmpty() ? child->getBounds() : used.getUnion(child->getBounds());
        const int panelHeight = used.getY() + used.getHeight() + 24;
        advancedPanel->setBounds(leftMargin, h - buttonArea - panelHeight, w - leftMargin - rightMargin, panelHeight);
        available = h - panelHeight;
    }
    // With h 500 and a lowest child edge of 80, the panel is 104 high at y 340; available is 396
    // and the content gets 396 - 20 - 56 = 320, so it ends at 340, where the panel starts.
    if (content != nullptr)
        content->setBounds(leftMargin, topMargin, w - leftMargin - rightMargin, available - topMargin - buttonArea);
}
