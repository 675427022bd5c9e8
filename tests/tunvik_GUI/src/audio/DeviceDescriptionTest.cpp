// Device descriptions, channel descriptions, labels and model-name remapping.

#include "AudioTestSupport.h"
#include "FakeDevices.h"
#include "TestSupport.h"

#include "audio/AudioDeviceInfo.h"
#include "audio/DeviceDescription.h"
#include "audio/DeviceText.h"
#include "audio/OutputChannelInfo.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace halvo::audio;
using namespace halvo::audiotest;

namespace {

// Feeds text as a device might send it through the parsers for device descriptions, output
// channels and name remapping, and compares the resulting fields with literal expectations.
// Table-driven cases cover the accepted spellings; separate tests push the limits on number
// length, nesting depth and buffer size. A refused JSON text raises no error here: it falls
// through to the bar or plain-name form, so the tests detect refusal by seeing the fallback
// manufacturer or the raw text in the result. Channel tests pass a query whose values supply the
// answer wherever the text gives no usable one.
struct DescriptionCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // just letters, digits and spaces.
    const char* name;
    const char* text;
    const char* manufacturer;
    const char* modelName;
    const char* deviceName;
};

class DeviceDescriptionTest : public ::testing::TestWithParam<DescriptionCase> { };

} // namespace

TEST_P(DeviceDescriptionTest, Fields)
{
    const auto& c = GetParam();
    // The second argument is the manufacturer reported when the text is neither in bar form nor a
    // JSON object; "Living room AVR" therefore yields "Plug and play" as manufacturer and the
    // whole text as model name.
    const auto d = parseDeviceDescription(juce::String::fromUTF8(c.text), "Plug and play");
    EXPECT_EQ(d.manufacturer, juce::String::fromUTF8(c.manufacturer));
    EXPECT_EQ(d.modelName, juce::String::fromUTF8(c.modelName));
    EXPECT_EQ(d.name, juce::String::fromUTF8(c.deviceName));
}

// Bars split the text into manufacturer, model and name, and a fourth field is dropped: "A|B|C|D"
// gives A, B, C. Text that fails as a JSON object gets the same treatment, so the broken JSON is
// cut at its bar into {"a":1 and 2, while the array, having no bar, ends up whole as the model
// name.
INSTANTIATE_TEST_SUITE_P(Forms, DeviceDescriptionTest,
    ::testing::Values(DescriptionCase {"two fields", "A|B", "A", "B", ""},
        DescriptionCase {"empty third field", "A|B|", "A", "B", ""},
        DescriptionCase {"empty second field", "A||C", "A", "", "C"},
        DescriptionCase {"more fields", "A|B|C|D", "A", "B", "C"},
        DescriptionCase {"bare name", "Living room AVR", "Plug and play", "Living room AVR", ""},
        DescriptionCase {"JSON without model name", R"({"manufacturer":"VESKO","name":"Den"})", "VESKO", "", "Den"},
        DescriptionCase {"JSON number as text", R"({"manufacturer":"Q","model_name":42})", "Q", "42", ""},
        DescriptionCase {"JSON array is no object", "[1,2]", "Plug and play", "[1,2]", ""},
        DescriptionCase {"broken JSON with a bar", R"x({"a":1|2)x", R"({"a":1)", "2", ""}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in parameterized test names,
        // hence "two fields" is registered as "two_fields".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(DeviceDescription, JsonExtrasAndRefusedMicFilters)
{
    // The unknown member must be ignored without disturbing the others, and the whole-number
    // volume step has to arrive as a float like the fractional attenuation step.
    const auto d = parseDeviceDescription(R"({"manufacturer":"VESKO","model_name":"AVR-X","system_name":"Cinema",
        "mic_filter":{"fs":48000,"fir_taps":[1,0.5,-0.25]},"attenuation_step_size":0.5,"volume_step_size":1,
        "skip_post_rec_delay":true,"unknown":3})",
        "P");
    EXPECT_EQ(d.systemName, "Cinema");
    EXPECT_EQ(d.micFilter.sampleRate, 48000.0);
    EXPECT_EQ(d.micFilter.taps, (std::vector<float> {1.0f, 0.5f, -0.25f}));
    EXPECT_EQ(d.attenuationStepSize, 0.5f);
    EXPECT_EQ(d.volumeStepSize, 1.0f);
    EXPECT_TRUE(d.skipPostRecDelay);

    // A malformed microphone filter is an error, unlike other odd input, which falls back to plain
    // text. Both shapes are tried: a filter that is not an object, and one whose taps are not an
    // array.
    EXPECT_THROW(parseDeviceDescription(R"({"mic_filter":[1,2]})", "P"), std::invalid_argument);
    EXPECT_THROW(parseDeviceDescription(R"({"mic_filter":{"fs":48000,"fir_taps":3}})", "P"), std::invalid_argument);
    // The device pointers are null, so the key has to come from the description alone. With no
    // model name the colon still stays, giving "V:".
    EXPECT_EQ(
        AudioDeviceInfo(nullptr, nullptr, nullptr, false, true, parseDeviceDescription(R"({"manufacturer":"V"})", "P"))
            .getKey(),
        "V:");
}

TEST(DeviceDescription, NumbersBeyondTheJsonReadersRangeAreNotReadAsJson)
{
    // The device's name text of the hostile inputs (after the harness's selector byte): a
    // 40-digit integer, a huge exponent, a minus, a NUL and 60 digits, and a minus followed by a
    // character that is no digit (Latin-1, UTF-8, and as a TCP processor's manufacturer in its
    // bar form), which overflowed the framework's number reader.
    struct Fixture {
        const char* file;
        // "P" is the fallback passed to the parser, so expecting it means the text was not taken
        // as JSON. The last fixture has a bar, so its JSON-like first field becomes the
        // manufacturer instead.
        const char* manufacturer; // UTF-8
    };
    // The last literal is split after \xba because a hexadecimal escape takes in all hexadecimal
    // digits that follow; joined up, the 3s would become part of the escape.
    const Fixture fixtures[] = {
        {"device_description_json_long_integer.bin", "P"},
        {"device_description_json_huge_exponent.bin", "P"},
        {"device_description_json_minus_nul.bin", "P"},
        {"device_description_json_minus_nondigit.bin", "P"},
        {"device_description_json_minus_nondigit_utf8.bin", "P"},
        {"device_description_tcp_manufacturer_json.bin",
            "{\"a\":-\xc3\xba"
            "33333333333333333}"},
    };
    for (const auto& fixture : fixtures) {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(
            juce::File(std::string(HALVO_SOURCE_DIR) + "/tests/tunvik_GUI/src/utils/fixtures/hostile/" + fixture.file)
                .loadFileAsData(bytes));
        // Guards the subtraction below: an empty file would make the size wrap around, and a lone
        // selector byte would leave no text to test.
        ASSERT_GT(bytes.getSize(), 1u);
        // The view borrows from bytes, so it must not be used after this iteration. The explicit
        // length keeps an embedded NUL from ending the text early.
        const std::string_view text(static_cast<const char*>(bytes.getData()) + 1, bytes.getSize() - 1);
        const auto d = parseDeviceDescription(fromDeviceText(text), "P");
        EXPECT_EQ(d.manufacturer, juce::String::fromUTF8(fixture.manufacturer)) << fixture.file;
    }
    struct Case {
        const char* text;
        bool json;
    };
    // The digit limit lies between 18 and 19, and the minus sign does not count:
    // -123456789012345678 has 18 digits and is read, one more digit and the text is refused.
    // Digits inside a string are not a number, so the 23-digit name passes.
    const Case cases[] = {
        {R"({"manufacturer":"V","attenuation_step_size":123456789012345678})", true}, // 18 digits
        {R"({"manufacturer":"V","attenuation_step_size":1234567890123456789})", false},
        {R"({"manufacturer":"V","attenuation_step_size":1.5e-300})", true},
        {R"({"manufacturer":"V","attenuation_step_size":1e12345})", false},
        {R"({"manufacturer":"V","name":"12345678901234567890123 in a string"})", true},
        // The reader skips blanks after a minus and weighs whatever follows as a digit: a minus
        // is followed by a digit, or the text is not JSON.
        {R"({"manufacturer":"V","attenuation_step_size":-12345678901234567})", true},
        {R"({"manufacturer":"V","attenuation_step_size":-123456789012345678})", true},
        {R"({"manufacturer":"V","attenuation_step_size":-1234567890123456789})", false},
        {R"({"manufacturer":"V","attenuation_step_size":-x12345678901234567890})", false},
        {R"({"manufacturer":"V","attenuation_step_size":- 12345678901234567890})", false},
        {R"({"manufacturer":"V","attenuation_step_size":- 1})", false},
        {R"({"manufacturer":"V","attenuation_step_size":-x1})", false},
        {"{\"manufacturer\":\"V\",\"attenuation_step_size\":-\xc3\xba"
         "1}",
            false},
        {R"({"manufacturer":"V","attenuation_step_size":-1.5e-300})", true},
        // Single-quoted strings are strings to the reader: a double quote inside one does not
        // hide the number after it.
        {R"({"manufacturer":"V","name":'"',"attenuation_step_size":1234567890123456789})", false},
        {R"({"manufacturer":"V","name":'"',"attenuation_step_size":-x3})", false},
        {R"({"manufacturer":"V","name":'a\'b"',"volume_step_size":2})", true},
    };
    // Every case names manufacturer "V", so getting "P" back shows that the whole text was
    // refused, not merely the offending member.
    for (const auto& c : cases)
        EXPECT_EQ(parseDeviceDescription(juce::String::fromUTF8(c.text), "P").manufacturer, c.json ? "V" : "P")
            << c.text;
}

TEST(DeviceDescription, TextsNestedDeeperThanAnyDescriptionAreNotReadAsJsonOnASmallStack)
{
    // The framework's JSON reader recurses once per bracket: 32,700 is about what one TCP
    // envelope carries, and both once overran an 8 MiB stack. The reader runs here on 1 MiB.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Depth 2 builds {"a":{"a":1}}, which nests through objects where the helper above nests
    // through arrays.
    const auto deepObject = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += R"({"a":)";
        return text + "1" + std::string(depth, '}');
    };
    // Adds one level around the member, which must be included when working out the depth of a
    // case.
    const auto object = [](const std::string& member) { return R"({"manufacturer":"V",)" + member + "}"; };
    struct Case {
        std::string text;
        bool json;
    };
    // The limit is 32 levels: the object plus 31 arrays is read, plus 32 is refused. In the case
    // with two members the depths are 1 + 20 = 21 and 1 + 12 = 13; a counter that failed to go
    // down at closing brackets would reach 33 and refuse it. The quoted runs of 40 brackets exceed
    // the limit, so they would be refused if an escaped quote were mistaken for the end of the
    // string.
    const Case cases[] = {
        {nested(32700), false},
        {nested(100000), false},
        {std::string(100000, '['), false},
        {object(R"("x":)" + nested(31)), true}, // 32 levels with the object itself
        {object(R"("x":)" + nested(32)), false},
        {object(R"("x":)" + deepObject(20) + R"(,"y":)" + nested(12)), true}, // the levels of a member end with it
        // Brackets in strings of either quote, and a quote escaped inside one, do not count.
        {object(R"("model_name":")" + std::string(100000, '[') + R"(")"), true},
        {object(R"("model_name":'\')" + std::string(40, '[') + R"(')"), true},
        {object(R"("model_name":"\")" + std::string(40, '[') + R"(")"), true},
    };
    // 1u << 20 bytes is 1 MiB. The long texts are built beforehand, so what runs on the small
    // stack is the parsing and its checks.
    halvo::test::runWithStack(1u << 20, [&] {
        for (const auto& c : cases) {
            const auto text = fromDeviceText(c.text);
            const auto d = parseDeviceDescription(text, "P");
            EXPECT_EQ(d.manufacturer, c.json ? "V" : "P") << c.text.substr(0, 80);
            if (!c.json) { // not JSON, no bar: the whole text is the model name
                EXPECT_EQ(d.modelName, text) << c.text.substr(0, 80);
            }
            // Asks for channel 2 of 6 on a device with 16 outputs, in an ordinary rather than a
            // custom system.
            const OutputChannelQuery query {false, 2, 6, 16};
            // The same texts also go through the channel parser, which must respect the same depth
            // limit. It reads "name" where the description has "manufacturer", so the key is
            // swapped to let "V" signal success again. The refused texts carry no channel tags and
            // must come back whole as the name.
            const juce::String channelText
                = c.text.front() == '{' ? text.replace("\"manufacturer\"", "\"name\"") : text;
            EXPECT_EQ(parseOutputChannelText(channelText.toStdString(), false, query).name,
                c.json ? juce::String("V") : channelText)
                << c.text.substr(0, 80);
        }
    });
}

namespace {

struct ChannelCase {
    const char* text;
    const char* name;
    bool subwoofer;
    // -1 means that tagged text names no group; a JSON record without a group gives 0 instead.
    std::int32_t groupId;
    std::int32_t index; // the channel asked is 2
    bool noDsp;
};

class ChannelTextTest : public ::testing::TestWithParam<ChannelCase> { };

} // namespace

TEST_P(ChannelTextTest, Record)
{
    const auto& c = GetParam();
    const OutputChannelQuery query {false, 2, 6, 16};
    // The device's text sits at the end of a buffer with nothing after it: ASan catches any read past it.
    const std::string text(c.text);
    // Sized without a terminator, so code that treats the view's data as a C string runs off the
    // end of the allocation.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    const auto info = parseOutputChannelText(std::string_view(exact.get(), text.size()), false, query);
    EXPECT_EQ(info.name, juce::String::fromUTF8(c.name));
    EXPECT_EQ(info.subwoofer, c.subwoofer);
    EXPECT_EQ(info.groupId, c.groupId);
    EXPECT_EQ(info.index, c.index);
    EXPECT_EQ(info.noDsp, c.noDsp);
    // Holds even where the name comes out empty, as for "#SUB": a text from the device counts as
    // naming the channel.
    EXPECT_TRUE(info.named);
}

// Tag numbers are hexadecimal, so #IDX0a is 10, while #IDX1f is 31 and leaves the requested
// channel 2 in place. A group tag takes one character with it: "Front#GRP3 L" becomes "Front L".
// Just the first of two #SUB tags is cut. JSON indexes 16, -1 and 1e40 are out of range and also
// leave 2, whereas the string "7" is accepted as a number.
INSTANTIATE_TEST_SUITE_P(Texts, ChannelTextTest,
    ::testing::Values(ChannelCase {"Word #SUB#IDX0a", "Word ", true, -1, 10, false},
        ChannelCase {"Front#GRP", "Front", false, 0, 2, false}, // tag at the end: group 0
        ChannelCase {"Front#GRP3 L", "Front L", false, 3, 2, false},
        ChannelCase {"Front#GRPz", "Front", false, 0, 2, false}, // not a hexadecimal digit: 0, still cut
        ChannelCase {"Rear#IDX0", "Rear", false, -1, 0, false}, // one digit left at the end
        ChannelCase {"Rear#IDX", "Rear", false, -1, 0, false},
        ChannelCase {"Rear#IDXg1", "Rear", false, -1, 1, false}, // non-digits are skipped
        ChannelCase {"Rear#IDX1f", "Rear", false, -1, 2, false}, // 31: not one of the 16 outputs
        ChannelCase {"Center #NOEQ", "Center ", false, -1, 2, true}, ChannelCase {"#SUB", "", true, -1, 2, false},
        ChannelCase {"#SUB#SUB", "#SUB", true, -1, 2, false},
        ChannelCase {"Plain \xC3\xA9", "Plain \xC3\xA9", false, -1, 2, false},
        ChannelCase {"Bad \xC3", "Bad \xC3\x83", false, -1, 2, false}, // not UTF-8: read as Latin-1
        ChannelCase {R"({"name":"Sub","subwoofer":true})", "Sub", true, 0, 2, false}, // JSON: group 0 by default
        ChannelCase {R"({"name":"X","index":5,"no_dsp":true,"group_id":2})", "X", false, 2, 5, true},
        ChannelCase {R"({"name":"X","index":16})", "X", false, 0, 2, false},
        ChannelCase {R"({"name":"X","index":-1})", "X", false, 0, 2, false},
        ChannelCase {R"({"name":"X","index":1e40,"group_id":1e40})", "X", false, 0, 2, false},
        ChannelCase {R"({"index":"7"})", "", false, 0, 7, false}));

TEST(OutputChannelInfo, UnnamedChannelsPlainNamesAndTheLfeRule)
{
    // The generated name counts from one and the index from zero, so channel 0 is "Channel #1"
    // with index 0.
    auto unnamed = unnamedOutputChannel({false, 0, 2, 8});
    EXPECT_EQ(unnamed.name, "Channel #1");
    EXPECT_FALSE(unnamed.named);
    EXPECT_EQ(unnamed.index, 0);
    EXPECT_EQ(unnamed.groupId, -1);
    struct Case {
        bool customSystem;
        std::uint32_t channel;
        std::int32_t count;
        bool subwoofer;
    };
    // Channel 3 is the subwoofer in layouts of 6 and 8. The remaining cases each change one
    // condition of the first: a custom system, a count of 4, or channel 2.
    for (const Case c : {Case {false, 3, 6, true}, Case {false, 3, 8, true}, Case {true, 3, 6, false},
             Case {false, 3, 4, false}, Case {false, 2, 6, false}}) {
        const OutputChannelQuery query {c.customSystem, c.channel, c.count, 8};
        EXPECT_EQ(unnamedOutputChannel(query).subwoofer, c.subwoofer) << c.channel << " of " << c.count;
        // Plain names (self-recording sound cards) keep tags as text and follow the layout.
        const auto plain = parseOutputChannelText("Out 4 #SUB", true, query);
        EXPECT_EQ(plain.name, "Out 4 #SUB");
        EXPECT_EQ(plain.subwoofer, c.subwoofer) << c.channel << " of " << c.count;
    }
}

TEST(OutputChannelInfo, LabelsFromTheDeviceOrTheLayout)
{
    // Answers for five-channel layouts alone, so one object exercises both the device's own labels
    // and the fallback to the layout.
    struct LabelDevice : halvo::fakes::FakeDevice {
        LabelDevice() : FakeDevice({}) { }
        tunvik_io::EResult getChannelLabel(
            std::uint32_t count, std::uint32_t channel, char* buf, std::uint32_t len) override
        {
            if (count != 5)
                return tunvik_io::Result_kNotImplemented;
            return tunvik_io::copyText("Height " + std::to_string(channel), buf, len);
        }
    } device;
    const AudioDeviceInfo entry(nullptr, &device, &device, false, true, {});
    struct Case {
        std::uint32_t count, channel;
        const char* label;
        bool fromDevice;
    };
    // Where neither the device nor the layout supplies a label, the one-based number is used:
    // channel 2 of 2 lies outside its layout and becomes "Channel #3", and a count of 3 gives
    // "Channel #1".
    for (const Case c :
        {Case {6, 3, "LFE", false}, Case {2, 2, "Channel #3", false}, Case {8, 4, "Rear Surround Left", false},
            Case {4, 3, "Surround Right", false}, Case {3, 0, "Channel #1", false}, Case {5, 1, "Height 1", true}}) {
        bool fromDevice = false;
        EXPECT_EQ(entry.getChannelLabel(c.count, c.channel, &fromDevice), c.label);
        EXPECT_EQ(fromDevice, c.fromDevice) << c.label;
    }
    // An entry without a device still labels from the layout, and the flag argument may be null.
    EXPECT_EQ(AudioDeviceInfo().getChannelLabel(2, 0, nullptr), "Left");
}

TEST(OutputChannelInfo, DeviceTextsAreReadWithinTheirBuffer)
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.outputs = 16;
    // Two texts for 16 outputs leave channel 2 without one. The first is over 5000 characters
    // long, so that it exceeds the buffer and its #SUB tag is lost with the rest.
    spec.channelTexts = {std::string(5000, 'x') + "#SUB", "Word #SUB#IDX0a"};
    halvo::fakes::FakeDevice device(spec);
    const AudioDeviceInfo entry(nullptr, &device, &device, false, true, {});
    const auto longName = entry.getOutputChannelInfo(false, 0, 2);
    EXPECT_EQ(longName.name, "Channel #1"); // cut by the device (Result_kBufferTooSmall): not a name
    EXPECT_FALSE(longName.named);
    const auto tagged = entry.getOutputChannelInfo(false, 1, 2);
    // Index 10 is kept although the query covers 2 channels, since the device has 16 outputs.
    EXPECT_EQ(tagged.index, 10);
    EXPECT_TRUE(tagged.subwoofer);
    EXPECT_EQ(entry.getOutputChannelInfo(false, 2, 2).name, "Channel #3"); // the device cannot name it
}

TEST(NameRemap, LaterPairsWinAndEntriesStartAtTheFirstEntryElement)
{
    // The note before the first entry is skipped, but from there on element names no longer
    // matter, so "other" counts. The last entry lacks a source, which files it under the empty
    // model name.
    const auto xml = juce::parseXML(R"(<remap><note from="A" to="ignored"/><entry from="AVR-1" to="First"/>
        <entry from="AVR-1" to="Second"/><other from="AVR-2" to="Two"/><entry to="No source"/></remap>)");
    const auto remap = readNameRemap(xml.get());
    EXPECT_EQ(remapModelName(remap, "AVR-1"), "Second");
    EXPECT_EQ(remapModelName(remap, "AVR-2"), "Two");
    // A name without a pair is returned unchanged.
    EXPECT_EQ(remapModelName(remap, "A"), "A");
    EXPECT_EQ(remapModelName(remap, ""), "No source");
    EXPECT_EQ(remapModelName(remap, "avr-1"), "avr-1"); // case-sensitive
    EXPECT_TRUE(readNameRemap(nullptr).empty());

    // Settings outlive the test, so the value is removed afterwards. The check in between is
    // non-fatal, so the removal runs even if it fails.
    setSetting("NameRemap", "not xml");
    EXPECT_TRUE(readNameRemapSetting().empty());
    removeSetting("NameRemap");
}

TEST(DeviceText, CopiesAreTerminatedWithinTheBuffer)
{
    // Room for five bytes and the terminator.
    char buf[6];
    EXPECT_EQ(tunvik_io::copyText("abc", buf, sizeof(buf)), tunvik_io::Result_kOk);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(tunvik_io::copyText("abcdef", buf, sizeof(buf)), tunvik_io::Result_kBufferTooSmall);
    EXPECT_STREQ(buf, "abcde");
    // The accented letter takes two bytes and one is left, so the copy stops after "abcd" rather
    // than filling the buffer.
    EXPECT_EQ(tunvik_io::copyText("abcd\xC3\xA9", buf, sizeof(buf)), tunvik_io::Result_kBufferTooSmall);
    EXPECT_STREQ(buf, "abcd"); // never half a character
    // With length 0 there is no room even for a terminator, so this reports a short buffer; a null
    // buffer has its own error code.
    EXPECT_EQ(tunvik_io::copyText("abc", buf, 0), tunvik_io::Result_kBufferTooSmall);
    EXPECT_EQ(tunvik_io::copyText("abc", nullptr, 4), tunvik_io::Result_kParameterNull);
    char volume[16];
    EXPECT_EQ(tunvik_io::writeVolumeText(-0.04, volume, sizeof(volume)), tunvik_io::Result_kOk);
    // -0.04 rounds to zero at one decimal, yet the minus sign stays.
    EXPECT_STREQ(volume, "-0.0 dB");
}
