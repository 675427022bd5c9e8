#pragma once
// The words a user reads when work fails: toolbox error codes, device result codes and the
// failures of the link to a device become sentences of the language file that say what
// happened and what to do. The codes and the devices' own technical texts are for the log;
// the callers log them and show what these functions answer.
//
// Threading: any thread (the lookups go through the framework's translation table, which is
// guarded).

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo::userText {

/**
 * True when text shows something only a developer reads: a word joined by "_" (such as
 * CHECKREC_REC_LEVEL_TOO_LOW or Result_kFailed), "::", or a class name (an upper camel-case
 * word ending in Job, Exception, Impl, Manager, Handler, Message or Callback). Pure.
 */
bool showsIdentifier(const juce::String& text);

/**
 * The language file's text for a code name, without the part that repeats a code ("Error
 * code: NAME", a line or a bracket holding only a code); empty when the file has no text of
 * its own for the name or what remains still shows an identifier.
 */
juce::String languageText(const juce::String& codeName);

/** The work during which a toolbox routine failed; it chooses the sentence for a code without text. */
enum class Work { measurement, optimisation };

/**
 * What the user reads of a toolbox error code: the language file's text for the code's name
 * when it has a readable one (languageText), otherwise a sentence for the code's kind (out of
 * memory, cancelled) or for the work that failed. Never empty.
 */
juce::String forToolboxError(std::int32_t code, Work work);

/**
 * What the user reads of a failed device operation. technicalText is the device's own text
 * (its last error, an exception's text): when it names a failure of the link (no answer in
 * time, device not reached, connection lost, cancelled) that failure is worded; otherwise the
 * result code (tunvik_io::EResult) is. device fills "{1}" (the device's name). Never empty.
 */
juce::String forDeviceFailure(std::int32_t result, const juce::String& technicalText, const juce::String& device);

/**
 * The name of a job class as the progress display shows it: the language file's text for it
 * ("FinalizeTimeCorrFilterJob" is "Analyzing system response parameters"); a name the file
 * does not hold passes unchanged.
 */
juce::String jobName(const juce::String& jobClass);

/** A task's closing text: "<job's name>: done" or "<job's name>: failed" in the language file's words. */
juce::String taskDone(const juce::String& jobClass);
juce::String taskFailed(const juce::String& jobClass);

} // namespace halvo::userText
