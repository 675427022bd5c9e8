#include "utils/Localisation.h"

#include "utils/ResourceManager.h"
#include "utils/Utf8Text.h"

#include <string>

namespace halvo {
namespace {

// Where the build places the English file in the archive.
constexpr int englishLanguageFilePosition = 121;

/**
 * Where the framework's reader would end the quoted text that starts at start (the
 * position after its opening quote): the next double quote not preceded by a backslash,
 * or the end of the line. The same rule as the reader's, so that it can be told in
 * advance where the reader would look.
 */
int closingQuote(const juce::String& line, int start)
{
    juce::juce_wchar previous = 0;
    auto t = line.getCharPointer() + start;
    for (int position = start;; ++position) {
        const juce::juce_wchar c = t.getAndAdvance();
        if (c == 0 || (c == '"' && previous != '\\'))
            return position;
        previous = c;
    }
}

/**
 * Whether the framework's reader can take the line: an entry line needs the identifier's
 * closing quote and, when the identifier is not empty, the opening and the closing quote
 * of its text. The reader looks for each quote from the position after the one before,
 * so on a line that ends early it would read past the end of the line.
 */
bool isWellFormed(const juce::String& line)
{
    if (!line.startsWithChar('"'))
        return true;
    const int length = line.length();
    const int identifierEnd = closingQuote(line, 1);
    if (identifierEnd >= length)
        return false;
    if (identifierEnd == 1)
        return true; // an empty identifier: the reader ignores the entry
    const int textStart = closingQuote(line, identifierEnd + 1);
    return textStart < length && closingQuote(line, textStart + 1) < length;
}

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
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock(bytes);
    const juce::String text = decodeText(std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    // The framework's reader follows the file's rules once the lines it cannot take are
    // gone; like every malformed line, they are skipped without a report. It splits lines
    // the same way, and true makes identifiers case-insensitive.
    juce::StringArray lines;
    lines.addLines(text);
    juce::StringArray kept;
    for (const auto& line : lines)
        if (isWellFormed(line.trim()))
            kept.add(line);
    return std::make_unique<juce::LocalisedStrings>(kept.joinIntoString("\n"), true);
}

} // namespace halvo
