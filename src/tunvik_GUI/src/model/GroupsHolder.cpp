/*
 * Keeps channel indices in linked groups and guards the map and the id counter with one lock. The
 * public methods take the lock and leave the work to the ...Locked helpers, which expect it to be
 * held. Some public methods call each other while holding it, so the lock has to stay re-entrant.
 * A channel is moved by removing it from its old group and adding it to the new one, which is how
 * it stays in one group at a time.
 */
#include "model/GroupsHolder.h"

#include <algorithm>

std::uint32_t GroupsHolder::newGroup()
{
    const juce::ScopedLock sl(lock);
    const std::uint32_t id = nextGroupId++;
    // setGroups leaves the counter alone, so this id may already be in use; its channels are then
    // kept.
    groups.try_emplace(id);
    return id;
}

void GroupsHolder::addToGroup(std::uint32_t groupId, const std::uint32_t& channel)
{
    const juce::ScopedLock sl(lock);
    addToGroupLocked(groupId, channel);
}

void GroupsHolder::removeFromGroup(std::uint32_t channel)
{
    const juce::ScopedLock sl(lock);
    removeFromGroupLocked(channel);
}

std::uint32_t GroupsHolder::getGroupOfChannel(const std::int32_t& channel) const
{
    const juce::ScopedLock sl(lock);
    return groupOfChannelLocked(static_cast<std::uint32_t>(channel));
}

ChannelGroupMap GroupsHolder::getGroups() const
{
    const juce::ScopedLock sl(lock);
    return groups;
}

void GroupsHolder::setGroups(const ChannelGroupMap& newGroups)
{
    {
        const juce::ScopedLock sl(lock);
        if (&newGroups != &groups)
            groups = newGroups;
        for (auto& entry : groups)
            std::sort(entry.second.begin(), entry.second.end());
    }
    groupsChanged();
}

void GroupsHolder::clearGroups()
{
    const juce::ScopedLock sl(lock);
    groups.clear();
    nextGroupId = 0;
}

void GroupsHolder::sortGroups()
{
    const juce::ScopedLock sl(lock);
    for (auto& entry : groups)
        std::sort(entry.second.begin(), entry.second.end());
}

void GroupsHolder::initGroups(std::uint32_t channelCount, const ChannelGroupMap& links)
{
    const juce::ScopedLock sl(lock);
    // After a clear, channel c lands in the group with id c. Four channels with the link {0: {1,
    // 2}} end as 0: {0, 1}, 1: {}, 2: {2}, 3: {3}.
    for (std::uint32_t c = 0; c < channelCount; ++c)
        addToGroupLocked(newGroup(), c);

    const auto linkCount = static_cast<std::uint32_t>(links.size());
    // Keys are read from 0 up to the number of links, so they must have no gaps: with the keys 0
    // and 5, key 5 is never read.
    for (std::uint32_t k = 0; k < linkCount; ++k) {
        const auto link = getGroupChannels(links, k);
        if (link.empty())
            continue;
        // Links use numbers from 1, groups use indices from 0.
        const std::uint32_t first = link[0] - 1;
        for (std::size_t j = 1; j < link.size(); ++j)
            addToGroupLocked(groupOfChannelLocked(first), link[j] - 1);
    }
    sortGroups();
}

std::uint32_t GroupsHolder::createGroup(std::uint32_t channel)
{
    const juce::ScopedLock sl(lock);
    const std::uint32_t id = newGroup();
    addToGroupLocked(id, channel);
    return id;
}

std::vector<std::uint32_t> GroupsHolder::getGroup(std::uint32_t groupId) const
{
    const juce::ScopedLock sl(lock);
    return getGroupChannels(groups, groupId);
}

bool GroupsHolder::hasGroup(std::uint32_t groupId) const
{
    const juce::ScopedLock sl(lock);
    return groups.count(groupId) != 0;
}

bool GroupsHolder::isLinked(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    for (const auto& entry : groups)
        if (std::find(entry.second.begin(), entry.second.end(), channel) != entry.second.end())
            return entry.second.size() >= 2;
    return false;
}

std::uint32_t GroupsHolder::getNumGroupedChannels() const
{
    const juce::ScopedLock sl(lock);
    std::size_t count = 0;
    for (const auto& entry : groups)
        count += entry.second.size();
    return static_cast<std::uint32_t>(count);
}

void GroupsHolder::removeGroup(std::uint32_t groupId)
{
    const juce::ScopedLock sl(lock);
    groups.erase(groupId);
}

void GroupsHolder::removeFromGroupLocked(std::uint32_t channel)
{
    for (auto& entry : groups) {
        auto& list = entry.second;
        const auto it = std::find(list.begin(), list.end(), channel);
        if (it != list.end()) {
            list.erase(it);
            // One removal is enough while an index is in one group at most; setGroups does not
            // check its input for duplicates.
            return;
        }
    }
}

void GroupsHolder::addToGroupLocked(std::uint32_t groupId, std::uint32_t channel)
{
    // Removing first also prevents a duplicate when the channel is already in the target group.
    removeFromGroupLocked(channel);
    auto& list = groups[groupId];
    list.push_back(channel);
    std::sort(list.begin(), list.end());
}

std::uint32_t GroupsHolder::groupOfChannelLocked(std::uint32_t channel) const
{
    for (const auto& entry : groups)
        if (std::find(entry.second.begin(), entry.second.end(), channel) != entry.second.end())
            return entry.first;
    return 0;
}
