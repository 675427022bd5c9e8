#include "utils/KeyValuePairs.h"

juce::StringPairArray parseKeyValuePairs(const juce::String& text)
{
    juce::StringPairArray pairs(true); // keys compare without case
    juce::StringArray tokens;
    tokens.addTokens(text, ";", "");
    for (const auto& token : tokens) {
        juce::StringArray parts;
        parts.addTokens(token, "=", "");
        if (parts.size() == 2)
            pairs.set(parts[0], parts[1]);
    }
    return pairs;
}
