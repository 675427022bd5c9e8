#pragma once
// The buttons of the channel strip's button column: one per channel, a group's members shown
// as rows inside their leader's button; the source and target of the drags that link groups.

#include "view/components/ChannelMapComponent.h"

#include <boost/signals2/signal.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

class Channel;

/** The members a leading channel holds, in the order they were added. Message thread only. */
class ChannelHolder {
public:
    void addHeldChannel(std::shared_ptr<Channel> channel);
    /** Nothing when the channel is not held. */
    void removeHeldChannel(std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> getHeldChannel(std::uint32_t index) const;
    std::uint32_t getNumHeldChannels() const { return static_cast<std::uint32_t>(held.size()); }
    std::vector<std::uint32_t> getHeldChannelIndices() const;

protected:
    ~ChannelHolder() = default;
    virtual void heldChannelsChanged() { }
    virtual void heldChannelAdded(std::shared_ptr<Channel>) { }
    virtual void heldChannelRemoved(std::shared_ptr<Channel>) { }

private:
    std::vector<std::shared_ptr<Channel>> held;
};

/** Message thread only. */
class ChannelButton : public juce::Component,
                      public juce::DragAndDropTarget,
                      public juce::DragAndDropContainer,
                      public juce::Timer {
public:
    static constexpr int rowHeight = 26;

    ChannelButton(const juce::String& name, bool isNoEq);
    ~ChannelButton() override;

    boost::signals2::signal<void(ChannelButton*)> clicked;
    boost::signals2::scoped_connection clickedConnection;
    boost::signals2::signal<void(ChannelButton*)> pressed;
    boost::signals2::scoped_connection pressedConnection;
    boost::signals2::signal<void()> detachRequested;
    boost::signals2::scoped_connection detachConnection;

    void setChannel(std::shared_ptr<Channel> newChannel) { channel = std::move(newChannel); }
    std::shared_ptr<Channel> getChannel() const { return channel; }
    juce::String getChannelName() const { return name; }
    void setChannelName(const juce::String& newName);
    int getInset() const { return inset; }
    void setTop(int newTop) { top = newTop; }
    int getTop() const { return top; }

    void setActive(bool active);
    bool isActiveButton() const { return isActive; }
    void setLinked(bool isLinked) { linked = isLinked; }
    bool isLinked() const { return linked; }
    void setInGroup(bool isInGroup);
    bool isInGroup() const { return inGroup; }
    bool isNoEqButton() const { return isNoEq; }

    void addLinkedButton(std::shared_ptr<ChannelButton> row);
    void removeLinkedButton(std::shared_ptr<ChannelButton> row);
    void addHeldChannel(std::shared_ptr<Channel> held);
    void removeHeldChannel(std::shared_ptr<Channel> held);
    const std::vector<std::shared_ptr<ChannelButton>>& getRows() const { return rows; }
    /** Breaks every link (signals, rows, channels) before the button is dropped. */
    void detach();

    void showRemoveButton(bool show);
    void addRowsAsChildren();
    void emitClicked();
    ChannelRemoveButton& getRemoveButton() { return *removeButton; }

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDropped(const SourceDetails& details) override;
    void timerCallback() override;

private:
    /** A row: in a group while its channel holds nobody; it hands the pointer to its leader. */
    bool isRow() const;
    void passToParent(const juce::MouseEvent& e, void (juce::Component::*handler)(const juce::MouseEvent&));
    void layoutRemoveButton();
    void fillButton(juce::Graphics& g, juce::Rectangle<float> area, float gradientEndY) const;

    bool isNoEq;
    bool isActive = false;
    juce::String name;
    std::shared_ptr<Channel> channel;
    std::vector<std::shared_ptr<Channel>> heldChannels;
    bool hover = false;
    const juce::Colour textColour {255, 255, 255};
    const juce::Colour outlineColour {95, 95, 95};
    const int textMaxX = 30;
    const juce::Colour pressedTopColour {255, 207, 77}, pressedBottomColour {228, 131, 0};
    const juce::Colour hoverTopColour {65, 155, 214}, hoverBottomColour {42, 112, 148};
    const float outlineThickness = 1.0f;
    const float cornerRadius = 5.0f;
    const int inset = 2;
    int top = 0;
    bool isPressed = false;
    bool inGroup = false;
    bool linked = false;
    const juce::Colour normalTopColour {73, 158, 215}, normalBottomColour {13, 127, 204};
    std::vector<std::shared_ptr<ChannelButton>> rows;
    std::unique_ptr<ChannelRemoveButton> removeButton;
};

/** A named drag-and-drop button that moves what is dropped on it to the drop position. */
class ChannelIcon : public juce::Button, public juce::DragAndDropContainer, public juce::DragAndDropTarget {
public:
    explicit ChannelIcon(const juce::String& name);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDropped(const SourceDetails& details) override;
};
