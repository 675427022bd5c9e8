#include "model/HalvoFileManager.h"

namespace halvo {

HalvoFileManager::~HalvoFileManager()
{
    setDocument(nullptr);
}

HalvoDocument::Ptr HalvoFileManager::getDocument()
{
    const juce::ScopedLock sl(lock);
    if (document == nullptr)
        document = new HalvoDocument();
    return document;
}

bool HalvoFileManager::hasDocument() const
{
    const juce::ScopedLock sl(lock);
    return document != nullptr;
}

void HalvoFileManager::setDocument(HalvoDocument::Ptr newDocument)
{
    {
        const juce::ScopedLock sl(lock);
        std::swap(document, newDocument);
    }
    // newDocument now holds the previous document; when that was the last reference it is
    // deleted here, outside the manager's lock.
}

} // namespace halvo
