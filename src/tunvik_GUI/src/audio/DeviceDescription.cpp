#include "audio/DeviceDescription.h"

#include "utils/Settings.h"

#include <stdexcept>

namespace halvo::audio {

namespace {

void readJsonDescription(const juce::var& json, DeviceDescription& out)
{
    const auto* object = json.getDynamicObject();
    out.manufacturer = object->getProperty("manufacturer").toString();
    out.modelName = object->getProperty("model_name").toString();
    out.name = object->getProperty("name").toString();
    out.systemName = object->getProperty("system_name").toString();

    if (object->hasProperty("mic_filter")) {
        const juce::var& filter = object->getProperty("mic_filter");
        if (!filter.isObject())
            throw std::invalid_argument("device description: \"mic_filter\" is not an object");
        const juce::var& taps = filter["fir_taps"];
        if (!taps.isArray())
            throw std::invalid_argument("device description: \"fir_taps\" of \"mic_filter\" is not an array");
        out.micFilter.sampleRate = static_cast<double>(filter["fs"]);
        out.micFilter.taps.reserve(static_cast<std::size_t>(taps.size()));
        for (const auto& tap : *taps.getArray())
            out.micFilter.taps.push_back(static_cast<float>(tap));
    }
    if (object->hasProperty("attenuation_step_size"))
        out.attenuationStepSize = static_cast<float>(object->getProperty("attenuation_step_size"));
    if (object->hasProperty("volume_step_size"))
        out.volumeStepSize = static_cast<float>(object->getProperty("volume_step_size"));
    if (object->hasProperty("skip_post_rec_delay"))
        out.skipPostRecDelay = static_cast<bool>(object->getProperty("skip_post_rec_delay"));
}

bool isAsciiDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

/**
 * Steps over the strings of a text as the framework's JSON reader reads them: in double or
 * single quotes, a backslash taking the next character along.
 */
class StringSkipper {
public:
    /** True when c, just taken from p, opens a string or lies in one (p then steps past an escaped character). */
    bool skips(juce::juce_wchar c, juce::String::CharPointerType& p)
    {
        if (quote != 0) {
            if (c == '\\' && !p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;
            return true;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            return true;
        }
        return false;
    }

private:
    juce::juce_wchar quote = 0; // the quote of the string being skipped, 0 outside strings
};

/**
 * True when every number outside the strings of text is one the framework's JSON reader
 * reads without overflow: an optional minus directly followed by ASCII digits (at most 18
 * before the fraction or exponent, read into a 64-bit integer), an optional fraction of
 * ASCII digits and an optional exponent of at most 4 ASCII digits. The reader skips blanks
 * after a minus and weighs whatever character then follows as a digit (code point - '0'), so
 * a minus followed by anything but a digit makes the whole text not JSON.
 */
bool jsonNumbersAreBounded(const juce::String& text)
{
    constexpr int maxIntegerDigits = 18;
    constexpr int maxExponentDigits = 4;
    StringSkipper strings;
    auto p = text.getCharPointer();
    while (!p.isEmpty()) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (strings.skips(c, p))
            continue;
        // A number: its integer digits, then an optional fraction and exponent.
        int integerDigits = 0;
        if (c == '-') {
            if (!isAsciiDigit(*p))
                return false;
        } else if (isAsciiDigit(c)) {
            integerDigits = 1;
        } else {
            continue;
        }
        while (isAsciiDigit(*p)) {
            ++p;
            if (++integerDigits > maxIntegerDigits)
                return false;
        }
        if (*p == '.') {
            ++p;
            while (isAsciiDigit(*p))
                ++p;
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            int exponentDigits = 0;
            while (isAsciiDigit(*p)) {
                ++p;
                if (++exponentDigits > maxExponentDigits)
                    return false;
            }
        }
    }
    return true;
}

/**
 * True when no array or object of text, outside its strings, nests deeper than maxDepth. The
 * framework's JSON reader recurses once per level on the caller's stack, and a device may
 * send tens of thousands of brackets in one text. A closing bracket without an opening one
 * only ends the reader early, so the count never goes below 0.
 */
bool jsonNestingIsBounded(const juce::String& text)
{
    int depth = 0;
    StringSkipper strings;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (strings.skips(c, p))
            continue;
        if (c == '[' || c == '{') {
            if (++depth > maxDeviceJsonDepth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

bool parseDeviceJsonObject(const juce::String& text, juce::var& json)
{
    // The framework's number reader overflows on long integers and exponents: such a text is
    // not read as JSON at all.
    // Nor is one nested deeper than any description: the reader would recurse off the stack.
    return jsonNestingIsBounded(text) && jsonNumbersAreBounded(text) && juce::JSON::parse(text, json).wasOk()
        && json.getDynamicObject() != nullptr;
}

juce::String fromDeviceText(std::string_view text)
{
    // A device text is a C string: a NUL ends it. Kept, it would hide what follows it from
    // every check that walks the text, but not from readers that step over it.
    text = text.substr(0, text.find('\0'));
    if (juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size())))
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    juce::String latin1;
    latin1.preallocateBytes(text.size() * 2);
    for (const char c : text)
        latin1 += static_cast<juce::juce_wchar>(static_cast<unsigned char>(c));
    return latin1;
}

DeviceDescription parseDeviceDescription(const juce::String& text, const juce::String& pluginName)
{
    DeviceDescription out;
    juce::var json;
    if (parseDeviceJsonObject(text, json)) {
        readJsonDescription(json, out);
        return out;
    }
    if (text.containsChar('|')) {
        juce::StringArray fields;
        fields.addTokens(text, "|", ""); // empty fields between two bars count
        out.manufacturer = fields[0];
        out.modelName = fields[1];
        if (fields.size() > 2)
            out.name = fields[2];
        return out;
    }
    out.manufacturer = pluginName;
    out.modelName = text;
    return out;
}

NameRemap readNameRemap(const juce::XmlElement* document)
{
    NameRemap remap;
    if (document == nullptr)
        return remap;
    for (const auto* pair = document->getChildByName("entry"); pair != nullptr; pair = pair->getNextElement())
        remap[pair->getStringAttribute("from")] = pair->getStringAttribute("to");
    return remap;
}

NameRemap readNameRemapSetting()
{
    const auto document = SettingsManager::Props::getInstance()->getUserSettings()->getXmlValue("NameRemap");
    return readNameRemap(document.get());
}

juce::String remapModelName(const NameRemap& remap, const juce::String& modelName)
{
    const auto it = remap.find(modelName);
    return it == remap.end() ? modelName : it->second;
}

} // namespace halvo::audio
