#pragma once
// Hover hints: a component that wants a hint adds the hint's shared mouse listener to itself
// (nested children included); once the pointer has rested on it for the hover delay, the
// text is shown in the task bar as a timed message of the task manager.
//
// Threading: message thread only.

#include "utils/Singleton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

/** The registry of hover hints, one per text; it owns them and deletes them at shutdown. */
class MouseListenerHandler : public Halvo::Singleton<MouseListenerHandler> {
public:
    /**
     * One hint: idle, pending (the hover delay runs) or shown (a timed message exists). A
     * show-once hint is shown at most once per run and ignores the pointer leaving; an
     * ordinary one is dropped when the pointer leaves before the delay, and its message
     * goes 2 s after the pointer leaves (or when its show time ends).
     */
    class MouseListenerMessage : public juce::MouseListener, public juce::Timer {
    public:
        MouseListenerMessage(const juce::String& text, int showMs, int hoverDelayMs, bool showOnce);
        /** A show-once hint that was shown takes its timed message with it. */
        ~MouseListenerMessage() override;

        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        /** The hover delay has passed: shows the text for the show time. */
        void timerCallback() override;

        const juce::String& getText() const { return text; }
        int getShowMs() const { return showMs; }
        int getHoverDelayMs() const { return hoverDelayMs; }
        bool isShowOnce() const { return showOnce; }
        bool isPending() const { return isTimerRunning(); }
        bool wasShown() const { return shown; }

    private:
        juce::String text;
        int showMs;
        int hoverDelayMs;
        bool showOnce;
        bool shown = false;
    };

    ~MouseListenerHandler() override;

    /** The hint registered under text; created with these values when absent, which are ignored otherwise. */
    MouseListenerMessage* getMessage(const juce::String& text, int showMs, int hoverDelayMs, bool showOnce);
    /** The hint registered under text; null when there is none (nothing is created). */
    MouseListenerMessage* findMessage(const juce::String& text) const;

private:
    friend class Halvo::Singleton<MouseListenerHandler>;
    MouseListenerHandler();

    std::map<juce::String, std::unique_ptr<MouseListenerMessage>> messages;
};

/** The shared hint for text (see MouseListenerHandler::getMessage); add it with addMouseListener. */
MouseListenerHandler::MouseListenerMessage* getHoverMessage(
    const juce::String& text, int showMs, int hoverDelayMs, bool showOnce);

/** When listener is a hover hint, removes the timed message showing its text; anything else is ignored. */
void removeHoverMessage(juce::MouseListener* listener);
