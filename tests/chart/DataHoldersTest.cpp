/*
 * Exercises the small data classes behind the charts: the microphone positions, the target curve's
 * points with their ranges, the parameter holder and the palette. Two of them are tested through
 * subclasses, one that creates fake microphones and one that records notifications. The position
 * and point tests run through a sequence of changes on one object, so each expectation depends on
 * the steps before it.
 */
#include "chart/ChartColourContainer.h"
#include "chart/MicrophonesHolder.h"
#include "chart/ParametersHolder.h"
#include "chart/TargetDataContainer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <vector>

namespace {

struct FakeMicrophone {
    int state = 0;
    void setState(int s) { state = s; }
};

/** Creates microphones on demand, as the measurement widget does. */
class Holder : public MicrophonesHolder<FakeMicrophone> {
public:
    void addMicrophone(std::uint32_t) override { microphones.push_back(boost::make_shared<FakeMicrophone>()); }
    // Microphones are appended, so a position serves directly as an index. Asking for 2 on an
    // empty holder creates 0, 1 and 2; an index that already exists creates nothing.
    void ensureMicrophone(std::uint32_t& index) override
    {
        while (getNumMicrophones() <= index)
            addMicrophone(getNumMicrophones());
    }
};

TEST(MicrophonesHolderTest, TakenPositionsSetPositionsAndStates)
{
    Holder holder;
    holder.setLayoutPositionCount(8);
    EXPECT_EQ(holder.getMaxPosition(), 0u);
    EXPECT_EQ(holder.getMaxTakenPosition(), 0u);

    // One taken position fills the list from 0 up to it, but only microphone 2 gets passedState;
    // the two created on the way stay at 0.
    holder.setTakenPositions({2});
    EXPECT_EQ(holder.getPositions(), (std::vector<std::uint32_t> {0, 1, 2}));
    EXPECT_EQ(holder.getTakenPositions(), (std::vector<std::uint32_t> {2}));
    EXPECT_EQ(holder.getMicrophone(2)->state, Holder::passedState);
    EXPECT_EQ(holder.getMicrophone(0)->state, 0);

    // Replaces the earlier set rather than adding to it, so 2 is free again. The order given does
    // not matter: the list still runs up to the largest, 3.
    holder.setTakenPositions({3, 1});
    EXPECT_EQ(holder.getPositions(), (std::vector<std::uint32_t> {0, 1, 2, 3}));
    EXPECT_TRUE(holder.isTaken(1));
    EXPECT_FALSE(holder.isTaken(2));

    holder.removePositionAt(10); // beyond the list: nothing
    EXPECT_EQ(holder.getPositions().size(), 4u);
    holder.removePositionAt(0);
    EXPECT_FALSE(holder.hasPosition(0));

    const auto microphones = holder.getNumMicrophones();
    holder.setTakenPositions({});
    EXPECT_TRUE(holder.getPositions().empty());
    EXPECT_TRUE(holder.getTakenPositions().empty());
    EXPECT_EQ(holder.getNumMicrophones(), microphones);
}

// A damaged project with a wild position id: the id is left out instead of allocating
// positions and microphones up to it.
TEST(MicrophonesHolderTest, PositionsBeyondTheRoomAreLeftOut)
{
    Holder holder;
    holder.setLayoutPositionCount(6);
    // With 6 positions the valid ids are 0 to 5, so 6 is the first one refused and the list ends
    // at 1.
    holder.setTakenPositions({1, 4000000000u, 6});
    EXPECT_EQ(holder.getTakenPositions(), (std::vector<std::uint32_t> {1}));
    EXPECT_EQ(holder.getPositions(), (std::vector<std::uint32_t> {0, 1}));
    EXPECT_EQ(holder.getNumMicrophones(), 2u);
}

TEST(TargetDataContainerTest, IndexForX)
{
    TargetDataContainer empty({});
    EXPECT_EQ(empty.getIndexForX(5.0f), -1);
    TargetDataContainer c({{10, 1}, {20, 2}, {30, 3}});
    struct Case {
        float x;
        int index;
    };
    // The result is the last point whose x is not above the given one: 25 lies between 20 and 30
    // and gives 1. Values before the first point give 0.
    for (const auto& k : {Case {5, 0}, Case {10, 0}, Case {20, 1}, Case {25, 1}, Case {30, 2}, Case {99, 2}})
        EXPECT_EQ(c.getIndexForX(k.x), k.index) << k.x;
}

TEST(TargetDataContainerTest, RangesFollowEveryChange)
{
    TargetDataContainer c({{10, 1}, {20, 5}, {30, -2}});
    EXPECT_EQ(c.getNumPoints(), 3);
    EXPECT_FLOAT_EQ(c.getMinY(), -2);
    EXPECT_FLOAT_EQ(c.getMaxY(), 5);
    c.setPoint(1, {20, 0}); // the old maximum goes
    EXPECT_FLOAT_EQ(c.getMaxY(), 1);
    // An index equal to the number of points is allowed and appends; compare the 7 below, which
    // throws with 5 points.
    c.insertPoint(3, {40, 7});
    EXPECT_FLOAT_EQ(c.getMaxX(), 40);
    EXPECT_FLOAT_EQ(c.getMaxY(), 7);
    c.prependPoint({50, 0}); // not increasing: min x is still the first point's
    EXPECT_FLOAT_EQ(c.getMinX(), 50);
    EXPECT_GT(c.getMinX(), c.getMaxX());
    c.removePoint(0);
    c.appendPoint({45, -9});
    EXPECT_FLOAT_EQ(c.getMinY(), -9);
    EXPECT_EQ(c.getFirstPoint(), (TargetDataContainer::Point {10, 1}));
    EXPECT_EQ(c.getLastPoint(), (TargetDataContainer::Point {45, -9}));

    c.setLimits({1, 2, 3, 4});
    EXPECT_EQ(c.getLimits(), (chart::SSystemRange {1, 2, 3, 4}));
    EXPECT_EQ(c.getNumPoints(), 5);
    EXPECT_THROW(c.removePoint(5), std::out_of_range);
    EXPECT_THROW(c.insertPoint(7, {0, 0}), std::out_of_range);

    // Emptied: the previous ranges stay and nothing outside the points is read.
    while (c.getNumPoints() > 0)
        c.removePoint(0);
    // Points were removed from the front, so {45, -9} went last and its minimum is the one that
    // stays.
    EXPECT_FLOAT_EQ(c.getMinY(), -9);
}

TEST(ParametersHolderTest, AnnouncesEveryChange)
{
    struct Recorder : ParametersHolder {
        std::vector<bool> notified;
        void parametersChanged(halvotoolbox::targetParamS*, bool notify) override { notified.push_back(notify); }
    } holder;
    EXPECT_FALSE(holder.hasParameters());
    halvotoolbox::targetParamS parameters {};
    holder.setParameters(&parameters, false);
    // Setting the same pointer again still notifies; the holder does not filter out repeats.
    holder.setParameters(&parameters, true);
    EXPECT_TRUE(holder.hasParameters());
    EXPECT_EQ(holder.getParameters(), &parameters);
    EXPECT_EQ(holder.notified, (std::vector<bool> {false, true}));
}

TEST(ChartColourContainerTest, PaletteAndFallback)
{
    const ChartColourContainer palette;
    EXPECT_EQ(palette.getColour(1), juce::Colour(250, 137, 137));
    EXPECT_EQ(palette.getColour(4), juce::Colour(166, 226, 255));
    EXPECT_EQ(palette.getColour(20), juce::Colour(30, 30, 30));
    EXPECT_EQ(palette.getColour(21), juce::Colour(108, 159, 255));
    // 1 to 21 are the palette's indices, so 0 and 22 are the nearest values outside at either end.
    for (int index : {0, 22, -1})
        EXPECT_EQ(palette.getColour(index), juce::Colour(255, 1, 1)) << index;
}

} // namespace
