#pragma once
// Messages with numbered placeholders "{1}", "{2}", ... filled one argument after the other.

#include <juce_core/juce_core.h>

#include <cstdint>

/**
 * A message under construction. Each arg() fills every occurrence of the next numbered
 * placeholder, "{1}" first, whatever their position in the text; the number advances even
 * when the placeholder does not occur, so surplus arguments change nothing and missing ones
 * leave their placeholders in the text. Each call works on the whole current text, so an
 * argument that itself holds "{2}" is filled by the second call.
 * A small value object made on the stack; not shared between threads.
 */
class StringFormatter {
public:
    explicit StringFormatter(const juce::String& message) : text(message) { }

    StringFormatter& arg(const juce::String& value);
    StringFormatter& arg(const char* value);
    /** Decimal, with a minus sign when negative. */
    StringFormatter& arg(std::int32_t value);

    operator juce::String() const { return text; }
    const juce::String& toString() const { return text; }

private:
    juce::String text;
    std::uint32_t nextPlaceholder = 1;
};
