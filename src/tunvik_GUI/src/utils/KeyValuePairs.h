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
 * Splits text at every ";" into items. An item is a pair when it holds exactly one "=".
 * Strict reading (device topology answers) first trims the text and every item, and
 * refuses an item that holds a blank, so "key value" or "key = value" never passes as a
 * pair. Nothing is unquoted. Never fails.
 */
std::vector<KeyValueItem> splitKeyValueItems(const juce::String& text, bool strict);

/**
 * The pairs of a text read leniently (splitKeyValueItems, not strict); items that are no
 * pair are dropped without a report. Keys compare without regard to case: a repeated key
 * keeps its first spelling and takes the last value. Never fails.
 */
juce::StringPairArray parseKeyValuePairs(const juce::String& text);
