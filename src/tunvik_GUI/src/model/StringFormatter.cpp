#include "model/StringFormatter.h"
#include "utils/Utf8Text.h"

StringFormatter& StringFormatter::arg(const juce::String& value)
{
    const juce::String placeholder = "{" + juce::String(nextPlaceholder++) + "}";
    // juce::String::replace continues after each inserted text, so a value that contains
    // its own placeholder does not loop.
    text = text.replace(placeholder, value, false);
    return *this;
}

StringFormatter& StringFormatter::arg(const char* value)
{
    return arg(value != nullptr ? halvo::lenientUtf8ToString(value) : juce::String());
}

StringFormatter& StringFormatter::arg(std::int32_t value)
{
    return arg(juce::String(value));
}
