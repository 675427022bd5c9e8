// The page frame's geometry, its advanced panel and the work page's lazy content.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "view/components/AdvancedParamsComponents.h"
#include "view/components/PageContent.h"
#include "view/components/WorkPage.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

namespace {

// Counts how often the base page asks for its content and for a layout. It supplies an empty
// component as content, so the content area can be measured.
class CountingPage : public WorkPage {
public:
    void layoutContent() override { ++layouts; }
    void createContent() override
    {
        ++creations;
        getContent()->setContentComponent(new juce::Component());
    }
    void pageEntered() override { }
    void pageLeft() override { }
    int creations = 0;
    int layouts = 0;
};

class PageFrameTest : public ::testing::Test {
protected:
    // Settings and the workflow manager outlive a test, so both are cleared here; otherwise a
    // later test could start with the advanced panel allowed.
    void TearDown() override
    {
        halvo::modeltest::removeSetting("ShowAdvancedSettings");
        WorkflowManager::getInstance(true);
    }
};

TEST_F(PageFrameTest, GeometryOfAnEightHundredBySixHundredFrame)
{
    PageContent frame;
    auto* content = new juce::Component();
    frame.setContentComponent(content);
    frame.setSize(800, 600);
    // There is a 20 pixel margin at the left, top and right, and the 56 pixel button area below:
    // 800 - 40 = 760 and 600 - 20 - 56 = 524.
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(20, 20, 760, 524));
    // The outer buttons keep 20 pixels from the edges: x = 800 - 20 - 90 = 690 and y = 600 - 20 -
    // 26 = 554. The Advanced button is centred, at (800 - 70) / 2 = 365.
    EXPECT_EQ(frame.getProceedButton().getBounds(), juce::Rectangle<int>(690, 554, 90, 26));
    EXPECT_EQ(frame.getBackButton().getBounds(), juce::Rectangle<int>(20, 554, 90, 26));
    EXPECT_EQ(frame.getAdvancedButton().getBounds(), juce::Rectangle<int>(365, 555, 70, 25));
    EXPECT_EQ(frame.getButtonAreaHeight(), 56);
    // Fresh frame: Proceed and Back disabled, Back and Advanced hidden.
    EXPECT_FALSE(frame.getProceedButton().isEnabled());
    EXPECT_FALSE(frame.getBackButton().isEnabled());
    EXPECT_FALSE(frame.getBackButton().isVisible());
    EXPECT_FALSE(frame.getAdvancedButton().isVisible());

    // Being the last step also enables the button, which was disabled in the fresh frame. Leaving
    // the last step brings the old text back.
    frame.setIsLastStep(true);
    EXPECT_EQ(frame.getProceedButton().getText(), "Exit");
    EXPECT_TRUE(frame.getProceedButton().isEnabled());
    frame.setIsLastStep(false);
    EXPECT_EQ(frame.getProceedButton().getText(), "Proceed");
}

TEST_F(PageFrameTest, AdvancedPanelOnlyWithTheSettingAndItTogglesAboveTheButtons)
{
    {
        PageContent frame;
        // A SafePointer turns null when its component is deleted, so the test can see the deletion
        // without touching freed memory.
        juce::Component::SafePointer<juce::Component> panel(new MeasurementAdvancedParamsComponent());
        frame.setAdvancedPanel(panel.getComponent());
        EXPECT_EQ(panel.getComponent(), nullptr); // deleted at once
        EXPECT_EQ(frame.getAdvancedPanel(), nullptr);
        EXPECT_FALSE(frame.getAdvancedButton().isVisible());
    }
    // Set before the panel is handed over, because the frame above deleted its panel during that
    // call when the setting was absent.
    halvo::modeltest::setSetting("ShowAdvancedSettings", true);
    PageContent frame;
    auto* content = new juce::Component();
    frame.setContentComponent(content);
    auto* panel = new MeasurementAdvancedParamsComponent();
    frame.setAdvancedPanel(panel);
    frame.setSize(800, 600);
    halvo::guitest::TestWindow window(frame);
    EXPECT_TRUE(frame.getAdvancedButton().isVisible());
    EXPECT_FALSE(panel->isVisible());

    window.click(frame.getAdvancedButton());
    ASSERT_TRUE(panel->isVisible());
    // Combo box bottom 144 + 24.
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(20, 600 - 56 - 168, 760, 168));
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(20, 20, 760, 600 - 168 - 20 - 56));

    window.click(frame.getAdvancedButton());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(20, 20, 760, 524));
}

TEST_F(PageFrameTest, ContentIsCreatedOnceOnTheFirstNonZeroSize)
{
    CountingPage page;
    // A size with either side at zero neither creates the content nor lays it out.
    page.setSize(0, 300);
    page.setSize(300, 0);
    EXPECT_EQ(page.creations, 0);
    EXPECT_EQ(page.layouts, 0);
    // The first real size creates the content and lays it out. The next one only lays it out
    // again, hence one creation and two layouts.
    page.setSize(300, 200);
    page.setSize(400, 200);
    EXPECT_EQ(page.creations, 1);
    EXPECT_EQ(page.layouts, 2);
    EXPECT_EQ(page.getContent()->getBounds(), juce::Rectangle<int>(0, 0, 400, 200));
}

TEST_F(PageFrameTest, HelpTopicFallsBackToTheTitleWhenThePrefixedKeyHasNoEntry)
{
    // "Export" has only a plain entry and "Measurements" only a prefixed one, so each title tests
    // one of the two lookups. JUCE takes ownership of the mappings object.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(
        "language: test\n\"Export\" = \"export-help.html\"\n\"VESKO_Measurements\" = \"m.html\"\n", false));
    CountingPage page;
    page.setTitle("Export");
    EXPECT_EQ(page.getHelpTopic(), "export-help.html");
    page.setTitle("Measurements");
    EXPECT_EQ(page.getHelpTopic(), "m.html");
    // The mappings are global, so they are removed again before another test reads its keys
    // untranslated.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

} // namespace
