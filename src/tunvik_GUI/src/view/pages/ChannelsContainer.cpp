/*
 * Shows the project's channels in link groups: the chosen group's leader fills the main area, and
 * a column on the right holds one button per group. The first channel of a group is its leader;
 * the others are held by it and share its target. The first resize builds the channels from
 * DataProxy, and clear must run before they are built anew. Clicks change the active channel,
 * while drops and detaching move channels between groups; each move updates the local map, then
 * DataProxy, then the document's saved configuration.
 */
#include "view/pages/ChannelsContainer.h"

#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"

#include <algorithm>

namespace {

halvo::HalvoDocument::Ptr currentDocument()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

/** Changes one field of the document's strip configuration; nothing without a document. */
template <typename Change> void changeStripConfig(Change change)
{
    if (auto document = currentDocument()) {
        auto config = document->getChannelsContainerConfig();
        change(config);
        document->setChannelsContainerConfig(config);
    }
}

// getGroup returns a reference, so an unknown id needs an empty group that outlives the call.
const ChannelsContainer::Group noChannels;

} // namespace

// Keeps the first mention of each valid index, in ascending order of group id. With 4 channels,
// {0: [0, 1, 1], 1: [1, 9], 2: []} gives 0 -> [0, 1]; group 1 loses a duplicate and an index out
// of range and vanishes, as does the empty group 2. Channels 2 and 3 then stand alone under ids 2
// and 3. The order within a group is kept, since its first channel leads.
ChannelGroupMap ChannelsContainer::sanitisedGroups(const ChannelGroupMap& saved, std::uint32_t channelCount)
{
    ChannelGroupMap clean;
    std::vector<bool> seen(channelCount, false);
    for (const auto& [id, indices] : saved) {
        std::vector<std::uint32_t> kept;
        for (const auto index : indices)
            if (index < channelCount && !seen[index]) {
                seen[index] = true;
                kept.push_back(index);
            }
        if (!kept.empty())
            clean[id] = kept;
    }
    // A channel no saved group names would get no button: it stands alone under its own id.
    for (std::uint32_t c = 0; c < channelCount; ++c)
        if (!seen[c] && clean.count(c) == 0)
            clean[c] = {c};
    return clean;
}

namespace {

} // namespace

// Ties the two signals of DataProxy to the virtual handlers. The connections are stored because
// the lambdas capture this: the destructor has to cut them, or the proxy would call into a
// destroyed object.
DataProxyListener::DataProxyListener()
{
    auto* proxy = DataProxy::getInstance();
    updated = proxy->channelDataReady.connect([this](std::uint32_t index) { onChannelUpdated(index); });
    reloaded = proxy->dataChanged.connect([this] { onChannelsReloaded(); });
}

DataProxyListener::~DataProxyListener()
{
    updated.disconnect();
    reloaded.disconnect();
}

ChannelsContainer::ChannelsContainer() = default;

ChannelsContainer::~ChannelsContainer()
{
    if (!cleared)
        clear();
}

void ChannelsContainer::setBusy(bool isBusy)
{
    busy = isBusy;
    setAlpha(busy ? 0.7f : 1.0f);
    repaint();
}

// While busy the whole strip, its children included, lets the mouse through, because JUCE doesn't
// search the children of a component that fails its hit test.
bool ChannelsContainer::hitTest(int x, int y)
{
    return !busy && juce::Component::hitTest(x, y);
}

// Saves the id in the document as well, so each change of the active channel, even a passing one
// during a regrouping, writes the configuration.
void ChannelsContainer::setActiveGroupId(std::uint32_t id)
{
    activeGroupId = id;
    changeStripConfig([id](halvo::ChannelsContainerConfig& c) { c.activeGroupId = id; });
}

// Looks up without creating an entry. The reference is to the live group: it changes as channels
// move, so a caller that regroups while it loops needs a copy.
const ChannelsContainer::Group& ChannelsContainer::getGroup(std::uint32_t groupId) const
{
    const auto it = groups.find(groupId);
    return it != groups.end() ? it->second : noChannels;
}

// Searches leaders and held channels alike, and returns null for an index that isn't in the map.
ChannelsContainer::ChannelPtr ChannelsContainer::getChannel(std::uint32_t channelIndex) const
{
    for (const auto& [id, group] : groups)
        for (const auto& channel : group)
            if (channel->getIndex() == channelIndex)
                return channel;
    return nullptr;
}

ChannelsContainer::ChannelPtr ChannelsContainer::getGroupLeader(std::uint32_t groupId) const
{
    const auto& group = getGroup(groupId);
    return group.empty() ? nullptr : group.front();
}

// Answers for leaders only: the button of a held channel gives null, which is why a click on one
// doesn't change the selection.
ChannelsContainer::ChannelPtr ChannelsContainer::findLeaderByButton(const juce::Component* button) const
{
    if (button == nullptr)
        return nullptr;
    for (const auto& [id, group] : groups)
        if (!group.empty() && group.front()->getButton().get() == button)
            return group.front();
    return nullptr;
}

// Looks among the channels held by the active leader; those held in other groups aren't found.
ChannelsContainer::ChannelPtr ChannelsContainer::findHeldByButton(const juce::Component* button) const
{
    if (activeChannel == nullptr || button == nullptr)
        return nullptr;
    for (std::uint32_t i = 0; i < activeChannel->getNumHeldChannels(); ++i)
        if (auto held = activeChannel->getHeldChannel(i); held->getButton().get() == button)
            return held;
    return nullptr;
}

std::uint32_t ChannelsContainer::getNumChannels() const
{
    std::uint32_t count = 0;
    for (const auto& [id, group] : groups)
        count += static_cast<std::uint32_t>(group.size());
    return count;
}

// Tests for members, not for the entry: createChannels makes empty entries, and removing a group's
// last channel leaves one behind.
bool ChannelsContainer::hasGroup(std::uint32_t groupId) const
{
    return !getGroup(groupId).empty();
}

std::uint32_t ChannelsContainer::getGroupIdOf(std::uint32_t channelIndex) const
{
    for (const auto& [id, group] : groups)
        for (const auto& channel : group)
            if (channel->getIndex() == channelIndex)
                return id;
    return noGroup;
}

// Turns a plain reference into the owning pointer, or into null when that channel doesn't lead a
// group.
ChannelsContainer::ChannelPtr ChannelsContainer::findGroupLedBy(const Channel& leader) const
{
    for (const auto& [id, group] : groups)
        if (!group.empty() && group.front().get() == &leader)
            return group.front();
    return nullptr;
}

juce::Rectangle<int> ChannelsContainer::getFreeButtonArea() const
{
    const int used = buttonRowHeight * static_cast<int>(groupButtons.size());
    return {buttonColumnX, used, buttonColumnWidth, height - used};
}

// Changes only the local map and the buttons; DataProxy and the document keep their groups. The
// loop has to end after the erase, which invalidates its iterator.
void ChannelsContainer::eraseGroupLedBy(const ChannelPtr& leader)
{
    for (auto it = groups.begin(); it != groups.end(); ++it)
        if (!it->second.empty() && it->second.front() == leader) {
            groups.erase(it);
            break;
        }
    if (activeChannel == nullptr)
        selectGroup(0);
    rebuildButtons();
}

void ChannelsContainer::selectGroupIfNoneActive(std::uint32_t groupId)
{
    if (activeChannel == nullptr)
        selectGroup(groupId);
    rebuildButtons();
}

void ChannelsContainer::showInChannelHolder(juce::Component* component)
{
    if (channelHolder == nullptr)
        return;
    // Takes the former channel out without deleting it, as the channels are owned by shared
    // pointers in the groups.
    channelHolder->removeAllChildren();
    channelHolder->addAndMakeVisible(component);
}

void ChannelsContainer::addButtonsAsChildren()
{
    for (auto& button : groupButtons)
        addAndMakeVisible(*button);
}

void ChannelsContainer::resized()
{
    const int w = getWidth();
    // The column takes a fixed share of the width, held between its minimum and maximum, and the
    // channel area gets the rest.
    buttonColumnWidth = static_cast<int>(static_cast<float>(w) * buttonColumnFraction);
    buttonColumnWidth = buttonColumnWidth < minButtonColumnWidth ? minButtonColumnWidth
                                                                 : std::min(buttonColumnWidth, maxButtonColumnWidth);
    buttonColumnX = w - buttonColumnWidth;
    height = getHeight();
    channelArea = {0, 0, buttonColumnX, height};
    // The first resize builds the channels, once the areas they are placed in are known. rebuild
    // sets built before it calls resized again, so this doesn't recurse a second time.
    if (!built)
        rebuild(0);
    if (activeChannel == nullptr)
        return;
    if (channelHolder != nullptr)
        channelHolder->setBounds(channelArea);
    const auto count = DataProxy::getInstance()->getNumChannels();
    // Held channels are left out; detachChannel lays one out when it becomes a leader.
    for (std::uint32_t i = 0; i < count; ++i)
        if (auto channel = getChannel(i); channel != nullptr && !channel->isHeld())
            channel->setBounds(channelArea);
    layoutButtons();
}

// Stacks the buttons below the header. A button is one row high plus one for each channel its
// leader holds: a leader with two held channels takes three rows, and the next button starts below
// them. The active button is wider by twice the inset.
void ChannelsContainer::layoutButtons()
{
    if (groupButtons.empty())
        return;
    const int inset = groupButtons.front()->getInset();
    int y = 30;
    for (auto& button : groupButtons) {
        button->setLinked(false);
        const auto leader = button->getChannel();
        const bool active = leader != nullptr && leader == activeChannel;
        const int width = buttonColumnWidth + (active ? 2 * inset : 0);
        const int rows = 1 + (leader != nullptr ? static_cast<int>(leader->getNumHeldChannels()) : 0);
        button->setBounds(buttonColumnX - inset, y - inset, width, buttonRowHeight * rows);
        button->setTop(y - inset);
        y += buttonRowHeight * rows;
    }
}

void ChannelsContainer::paint(juce::Graphics& g)
{
    renderBackground();
    if (background.isValid())
        g.drawImage(background, 0, 0, getWidth(), getHeight(), 0, 0, background.getWidth(), background.getHeight());
}

// Reuses the image while the size is unchanged and clears it first, since the drawing would
// otherwise add up on the transparent background. Without an active channel or a size it returns
// and leaves the former image as it was.
void ChannelsContainer::renderBackground()
{
    if (activeChannel == nullptr || cleared || getWidth() <= 0 || getHeight() <= 0)
        return;
    if (background.isValid() && background.getWidth() == getWidth() && background.getHeight() == getHeight())
        background.clear(background.getBounds());
    else
        background = juce::Image(juce::Image::ARGB, getWidth(), getHeight(), true);
    juce::Graphics g(background);
    const float x = static_cast<float>(buttonColumnX);
    const float h = static_cast<float>(getHeight());
    const auto area = juce::Rectangle<float>(0.0f, 0.0f, x, h);
    g.setGradientFill(juce::ColourGradient(fillColour, x / 2.0f, h / 2.0f, gradientEndColour, x / 2.0f, h, false));
    g.fillRoundedRectangle(area, static_cast<float>(cornerRadius));
    g.setColour(borderColour);
    g.drawRoundedRectangle(area, static_cast<float>(cornerRadius), borderThickness);
    const juce::Colour header(0, 158, 188);
    g.setColour(header);
    g.fillRoundedRectangle(
        x + 2.0f, 0.0f, static_cast<float>(buttonColumnWidth - 4), 26.0f, static_cast<float>(cornerRadius));
    // Covers the lower rounded corners of the header, so only its upper ones stay round.
    g.fillRect(x + 2.0f, 5.0f, static_cast<float>(buttonColumnWidth - 4), 21.0f);
    g.setColour(juce::Colour(128, 128, 128));
    g.drawLine(x + 2.0f, 26.0f, x + static_cast<float>(buttonColumnWidth) - 2.0f, 26.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(15.0f, juce::Font::bold));
    g.drawText("Channels", buttonColumnX + 32, 6, getWidth(), getHeight(), juce::Justification::topLeft, false);
}

// Turns the saved groups into channels. The leader of each group is made and added first, which
// puts it at the front; the members follow and are marked as held. While no channel is active, the
// first one added is also selected.
void ChannelsContainer::createChannels()
{
    groups.clear();
    auto& proxy = *DataProxy::getInstance();
    const auto count = proxy.getNumChannels();
    if (count == 0)
        return;
    channelsCreated(count);
    // Indexing creates an empty entry for each channel index, the ids that detached channels move
    // to later.
    for (std::uint32_t g = 0; g < count; ++g)
        groups[g];
    const auto saved = sanitisedGroups(proxy.getGroups(), count);
    // Written back before the loop, because getGroupOfChannel below must answer from the cleaned
    // groups. The loop itself walks a local copy, so the group changes made by addChannelToGroup
    // don't disturb it.
    if (saved != proxy.getGroups())
        proxy.setGroups(saved);
    for (const auto& [id, indices] : saved) {
        if (indices.empty())
            continue;
        const auto c0 = indices.front();
        const auto g = proxy.getGroupOfChannel(static_cast<std::int32_t>(c0));
        auto leader = createChannel(proxy.getChannelName(c0), c0, proxy.isNoEq(c0));
        leader->setTargetParameters(proxy.getTarget(c0));
        addChannelToGroup(g, leader);
        for (std::size_t i = 1; i < indices.size(); ++i) {
            const auto ci = indices[i];
            auto member = createChannel(proxy.getChannelName(ci), ci, proxy.isNoEq(ci));
            addChannelToGroup(g, member);
            // The member gets the leader's own parameters, not a copy, so the group has one
            // target.
            member->setTargetParameters(leader->getTargetParameters());
            member->setHeld(true);
            member->getButton()->setLinked(true);
            leader->addHeldChannel(member);
            leader->getButton()->addLinkedButton(member->getButton());
        }
    }
}

// Makes a channel wired to this container but in no group yet; the caller has to add it to one.
// The handlers capture this, and their connections are kept in the channel itself.
ChannelsContainer::ChannelPtr ChannelsContainer::createChannel(
    const juce::String& name, std::uint32_t index, bool isNoEq)
{
    auto channel = std::make_shared<Channel>(name, index, isNoEq);
    channel->setBounds(channelArea);
    channel->channelClickedConnection
        = channel->channelClicked.connect([this](ChannelButton* b) { onChannelClicked(b); });
    channel->channelPressedConnection
        = channel->channelPressed.connect([this](ChannelButton* b) { onChannelPressed(b); });
    channel->channelDroppedConnection = channel->channelDropped.connect(
        [this](const juce::DragAndDropTarget::SourceDetails& d) { onChannelDropped(d); });
    channel->chartToggledConnection
        = channel->chartToggled.connect([this](std::uint32_t index, bool value) { onChartToggled(index, value); });
    channel->channelCurvesShownConnection
        = channel->channelCurvesShown.connect([this](std::uint32_t index) { channelCurvesShown(index); });
    channel->controlsConfigChangedConnection = channel->controlsConfigChanged.connect(
        [this](chart::ChartControlsConfig config, bool frequency) { onControlsConfigChanged(config, frequency); });
    channel->getButton()->setChannel(channel);
    channel->setContainer(this);
    return channel;
}

// Copies the groups as DataProxy has them now, so the proxy must be changed before this is called.
void ChannelsContainer::writeGroupsToDocument()
{
    const auto current = DataProxy::getInstance()->getGroups();
    changeStripConfig([&current](halvo::ChannelsContainerConfig& c) { c.groups = current; });
}

// Appends the channel: in an empty group it becomes the leader, elsewhere an ordinary member. Held
// state, target and linked buttons are left to the caller. If nothing is active yet, its group is
// selected.
void ChannelsContainer::addChannelToGroup(std::uint32_t groupId, const ChannelPtr& channel)
{
    groups[groupId].push_back(channel);
    channel->setGroupId(groupId);
    if (activeChannel == nullptr)
        selectGroup(groupId);
    rebuildButtons();
    DataProxy::getInstance()->addToGroup(groupId, channel->getIndex());
    writeGroupsToDocument();
}

// Does nothing, not even in DataProxy, when the channel isn't in that group. The channel keeps its
// old group id and the buttons aren't rebuilt until addChannelToGroup runs, so the two belong
// together.
void ChannelsContainer::removeChannelFromGroup(std::uint32_t groupId, const ChannelPtr& channel)
{
    const auto entry = groups.find(groupId);
    if (entry == groups.end())
        return;
    auto& group = entry->second;
    const auto it = std::find(group.begin(), group.end(), channel);
    if (it == group.end())
        return;
    group.erase(it);
    DataProxy::getInstance()->removeFromGroup(channel->getIndex());
    writeGroupsToDocument();
}

// The target group must already have a leader; in an empty group the channel would become its own
// leader and hold itself. It leaves the old group first, so it isn't listed in two at once.
void ChannelsContainer::moveChannelToGroup(std::uint32_t groupId, const ChannelPtr& channel)
{
    removeChannelFromGroup(channel->getGroupId(), channel);
    addChannelToGroup(groupId, channel);
    auto leader = getGroupLeader(groupId);
    channel->setTargetParameters(leader->getTargetParameters());
    leader->addHeldChannel(channel);
    channel->setHeld(true);
    channel->getButton()->setLinked(true);
    leader->getButton()->addLinkedButton(channel->getButton());
}

// Needs an active channel, which is used without a test.
void ChannelsContainer::joinActiveGroup(const ChannelPtr& channel)
{
    moveChannelToGroup(activeChannel->getGroupId(), channel);
}

// Gives a channel a group of its own. The active channel must be the leader of the channel's
// group, since a member is taken out of the active group and off the active leader. The pointer is
// passed by value so the channel stays alive while the groups change.
void ChannelsContainer::detachChannel(ChannelPtr channel)
{
    if (channel == nullptr || activeChannel == nullptr)
        return;
    if (channel->getIndex() != activeChannel->getIndex()) {
        auto leader = activeChannel;
        removeChannelFromGroup(activeGroupId, channel);
        // A detached channel's group has the channel's own index as its id.
        addChannelToGroup(channel->getIndex(), channel);
        leader->removeHeldChannel(channel);
        channel->setHeld(false);
        channel->getButton()->setLinked(false);
        auto& proxy = *DataProxy::getInstance();
        // The shared target is stored under the member's own index and then fetched from there:
        // the channel keeps the same values, but later changes no longer reach the rest of the
        // group.
        if (auto* shared = leader->getTargetParameters())
            proxy.storeTarget(channel->getIndex(), *shared);
        channel->setTargetParameters(proxy.getTarget(channel->getIndex()));
        // resized leaves held channels out, so this one may still have the layout of an older
        // size.
        channel->resized();
        leader->getButton()->removeLinkedButton(channel->getButton());
        return;
    }
    // The leader leaves: its former members form one group led by the former last member.
    auto leader = channel;
    const auto& group = getGroup(leader->getGroupId());
    if (group.size() < 2)
        return;
    // Size and last member are taken before the loop, because group refers to the live entry,
    // which shrinks with each pass.
    const auto n = group.size();
    const auto last = group.back();
    // Takes the members off from the back. For [0, 1, 2, 3], the first pass sets 3 alone; the
    // second detaches 2 and joins it to 3; the third does the same with 1, giving [3, 2, 1] and 0
    // alone. The leader must be active for each detach, and the former last member for each join.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        setActiveChannel(leader);
        const auto m = getGroup(leader->getGroupId()).back();
        detachChannel(m);
        if (i > 0) {
            setActiveChannel(last);
            joinActiveGroup(m);
        }
    }
    setActiveChannel(leader);
}

void ChannelsContainer::detachChannelByIndex(std::uint32_t channelIndex)
{
    detachChannel(getChannel(channelIndex));
}

// Needs a channel that isn't null. It changes the active state without putting the channel on
// view, which lets regrouping switch back and forth; selectChannel does the showing.
void ChannelsContainer::setActiveChannel(const ChannelPtr& channel)
{
    if (activeChannel != nullptr)
        activeChannel->getButton()->setActive(false);
    channel->applyPendingLayout();
    channel->getButton()->setActive(true);
    activeChannel = channel;
    hasActiveChannel = true;
    setActiveGroupId(channel->getGroupId());
}

// Choosing the active channel again, or none, changes nothing. The new channel goes into the
// holder before it is made active.
void ChannelsContainer::selectChannel(ChannelPtr channel)
{
    if (channel == nullptr || channel == activeChannel)
        return;
    showInChannelHolder(channel.get());
    setActiveChannel(channel);
    layoutButtons();
    repaint();
}

// An unknown or empty group leaves the present selection alone.
void ChannelsContainer::selectGroup(std::uint32_t groupId)
{
    if (hasGroup(groupId))
        selectChannel(getGroupLeader(groupId));
}

// Takes the old buttons off the screen, then collects the leaders' buttons in ascending order of
// group id. Held channels get no entry here; their buttons are linked to the leader's.
void ChannelsContainer::rebuildButtons()
{
    for (auto& button : groupButtons)
        removeChildComponent(button.get());
    groupButtons.clear();
    for (const auto& [id, group] : groups)
        if (!group.empty())
            groupButtons.push_back(group.front()->getButton());
    addButtonsAsChildren();
    layoutButtons();
}

void ChannelsContainer::onChannelClicked(ChannelButton* button)
{
    selectChannel(findLeaderByButton(button));
}

// Starts a drag only from the leader of another group, because a drop joins the dragged group to
// the active one. A press during a drag doesn't start a second.
void ChannelsContainer::onChannelPressed(ChannelButton* button)
{
    const auto leader = findLeaderByButton(button);
    if (leader != nullptr && leader != activeChannel && !isDragAndDropActive())
        startDragging(button->getChannelName(), button, juce::ScaledImage(), false, nullptr);
}

// Joins the dragged leader's whole group to the active group. Drops of held buttons, of the active
// channel itself and of unknown components are ignored.
void ChannelsContainer::onChannelDropped(const juce::DragAndDropTarget::SourceDetails& details)
{
    auto* source = details.sourceComponent.get();
    if (isHeldButton(source) || activeChannel == nullptr)
        return;
    const auto src = findLeaderByButton(source);
    if (src == nullptr || src == activeChannel)
        return;
    const auto sourceGroup = getGroup(src->getGroupId()); // a copy: the moves change the entry
    if (sourceGroup.size() >= 2) {
        const auto a = activeChannel;
        // Members move from the back and the leader comes last: with [0] active, dropping [2, 3,
        // 4] gives [0, 4, 3, 2]. The source leader must be active while a member is detached, and
        // the old active channel while it joins. Stopping at 1 also keeps the unsigned counter
        // from wrapping.
        for (std::size_t i = sourceGroup.size() - 1; i >= 1; --i) {
            const auto m = sourceGroup[i];
            setActiveChannel(src);
            detachChannel(m);
            setActiveChannel(a);
            joinActiveGroup(m);
        }
        joinActiveGroup(src);
        rebuildButtons();
        setActiveChannel(a);
        rebuildButtons();
    } else {
        joinActiveGroup(src);
        rebuildButtons();
    }
}

void ChannelsContainer::onChartToggled(std::uint32_t channelIndex, bool value)
{
    // toggleView can make the other channels send this same signal; the flag ends that round
    // instead of letting the channels toggle each other on and on.
    if (syncingViews)
        return;
    syncingViews = true;
    for (std::uint32_t g = 0; g < getNumGroups(); ++g)
        for (const auto& channel : getGroup(g)) {
            if (channel->getIndex() == channelIndex)
                continue;
            auto* frequency = channel->getFrequencyChart();
            auto* impulse = channel->getImpulseChart();
            if (frequency != nullptr && impulse != nullptr && impulse->isChildMode() == value)
                frequency->toggleView(nullptr);
        }
    syncingViews = false;
}

void ChannelsContainer::onControlsConfigChanged(const chart::ChartControlsConfig& config, bool isFrequencyChart)
{
    // Charts made during a rebuild announce their empty settings; the project's saved ones
    // are still to be applied (applyChartConfigs) and must not be overwritten by them.
    if (building)
        return;
    // The conditional picks the field itself, not a copy, so the assignment changes the
    // configuration that is then stored.
    changeStripConfig(
        [&](halvo::ChannelsContainerConfig& c) { (isFrequencyChart ? c.filterConfig : c.impulseConfig) = config; });
}

// Hands the channel its current curves, looked up by channel name. Null stands for the whole
// strip: the channels are made again and then refreshed one by one.
void ChannelsContainer::updateChannelProviders(const ChannelPtr& channel)
{
    if (channel == nullptr) {
        createChannels();
        refreshFromDataProxy();
        return;
    }
    auto& proxy = *DataProxy::getInstance();
    const auto name = channel->getChannelName();
    channel->setProvider(DataProviderHolder::avgSpectrum, proxy.getAvgSpectrum(name));
    channel->setProvider(DataProviderHolder::avgImpResp, proxy.getAvgImpResp(name));
    channel->setProvider(DataProviderHolder::filterSpectrum, proxy.getFilterSpectrum(name));
    channel->setProvider(DataProviderHolder::qvSpectrum, proxy.getAvgQVSpectrum(name));
    channel->setProvider(DataProviderHolder::qvImpResp, proxy.getAvgQVImpResp(name));
    // Emptied first, so that curves of measurements that no longer exist don't stay behind.
    channel->spectraBefore.clear();
    channel->spectraAfter.clear();
    channel->impulsesBefore.clear();
    channel->impulsesAfter.clear();
    for (const auto& [id, curves] : proxy.getMeasurementCurves()) {
        channel->spectraBefore[id] = proxy.getSpectrumCurve(name, id);
        channel->spectraAfter[id] = proxy.getQVSpectrumCurve(name, id);
        channel->impulsesBefore[id] = proxy.getImpulseResponseCurve(name, id);
        channel->impulsesAfter[id] = proxy.getQVImpulseResponseCurve(name, id);
    }
}

// The charts are redrawn once, with the last channel: of 8 channels, index 7 sets it off. This
// counts on updates arriving in ascending order. An index without a channel is ignored.
void ChannelsContainer::onChannelUpdated(std::uint32_t index)
{
    if (auto channel = getChannel(index)) {
        updateChannelProviders(channel);
        if (index + 1 == DataProxy::getInstance()->getNumChannels())
            refreshAllCharts();
    }
}

// Rebuilds only when the number or the names of the channels differ, so a reload with the same
// channels keeps the selection and the views.
void ChannelsContainer::onChannelsReloaded()
{
    if (!matchesDataProxy()) {
        clear();
        rebuild(0);
    }
}

// Works in two passes, so that no channel gets new data while another still shows the old.
void ChannelsContainer::refreshAllCharts()
{
    const auto count = DataProxy::getInstance()->getNumChannels();
    for (std::uint32_t i = 0; i < count; ++i)
        if (auto channel = getChannel(i))
            channel->clearChartData();
    for (std::uint32_t i = 0; i < count; ++i)
        if (auto channel = getChannel(i))
            channel->updateChartData();
}

// Compares count and names by index. Differences in grouping or curves don't count as a mismatch.
bool ChannelsContainer::matchesDataProxy() const
{
    const auto& proxy = *DataProxy::getInstance();
    if (proxy.getNumChannels() != getNumChannels())
        return false;
    for (std::uint32_t i = 0; i < proxy.getNumChannels(); ++i) {
        const auto channel = getChannel(i);
        if (channel == nullptr || proxy.getChannelName(i) != channel->getChannelName())
            return false;
    }
    return true;
}

// Does nothing unless DataProxy has marked its data as changed, and resets that mark at the end.
// Without groups the strip is cleared, which also resets built, so the next resize builds again.
void ChannelsContainer::refreshFromDataProxy()
{
    auto& proxy = *DataProxy::getInstance();
    if (!proxy.hasChannelDataChanged())
        return;
    if (!proxy.getGroups().empty()) {
        // rebuild calls this method again, but it sets cleared to false first, so the inner call
        // goes straight to the updates.
        if (cleared)
            rebuild(0);
        for (std::uint32_t i = 0; i < proxy.getNumChannels(); ++i)
            onChannelUpdated(i);
    } else if (!cleared) {
        clear();
    }
    proxy.clearChannelDataChanged();
}

void ChannelsContainer::applyChartConfigs(
    chart::ChartControlsConfig filterConfig, chart::ChartControlsConfig impulseConfig)
{
    const chart::ChartControlsConfig defaults;
    for (const bool frequency : {true, false}) {
        auto config = frequency ? filterConfig : impulseConfig;
        // Settings equal to the defaults are skipped, which leaves the charts as they are.
        if (config == defaults)
            continue;
        // The active channel may adjust the copy first; the channels are then given the same
        // adjusted settings.
        if (activeChannel != nullptr)
            activeChannel->adjustControlsConfig(config);
        for (std::uint32_t i = 0; i < getNumChannels(); ++i)
            if (auto channel = getChannel(i))
                channel->applyControlsConfig(config, frequency);
    }
}

// Call it on a cleared strip: createChannels empties the groups, but an active channel left from
// before would keep the new ones from being selected.
void ChannelsContainer::rebuild(std::uint32_t groupId)
{
    cleared = false;
    built = true;
    channelHolder = std::make_unique<juce::Component>();
    // The holder itself lets clicks through, while the channel inside it still receives them.
    channelHolder->setInterceptsMouseClicks(false, true);
    addAndMakeVisible(*channelHolder);
    channelHolder->setBounds(channelArea);
    building = true;
    createChannels();
    refreshFromDataProxy();
    building = false;
    rebuilt();
    // If this group doesn't exist, the channel selected while the groups were filled stays active.
    selectGroup(groupId);
    if (activeChannel != nullptr)
        resized();
}

// Drops channels and buttons but leaves DataProxy and the document alone, so rebuild can restore
// them. Buttons are detached and components taken out of their parents before the pointers that
// own them are released. The cleared flag spares the destructor a second run.
void ChannelsContainer::clear()
{
    built = false;
    hasActiveChannel = false;
    for (auto& button : groupButtons)
        button->detach();
    activeChannel.reset();
    for (auto& button : groupButtons)
        removeChildComponent(button.get());
    groupButtons.clear();
    if (channelHolder != nullptr)
        channelHolder->removeAllChildren();
    groups.clear();
    channelHolder.reset();
    removeAllChildren();
    cleared = true;
}
