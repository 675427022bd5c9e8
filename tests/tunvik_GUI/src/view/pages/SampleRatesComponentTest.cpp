// The filter sample-rate toggles on a running message loop, clicked through the window.

#include "view/pages/SampleRatesComponent.h"

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "utils/FeatureHolder.h"

#include <gtest/gtest.h>

#include <utility>

using halvo::HalvoDocument;
using halvo::guitest::TestWindow;

namespace {

// Checks that a row of sample-rate toggles and the document's filter rates stay in step. Tests
// build the block from the device's rates, the project's rates and a keep flag, then compare
// ticks, tooltips, colours and bounds with what the document returns. Construction already stores
// a starting choice; clicks through a window store again. The document is new for a test, while
// feature values are global and are reset after it.
constexpr const char* maxRateFeature = "296ccb508a080577";

class SampleRatesTest : public ::testing::Test {
protected:
    void TearDown() override { FeatureHolder::resetToDefaults(); }
    HalvoDocument::Ptr document {new HalvoDocument()};

    std::vector<bool> ticks(const SampleRatesComponent& block) const
    {
        std::vector<bool> states;
        for (int i = 0; i < block.getNumToggles(); ++i)
            states.push_back(block.getToggle(i)->getToggleState());
        return states;
    }
};

TEST_F(SampleRatesTest, DeviceChangeTicksFirstSupportedRate)
{
    // The project has no rates, so one must be chosen: the first toggle the device supports,
    // 44100. The constructor stores it, which is why the document is compared without a click.
    SampleRatesComponent block({44100, 48000}, {}, false, document);
    ASSERT_EQ(block.getNumToggles(), 3);
    EXPECT_EQ(block.getToggle(0)->getButtonText(), "44100");
    EXPECT_EQ(block.getToggle(2)->getButtonText(), "96000");
    EXPECT_EQ(ticks(block), (std::vector<bool> {true, false, false}));
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {44100}));
    EXPECT_EQ(block.getToggle(2)->getTooltip(), "Device does not support 96000 Hz sample rate");
    EXPECT_TRUE(block.getToggle(0)->getTooltip().isEmpty());
}

TEST_F(SampleRatesTest, UnsupportedRatesAreGreyAndDocumentRatesUpTo48kKept)
{
    // Two sources add up here: 48000 is ticked from the project although the device lacks it, and
    // 96000 as the first rate the device has.
    SampleRatesComponent block({96000}, {48000}, false, document);
    EXPECT_EQ(ticks(block), (std::vector<bool> {false, true, true}));
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {48000, 96000}));
    for (int i : {0, 1}) {
        EXPECT_EQ(block.getToggle(i)->getTooltip(),
            "Device does not support " + block.getToggle(i)->getButtonText() + " Hz sample rate");
        // Toggle 1 is ticked and still grey: the colour follows device support, not the tick
        // state.
        EXPECT_EQ(block.getToggle(i)->findColour(juce::ToggleButton::textColourId), juce::Colour(211, 211, 211));
    }
    EXPECT_NE(block.getToggle(2)->findColour(juce::ToggleButton::textColourId), juce::Colour(211, 211, 211));

    // The grey text reaches the screen: fully covered glyph pixels of an unsupported rate's
    // label are the light grey itself, and none is brighter; a supported label has none.
    block.setSize(600, 72);
    TestWindow window(block);
    const auto image = window.paint();
    const auto labelPixels = [&](int i) {
        int grey = 0;
        int brighter = 0;
        // The left 30 px hold the tick box, whose pixels would be counted as text.
        const auto area = block.getToggle(i)->getBounds().withTrimmedLeft(30);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x) {
                const auto c = halvo::guitest::pixel(image, x, y);
                // Blended edge pixels say nothing about the text colour, so pixels that are not
                // opaque are left out.
                if (c.getAlpha() < 255)
                    continue;
                grey += c == SampleRatesComponent::unsupportedColour() ? 1 : 0;
                brighter += c.getBrightness() > SampleRatesComponent::unsupportedColour().getBrightness() + 0.01f;
            }
        return std::pair {grey, brighter};
    };
    EXPECT_GT(labelPixels(0).first, 5) << "unsupported rate drawn light grey";
    EXPECT_EQ(labelPixels(0).second, 0);
    EXPECT_EQ(labelPixels(2).first, 0) << "supported rate in the normal text colour";
}

TEST_F(SampleRatesTest, KeepModeTicksExactlyTheDocumentRatesAndDropsUnknownOnes)
{
    SampleRatesComponent keep({44100, 48000, 96000}, {96000}, true, document);
    EXPECT_EQ(ticks(keep), (std::vector<bool> {false, false, true}));
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {96000}));

    // Keep mode adds nothing for the device: 44100 stays though unsupported, and the supported
    // 48000 is not ticked.
    SampleRatesComponent unknown({48000}, {44100, 88200}, true, document);
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {44100})) << "88200 has no toggle";
}

TEST_F(SampleRatesTest, ClicksStoreAndTheLastTickStays)
{
    SampleRatesComponent block({44100, 48000, 96000}, {}, false, document);
    block.setSize(600, 72);
    TestWindow window(block);
    auto& first = *block.getToggle(0);
    auto& third = *block.getToggle(2);

    // A row is 24 px high, so y 12 hits its middle. From {44100}, the clicks add 96000, remove
    // 44100, then try to remove 96000, which would leave no filter rate.
    window.click(third, {10, 12});
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {44100, 96000}));
    window.click(first, {10, 12});
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {96000}));
    window.click(third, {10, 12});
    EXPECT_TRUE(third.getToggleState()) << "the last ticked rate is ticked again";
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {96000}));
}

TEST_F(SampleRatesTest, LayoutColumnsOfFourAndHeightPerToggle)
{
    SampleRatesComponent three({44100}, {}, false, document);
    EXPECT_EQ(three.getHeight(), 72);
    EXPECT_EQ(three.getWidth(), 600);

    // Set before the block is built: the block above was made under the default and is 3 toggles
    // high, the next gets 7.
    halvo::modeltest::setFeature(maxRateFeature, 384000);
    SampleRatesComponent seven({44100}, {}, false, document);
    ASSERT_EQ(seven.getNumToggles(), 7);
    EXPECT_EQ(seven.getHeight(), 168) << "24 px per toggle although four rows are used";
    seven.resized();
    // Four toggles fill a 200 px column top down: index 3 is row 3, so y = 3 * 24 = 72; index 6 is
    // column 1, row 2, so x = 200 and y = 48.
    EXPECT_EQ(seven.getToggle(3)->getBounds(), juce::Rectangle<int>(0, 72, 200, 24));
    EXPECT_EQ(seven.getToggle(4)->getBounds(), juce::Rectangle<int>(200, 0, 200, 24));
    EXPECT_EQ(seven.getToggle(6)->getBounds(), juce::Rectangle<int>(200, 48, 200, 24));
    EXPECT_EQ(seven.getToggle(6)->getButtonText(), "384000");
}

} // namespace
