/*
 * Passes promotion requests to one installed panel, either directly or from a mouse listener that
 * fires when the pointer enters a component. Listeners come from a registry singleton, which keeps
 * ownership until they are handed back for deletion. The panel and the feature are looked up at
 * each showing, so a trigger made earlier follows later changes to either.
 */
#include "view/components/Promotion.h"

#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"

namespace {

IPromotionPanel* installedPanel = nullptr; // message thread only

const juce::Identifier promotionFeature {halvo::features::guidedMode};

} // namespace

void setPromotionPanel(IPromotionPanel* panel)
{
    installedPanel = panel;
}

void showPromotion(const juce::String& id, juce::uint32 time)
{
    if (installedPanel != nullptr && static_cast<bool>(FeatureHolder::getFeature(promotionFeature, false)))
        installedPanel->showPromotion(id, time);
}

juce::MouseListener* getPromotionHoverMessage(const juce::String& id, juce::uint32 time)
{
    return PromotionMouseListenerHandler::getInstance()->createMessage(id, time);
}

void removePromotionHoverMessage(juce::MouseListener* listener)
{
    PromotionMouseListenerHandler::getInstance()->removeMessage(listener);
}

PromotionMouseListenerHandler::MouseListenerMessage::MouseListenerMessage(
    const juce::String& promotionId, juce::uint32 promotionTime)
    : id(promotionId), time(promotionTime)
{
}

void PromotionMouseListenerHandler::MouseListenerMessage::mouseEnter(const juce::MouseEvent&)
{
    showPromotion(id, time);
}

PromotionMouseListenerHandler::PromotionMouseListenerHandler() = default;

PromotionMouseListenerHandler::~PromotionMouseListenerHandler() = default;

PromotionMouseListenerHandler::MouseListenerMessage* PromotionMouseListenerHandler::createMessage(
    const juce::String& id, juce::uint32 time)
{
    return messages.add(new MouseListenerMessage(id, time));
}

void PromotionMouseListenerHandler::removeMessage(juce::MouseListener* listener)
{
    for (int i = 0; i < messages.size(); ++i) {
        // Matched by address, so a listener from elsewhere is left untouched. remove() also
        // deletes the object, so it must already be detached from its component.
        if (messages[i] == listener) {
            messages.remove(i);
            return;
        }
    }
}
