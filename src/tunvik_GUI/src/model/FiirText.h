#pragma once
// The text form in which a FIR-plus-IIR filter is kept in a project file: the GUI framework's
// memory-block base-64 text ("<byte count>." then six bits per character) of a little-endian
// block of tap count (u32), section count (u32), the taps (f32) and the sections (4 x f32 each,
// a1, a2, b0, b1).

#include "dsptoolbox/runtime/fiir.h"

#include <juce_core/juce_core.h>

/** The filter's text; empty for an invalid filter or one with neither taps nor sections. Any thread. */
juce::String fiirToString(const halvotoolbox::Fiir* filter);

/**
 * A new filter (one reference, owned by the caller) with the taps and sections of the text, or
 * null for an empty, malformed or truncated text, a block shorter than its counts say, or when
 * the toolbox cannot build the filter. Never reads past the decoded block. Any thread.
 */
halvotoolbox::Fiir* fiirFromString(const juce::String& text);
