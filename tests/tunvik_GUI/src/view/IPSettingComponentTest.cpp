#include "view/components/IPSettingComponent.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using halvo::guitest::pixel;
using halvo::guitest::TestWindow;

namespace {

// Addresses as they come from the device setting or a user's hand-edited settings file.
const char* const addresses[] = {"TCP:192.168.1.20:5000", "10-0-0-7:81", "999.1.1.1:70000", "256", "65536", "abc", "",
    "007", "1.2.3.4", "a1b2c3d4:5",
    "10\xc2\xb7"
    "0\xc2\xb7"
    "0\xc2\xb7"
    "7:81",
    "1.2.3.4:5 then 6.7.8.9:10", "12345678901.1.1.1:1", "1.2.3\n4:5", "01.002.0003.4:00080"};

// Texts typed into a field.
const char* const typed[] = {"256", "65536", "abc", "", "007", "65535", "255", "12345678901", "-1", "1e3"};

/** A JavaScript string literal of text. */
juce::String jsString(const juce::String& text)
{
    juce::String out = "\"";
    for (const auto c : text) {
        if (c == '"' || c == '\\' || c < 0x20 || c > 0x7e)
            out << "\\u" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4);
        else
            out << juce::String::charToString(c);
    }
    return out + "\"";
}

/**
 * What an ECMAScript engine makes of the inputs: the five fields of each address (the default
 * ones when the pattern does not match), then each typed text as an octet and as the port.
 * Each field keeps its text when it is all digits and within range, else it becomes "0".
 */
std::vector<juce::String> ecmaScriptFields()
{
#ifdef HALVO_NODE
    juce::String script;
    script << "const re = /([0-9]+).([0-9]+).([0-9]+).([0-9]+):([0-9]+)/;\n"
           << "const keep = (t, max) => (/^[0-9]+$/.test(t) && Number(t) <= max) ? t : '0';\n"
           << "const out = [];\n";
    for (const auto* address : addresses)
        script << "{ const m = re.exec(" << jsString(juce::String::fromUTF8(address)) << ");\n"
               << "  out.push(m ? [1,2,3,4,5].map(i => keep(m[i], i < 5 ? 255 : 65535)).join(',')"
               << " : '127,0,0,1,5000'); }\n";
    for (const auto* text : typed)
        script << "out.push(keep(" << jsString(text) << ", 255) + '|' + keep(" << jsString(text) << ", 65535));\n";
    script << "console.log(out.join('\\n'));\n";

    const auto file = juce::File::createTempFile(".js");
    file.replaceWithText(script);
    juce::ChildProcess node;
    std::vector<juce::String> lines;
    if (node.start(juce::StringArray {HALVO_NODE, file.getFullPathName()})) {
        const auto output = node.readAllProcessOutput();
        for (const auto& line : juce::StringArray::fromLines(output.trimEnd()))
            lines.push_back(line);
    }
    file.deleteFile();
    return lines;
#else
    return {};
#endif
}

juce::String fieldsOf(IPSettingComponent& entry)
{
    juce::StringArray texts;
    for (int i = 0; i < 5; ++i)
        texts.add(entry.getField(i).getText());
    return texts.joinIntoString(",");
}

/** Opens the field's editor with a click, types text over the selected old text and presses return. */
void typeInto(TestWindow& window, juce::Label& field, const juce::String& text)
{
    window.click(field);
    ASSERT_NE(field.getCurrentTextEditor(), nullptr);
    if (text.isEmpty())
        window.pressKey(juce::KeyPress(juce::KeyPress::backspaceKey));
    else
        window.type(text);
    window.pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    halvo::guitest::drainMessages();
}

TEST(IPSettingComponent, AddressesAndTypedFieldsMatchAnEcmaScriptEngine)
{
    const auto expected = ecmaScriptFields();
    constexpr std::size_t numAddresses = std::size(addresses);
    ASSERT_EQ(expected.size(), numAddresses + std::size(typed)) << "node did not run the reference script";

    for (std::size_t i = 0; i < numAddresses; ++i) {
        IPSettingComponent entry;
        EXPECT_EQ(entry.getAddress(), "127.0.0.1:5000");
        entry.setAddress(juce::String::fromUTF8(addresses[i]));
        EXPECT_EQ(fieldsOf(entry), expected[i]) << addresses[i];
    }

    IPSettingComponent entry;
    TestWindow window(entry);
    for (std::size_t i = 0; i < std::size(typed); ++i) {
        typeInto(window, entry.getField(1), typed[i]);
        typeInto(window, entry.getField(4), typed[i]);
        EXPECT_EQ(entry.getField(1).getText() + "|" + entry.getField(4).getText(), expected[numAddresses + i])
            << "typed " << typed[i];
    }
    // Typing into one field leaves the others alone.
    EXPECT_EQ(entry.getField(0).getText(), "127");
    EXPECT_EQ(entry.getField(3).getText(), "1");
}

TEST(IPSettingComponent, DrawsOneBoxWithDotsAndAColon)
{
    IPSettingComponent entry;
    EXPECT_EQ(entry.getBounds(), juce::Rectangle<int>(0, 0, 220, 24));
    EXPECT_EQ(entry.getField(2).getBounds(), juce::Rectangle<int>(80, 3, 40, 16));
    EXPECT_EQ(entry.getField(4).getBounds(), juce::Rectangle<int>(160, 3, 56, 16));

    TestWindow window(entry);
    const auto image = window.paint();
    EXPECT_EQ(pixel(image, 0, 0), juce::Colour(160, 160, 160));
    EXPECT_EQ(pixel(image, 218, 10), juce::Colour(230, 230, 230));
    EXPECT_EQ(pixel(image, 100, 21), juce::Colour(160, 160, 160)) << "the box is 22 pixels high";
    for (const auto& [x, y] : {std::pair {40, 14}, {80, 14}, {120, 14}, {160, 14}, {160, 8}})
        EXPECT_LT(pixel(image, x, y).getBrightness(), 0.5f) << x << "," << y;
    EXPECT_GT(pixel(image, 160, 11).getBrightness(), 0.8f) << "the two dots of the colon are apart";
}

} // namespace
