#pragma once
// Promotion hooks: pages ask for a promotion by a short id ("FDP01", "SCP01", "OLP01") when
// they are entered or when the mouse enters a component. They show only when the promotion
// feature is on and a promotion panel is installed; the program installs none.

#include "utils/Singleton.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What shows a promotion. */
class IPromotionPanel {
public:
    virtual ~IPromotionPanel() = default;
    /** Shows the promotion with this id; time is passed on unchanged. Message thread. */
    virtual void showPromotion(const juce::String& id, juce::uint32 time) = 0;
};

/** Installs the panel (not owned; null removes it). Message thread. */
void setPromotionPanel(IPromotionPanel* panel);

/**
 * Hands id and time to the promotion panel when the runtime feature "96fcd0706d2dc829"
 * (default false) is on and a panel is installed; otherwise nothing. Message thread.
 */
void showPromotion(const juce::String& id, juce::uint32 time);

/**
 * A new hover trigger for id (a mouse listener that calls showPromotion on mouseEnter),
 * owned by the registry; every call makes a new one. Message thread.
 */
juce::MouseListener* getPromotionHoverMessage(const juce::String& id, juce::uint32 time);

/** Deletes the trigger when the registry made it; any other listener is ignored. Message thread. */
void removePromotionHoverMessage(juce::MouseListener* listener);

/**
 * The registry of hover triggers, in creation order; deleted at shutdown with the triggers
 * still registered (the components that added one remove it from themselves before).
 */
class PromotionMouseListenerHandler : public Halvo::Singleton<PromotionMouseListenerHandler> {
public:
    /** One hover trigger. */
    class MouseListenerMessage : public juce::MouseListener {
    public:
        MouseListenerMessage(const juce::String& promotionId, juce::uint32 promotionTime);
        void mouseEnter(const juce::MouseEvent& event) override;

        const juce::String& getPromotionId() const { return id; }

    private:
        juce::String id;
        juce::uint32 time;
    };

    ~PromotionMouseListenerHandler() override;

    MouseListenerMessage* createMessage(const juce::String& id, juce::uint32 time);
    void removeMessage(juce::MouseListener* listener);
    int getNumMessages() const { return messages.size(); }

private:
    friend class Halvo::Singleton<PromotionMouseListenerHandler>;
    PromotionMouseListenerHandler();

    juce::OwnedArray<MouseListenerMessage> messages;
};
