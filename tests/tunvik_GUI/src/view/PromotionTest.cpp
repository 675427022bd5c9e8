/*
 * Checks when a promotion reaches the installed panel: directly through a call, or through a mouse
 * listener that fires when the pointer enters a component. A recording panel stands in for the
 * real one and keeps each promotion as id and time. The feature switch, the panel pointer and the
 * listener registry are global, so the fixture resets all three after each test.
 */
#include "view/components/Promotion.h"
#include "GuiTestSupport.h"
#include "RecordingPromotionPanel.h"
#include "utils/FeatureHolder.h"

#include <gtest/gtest.h>

#include <vector>

using halvo::guitest::TestWindow;

namespace {

void setPromotionFeature(bool on)
{
    juce::ValueTree overrides(FeatureHolder::treeType);
    overrides.setProperty("96fcd0706d2dc829", on, nullptr);
    FeatureHolder::applyOverrides(overrides);
}

class PromotionTest : public ::testing::Test {
protected:
    void SetUp() override { setPromotionPanel(&panel); }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture and must be cleared before the
        // fixture is destroyed.
        setPromotionPanel(nullptr);
        FeatureHolder::resetToDefaults();
        PromotionMouseListenerHandler::getInstance(true);
    }
    halvo::viewtest::RecordingPromotionPanel panel;
};

TEST_F(PromotionTest, ShownOnlyWithTheFeatureOnAndAPanel)
{
    showPromotion("FDP01", 0);
    showPromotion("", 0);
    EXPECT_TRUE(panel.shown.empty()) << "the feature is off by default";

    setPromotionFeature(true);
    showPromotion("SCP01", 7);
    setPromotionPanel(nullptr);
    showPromotion("MEP01", 0);
    // Only the middle call had both the feature and a panel, so it alone is recorded, as id
    // "SCP01" at time 7.
    EXPECT_EQ(panel.shown, (std::vector<juce::String> {"SCP01@7"}));
}

TEST_F(PromotionTest, HoverTriggersAreDistinctAndOnlyTheRegistrysOwnAreRemoved)
{
    setPromotionFeature(true);
    // Asking twice for the same id gives two separate listeners, so removing one leaves the other
    // working.
    auto* first = getPromotionHoverMessage("OLP01", 0);
    auto* second = getPromotionHoverMessage("OLP01", 0);
    EXPECT_NE(first, second);
    auto* registry = PromotionMouseListenerHandler::getInstance();
    EXPECT_EQ(registry->getNumMessages(), 2);

    juce::MouseListener stranger;
    removePromotionHoverMessage(&stranger);
    EXPECT_EQ(registry->getNumMessages(), 2);
    removePromotionHoverMessage(first);
    EXPECT_EQ(registry->getNumMessages(), 1);

    // The mouse entering a nested child of the list fires the remaining trigger.
    juce::Component list;
    juce::Component row;
    list.setSize(100, 60);
    row.setBounds(10, 10, 50, 20);
    list.addAndMakeVisible(row);
    // The second argument also delivers events from nested children. Without it, entering the row
    // would not reach a listener on the list.
    list.addMouseListener(second, true);
    {
        TestWindow window(list);
        window.moveTo(row, {5, 5});
    }
    // The list lets go of the listener before the registry removes it, so it keeps no pointer to a
    // removed trigger.
    list.removeMouseListener(second);
    removePromotionHoverMessage(second);
    EXPECT_EQ(registry->getNumMessages(), 0);
    EXPECT_EQ(panel.shown, (std::vector<juce::String> {"OLP01@0"}));
}

} // namespace
