#pragma once
// The process-wide owner of the current project document.

#include "model/HalvoDocument.h"
#include "utils/Singleton.h"

namespace halvo {

/**
 * Holds the current document. Everyone who needs the project asks getDocument() and keeps the
 * returned reference only while working: a document replaced by setDocument() stays alive for
 * the jobs that still hold it and is deleted when the last of them lets go.
 *
 * Created by getInstance() on first use, deleted in the framework's deleted-at-shutdown pass.
 *
 * Threading: getInstance() and getDocument() from any thread; setDocument() on the message
 * thread. The held pointer is read (and created) and replaced under the manager's lock; the
 * caller's reference is taken before the lock is released, and a replaced document is
 * released outside it.
 */
class HalvoFileManager : public Halvo::Singleton<HalvoFileManager> {
public:
    /** The current document, created on first demand; never null. */
    HalvoDocument::Ptr getDocument();
    /** Whether a document is held (none is created). */
    bool hasDocument() const;
    /** Makes the document current (null empties the manager); the previous one is released. */
    void setDocument(HalvoDocument::Ptr document);

    ~HalvoFileManager() override;

private:
    friend class Halvo::Singleton<HalvoFileManager>;
    HalvoFileManager() = default;

    juce::CriticalSection lock;
    HalvoDocument::Ptr document;

    JUCE_DECLARE_NON_COPYABLE(HalvoFileManager)
};

} // namespace halvo
