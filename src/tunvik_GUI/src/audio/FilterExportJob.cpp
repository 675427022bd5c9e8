/*
 * Loads the open project's filters into one slot of an audio device as a background job and
 * reports the outcome in a message. run() checks the output count, turns the project into
 * filter-file text, optionally saves a copy, hands the text to download() and posts the result.
 * After a success the device is asked which channels it now holds, so that filters it dropped can
 * be named. While the device works it calls the progress handler, which updates the task created
 * for the run. exportNotice() turns the message into the text of a notice.
 */
#include "audio/FilterExportJob.h"

#include "audio/DeviceDescription.h"

#include "dsp/DspJobManager.h"
#include "dsp/ITaskManager.h"
#include "model/FilterFileExport.h"
#include "model/HalvoFileManager.h"
#include "model/StringFormatter.h"
#include "utils/ApplicationFolders.h"
#include "utils/Log.h"
#include "utils/NativeException.h"
#include "utils/Settings.h"
#include "utils/TaskCancelledException.h"
#include "utils/UserMessages.h"
#include "utils/Utilities.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

namespace halvo::audio {

namespace {

/** Removes the task when the run ends, however it ends. */
class ScopedTask {
public:
    // The progress handler in run() addresses the same task by this id. Copying is deleted because
    // a second owner would remove the task twice.
    explicit ScopedTask(const juce::String& text) : id(taskManager()->addTask(text, true)) { }
    ~ScopedTask() { taskManager()->removeTask(id, 0); }
    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;
    const std::uint32_t id;
};

/** Characters that would let a title leave the folder or break the file's name. */
juce::String fileNamePart(const juce::String& title)
{
    // createLegalFileName drops path separators and characters such as ':' and '*', so "Hall/Left"
    // becomes "HallLeft". An empty result is acceptable, as the caller puts "export_" in front.
    juce::String part = juce::File::createLegalFileName(title);
    part = part.removeCharacters("\t\r\n");
    // A name of dots alone would name the folder or its parent.
    return part.containsOnly(".") ? juce::String() : part;
}

} // namespace

ProgressCallbackHandler::ProgressCallbackHandler(std::uint32_t taskId_, const juce::String& prefix_)
    : taskId(taskId_), prefix(prefix_)
{
}

juce::String ProgressCallbackHandler::taskText(const juce::String& prefix, const juce::String& status)
{
    // All leading '#' characters go, not just the first: with the prefix "Export", "##Done" gives
    // "Done", while "Done" gives "Export: Done".
    if (status.startsWithChar('#'))
        return status.trimCharactersAtStart("#");
    if (status.isNotEmpty())
        return prefix + ": " + status;
    return prefix;
}

bool ProgressCallbackHandler::setStatusText(const char* text, std::uint32_t length)
{
    juce::String status;
    // A length of -1 arrives as 4294967295. Taken literally it would make a view reaching far past
    // the text, so the sign test switches to reading up to the zero byte.
    if (text != nullptr && length != 0)
        status = fromDeviceText(
            static_cast<std::int32_t>(length) < 0 ? std::string_view(text) : std::string_view(text, length));
    try {
        taskManager()->setText(taskId, taskText(prefix, status));
    } catch (const std::exception&) {
        return false; // cancelled (or failing) task: no exception may enter the device's code
    }
    return answer;
}

bool ProgressCallbackHandler::setProgress(float fraction)
{
    // A task manager exception becomes false here too, as in setStatusText(); otherwise the
    // constant answer, true, lets the device go on.
    try {
        taskManager()->setProgress(taskId, fraction);
    } catch (const std::exception&) {
        return false;
    }
    return answer;
}

// Leaves listener null, which is what makes post() use target.
FilterExportJob::FilterExportJob(utility::MessageTarget target_, const juce::String&, std::int32_t slot_,
    std::int32_t channelNumberBase_, const AudioDeviceInfo& device_, bool replaceOnOverlap_)
    : DspJob<FilterExportJob>(noJobGroup, "FilterExportJob"),
      listener(nullptr),
      target(std::move(target_)),
      slot(slot_),
      channelNumberBase(channelNumberBase_),
      device(device_),
      replaceOnOverlap(replaceOnOverlap_)
{
}

FilterExportJob::FilterExportJob(juce::MessageListener* listener_, const juce::String&, std::int32_t slot_,
    std::int32_t channelNumberBase_, const AudioDeviceInfo& device_, bool replaceOnOverlap_)
    : DspJob<FilterExportJob>(noJobGroup, "FilterExportJob"),
      listener(listener_),
      slot(slot_),
      channelNumberBase(channelNumberBase_),
      device(device_),
      replaceOnOverlap(replaceOnOverlap_)
{
}

void FilterExportJob::post(
    std::int32_t result, const juce::String& text, const juce::StringArray& leftOut, const juce::String& userText) const
{
    // Allocated for the message queue: postMessage takes ownership, so nothing here deletes it.
    auto* message = new FilterExportMessage(result, text, slot, leftOut, userText, device.getModelName());
    if (listener != nullptr)
        listener->postMessage(message);
    else
        target.post(message);
}

juce::StringArray FilterExportJob::filtersLeftOut(const juce::XmlElement& exported) const
{
    // The file's channels are the "Channel" elements of its live element, under its project
    // name; the device numbers them Number - 1.
    const juce::XmlElement* live = nullptr;
    // There is no break: if several children carry the attribute, the last one is used.
    for (const auto* child : exported.getChildIterator())
        if (child->hasAttribute("ProjectName"))
            live = child;
    if (live == nullptr)
        return {};
    const juce::String setName = live->getStringAttribute("ProjectName");

    // Only the set the device made of this file tells what it took; a device that lists none
    // under the file's name tells nothing.
    std::set<std::uint32_t> held;
    // Keeps a set without filters apart from no set at all: the first reports all numbered
    // channels as left out, the second reports none.
    bool listed = false;
    tunvik_io::FilterSet* set = nullptr;
    for (std::uint32_t i = 0;
         callGuarded([&] { return device.getFilterSet(static_cast<std::uint32_t>(slot), i, &set); }); ++i) {
        const char* name = set != nullptr ? callGuarded([&] { return set->getName(); }) : nullptr;
        if (name == nullptr || fromDeviceText(name) != setName)
            continue;
        listed = true;
        tunvik_io::Filter* filter = nullptr;
        for (std::uint32_t f = 0; callGuarded([&] { return device.getFilter(set, f, &filter); }); ++f)
            held.insert(callGuarded([&] { return filter->getChannelIndex(); }));
    }
    juce::StringArray names;
    if (!listed)
        return names;
    for (const auto* channel : live->getChildWithTagNameIterator("Channel")) {
        // Numbers in the file start at 1, channel indexes at 0. With channels 1, 2 and 3 in the
        // file and indexes 0 and 1 held, number 3 looks up 2, finds nothing, and its name is
        // returned. A missing Number reads as 0 and is passed over.
        const int number = channel->getIntAttribute("Number", 0);
        if (number >= 1 && held.count(static_cast<std::uint32_t>(number - 1)) == 0)
            names.add(channel->getStringAttribute("Name"));
    }
    return names;
}

std::optional<ExportNotice> exportNotice(const FilterExportMessage& message)
{
    if (message.result == tunvik_io::Result_kOk) {
        if (message.leftOut.isEmpty())
            return std::nullopt;
        HALVO_LOG(halvo::log::Warning,
            "Export to slot " << message.slot << ": no output for " << message.leftOut.joinIntoString(", "));
        return ExportNotice {juce::translate("EP_FiltersLeftOutTitle"),
            juce::translate("EP_FiltersLeftOutMessage")
                .replace("{1}", message.deviceName)
                .replace("{2}", "'" + message.leftOut.joinIntoString("', '") + "'")};
    }
    HALVO_LOG(halvo::log::Error, "Export failed (" << resultToString(message.result) << "): " << message.text);
    // The job's own sentence wins because it knows the exact cause, such as too few outputs.
    return ExportNotice {juce::translate("EP_ExportFailedTitle"),
        message.userText.isNotEmpty()
            ? message.userText
            : halvo::userText::forDeviceFailure(message.result, message.text, message.deviceName)};
}

void FilterExportJob::jobDropped()
{
    // No userText is given, so exportNotice() builds the sentence from the result code and the
    // cancel text.
    post(tunvik_io::Result_kFailed, halvotoolbox::errCodeToString(halvotoolbox::ERR_OPERATION_CANCELED));
}

tunvik_io::EResult FilterExportJob::download(const juce::String& text, ProgressCallbackHandler& progress) const
{
    // This copy must live through both attempts, since the device gets a bare pointer into it. The
    // length counts bytes without the terminating zero.
    const std::string utf8 = text.toStdString();
    const auto length = static_cast<std::uint32_t>(utf8.size());
    // Two attempts at most: an overlap on the first lowers the count to 1, empties the slot and
    // goes round again; an overlap on the second lowers it to 0 and is returned.
    for (int attemptsLeft = 2;;) {
        const tunvik_io::EResult result = callGuarded(
            [&] { return device.loadFilter(static_cast<std::uint32_t>(slot), utf8.c_str(), length, &progress); });
        if (result == tunvik_io::Result_kOk || !replaceOnOverlap)
            return result;
        --attemptsLeft;
        // Emptying the slot is only worth it when another download follows: after the last
        // attempt the slot keeps what it held.
        if (result != tunvik_io::Result_kChannelOverlap || attemptsLeft == 0)
            return result;
        HALVO_LOG(halvo::log::Info, "FilterExportJob: slot " << slot << " overlaps, discarding its filter sets");
        tunvik_io::FilterSet* set = nullptr;
        for (std::uint32_t i = 0;
             callGuarded([&] { return device.getFilterSet(static_cast<std::uint32_t>(slot), i, &set); }); ++i) {
            // The user asked for none of these to go: each one is named in the log.
            const char* name = set != nullptr ? callGuarded([&] { return set->getName(); }) : nullptr;
            HALVO_LOG(halvo::log::Info,
                "FilterExportJob: discarding filter set '" << (name != nullptr ? name : "") << "' of slot " << slot);
            callGuarded([&] { return device.discardFilter(set); });
        }
    }
}

halvotoolbox::ERR_CODE FilterExportJob::run()
{
    // Both guards stand outside the try block, so they still hold while the catch block logs and
    // posts.
    const DspBusyScope busy;
    const ScopedSeTranslator translator;
    try {
        const juce::String modelName = device.getModelName();
        // Declared inside the try block, so an exception removes the task before the catch block
        // posts. On the other paths the message is posted while the task still exists.
        const ScopedTask task(StringFormatter(juce::translate("FDI04")).arg(modelName));
        ProgressCallbackHandler progress(task.id, StringFormatter(juce::translate("FDI04")).arg(modelName));

        const auto document = HalvoFileManager::getInstance()->getDocument();
        const std::uint32_t outputs = callGuarded([&] { return device.getNumOutputChannels(); });
        // With 8 project channels and 6 outputs the job ends here, before the slot is touched. The
        // sentence is passed twice: as the technical text and as the wording for the user.
        if (outputs < document->getNumChannels()) {
            const juce::String text
                = StringFormatter(juce::translate("FDE03")).arg(modelName).arg(static_cast<std::int32_t>(outputs));
            post(tunvik_io::Result_kFailed, text, {}, text);
            return halvotoolbox::OK;
        }

        // Kept after its text is made, because filtersLeftOut() compares it with the device after
        // the download.
        const std::unique_ptr<juce::XmlElement> xml = document->exportFilterFile("FIIR", false, channelNumberBase);
        if (xml == nullptr)
            throw std::runtime_error("the project has no filter file to export");
        const juce::String text = filterFileText(*xml);

        // The copy is made before the download, so a refusal by the device does not prevent it. A
        // copy that cannot be written is logged and the export goes on.
        if (SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue(copySettingKey, false)) {
            const juce::File copy = exportCopyFile(
                getApplicationDirectory(ApplicationDirectory::Filters), document->getDocumentTitle(), text);
            if (copy == juce::File())
                HALVO_LOG(halvo::log::Error, "FilterExportJob: the copy of the filter export could not be written");
        }

        const tunvik_io::EResult result = download(text, progress);
        if (result == tunvik_io::Result_kOk)
            post(result, {}, filtersLeftOut(*xml));
        else
            post(result, device.getLastErrorMessage());
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "FilterExportJob: " << e.what());
        post(tunvik_io::Result_kFailed, e.what());
    }
    return halvotoolbox::OK;
}

juce::File FilterExportJob::exportCopyFile(
    const juce::File& folder, const juce::String& title, const juce::String& text)
{
    if (!folder.createDirectory())
        return {};
    const juce::String base = "export_" + fileNamePart(title);
    // The count only chooses where numbering starts: with "export_A.xml" and "export_A (2).xml"
    // present it is 2, and the first name tried is "export_A (3).xml". The pattern also matches
    // longer titles such as "export_Ab.xml", which just raises the start.
    int existing = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, base + "*.xml", juce::File::findFiles)) {
        juce::ignoreUnused(entry);
        ++existing;
    }

    // The content goes to a private temporary file first; linking it under its final name
    // fails rather than replacing a file that appeared meanwhile.
    const juce::File temporary = folder.getNonexistentChildFile(".export_copy", ".tmp", false);
    {
        juce::FileOutputStream out(temporary);
        if (!out.openedOk() || !out.writeText(text, false, false, nullptr)) {
            temporary.deleteFile();
            return {};
        }
        // The stream buffers its data, so a full disk may show only at the flush; the status is
        // therefore checked after it.
        out.flush();
        if (out.getStatus().failed()) {
            temporary.deleteFile();
            return {};
        }
    }
    juce::File written;
    // The bound ends the search after 9999 names.
    for (int number = existing > 0 ? existing + 1 : 1; number < existing + 10000; ++number) {
        const juce::String name = number == 1 ? base : base + " (" + juce::String(number) + ")";
        const juce::File candidate = folder.getChildFile(name + ".xml");
        if (candidate.getParentDirectory() != folder)
            break;
        // link() creates the final name in one step and fails with EEXIST if it is taken, where a
        // rename would replace the file. Both names lie in one folder because a hard link cannot
        // cross file systems.
        if (::link(temporary.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0) {
            written = candidate;
            break;
        }
        // Only a taken name is worth another number; an error such as missing write permission
        // would come back with the next one.
        if (errno != EEXIST) {
            HALVO_LOG(halvo::log::Error,
                "FilterExportJob: cannot write '" << candidate.getFullPathName() << "': " << std::strerror(errno));
            break;
        }
    }
    // Removes just the temporary name: after a successful link the data lives on under the final
    // one.
    temporary.deleteFile();
    return written;
}

} // namespace halvo::audio
