#include "utils/UserMessages.h"

#include "dsptoolbox/primitives/htb_errors.h"

#include <array>
#include <regex>
#include <string>

namespace halvo::userText {

namespace {

/** Device result codes (tunvik_io::EResult values) and the language file's sentence for each. */
struct ResultText {
    std::int32_t code;
    const char* id;
};
constexpr std::array<ResultText, 13> resultTexts {{
    {1, NEEDS_TRANS("DR_Failed")},
    {2, NEEDS_TRANS("DR_OutOfMemory")},
    {3, NEEDS_TRANS("DR_IndexOutOfRange")},
    {4, NEEDS_TRANS("DR_ParameterNull")},
    {5, NEEDS_TRANS("DR_NotImplemented")},
    {6, NEEDS_TRANS("DR_FileNotFound")},
    // The file's own text for this code already says what to do.
    {7, NEEDS_TRANS("tunvik_io::Result_kChannelOverlap")},
    {8, NEEDS_TRANS("DR_ParsingFailed")},
    {9, NEEDS_TRANS("DR_TopologyNotSupported")},
    {10, NEEDS_TRANS("DR_BufferTooSmall")},
    {11, NEEDS_TRANS("DR_SamplerateNotSupported")},
    {12, NEEDS_TRANS("DR_NoOfChannelsNotSupported")},
    {13, NEEDS_TRANS("DR_NoErrors")},
}};

/** Failures of the link to a device, told by words in the device's technical text (compared in lower case). */
struct LinkFailure {
    const char* id;
    std::array<const char*, 10> words;
};
// Checked in this order: a cancelled download that timed out on the way is a cancel.
const std::array<LinkFailure, 4> linkFailures {{
    {NEEDS_TRANS("DR_Cancelled"), {"cancel", "interrupted"}},
    {NEEDS_TRANS("DR_NoAnswer"), {"timeout", "timed out", "deadline"}},
    {NEEDS_TRANS("DR_ConnectionLost"),
        {"connection lost", "connection closed", "closed the connection", "reset by peer", "broken pipe",
            "socket closed", "disconnected", "end of stream", "connection aborted", "not connected"}},
    {NEEDS_TRANS("DR_NotReached"),
        {"failed to connect", "connection refused", "unavailable", "unreachable", "no route", "could not connect",
            "cannot connect", "name resolution", "dns", "connect failed"}},
}};

juce::String withDevice(const juce::String& text, const juce::String& device)
{
    return text.replace("{1}", device.isNotEmpty() ? device : juce::translate("DR_TheDevice"));
}

bool containsWord(const juce::String& lowerText, const char* word)
{
    return word != nullptr && lowerText.contains(word);
}

} // namespace

bool showsIdentifier(const juce::String& text)
{
    // A letter or digit on both sides of "_" (a leading or trailing "_" is punctuation, not a name).
    static const std::regex joined(R"([A-Za-z0-9]_[A-Za-z0-9])");
    static const std::regex className(
        R"(\b[A-Z][a-z0-9]+(?:[A-Z][a-z0-9]*)+(Job|Exception|Impl|Manager|Handler|Message|Callback)\b)");
    const std::string bytes = text.toStdString();
    return text.contains("::") || std::regex_search(bytes, joined) || std::regex_search(bytes, className);
}

juce::String languageText(const juce::String& codeName)
{
    const juce::String text = juce::translate(codeName);
    if (codeName.isEmpty() || text == codeName)
        return {};
    // "Error code: NAME", a bracketed "(NAME)" and lines that hold only a code name repeat the
    // code for a developer; the rest is the sentence.
    juce::String cleaned = text;
    for (const juce::String& form : {"Error code: " + codeName + ".", "Error code: " + codeName, "(" + codeName + ")"})
        cleaned = cleaned.replace(form, "");
    juce::StringArray lines;
    lines.addLines(cleaned);
    juce::StringArray kept;
    for (const auto& line : lines) {
        const juce::String trimmed = line.trim();
        if (trimmed == codeName || trimmed == codeName + ".")
            continue;
        kept.add(trimmed);
    }
    while (!kept.isEmpty() && kept[kept.size() - 1].trim().isEmpty())
        kept.remove(kept.size() - 1);
    const juce::String sentence = kept.joinIntoString("\n").trim();
    if (sentence.isEmpty() || showsIdentifier(sentence))
        return {};
    return sentence;
}

juce::String forToolboxError(std::int32_t code, Work work)
{
    const juce::String name = halvotoolbox::errCodeToString(code);
    if (const juce::String text = languageText(name); text.isNotEmpty())
        return text;
    if (code == halvotoolbox::ERR_OPERATION_CANCELED)
        return juce::translate("UM_Cancelled");
    if (name.contains("MEM_ALLOC"))
        return juce::translate("UM_OutOfMemory");
    return juce::translate(work == Work::measurement ? "UM_MeasurementFailed" : "UM_OptimisationFailed");
}

juce::String forDeviceFailure(std::int32_t result, const juce::String& technicalText, const juce::String& device)
{
    const juce::String lower = technicalText.toLowerCase();
    for (const auto& failure : linkFailures)
        for (const char* word : failure.words)
            if (containsWord(lower, word))
                return withDevice(juce::translate(failure.id), device);
    for (const auto& entry : resultTexts)
        if (entry.code == result)
            return withDevice(juce::translate(entry.id), device);
    return withDevice(juce::translate("DR_Unknown"), device);
}

juce::String jobName(const juce::String& jobClass)
{
    return juce::translate(jobClass);
}

juce::String taskDone(const juce::String& jobClass)
{
    return juce::translate("UM_TaskDone").replace("{1}", jobName(jobClass));
}

juce::String taskFailed(const juce::String& jobClass)
{
    return juce::translate("UM_TaskFailed").replace("{1}", jobName(jobClass));
}

} // namespace halvo::userText
