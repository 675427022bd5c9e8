/*
 * Loads and saves projects as pool jobs and reports each outcome as a message to the receiver.
 * Constructing a job creates its task, run() does the file work with the job itself as progress
 * callback, postOutcome() chooses the message and the destructor removes the task. A job dropped
 * without running posts an empty error, so the receiver still gets an answer.
 */
#include "view/windows/DocumentJobs.h"

#include "view/components/TaskManager.h"

namespace {

/** Job group of the document jobs: none, so no other group's completion waits for them. */
constexpr std::uint64_t documentJobGroup = noJobGroup;

} // namespace

DocumentJob::DocumentJob(
    const juce::String& jobName, utility::MessageTarget target, const juce::File& jobFile, int jobTaskId)
    : DspJobBase(documentJobGroup, jobName), receiver(std::move(target)), file(jobFile), taskId(jobTaskId)
{
}

DocumentJob::~DocumentJob()
{
    TaskManager::getInstance()->removeTask(taskId, 0);
}

// postOutcome asks this before it looks at the result, so a load cancelled just after it finished
// still counts as cancelled and its document is not delivered.
bool DocumentJob::isTaskCancelled()
{
    return TaskManager::getInstance()->isCancelled(taskId);
}

juce::String DocumentJob::showFailure(const juce::String& error)
{
    auto* tasks = TaskManager::getInstance();
    try {
        tasks->setText(taskId, error);
        tasks->setProgress(taskId, 1.0f);
    } catch (const TaskCancelledException&) {
        // A cancel arriving now must not keep the error from being posted.
    }
    return error;
}

// The task is created among the base constructor's arguments because taskId is const and must be
// known when the base is built.
DocumentLoadJob::DocumentLoadJob(utility::MessageTarget target, const juce::File& projectFile)
    : DocumentJob("DocumentLoadJob", std::move(target), projectFile,
        TaskManager::getInstance()->addCancellableTask(
            "Loading project '" + projectFile.getFileNameWithoutExtension() + "'...", false))
{
}

halvotoolbox::ERR_CODE DocumentLoadJob::run()
{
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    const auto result = document->loadWithProgress(file, this);
    if (result.wasOk())
        document->setFile(file);
    // The success message is created even for a failed load; postOutcome owns it at once and
    // deletes it, with its reference to the document, unless it is posted.
    postOutcome<DocumentLoadedMessage, DocumentLoadError>(result, new DocumentLoadedMessage(document));
    // OK whatever the result was: the receiver learns of a failure from the message, not from this
    // code.
    return halvotoolbox::OK;
}

void DocumentLoadJob::jobDropped()
{
    receiver.post(new DocumentLoadError({}));
}

void DocumentLoadJob::reportProgress(double fraction)
{
    auto* tasks = TaskManager::getInstance();
    // A fraction of 0.5 is passed on as it is, while 1.0 changes the text and sends 2.0 instead.
    // The task then stays until the job is deleted.
    if (fraction >= 1.0) {
        tasks->setText(taskId, "Updating user interface, please wait...");
        tasks->setProgress(taskId, 2.0f);
    } else {
        tasks->setProgress(taskId, static_cast<float>(fraction));
    }
}

DocumentSaveJob::DocumentSaveJob(utility::MessageTarget target, halvo::HalvoDocument::Ptr saved,
    const juce::String& documentTitle, const juce::File& targetFile)
    : DocumentJob("DocumentSaveJob", std::move(target), targetFile,
        TaskManager::getInstance()->addTask("Saving project '" + documentTitle + "'...", false)),
      document(std::move(saved)),
      title(documentTitle)
{
}

halvotoolbox::ERR_CODE DocumentSaveJob::run()
{
    // An exception escaping here would leave run() before any outcome had been posted.
    try {
        TaskManager::getInstance()->setProgress(taskId, 2.0f);
    } catch (const TaskCancelledException&) {
        // The saver meets the cancel at its first report and leaves the file alone.
    }
    const auto result = document->saveWithProgress(file, this);
    postOutcome<DocumentSaveMessage, DocumentSaveError>(result, new DocumentSaveMessage({}, {}));
    return halvotoolbox::OK;
}

void DocumentSaveJob::jobDropped()
{
    receiver.post(new DocumentSaveError({}));
}

void DocumentSaveJob::reportProgress(double fraction)
{
    // A cancel exception is deliberately not caught here: it has to reach the saver to break off
    // the writing.
    TaskManager::getInstance()->setProgress(taskId, static_cast<float>(fraction));
}
