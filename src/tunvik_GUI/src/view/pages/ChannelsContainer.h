/*
 * Declares a component that holds channels in groups keyed by id, with one channel active at a
 * time, and the listener base that feeds it data proxy updates. Channels are shared pointers, held
 * by the group vectors and by the active selection, and queries go by channel index, group id or
 * button pointer. Mouse and drag handlers, group edits and the listener callbacks all work on this
 * one set of groups. The three signals let other code follow what happens here without the
 * component knowing it.
 */
#pragma once
// The channel strip of the filter design page: the charts of the active group's leader on the
// left, a column of group buttons on the right; groups are linked by dragging one group's
// button onto another's and kept in step with the data proxy's groups and the project.

#include "chart/ChartControlsConfig.h"
#include "model/ChannelGroupMap.h"
#include "view/pages/Channel.h"

#include <boost/signals2/signal.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

/** Follows the data proxy's per-channel updates and reloads for its lifetime. */
class DataProxyListener {
public:
    DataProxyListener();
    virtual ~DataProxyListener();
    // Both callbacks are pure virtual, so neither may be invoked while this base is being
    // constructed or destroyed: the derived object does not exist then.
    virtual void onChannelUpdated(std::uint32_t channelIndex) = 0;
    virtual void onChannelsReloaded() = 0;

private:
    // Plain connection handles: destroying one leaves its slot attached, so ending a subscription
    // takes an explicit disconnect.
    boost::signals2::connection updated;
    boost::signals2::connection reloaded;
};

/** Message thread only; syncingViews guards re-entry through the channels' own notifications. */
class ChannelsContainer : public juce::Component,
                          public juce::DragAndDropContainer,
                          public juce::DragAndDropTarget,
                          public DataProxyListener {
public:
    // The largest 32-bit value stands for no group, which leaves 0 free as a real id. Compare with
    // it before using a returned id.
    static constexpr std::uint32_t noGroup = 0xFFFFFFFFu;
    using ChannelPtr = std::shared_ptr<Channel>;
    using Group = std::vector<ChannelPtr>;

    ChannelsContainer();
    /**
     * Saved groups as they can be built: indices at or beyond the channel count and repeated
     * indices are dropped, groups left empty removed, unnamed channels alone in their own group.
     */
    static ChannelGroupMap sanitisedGroups(const ChannelGroupMap& saved, std::uint32_t channelCount);
    ~ChannelsContainer() override;

    boost::signals2::signal<void(std::uint32_t)> channelsCreated;
    boost::signals2::signal<void(std::uint32_t)> channelCurvesShown;
    boost::signals2::signal<void()> rebuilt;

    void applyChartConfigs(chart::ChartControlsConfig filterConfig, chart::ChartControlsConfig impulseConfig);
    void refreshFromDataProxy();
    void setBusy(bool isBusy);
    bool isBusy() const { return busy; }
    void clear();
    void rebuild(std::uint32_t groupId);

    ChannelPtr getActiveChannel() const { return activeChannel; }
    // The pointer decides, not the stored id: activeGroupId starts at 0, which would otherwise
    // pass for a real group before a channel is active.
    std::uint32_t getActiveGroupId() const { return activeChannel ? activeGroupId : noGroup; }
    void setActiveGroupId(std::uint32_t id);
    /** The channels of the group; an unknown id gives an empty vector and adds no entry. */
    const Group& getGroup(std::uint32_t groupId) const;
    ChannelPtr getChannel(std::uint32_t channelIndex) const;
    ChannelPtr getGroupLeader(std::uint32_t groupId) const;
    ChannelPtr findLeaderByButton(const juce::Component* button) const;
    bool isLeaderButton(const juce::Component* button) const { return findLeaderByButton(button) != nullptr; }
    bool isHeldButton(const juce::Component* button) const { return findHeldByButton(button) != nullptr; }
    std::uint32_t getNumChannels() const;
    // Counts map entries, so a group whose vector has run empty still counts until its entry is
    // erased.
    std::uint32_t getNumGroups() const { return static_cast<std::uint32_t>(groups.size()); }
    int getButtonRowHeight() const { return buttonRowHeight; }
    int getButtonColumnWidth() const { return buttonColumnWidth; }
    juce::Rectangle<int> getChannelArea() const { return channelArea; }
    // Hands out the live vector. Code that may change the buttons while looping over them has to
    // loop over a copy.
    const std::vector<std::shared_ptr<ChannelButton>>& getGroupButtons() const { return groupButtons; }
    juce::Colour getFillColour() const { return fillColour; }
    juce::Colour getGradientEndColour() const { return gradientEndColour; }

    bool hasChannel(std::uint32_t channelIndex) const { return getChannel(channelIndex) != nullptr; }
    bool hasGroup(std::uint32_t groupId) const;
    std::uint32_t getGroupIdOf(std::uint32_t channelIndex) const;
    ChannelPtr findGroupLedBy(const Channel& leader) const;
    ChannelPtr findHeldByButton(const juce::Component* button) const;
    juce::Rectangle<int> getFreeButtonArea() const;
    // Pass a pointer the caller holds itself; a reference to the element inside the group would
    // dangle once that group is erased.
    void eraseGroupLedBy(const ChannelPtr& leader);
    void selectGroupIfNoneActive(std::uint32_t groupId);
    void showInChannelHolder(juce::Component* component);
    void addButtonsAsChildren();
    void renderBackgroundNow() { renderBackground(); }

    // Taken by value, so the channel stays alive during the call even if its group lets go of it
    // meanwhile.
    void selectChannel(ChannelPtr channel);
    void selectGroup(std::uint32_t groupId);
    void detachChannel(ChannelPtr channel);
    void detachChannelByIndex(std::uint32_t channelIndex);
    void rebuildButtons();
    void layoutButtons();

    void onChannelClicked(ChannelButton* button);
    void onChannelPressed(ChannelButton* button);
    void onChannelDropped(const juce::DragAndDropTarget::SourceDetails& details);
    void onChartToggled(std::uint32_t channelIndex, bool value);
    void onControlsConfigChanged(const chart::ChartControlsConfig& config, bool isFrequencyChart);

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // Refuses drags as a JUCE target, which is why itemDropped is empty; drop details come in
    // through onChannelDropped instead.
    bool isInterestedInDragSource(const SourceDetails&) override { return false; }
    void itemDropped(const SourceDetails&) override { }
    void onChannelUpdated(std::uint32_t channelIndex) override;
    void onChannelsReloaded() override;

private:
    void createChannels();
    ChannelPtr createChannel(const juce::String& name, std::uint32_t index, bool isNoEq);
    void addChannelToGroup(std::uint32_t groupId, const ChannelPtr& channel);
    void removeChannelFromGroup(std::uint32_t groupId, const ChannelPtr& channel);
    void moveChannelToGroup(std::uint32_t groupId, const ChannelPtr& channel);
    void joinActiveGroup(const ChannelPtr& channel);
    void setActiveChannel(const ChannelPtr& channel);
    void updateChannelProviders(const ChannelPtr& channel);
    void refreshAllCharts();
    bool matchesDataProxy() const;
    void writeGroupsToDocument();
    void renderBackground();

    const int buttonRowHeight = 26;
    const int minButtonColumnWidth = 150;
    const int maxButtonColumnWidth = 200;
    // Shares ownership, so a channel taken out of its group lives on for as long as it is selected
    // here.
    ChannelPtr activeChannel;
    std::uint32_t activeGroupId = 0;
    juce::Rectangle<int> channelArea;
    // Iteration runs by ascending group id, and a reference to one group's vector stays valid
    // while other entries are added or erased.
    std::map<std::uint32_t, Group> groups;
    std::vector<std::shared_ptr<ChannelButton>> groupButtons;
    const float buttonColumnFraction = 0.15f;
    const juce::Colour borderColour {109, 141, 163};
    const juce::Colour fillColour {18, 131, 185};
    const juce::Colour gradientEndColour {0, 58, 98};
    const float borderThickness = 1.0f;
    const int cornerRadius = 5;
    // Kept beside the pointer; getActiveGroupId tests activeChannel and does not look at this
    // flag.
    bool hasActiveChannel = false;
    // Owned here: a JUCE parent does not delete its children, so adding the holder as a child
    // hands nothing over.
    std::unique_ptr<juce::Component> channelHolder;
    int buttonColumnX = 0, height = 0, buttonColumnWidth = 0;
    bool syncingViews = false;
    bool building = false;
    bool cleared = false, built = false;
    juce::Image background;
    bool busy = false;
};
