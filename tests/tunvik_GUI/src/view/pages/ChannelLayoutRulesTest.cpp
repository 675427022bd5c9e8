/*
 * Checks how a list of audio outputs turns into channel groups and a configuration name such as
 * 5.1. Groups are keyed from 0 and hold channel numbers that count from 1, while the outputs
 * themselves are indexed from 0. The full layout uses the device's group ids or pairs left and
 * right by name, and gives unpaired channels a group of their own; the simplified one leaves those
 * out. Most cases get their input from outputs(), and the last builds a million channels by hand.
 */
#include "view/pages/ChannelLayoutRules.h"

#include <gtest/gtest.h>

#include <vector>

using namespace channellayout;
using halvo::audio::OutputChannelInfo;

namespace {

// A subwooferAt of -1 marks no output as subwoofer, and outputs beyond the end of groupIds get -1,
// meaning no device group.
std::vector<OutputChannelInfo> outputs(
    const std::vector<const char*>& names, int subwooferAt = -1, const std::vector<int>& groupIds = {})
{
    std::vector<OutputChannelInfo> list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        OutputChannelInfo info;
        info.name = names[i];
        info.subwoofer = static_cast<int>(i) == subwooferAt;
        info.groupId = i < groupIds.size() ? groupIds[i] : -1;
        info.index = static_cast<int>(i);
        list.push_back(info);
    }
    return list;
}

} // namespace

TEST(ChannelLayoutRules, GroupListsAreOneBasedAndAscending)
{
    EXPECT_EQ(makeChannelGroupLists({{0, 1}, {2}, {3, 4}}, 5), (ChannelGroupMap {{0, {1, 2}}, {1, {3}}, {2, {4, 5}}}));
    // Index 7 is past the count of 5 and is dropped; 4 and 1 become 5 and 2 and are then sorted.
    EXPECT_EQ(makeChannelGroupLists({{4, 1}, {7, 0}}, 5), (ChannelGroupMap {{0, {2, 5}}, {1, {1}}}))
        << "channels past the count are left out";
    EXPECT_TRUE(makeChannelGroupLists({}, 3).empty());
}

TEST(ChannelLayoutRules, FullSetupPairsByNameAndKeepsDeviceGroups)
{
    const auto surround = layoutFromOutputs(
        outputs({"Front Left", "Front Right", "Center", "Surround Left", "Surround Right", "Subwoofer"}, 5), "");
    EXPECT_EQ(surround.groups, (ChannelGroupMap {{0, {1, 2}}, {1, {3}}, {2, {4, 5}}, {3, {6}}}));
    EXPECT_EQ(surround.subwoofers, 1u);
    EXPECT_EQ(surround.configurationName, "5.1");

    const auto shortNames = layoutFromOutputs(outputs({"FL", "FR", "C", "fl", "SL", "SR"}), "");
    EXPECT_EQ(shortNames.groups, (ChannelGroupMap {{0, {1, 2}}, {1, {3}}, {2, {4}}, {3, {5, 6}}}))
        << "\"FL\"/\"FR\" pair through \"l\"/\"r\"; a channel with no partner left stands alone";
    EXPECT_EQ(shortNames.configurationName, "6.0");

    // Id 3 holds outputs 1 and 2, id 7 holds 0 and 3. The lower id comes first, and the keys are
    // renumbered from 0.
    const auto given = layoutFromOutputs(outputs({"Front Left", "Front Right", "A", "B"}, -1, {7, 3, 3, 7}), "My Rig");
    EXPECT_EQ(given.groups, (ChannelGroupMap {{0, {2, 3}}, {1, {1, 4}}})) << "device ids kept, in id order";
    EXPECT_EQ(given.configurationName, "My Rig");

    // One device group only: names are paired and the device's group keeps its key.
    const auto oneGroup = layoutFromOutputs(outputs({"Left", "Right", "X"}, -1, {-1, -1, 0}), "");
    EXPECT_EQ(oneGroup.groups, (ChannelGroupMap {{0, {3}}, {1, {3}}}));

    EXPECT_TRUE(layoutFromOutputs({}, "").groups.empty());
    EXPECT_EQ(layoutFromOutputs({}, "").configurationName, "0.0");
}

TEST(ChannelLayoutRules, SimplifiedSetupPairsOnlyLeftAndRight)
{
    const auto surround = simplifiedLayoutFromOutputs(
        outputs({"Front Left", "Front Right", "Center", "LFE", "Surround Left", "Surround Right"}, 3));
    EXPECT_EQ(surround.groups, (ChannelGroupMap {{0, {1, 2}}, {1, {5, 6}}}));
    EXPECT_EQ(surround.configurationName, "5.1");

    // The simplified rules need the full words left and right.
    EXPECT_TRUE(simplifiedLayoutFromOutputs(outputs({"FL", "FR"})).groups.empty()) << "no \"l\"/\"r\" pairing";
    EXPECT_EQ(simplifiedLayoutFromOutputs(outputs({"Left", "Right", "X"}, -1, {-1, -1, 4})).groups,
        (ChannelGroupMap {{0, {3}}}))
        << "any device group id stops the pairing";
}

TEST(ChannelLayoutRules, PairingAMillionChannelsFindsPartnersFarBehind)
{
    // The default names of a device that names nothing ("Channel #n": an "l" whose partner
    // name no channel has), then stereo zones whose right channels all follow their left ones.
    constexpr std::uint32_t unnamed = 900000, zones = 50000;
    std::vector<OutputChannelInfo> list(unnamed + 2 * zones);
    for (std::uint32_t i = 0; i < unnamed; ++i)
        list[i].name = "Channel #" + juce::String(i + 1);
    // Each left channel has its partner 50000 entries further on and in other letter case, so the
    // match must ignore case. Searching the list anew for each channel would take far too long at
    // this size.
    for (std::uint32_t z = 0; z < zones; ++z) {
        list[unnamed + z].name = "Zone " + juce::String(z) + " Left";
        list[unnamed + zones + z].name = "ZONE " + juce::String(z) + " RIGHT";
    }
    const auto layout = layoutFromOutputs(list, "");
    ASSERT_EQ(layout.groups.size(), static_cast<std::size_t>(unnamed + zones));
    EXPECT_EQ(layout.groups.at(0), (std::vector<std::uint32_t> {1}));
    // Keys 0 to 899999 are the unnamed channels standing alone; the first zone follows at key
    // 900000 with channels 900001 and 950001.
    EXPECT_EQ(layout.groups.at(unnamed), (std::vector<std::uint32_t> {unnamed + 1, unnamed + zones + 1}));
    EXPECT_EQ(
        layout.groups.at(unnamed + zones - 1), (std::vector<std::uint32_t> {unnamed + zones, unnamed + 2 * zones}));
    EXPECT_EQ(layout.configurationName, "1000000.0");
}
