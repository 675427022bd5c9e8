#pragma once
// Reader of the embedded asset archive: pictures, help pages, the language file,
// calibration files and target curves, by name or by position in the archive's entry
// list. The GUI asks most pictures by position, so the positions are fixed: the build
// writes the archive's entries in their position order and this reader keeps that order.
//
// Creating the instance also unpacks the help pages, the shipped microphone calibration
// files and the target curves into the user's folders, once per run.
//
// Threading: creation and deletion of the instance are locked (Halvo::Singleton); the
// image and data caches are not, so getImage and getData belong to the message thread.
// Streams may be created and read on any thread, each reads the archive on its own.

#include "utils/Singleton.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>

class ResourceManager : public Halvo::Singleton<ResourceManager> {
public:
    ~ResourceManager() override;

    /** Number of entries in the archive. */
    int getNumEntries() const;

    /** The entry's file name ("assets/img/back.png"), or the empty text for a position outside the list. */
    juce::String getEntryName(int position) const;

    /**
     * A new stream over the entry's uncompressed content, owned by the caller; null when
     * there is no such entry. A name without an exact entry whose last "_png" becomes
     * ".png" is tried again that way (assets/img/window_button_cl_png).
     */
    std::unique_ptr<juce::InputStream> createInputStream(const juce::String& name) const;

    /** The decoded picture, cached under the name (also when it does not decode); invalid when missing. */
    juce::Image getImage(const juce::String& name);

    /** The entry's bytes, cached and owned by the manager; null when missing. */
    const juce::MemoryBlock* getData(const juce::String& name);

    /** The entry at the position as text (UTF-8); empty when missing. */
    juce::String getTextAt(int position) const;

    /** True when an entry has exactly this name. */
    bool contains(const juce::String& name) const;

    static std::unique_ptr<juce::InputStream> createInputStreamAt(int position);
    static std::unique_ptr<juce::InputStream> createInputStreamNamed(const juce::String& name);
    static juce::Image getImageAt(int position);
    static juce::Image getImageNamed(const juce::String& name);
    static const juce::MemoryBlock* getDataAt(int position);
    static const juce::MemoryBlock* getDataNamed(const juce::String& name);
    static bool existsAt(int position);
    static bool exists(const juce::String& name);

private:
    friend class Halvo::Singleton<ResourceManager>;
    ResourceManager();

    void unpackIntoUserFolders();

    std::unique_ptr<juce::ZipFile> zip;
    std::map<juce::String, juce::Image> imageCache;
    std::map<juce::String, std::unique_ptr<juce::MemoryBlock>> dataCache;
};
