#pragma once
// Loading the project's filters into a filter slot of a device. The job lives with the
// audio layer because it drives a device through its listed entry (AudioDeviceInfo), and
// the DSP pipeline below this layer knows no devices; it runs on the DSP job pool all the same.

#include "audio/AudioDeviceInfo.h"
#include "audio/TunvikIo.h"
#include "dsp/MessageListenerHandler.h"
#include "dsp/jobs/DspJobBase.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <optional>

namespace halvo::audio {

/** The outcome of one filter export, posted once per job to its listener. */
class FilterExportMessage : public juce::Message {
public:
    FilterExportMessage(std::int32_t result_, const juce::String& text_, std::int32_t slot_,
        const juce::StringArray& leftOut_ = {}, const juce::String& userText_ = {},
        const juce::String& deviceName_ = {})
        : result(result_), text(text_), slot(slot_), leftOut(leftOut_), userText(userText_), deviceName(deviceName_)
    {
    }
    /** tunvik_io::EResult of the download; 1 for failures the job found itself. */
    const std::int32_t result;
    /** Empty on success; else the device's last error, the job's own message or an exception's text (for the log). */
    const juce::String text;
    const std::int32_t slot;
    /** On success: the names of the exported filters that the slot does not hold (the device had no output for them).
     */
    const juce::StringArray leftOut;
    /** A sentence for the user that the job chose itself; empty when the result and text say it all. */
    const juce::String userText;
    /** The device's model name, for the sentences that name it. */
    const juce::String deviceName;
};

/** What the user is told of an export that failed or left filters out. */
struct ExportNotice {
    juce::String title;
    juce::String text;
};

/**
 * The box for an export's outcome: none for a success that loaded every filter (the page
 * decides whether to say so), a warning naming the filters left out, or a plain sentence for a
 * failure (the job's own, else halvo::userText::forDeviceFailure of the result and text).
 * Writes the technical text to the log. Any thread.
 */
std::optional<ExportNotice> exportNotice(const FilterExportMessage& message);

/**
 * Hands a device's download status to the job's task. Any thread (the device's download
 * thread too); it only forwards to the task manager, which accepts calls from any thread.
 * Never lets an exception out into the device: a cancelled task answers false, which asks
 * the device to stop.
 */
class ProgressCallbackHandler : public tunvik_io::IProgressCallback {
public:
    /** taskId: the job's task; prefix: the task's starting text. */
    ProgressCallbackHandler(std::uint32_t taskId, const juce::String& prefix);

    /**
     * The UTF-8 text (null or length 0: empty; a length that is negative as a signed 32-bit
     * number: up to the terminating zero byte) becomes the task's text: without its leading
     * "#" characters when it begins with "#", else prefix + ": " + text, or the prefix alone
     * for an empty text.
     */
    bool setStatusText(const char* text, std::uint32_t length) override;
    /** The task's progress. */
    bool setProgress(float fraction) override;

    /** The task text setStatusText shows for a decoded status text. Pure. */
    static juce::String taskText(const juce::String& prefix, const juce::String& status);

private:
    const std::uint32_t taskId;
    const juce::String prefix;
    const bool answer = true;
};

/**
 * Writes the project's filter file (FIIR topology) into one slot of a device and posts one
 * FilterExportMessage to the listener. Group-less (noJobGroup); counts as DSP-busy while it
 * runs. Always returns 0 from run(): the outcome travels in the message.
 *
 * The device's output channels must cover the project's channels. With replaceOnOverlap a
 * download refused for overlapping filters (Result_kChannelOverlap) empties the slot and is
 * tried once more; the slot is emptied only when that further try follows, so the last try
 * never leaves an emptied slot behind.
 *
 * With the boolean setting copySettingKey (default false) the filter file is also saved in
 * the application's Filters folder (exportCopyFile).
 */
class FilterExportJob : public DspJob<FilterExportJob> {
public:
    /** User setting that switches the copy of every export on. */
    static constexpr const char* copySettingKey = "FilterExportCopy";

    /**
     * listener: receives the message (not owned; must outlive the job's message, may be
     * null). filterSetName: the document title (not used). channelNumberBase: -1 numbers the
     * channels by their outputs, another value is the number of the first exported channel.
     * device: copied. Any thread.
     */
    FilterExportJob(juce::MessageListener* listener, const juce::String& filterSetName, std::int32_t slot,
        std::int32_t channelNumberBase, const AudioDeviceInfo& device, bool replaceOnOverlap);
    /** The same for a receiver that may be gone before the job ends: its message is then dropped. */
    FilterExportJob(utility::MessageTarget target, const juce::String& filterSetName, std::int32_t slot,
        std::int32_t channelNumberBase, const AudioDeviceInfo& device, bool replaceOnOverlap);

    halvotoolbox::ERR_CODE run() override;
    /** A job that never runs still answers its listener (result 1). */
    void jobDropped() override;

    /**
     * Saves text as a new file in folder, never replacing one: "export_" + title with the
     * characters a file name may not hold removed + ".xml"; when k files of folder already
     * match that base name + "*.xml", the suffix " (k + 1)" is added, counting on to the first
     * name that is still free. The file appears whole or not at all. Answers the file, or a
     * default File when it could not be written.
     */
    static juce::File exportCopyFile(const juce::File& folder, const juce::String& title, const juce::String& text);

    juce::MessageListener* getListener() const { return listener; }
    std::int32_t getSlot() const { return slot; }
    std::int32_t getChannelNumberBase() const { return channelNumberBase; }
    bool replacesOnOverlap() const { return replaceOnOverlap; }
    const AudioDeviceInfo& getDevice() const { return device; }

private:
    void post(std::int32_t result, const juce::String& text, const juce::StringArray& leftOut = {},
        const juce::String& userText = {}) const;
    /**
     * The names of the exported filters (Channel elements of the filter file) whose channel the
     * slot's set of the file's project name does not hold; none when the slot lists no such set.
     */
    juce::StringArray filtersLeftOut(const juce::XmlElement& exported) const;
    tunvik_io::EResult download(const juce::String& text, ProgressCallbackHandler& progress) const;

    juce::MessageListener* const listener;
    const utility::MessageTarget target;
    const std::int32_t slot;
    const std::int32_t channelNumberBase;
    const AudioDeviceInfo device;
    const bool replaceOnOverlap;
};

} // namespace halvo::audio
