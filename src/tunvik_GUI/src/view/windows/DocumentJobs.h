#pragma once
// Project load and save on the DSP job pool, and the four messages that carry their outcome
// back to the step panel on the message thread.
//
// Threading: the jobs are constructed on the message thread and run on a pool thread; there
// they touch only their own new document (load) or the document being saved (save), the
// thread-safe task manager, and message posting through a weak address of the receiver.

#include "dsp/MessageListenerHandler.h"
#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"
#include "utils/IProgressCallback.h"

#include <juce_events/juce_events.h>

#include <memory>

/** A load succeeded: the new document, not yet the current one. */
class DocumentLoadedMessage : public juce::Message {
public:
    explicit DocumentLoadedMessage(halvo::HalvoDocument::Ptr loaded) : document(std::move(loaded)) { }
    const halvo::HalvoDocument::Ptr document;
};

/** A load failed (the loader's error text) or was cancelled (empty text). */
class DocumentLoadError : public juce::Message {
public:
    explicit DocumentLoadError(const juce::String& text) : error(text) { }
    const juce::String error;
};

/** A save succeeded; both texts are empty when nothing needs saying. */
class DocumentSaveMessage : public juce::Message {
public:
    DocumentSaveMessage(const juce::String& warningText, const juce::String& documentTitle)
        : warning(warningText), title(documentTitle)
    {
    }
    const juce::String warning;
    const juce::String title;
};

/** A save failed (the saver's error text) or was cancelled (empty text). */
class DocumentSaveError : public juce::Message {
public:
    explicit DocumentSaveError(const juce::String& text) : error(text) { }
    const juce::String error;
};

/**
 * What the two document jobs share: the receiver of their outcome, their file and their task,
 * which the job owns from constructor to destructor.
 */
class DocumentJob : public DspJobBase, public halvo::IProgressCallback {
public:
    /** Removes the task. */
    ~DocumentJob() override;

    int getTaskId() const { return taskId; }

protected:
    /** receiver: where the outcome goes (dropped when it is gone by then). */
    DocumentJob(const juce::String& jobName, utility::MessageTarget receiver, const juce::File& file, int taskId);

    /**
     * Posts the outcome: an empty failure when the user cancelled the task, the success
     * message for an ok result, otherwise the error, shown in the task first. Messages are
     * created with new and handed over.
     */
    template <typename Success, typename Failure> void postOutcome(const juce::Result& result, Success* success)
    {
        std::unique_ptr<Success> ok(success);
        if (isTaskCancelled())
            receiver.post(new Failure(juce::String()));
        else if (result.wasOk())
            receiver.post(ok.release());
        else
            receiver.post(new Failure(showFailure(result.getErrorMessage())));
    }

    utility::MessageTarget receiver;
    const juce::File file;
    const int taskId;

private:
    bool isTaskCancelled();
    /** Puts the error into the task (full, with the error as its text) and returns it. */
    juce::String showFailure(const juce::String& error);
};

/**
 * Reads a project file into a new document with a cancellable task in the task bar. Posts
 * DocumentLoadedMessage, or DocumentLoadError (empty when the user cancelled the task or the
 * job never ran).
 */
class DocumentLoadJob : public DocumentJob {
public:
    DocumentLoadJob(utility::MessageTarget receiver, const juce::File& projectFile);

    halvotoolbox::ERR_CODE run() override;
    void jobDropped() override;
    /** Task progress; from 1 on the task tells that the interface is being updated. Throws when cancelled. */
    void reportProgress(double fraction) override;
};

/**
 * Writes a document to a project file (through a temporary file, so a failed save leaves the
 * previous file as it was) with a task in the task bar. Posts DocumentSaveMessage or
 * DocumentSaveError (empty when cancelled or never run). Holds the document until deleted.
 */
class DocumentSaveJob : public DocumentJob {
public:
    DocumentSaveJob(utility::MessageTarget receiver, halvo::HalvoDocument::Ptr document, const juce::String& title,
        const juce::File& target);

    halvotoolbox::ERR_CODE run() override;
    void jobDropped() override;
    /** Task progress. Throws when cancelled. */
    void reportProgress(double fraction) override;

private:
    halvo::HalvoDocument::Ptr document;
    juce::String title;
};
