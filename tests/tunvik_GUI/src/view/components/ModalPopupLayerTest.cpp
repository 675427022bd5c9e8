// The dimming layer of modal pop-ups: black at half opacity over what it covers.

#include "GuiTestSupport.h"

#include "view/components/ModalPopupLayer.h"

#include <gtest/gtest.h>

namespace {

class WhiteBackground : public juce::Component {
public:
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }
};

TEST(ModalPopupLayerTest, DimsWhatItCoversToHalf)
{
    WhiteBackground background;
    background.setSize(100, 60);
    ModalPopupLayer layer;
    EXPECT_NEAR(layer.getAlpha(), 0.5f, 1.0f / 255); // the framework keeps alpha in 8 bits
    background.addAndMakeVisible(layer);
    layer.setBounds(0, 0, 50, 60);
    halvo::guitest::TestWindow window(background);
    const auto image = window.paint();
    const auto dimmed = halvo::guitest::pixel(image, 25, 30);
    EXPECT_NEAR(dimmed.getRed(), 128, 2);
    EXPECT_EQ(dimmed.getRed(), dimmed.getGreen());
    EXPECT_EQ(dimmed.getGreen(), dimmed.getBlue());
    EXPECT_EQ(halvo::guitest::pixel(image, 75, 30), juce::Colours::white);
}

} // namespace
