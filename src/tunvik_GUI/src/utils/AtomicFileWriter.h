#pragma once
// Replacing a file without ever losing the old one: the new content is written to a
// temporary file in the same folder, flushed to disk and then renamed over the target,
// so a failed or interrupted save leaves the previous file intact.
//
// The target is the file a symbolic link at the given path leads to (the link stays a
// link), and the new file keeps the old one's permission bits (a 0600 project stays
// 0600); a new file gets the ordinary mode (0666 less the process's umask). The
// temporary file is made with mode 0600 and can only be one of ours (it must not exist
// yet), and it is locked while it is written: a later save of the same target removes
// temporary files that a killed save left behind, never one that another save is writing.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace halvo {

/**
 * Writes target through a temporary file: write gets a stream over the temporary file
 * (with a 32768-byte buffer) and returns false to abandon the save. True when the new
 * content is complete and has replaced target; otherwise target is unchanged and no
 * temporary file remains. Creates the target's folder when missing. Any thread; two
 * writers of the same target at once are not coordinated (the later rename wins).
 */
bool replaceFileAtomically(const juce::File& target, const std::function<bool(juce::FileOutputStream&)>& write);

/**
 * The same for writers that must own their stream (audio format writers): write gets the
 * stream and has to flush and delete it before returning true.
 */
bool replaceFileAtomicallyOwned(
    const juce::File& target, const std::function<bool(std::unique_ptr<juce::FileOutputStream>)>& write);

/**
 * The file a save of target writes: target itself, or where the symbolic link(s) at
 * target lead (relative links taken from the link's folder). A chain of more than 40
 * links is left as it is.
 */
juce::File resolveSaveTarget(const juce::File& target);

} // namespace halvo
