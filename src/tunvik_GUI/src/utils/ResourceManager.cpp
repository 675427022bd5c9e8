/*
 * Serves the entries of the embedded ZIP archive as streams, pictures, memory blocks and text. The
 * constructor opens the archive first, since unpacking three groups of entries into the user's
 * folders reads from it. Requests by position are turned into a name by getEntryName and then
 * continue by name, so both routes share the same caches. The static functions forward to the
 * singleton instance.
 */
#include "utils/ResourceManager.h"

#include "utils/ApplicationFolders.h"
#include "utils/EditionConstants.h"
#include "utils/FeatureHolder.h"
#include "utils/Utilities.h"

#include "assets/EmbeddedArchive.h"

#include <regex>

namespace {

/** Hands the ZIP reader a fresh stream over the embedded bytes for every entry it opens. */
class EmbeddedArchiveSource final : public juce::InputSource {
public:
    juce::InputStream* createInputStream() override
    {
        const auto bytes = halvo::assets::archive();
        // The false means the bytes are not copied: the stream points into the embedded array,
        // which has to outlive it.
        return new juce::MemoryInputStream(bytes.data(), bytes.size(), false);
    }
    juce::InputStream* createInputStreamFor(const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return static_cast<juce::int64>(halvo::assets::archive().size()); }
};

/** Accepts an entry whose whole name matches the pattern (ECMAScript syntax). */
ZipEntryFilter fullNameMatches(const std::string& pattern)
{
    // The expression is compiled once and kept in the returned filter. A malformed pattern throws
    // here, before any entry is looked at.
    return [re = std::regex(pattern)](
               const juce::ZipFile::ZipEntry& entry) { return std::regex_match(entry.filename.toStdString(), re); };
}

std::string orAll(const char* pattern)
{
    // A null or empty pattern selects everything, so "assets/targets/" becomes
    // "assets/targets/.*".
    return pattern != nullptr && *pattern != 0 ? pattern : ".*";
}

} // namespace

// The ZipFile takes ownership of the source and deletes it.
ResourceManager::ResourceManager() : zip(std::make_unique<juce::ZipFile>(new EmbeddedArchiveSource()))
{
    // No sorting here: the build writes the entries in the fixed position order, which is
    // the name order except for the product-logo pictures the GUI expects at 59 and 60.
    unpackIntoUserFolders();
}

ResourceManager::~ResourceManager() = default;

void ResourceManager::unpackIntoUserFolders()
{
    // Rewritten on every start, so edits to the shipped files do not survive a restart.
    extractZipEntries(*zip, getApplicationDirectory(ApplicationDirectory::MicCalFiles),
        fullNameMatches("assets/miccalfiles/" + orAll(editionConstants.micCalFilePattern)), false);
    extractZipEntries(
        *zip, getApplicationDirectory(ApplicationDirectory::Html), fullNameMatches("assets/html/.*"), false);
    // The feature's text picks the destination of the target curves: "projects" in any letter case
    // sends them to the Projects folder, any other text to Targets.
    const bool targetsInProjects
        = FeatureHolder::getFeature("3b9f0a6a60c2593e").toString().equalsIgnoreCase("projects");
    extractZipEntries(*zip,
        getApplicationDirectory(targetsInProjects ? ApplicationDirectory::Projects : ApplicationDirectory::Targets),
        fullNameMatches("assets/targets/" + orAll(editionConstants.targetCurvePattern)), false);
}

int ResourceManager::getNumEntries() const
{
    return zip->getNumEntries();
}

juce::String ResourceManager::getEntryName(int position) const
{
    const auto* entry = zip->getEntry(position);
    return entry != nullptr ? entry->filename : juce::String();
}

std::unique_ptr<juce::InputStream> ResourceManager::createInputStream(const juce::String& name) const
{
    juce::String candidate = name;
    // The exact name is tried first, so an entry really named with "_png" wins. Each further pass
    // turns one "_png" into ".png", working from the end, so the loop must finish: "a_png_png" is
    // followed by "a_png.png", then "a.png.png", then null.
    for (;;) {
        const int index = zip->getIndexOfFileName(candidate);
        if (index >= 0)
            return std::unique_ptr<juce::InputStream>(zip->createStreamForEntry(index));
        const int png = candidate.lastIndexOf("_png");
        if (png < 0)
            return nullptr;
        candidate = candidate.replaceSection(png, 4, ".png");
    }
}

juce::Image ResourceManager::getImage(const juce::String& name)
{
    // juce::Image is a shared handle, so the returned copy uses the cached pixels and drawing into
    // it would change what later callers get.
    if (const auto cached = imageCache.find(name); cached != imageCache.end())
        return cached->second;
    auto stream = createInputStream(name);
    // A missing picture is not cached, so the next request searches the archive again.
    if (stream == nullptr)
        return {};
    // The key is the name as requested: asking for "a_png" and "a.png" can cache the same picture
    // twice.
    return imageCache[name] = juce::ImageFileFormat::loadFrom(*stream);
}

// The pointer stays valid while the manager lives, because cached blocks are not replaced or
// removed and growth of the map does not move them.
const juce::MemoryBlock* ResourceManager::getData(const juce::String& name)
{
    if (const auto cached = dataCache.find(name); cached != dataCache.end())
        return cached->second.get();
    auto stream = createInputStream(name);
    if (stream == nullptr)
        return nullptr;
    auto block = std::make_unique<juce::MemoryBlock>();
    stream->readIntoMemoryBlock(*block);
    return (dataCache[name] = std::move(block)).get();
}

// Not cached: each call opens the entry and decompresses it again.
juce::String ResourceManager::getTextAt(int position) const
{
    const juce::String name = getEntryName(position);
    if (name.isEmpty())
        return {};
    auto stream = createInputStream(name);
    return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
}

// Does not try the "_png" spelling, so this can be false for a name that createInputStream still
// serves.
bool ResourceManager::contains(const juce::String& name) const
{
    return zip->getIndexOfFileName(name) >= 0;
}

std::unique_ptr<juce::InputStream> ResourceManager::createInputStreamAt(int position)
{
    auto* self = getInstance();
    const juce::String name = self->getEntryName(position);
    return name.isEmpty() ? nullptr : self->createInputStream(name);
}

std::unique_ptr<juce::InputStream> ResourceManager::createInputStreamNamed(const juce::String& name)
{
    return getInstance()->createInputStream(name);
}

// A position outside the list becomes the empty name and goes through the ordinary lookup, without
// the early return of createInputStreamAt.
juce::Image ResourceManager::getImageAt(int position)
{
    auto* self = getInstance();
    return self->getImage(self->getEntryName(position));
}

juce::Image ResourceManager::getImageNamed(const juce::String& name)
{
    return getInstance()->getImage(name);
}

const juce::MemoryBlock* ResourceManager::getDataAt(int position)
{
    auto* self = getInstance();
    return self->getData(self->getEntryName(position));
}

const juce::MemoryBlock* ResourceManager::getDataNamed(const juce::String& name)
{
    return getInstance()->getData(name);
}

// The name of a valid position comes from the archive's own list, so in effect this asks whether
// the position is in range.
bool ResourceManager::existsAt(int position)
{
    auto* self = getInstance();
    return self->contains(self->getEntryName(position));
}

bool ResourceManager::exists(const juce::String& name)
{
    return getInstance()->contains(name);
}
