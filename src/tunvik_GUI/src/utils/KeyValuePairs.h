#pragma once
// The one reader of the "key=value;key=value" texts that devices return (stimulus
// parameters, device properties, topology answers).

#include <juce_core/juce_core.h>

#include <vector>

/** One ";"-separated item of a key=value text. */
struct KeyValueItem {
    juce::String text; // the item as split (trimmed in strict reading)
    juce::String key; // before the "=", when isPair
    juce::String value; // after the "=", when isPair
    bool isPair = false;
};

/**
 * Splits text at every ";" into items. Lenient reading: an item is a pair when it holds
 * exactly one "=", split there; nothing is trimmed. Strict reading (device topology answers)
 * first trims the text and every item, then splits the item at every "=" and every blank or
 * tab, empty pieces included: the item is a pair when that gives exactly two pieces, so
 * "key=value" and "key value" pass while "key = value" and "key==value" do not. Nothing is
 * unquoted. Never fails.
 */
std::vector<KeyValueItem> splitKeyValueItems(const juce::String& text, bool strict);

/**
 * The pairs of a text read leniently (splitKeyValueItems, not strict); items that are no
 * pair are dropped without a report. Keys compare without regard to case: a repeated key
 * keeps its first spelling and takes the last value. Never fails.
 */
juce::StringPairArray parseKeyValuePairs(const juce::String& text);

/**
 * The pairs of a device's topology parameters, read strictly (splitKeyValueItems, strict);
 * items that are no pair are dropped. Keys compare without regard to case, the last value
 * of a repeated key wins. Never fails.
 */
juce::StringPairArray parseTopologyPairs(const juce::String& text);
