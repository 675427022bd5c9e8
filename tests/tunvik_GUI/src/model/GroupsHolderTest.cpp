/*
 * Exercises the table that assigns channels to groups, and the small state holder for filter data.
 * Both classes offer protected hooks, which the subclasses here override to count or record calls.
 * The tests cover building groups from links, moving channels, replacing the whole table, and
 * copying it on worker threads while another thread edits it. Links count channels from 1, the
 * groups themselves from 0.
 */
#include "model/GroupsHolder.h"
#include "model/FilterDataState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Counts the change notifications, so a test can tell which operations send one.
class CountingGroups : public GroupsHolder {
public:
    int changes = 0;

protected:
    void groupsChanged() override { ++changes; }
};

TEST(GroupsHolder, InitGroupsFromLinkGroups)
{
    struct Case {
        const char* name;
        std::uint32_t channels;
        ChannelGroupMap links;
        ChannelGroupMap expected;
    };
    // Each channel starts in the group of its own index. A link then gathers its channels in the
    // group of its first channel: {5, 6} empties group 5 and makes group 4 {4, 5}, while {2, 1}
    // puts both into group 1. Emptied groups stay in the table.
    const Case cases[] = {
        {"6 channels, two pairs", 6, {{0, {1, 2}}, {1, {5, 6}}},
            {{0, {0, 1}}, {1, {}}, {2, {2}}, {3, {3}}, {4, {4, 5}}, {5, {}}}},
        {"2 channels linked", 2, {{0, {1, 2}}}, {{0, {0, 1}}, {1, {}}}},
        {"1 channel", 1, {{0, {1}}}, {{0, {0}}}},
        {"5 channels, no links", 5, {}, {{0, {0}}, {1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}}},
        {"link given as [2, 1]", 2, {{0, {2, 1}}}, {{0, {}}, {1, {0, 1}}}},
        {"empty link skipped", 2, {{0, {}}, {1, {1, 2}}}, {{0, {0, 1}}, {1, {}}}},
    };
    for (const auto& c : cases) {
        CountingGroups holder;
        holder.initGroups(c.channels, c.links);
        EXPECT_EQ(holder.getGroups(), c.expected) << c.name;
        // Building the initial groups sends no notification.
        EXPECT_EQ(holder.changes, 0) << c.name;
    }
}

TEST(GroupsHolder, MembershipOperations)
{
    CountingGroups holder;
    holder.initGroups(4, {});
    // The answer 0 is also a valid group id, so it alone does not show that a channel is grouped.
    EXPECT_EQ(holder.getGroupOfChannel(7), 0u) << "an index in no group answers 0";

    // Adding moves the channel: it leaves group 3, which held it until now.
    holder.addToGroup(0, 3);
    holder.addToGroup(0, 3);
    EXPECT_EQ(holder.getGroup(0), (std::vector<std::uint32_t> {0, 3})) << "added once, sorted";
    EXPECT_EQ(holder.getGroup(3), std::vector<std::uint32_t> {}) << "an emptied group stays";
    EXPECT_TRUE(holder.hasGroup(3));
    // A channel counts as linked when it shares its group; channel 1 is alone in its own.
    EXPECT_TRUE(holder.isLinked(3));
    EXPECT_FALSE(holder.isLinked(1));
    EXPECT_EQ(holder.getGroupOfChannel(3), 0u);
    EXPECT_EQ(holder.getNumGroupedChannels(), 4u);

    holder.removeFromGroup(0);
    EXPECT_EQ(holder.getGroup(0), std::vector<std::uint32_t> {3});

    // The ids 0 to 3 are taken by initGroups, so the new group gets 4.
    const auto id = holder.createGroup(0);
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(holder.getGroupOfChannel(0), 4u);
    holder.removeGroup(4);
    EXPECT_FALSE(holder.hasGroup(4));

    holder.clearGroups();
    EXPECT_TRUE(holder.getGroups().empty());
    // Clearing also restarts the ids at 0.
    EXPECT_EQ(holder.newGroup(), 0u);
}

TEST(GroupsHolder, SetGroupsSortsNotifiesOnceAndKeepsNextId)
{
    CountingGroups holder;
    holder.newGroup();
    holder.newGroup(); // next id is 2
    // The given id 7 does not move the counter, so the next new groups still get 2 and 3.
    holder.setGroups({{0, {5, 1, 3}}, {7, {2}}});
    EXPECT_EQ(holder.changes, 1);
    EXPECT_EQ(holder.getGroup(0), (std::vector<std::uint32_t> {1, 3, 5}));
    EXPECT_EQ(holder.newGroup(), 2u);
    EXPECT_EQ(holder.newGroup(), 3u);

    const auto own = holder.getGroups();
    // Setting an identical table notifies again; there is no comparison with the old one.
    holder.setGroups(own);
    EXPECT_EQ(holder.changes, 2);
    EXPECT_EQ(holder.getGroups(), own);
}

// Jobs copy the groups on worker threads while the message thread edits them.
TEST(GroupsHolder, CopiesOnWorkerThreadsWhileEdited)
{
    CountingGroups holder;
    holder.initGroups(8, {{0, {1, 2}}});
    std::atomic<bool> stop {false};
    std::atomic<int> copies {0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&] {
            while (!stop) {
                const auto groups = holder.getGroups();
                std::size_t n = 0;
                for (const auto& g : groups)
                    n += g.second.size();
                // Moving a channel takes it out of one group and into another. A copy taken
                // between the two steps would count 7 or 9 channels instead of 8.
                EXPECT_EQ(n, 8u);
                ++copies;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        // Walks all eight channels through groups 0 to 2, so most steps really move one.
        holder.addToGroup(static_cast<std::uint32_t>(i % 3), static_cast<std::uint32_t>(i % 8));
        if (i % 100 == 0)
            holder.setGroups(holder.getGroups());
    }
    // Let each worker copy at least once before stopping (bounded wait).
    for (int spins = 0; copies.load() < 2 && spins < 1000000; ++spins)
        std::this_thread::yield();
    // The workers loop until this is set, so it has to precede the joins.
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_GE(copies.load(), 2);
}

TEST(GroupMaps, KeysAndChannels)
{
    const ChannelGroupMap map {{3, {1}}, {1, {2, 4}}};
    EXPECT_EQ(getMapKeys(map), (std::vector<std::uint32_t> {1, 3}));
    EXPECT_TRUE(getMapKeys(ChannelGroupMap {}).empty());
    EXPECT_EQ(getGroupChannels(map, 1), (std::vector<std::uint32_t> {2, 4}));
    // An unknown id gives an empty list, the same answer as for an empty group.
    EXPECT_TRUE(getGroupChannels(map, 2).empty());
}

// Overrides both hooks: one decides whether a new state is taken, the other records the states
// that were.
class RefusingState : public FilterDataState {
public:
    bool accept = true;
    std::vector<std::int32_t> seen;

protected:
    bool acceptState(const std::int32_t&) override { return accept; }
    void stateChanged(const std::int32_t& s) override { seen.push_back(s); }
};

TEST(FilterDataState, HooksDecideAndObserve)
{
    RefusingState s;
    EXPECT_EQ(s.getState(), 128);
    s.accept = false;
    // A refused value is neither stored nor reported, so 128, the initial state, remains.
    s.setState(512);
    EXPECT_EQ(s.getState(), 128);
    EXPECT_TRUE(s.seen.empty());
    s.accept = true;
    s.setState(256);
    EXPECT_EQ(s.getState(), 256);
    EXPECT_EQ(s.seen, std::vector<std::int32_t> {256});

    // Without overrides the base class accepts the new state.
    FilterDataState plain;
    plain.setState(512);
    EXPECT_EQ(plain.getState(), 512);
}

} // namespace
