#include "utils/Settings.h"

#include "utils/ApplicationFolders.h"
#include "utils/AtomicFileWriter.h"
#include "utils/Log.h"
#include "utils/NumberText.h"
#include "utils/SystemFolders.h"
#include "utils/UntrustedXml.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace SettingsManager {

namespace {

// The framework's XML properties format.
const juce::Identifier rootTag {"PROPERTIES"};
const juce::Identifier valueTag {"VALUE"};
const juce::Identifier nameAttribute {"name"};
const juce::Identifier valueAttribute {"val"};

/**
 * An XML value's document as one text. The framework's single-line form (no line-end text)
 * writes that missing text for an element with children that follows a text (a null
 * pointer into strlen, found by fuzzing the settings reader), so the line end is the empty
 * text instead; that adds only blanks between elements, which no reader keeps.
 */
juce::XmlElement::TextFormat valueFormat()
{
    auto format = juce::XmlElement::TextFormat().withoutHeader();
    format.newLineChars = "";
    format.lineWrapLength = std::numeric_limits<int>::max();
    return format;
}

juce::File settingsFileBelow(const juce::File& systemFolder)
{
    const auto options = Props::getStorageOptions();
    return systemFolder.getChildFile(options.folderName)
        .getChildFile(options.applicationName)
        .withFileExtension(options.filenameSuffix);
}

} // namespace

utility::Singleton<Props>& Props::getInstance()
{
    return utility::Singleton<Props>::getInstance();
}

Props::Props() = default;

Props::~Props()
{
    // The user file still refers to the common file as its fallback, so it goes first.
    // Nothing is pending: every change has been written when it was made.
    userProps.reset();
    commonProps.reset();
}

juce::PropertiesFile::Options Props::getStorageOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "tunvik";
    options.filenameSuffix = "settings";
    options.folderName = getOemSubPath();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File Props::getUserSettingsFile()
{
    return settingsFileBelow(halvo::xdg::getUserConfigFolder());
}

juce::File Props::getCommonSettingsFile()
{
    return settingsFileBelow(halvo::xdg::getCommonConfigFolder());
}

void Props::openFiles()
{
    const juce::ScopedLock sl(openLock);
    if (userProps != nullptr)
        return;
    commonProps = std::make_unique<SettingsFile>(getCommonSettingsFile(), true);
    userProps = std::make_unique<SettingsFile>(getUserSettingsFile(), false);
    userProps->setFallbackPropertySet(commonProps.get());
}

SettingsFile::SettingsFile(const juce::File& f, bool isReadOnly) : file(f), readOnly(isReadOnly)
{
    load();
}

SettingsFile::~SettingsFile() = default;

void SettingsFile::load()
{
    if (!file.exists())
        return;
    const auto document = halvo::readUntrustedXmlFile(file);
    if (!document.wasOk() || !document.root->hasTagName(rootTag.toString())) {
        HALVO_LOG(halvo::log::Warning,
            "settings file '"
                << file.getFullPathName().toStdString() << "' not read: "
                << (document.wasOk() ? juce::String("no PROPERTIES root") : document.error).toStdString());
        return;
    }
    const juce::ScopedLock sl(getLock());
    for (const auto* value : document.root->getChildWithTagNameIterator(valueTag.toString())) {
        const juce::String name = value->getStringAttribute(nameAttribute);
        if (name.isEmpty())
            continue;
        const auto* child = value->getFirstChildElement();
        getAllProperties().set(
            name, child != nullptr ? child->toString(valueFormat()) : value->getStringAttribute(valueAttribute));
    }
}

std::optional<juce::String> SettingsFile::findText(juce::StringRef keyName) const
{
    const juce::ScopedLock sl(getLock());
    // Read only; the framework offers the values without const.
    const auto& values = const_cast<SettingsFile*>(this)->getAllProperties();
    const int index = values.getAllKeys().indexOf(keyName, false);
    if (index >= 0)
        return values.getAllValues()[index];
    if (const auto* fallback = dynamic_cast<const SettingsFile*>(getFallbackPropertySet()))
        return fallback->findText(keyName);
    return std::nullopt;
}

namespace {

/** The text after its leading white space, as UTF-8. */
std::string numberText(const juce::String& text)
{
    return text.trimStart().toStdString();
}

} // namespace

int SettingsFile::getIntValue(juce::StringRef keyName, int defaultValue) const
{
    const auto text = findText(keyName);
    if (!text)
        return defaultValue;
    const std::string s = numberText(*text);
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t {std::numeric_limits<int>::max()} + 1;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = std::min(value * 10 + (s[i] - '0'), limit);
    return static_cast<int>(std::clamp<std::int64_t>(
        negative ? -value : value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool SettingsFile::getBoolValue(juce::StringRef keyName, bool defaultValue) const
{
    return findText(keyName) ? getIntValue(keyName, 0) != 0 : defaultValue;
}

double SettingsFile::getDoubleValue(juce::StringRef keyName, double defaultValue) const
{
    const auto text = findText(keyName);
    if (!text)
        return defaultValue;
    return halvo::numtext::parseLeadingNumber(numberText(*text)).value_or(0.0);
}

std::unique_ptr<juce::XmlElement> SettingsFile::getXmlValue(juce::StringRef keyName) const
{
    return halvo::parseUntrustedXml(getValue(keyName).toStdString()).root;
}

namespace {

/**
 * The text with every character that XML 1.0 cannot carry (C0 controls other than tab, line
 * feed and carriage return; U+FFFE, U+FFFF) replaced by U+FFFD: the framework's writer would
 * write them as character references, which no conforming parser reads, and the whole file
 * would be lost at the next start.
 */
juce::String storableText(const juce::String& text)
{
    const auto isStorable = [](juce::juce_wchar c) {
        return c >= 0x20 ? (c != 0xFFFE && c != 0xFFFF) : (c == '\t' || c == '\n' || c == '\r');
    };
    bool clean = true;
    for (auto t = text.getCharPointer(); clean && !t.isEmpty();)
        clean = isStorable(t.getAndAdvance());
    if (clean)
        return text;
    juce::String result;
    for (auto t = text.getCharPointer(); !t.isEmpty();) {
        const juce::juce_wchar c = t.getAndAdvance();
        result += isStorable(c) ? juce::String::charToString(c) : juce::String::charToString(0xFFFD);
    }
    HALVO_LOG(halvo::log::Warning, "settings: characters XML cannot hold stored as U+FFFD in '" << result << "'");
    return result;
}

} // namespace

bool SettingsFile::save()
{
    if (readOnly)
        return false;
    juce::XmlElement document(rootTag);
    {
        const juce::ScopedLock sl(getLock());
        const auto& values = getAllProperties();
        for (int i = 0; i < values.size(); ++i) {
            auto* element = document.createNewChildElement(valueTag);
            element->setAttribute(nameAttribute, storableText(values.getAllKeys()[i]));
            // A value that is an XML document is stored as one.
            const juce::String text = storableText(values.getAllValues()[i]);
            if (auto xml = halvo::parseUntrustedXml(text.toStdString()); xml.wasOk())
                element->addChildElement(xml.root.release());
            else
                element->setAttribute(valueAttribute, text);
        }
    }
    return halvo::replaceFileAtomically(file, [&document](juce::FileOutputStream& stream) {
        document.writeTo(stream, {});
        return stream.getStatus().wasOk();
    });
}

void SettingsFile::propertyChanged()
{
    // A failed write keeps the values in memory; the next change writes them all again.
    save();
}

SettingsFile* Props::getUserSettings()
{
    openFiles();
    return userProps.get();
}

SettingsFile* Props::getCommonSettings()
{
    openFiles();
    return commonProps.get();
}

} // namespace SettingsManager
