#include "utils/KeyValuePairs.h"

std::vector<KeyValueItem> splitKeyValueItems(const juce::String& text, bool strict)
{
    juce::StringArray tokens;
    tokens.addTokens(strict ? text.trim() : text, ";", "");
    std::vector<KeyValueItem> items;
    items.reserve(static_cast<std::size_t>(tokens.size()));
    for (const auto& token : tokens) {
        KeyValueItem item;
        item.text = strict ? token.trim() : token;
        const int separator = item.text.indexOfChar('=');
        item.isPair
            = separator >= 0 && separator == item.text.lastIndexOfChar('=') && !(strict && item.text.containsChar(' '));
        if (item.isPair) {
            item.key = item.text.substring(0, separator);
            item.value = item.text.substring(separator + 1);
        }
        items.push_back(std::move(item));
    }
    return items;
}

juce::StringPairArray parseKeyValuePairs(const juce::String& text)
{
    juce::StringPairArray pairs(true); // keys compare without case
    for (const auto& item : splitKeyValueItems(text, false))
        if (item.isPair)
            pairs.set(item.key, item.value);
    return pairs;
}
