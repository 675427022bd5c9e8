/*
 * Edits an address in five label fields and converts it to and from a single text. Typed text
 * arrives through labelTextChanged and parsed text through setAddress; both pass it to
 * checkedField with the limit from maximumOf, so getAddress joins the fields without checking them
 * again. The dots and the colon are only painted and belong to no field. The constructor creates
 * the fields in a fixed order, octets first and port last, on which the index-based code relies.
 */
#include "view/components/IPSettingComponent.h"

#include <charconv>
#include <regex>
#include <string>

namespace {

constexpr int fieldWidth = 40;
constexpr int portWidth = 56;
constexpr int fieldTop = 3;
constexpr int fieldHeight = 16;

int maximumOf(std::size_t field)
{
    return field < 4 ? IPSettingComponent::maxOctet : IPSettingComponent::maxPort;
}

} // namespace

IPSettingComponent::IPSettingComponent()
{
    const char* const initial[numFields] = {"127", "0", "0", "1", "5000"};
    for (std::size_t i = 0; i < numFields; ++i) {
        auto label = std::make_unique<juce::Label>(juce::String(), juce::translate(initial[i]));
        label->setFont(juce::Font(15.0f, juce::Font::plain));
        label->setJustificationType(juce::Justification::centred);
        // A single or double click opens the editor, and losing the focus keeps what was typed
        // instead of discarding it.
        label->setEditable(true, true, false);
        // The in-place editor takes these as its text and background colours.
        label->setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
        label->setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        label->addListener(this);
        addAndMakeVisible(*label);
        fields[i] = std::move(label);
    }
    // Comes after the loop because the size change calls resized(), which dereferences all five
    // fields.
    setSize(220, 24);
}

IPSettingComponent::~IPSettingComponent() = default;

juce::String IPSettingComponent::getAddress() const
{
    return fields[0]->getText() + "." + fields[1]->getText() + "." + fields[2]->getText() + "." + fields[3]->getText()
        + ":" + fields[4]->getText();
}

void IPSettingComponent::setAddress(const juce::String& text)
{
    // Wide characters hold whole code points, so "." stands for any one character as in
    // an ECMAScript engine, also for separators outside ASCII.
    static const std::wregex pattern(L"([0-9]+).([0-9]+).([0-9]+).([0-9]+):([0-9]+)", std::regex::ECMAScript);
    const std::wstring wide(text.toWideCharPointer());
    std::wsmatch match;
    if (!std::regex_search(wide, match, pattern))
        return;
    // A stored setting can hold anything (a hand-edited file, an older version): its fields
    // pass the same check as typed ones, so the address offered back is always valid.
    for (std::size_t i = 0; i < numFields; ++i) {
        const juce::String group(match[i + 1].str().c_str());
        fields[i]->setText(checkedField(group, maximumOf(i)), juce::dontSendNotification);
    }
}

juce::String IPSettingComponent::checkedField(const juce::String& text, int maximum)
{
    static const std::regex digits("[0-9]+");
    const std::string narrow = text.toStdString();
    // Empty text, signs and spaces are refused here, before a number is parsed.
    if (!std::regex_match(narrow, digits))
        return "0";
    int value = 0;
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value, 10);
    // More digits than an int can hold make from_chars report an error, so they end as "0", just
    // as 256 does in an octet.
    if (error != std::errc() || end != narrow.data() + narrow.size() || value < 0 || value > maximum)
        return "0";
    // The text is returned rather than the parsed number, so leading zeros survive: "007" stays
    // "007".
    return text;
}

void IPSettingComponent::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> box(0.0f, 0.0f, 220.0f, 22.0f);
    g.setColour(juce::Colour(230, 230, 230));
    g.fillRect(box);
    g.setColour(juce::Colour(160, 160, 160));
    g.drawRect(box, 1.0f);
    g.setColour(juce::Colours::black);
    // The first three dots sit on the borders between the 40-pixel octet fields; the two at x =
    // 160 form the colon before the port.
    for (const auto& [x, y] : {std::pair {40, 14}, {80, 14}, {120, 14}, {160, 14}, {160, 8}})
        g.fillEllipse(static_cast<float>(x), static_cast<float>(y), 2.0f, 2.0f);
}

void IPSettingComponent::resized()
{
    for (std::size_t i = 0; i < 4; ++i)
        fields[i]->setBounds(static_cast<int>(i) * fieldWidth, fieldTop, fieldWidth, fieldHeight);
    fields[4]->setBounds(4 * fieldWidth, fieldTop, portWidth, fieldHeight);
}

void IPSettingComponent::labelTextChanged(juce::Label* label)
{
    for (std::size_t i = 0; i < numFields; ++i) {
        if (fields[i].get() != label)
            continue;
        const auto text = label->getText();
        const auto checked = checkedField(text, maximumOf(i));
        // Sent without a notification, so the correction does not call this method again.
        if (checked != text)
            label->setText(checked, juce::dontSendNotification);
    }
}
