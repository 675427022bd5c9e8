#pragma once
// Replacing a file without ever losing the old one: the new content is written to a
// temporary file in the same folder, flushed to disk and then renamed over the target,
// so a failed or interrupted save leaves the previous file intact.

#include <juce_core/juce_core.h>

#include <functional>

namespace halvo {

/**
 * Writes target through a temporary file: write gets a stream over the temporary file
 * (with a 32768-byte buffer) and returns false to abandon the save. True when the new
 * content is complete and has replaced target; otherwise target is unchanged and no
 * temporary file remains. Creates the target's folder when missing. Any thread; two
 * writers of the same target at once are not coordinated.
 */
bool replaceFileAtomically(const juce::File& target, const std::function<bool(juce::FileOutputStream&)>& write);

/**
 * The same for writers that must own their stream (audio format writers): write gets the
 * stream and has to flush and delete it before returning true.
 */
bool replaceFileAtomicallyOwned(
    const juce::File& target, const std::function<bool(std::unique_ptr<juce::FileOutputStream>)>& write);

} // namespace halvo
