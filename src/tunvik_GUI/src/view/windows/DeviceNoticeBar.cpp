/*
 * Shows the current device notices as wrapped text on a coloured band and tells the owner when the
 * needed height changes. The bar holds no notices of its own: each changed signal runs update(),
 * which fetches the text again, decides whether the Rescan button shows and compares the wanted
 * height with the last one.
 */
#include "view/windows/DeviceNoticeBar.h"

#include "view/windows/DeviceNotices.h"

namespace {

const juce::Colour bandColour {255, 243, 205};
const juce::Colour edgeColour {214, 170, 60};
const juce::Colour textColour {50, 58, 63};
constexpr float fontHeight = 15.0f;

} // namespace

DeviceNoticeBar::DeviceNoticeBar(std::function<void()> heightChanged_)
    : rescanButton(TRANS("DW_Rescan")), heightChanged(std::move(heightChanged_))
{
    text.setFont(juce::Font(fontHeight));
    text.setColour(juce::Label::textColourId, textColour);
    text.setJustificationType(juce::Justification::centredLeft);
    text.setMinimumHorizontalScale(1.0f); // wrapped, never squeezed
    addAndMakeVisible(text);
    // Added hidden; update() alone decides when it shows.
    addChildComponent(rescanButton);
    rescanButton.onClick = [] { DeviceNotices::getInstance()->rescan(); };
    noticesConnection = DeviceNotices::getInstance()->changed.connect([this] { update(); });
    // If notices exist already, this calls heightChanged before the constructor has returned, so
    // the callback must not count on the owner's pointer to the bar being set.
    update();
}

DeviceNoticeBar::~DeviceNoticeBar()
{
    noticesConnection.disconnect();
}

int DeviceNoticeBar::textWidth(int width) const
{
    // Leaves room for the button and four margins: a width of 800 gives 800 - 90 - 24 = 686. Below
    // 214 the minimum of 100 applies.
    return std::max(100, width - buttonWidth - 4 * margin);
}

int DeviceNoticeBar::getWantedHeight(int width) const
{
    const juce::String shown = DeviceNotices::getInstance()->getText();
    if (shown.isEmpty())
        return 0;
    juce::AttributedString layoutText;
    layoutText.append(shown, juce::Font(fontHeight), textColour);
    layoutText.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    // Measured 12 px narrower than the label, since a label insets its text; measuring at full
    // width could miss a line break.
    layout.createLayout(layoutText, static_cast<float>(textWidth(width) - 2 * margin));
    const int textHeight = static_cast<int>(std::ceil(layout.getHeight()));
    return std::max(StandardButton::bottomLineHeight, textHeight) + 2 * margin;
}

void DeviceNoticeBar::update()
{
    auto* notices = DeviceNotices::getInstance();
    text.setText(notices->getText(), juce::dontSendNotification);
    rescanButton.setVisible(notices->getText().isNotEmpty() && notices->canRescan());
    // Before the first layout the width is 0, so the height is estimated for 800 px.
    const int wanted = getWantedHeight(getWidth() > 0 ? getWidth() : 800);
    if (wanted != wantedHeight) {
        // Stored before the callback, so an update() it triggers compares with the new height and
        // does not call back again.
        wantedHeight = wanted;
        if (heightChanged)
            heightChanged();
    }
    resized();
    repaint();
}

void DeviceNoticeBar::resized()
{
    const int w = getWidth(), h = getHeight();
    text.setBounds(margin, 0, textWidth(w), h);
    rescanButton.setBounds(w - buttonWidth - margin, (h - StandardButton::bottomLineHeight) / 2, buttonWidth,
        StandardButton::bottomLineHeight);
}

void DeviceNoticeBar::paint(juce::Graphics& g)
{
    g.fillAll(bandColour);
    g.setColour(edgeColour);
    g.drawRect(getLocalBounds(), 1);
}
