#pragma once
// The channel groups of the channel strip: sets of 0-based channel indices that are linked.

#include "model/ChannelGroupMap.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/**
 * Group id -> ascending channel indices. An index belongs to at most one group: putting it
 * into a group first removes it from the group that held it; groups that lose their last
 * index stay with an empty list.
 *
 * Threading: changed on the message thread; worker jobs copy the groups with getGroups()
 * while that may happen, so every operation takes the holder's own re-entrant lock.
 * groupsChanged() is called after the lock is released.
 */
class GroupsHolder {
public:
    GroupsHolder() = default;
    virtual ~GroupsHolder() = default;
    GroupsHolder(const GroupsHolder&) = delete;
    GroupsHolder& operator=(const GroupsHolder&) = delete;

    /** Inserts an empty group under the next id (an existing group of that id stays) and returns the id. */
    std::uint32_t newGroup();
    /** Moves the index into the group (created when missing) and sorts that group. */
    void addToGroup(std::uint32_t groupId, const std::uint32_t& channel);
    /** Removes the first occurrence of the index from the first group (ascending id) that holds it. */
    void removeFromGroup(std::uint32_t channel);
    /** The first group (ascending id) that holds the index; 0 when none does (0 is also a valid id). */
    std::uint32_t getGroupOfChannel(const std::int32_t& channel) const;
    ChannelGroupMap getGroups() const;
    /** Replaces the groups by a sorted copy and calls groupsChanged(); the next new id stays. */
    void setGroups(const ChannelGroupMap& newGroups);
    /** Removes all groups; the next new id becomes 0. */
    void clearGroups();
    void sortGroups();
    /**
     * One group per channel 0..channelCount-1, then the channels of every link group (1-based
     * numbers under the keys 0, 1, ...) merged into the group of its first channel. Callers
     * clear the holder first. Does not call groupsChanged().
     */
    void initGroups(std::uint32_t channelCount, const ChannelGroupMap& links);

    /** A new group holding the index. */
    std::uint32_t createGroup(std::uint32_t channel);
    std::vector<std::uint32_t> getGroup(std::uint32_t groupId) const;
    bool hasGroup(std::uint32_t groupId) const;
    /** Whether the group that holds the index holds at least two indices. */
    bool isLinked(std::uint32_t channel) const;
    std::uint32_t getNumGroupedChannels() const;
    void removeGroup(std::uint32_t groupId);

protected:
    /** Called after setGroups() changed the groups, without the holder's lock held. */
    virtual void groupsChanged() = 0;

private:
    void removeFromGroupLocked(std::uint32_t channel);
    void addToGroupLocked(std::uint32_t groupId, std::uint32_t channel);
    std::uint32_t groupOfChannelLocked(std::uint32_t channel) const;

    juce::CriticalSection lock;
    ChannelGroupMap groups;
    std::uint32_t nextGroupId = 0;
};
