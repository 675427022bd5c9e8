/*
 * Splits device texts at ";" and decides for each item whether it is a key and a value. Both
 * parsers go through splitKeyValueItems, one leniently and one strictly, and keep just the items
 * marked as pairs. Callers that need the rejected items as well can use the item list itself.
 */
#include "utils/KeyValuePairs.h"

namespace {

bool isTopologySeparator(juce::juce_wchar c)
{
    return c == '=' || c == ' ' || c == '\t';
}

/** Strict reading of one trimmed item: the pieces between separators, empty ones included. */
void splitStrictItem(KeyValueItem& item)
{
    juce::StringArray pieces;
    int start = 0;
    // Runs one step past the last character so that the end of the text closes the final piece.
    // "a=b" gives "a" and "b"; "a = b" gives "a", "", "", "b", four pieces and so no pair.
    for (int i = 0; i <= item.text.length(); ++i) {
        if (i < item.text.length() && !isTopologySeparator(item.text[i]))
            continue;
        pieces.add(item.text.substring(start, i));
        start = i + 1;
    }
    item.isPair = pieces.size() == 2;
    if (item.isPair) {
        item.key = pieces[0];
        item.value = pieces[1];
    }
}

} // namespace

std::vector<KeyValueItem> splitKeyValueItems(const juce::String& text, bool strict)
{
    juce::StringArray tokens;
    // With no quote characters given, a ";" inside quotes splits too.
    tokens.addTokens(strict ? text.trim() : text, ";", "");
    std::vector<KeyValueItem> items;
    items.reserve(static_cast<std::size_t>(tokens.size()));
    for (const auto& token : tokens) {
        KeyValueItem item;
        item.text = strict ? token.trim() : token;
        if (strict) {
            splitStrictItem(item);
        } else if (const int separator = item.text.indexOfChar('=');
                   separator >= 0 && separator == item.text.lastIndexOfChar('=')) {
            // The first and last "=" coincide: "=x" is a pair with an empty key, "a=b=c" is none.
            item.isPair = true;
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

juce::StringPairArray parseTopologyPairs(const juce::String& text)
{
    juce::StringPairArray pairs(true);
    for (const auto& item : splitKeyValueItems(text, true))
        if (item.isPair)
            pairs.set(item.key, item.value);
    return pairs;
}
