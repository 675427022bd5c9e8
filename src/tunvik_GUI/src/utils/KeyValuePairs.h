#pragma once
// Reader of the "key=value;key=value" texts that devices return (stimulus parameters,
// device properties).

#include <juce_core/juce_core.h>

/**
 * The pairs of a text split at every ";" and then at every "=". Only tokens with exactly
 * one "=" count; others are dropped without a report. Nothing is trimmed or unquoted.
 * Keys compare without regard to case: a repeated key keeps its first spelling and takes
 * the last value. Never fails.
 */
juce::StringPairArray parseKeyValuePairs(const juce::String& text);
