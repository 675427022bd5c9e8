#include "utils/Localisation.h"

#include "utils/ResourceManager.h"

namespace halvo {
namespace {

// Where the build places the English file in the archive.
constexpr int englishLanguageFilePosition = 121;

} // namespace

juce::String languageFileEntryName(const juce::String& languageCode)
{
    return "assets/languages/" + languageCode.toLowerCase() + ".txt";
}

void loadLanguageFile(const juce::String& languageCode)
{
    auto stream = ResourceManager::createInputStreamNamed(languageFileEntryName(languageCode));
    if (stream == nullptr)
        stream = ResourceManager::createInputStreamAt(englishLanguageFilePosition);
    if (stream == nullptr)
        return;
    juce::LocalisedStrings::setCurrentMappings(readLanguageFile(*stream).release());
}

std::unique_ptr<juce::LocalisedStrings> readLanguageFile(juce::InputStream& stream)
{
    // The framework's reader follows the file's rules; the stream reader drops the UTF-8
    // signature, and true makes identifiers case-insensitive.
    return std::make_unique<juce::LocalisedStrings>(stream.readEntireStreamAsString(), true);
}

} // namespace halvo
