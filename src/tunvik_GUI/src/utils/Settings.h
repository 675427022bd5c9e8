#pragma once
// The settings store: the user's choices and the tool's tuning values, kept between runs
// in the XML properties file "tunvik.settings" of the per-user settings folder
// ($XDG_CONFIG_HOME/Halvo/OEM/<oem>/). A file of the same name below the all-users
// settings folder (the first of $XDG_CONFIG_DIRS) answers keys that the per-user file
// lacks; nothing writes to it.
//
// Readers pass their own default; nothing here lists defaults. Every change is written to
// disk at once (through a temporary file that replaces the old one), so settings are
// stored on user actions and at shutdown only.
//
// The files are read and written here rather than by juce::PropertiesFile, whose loading
// runs the framework's XML parser (and its binary reader) over whatever the file holds: the
// files are outside input, read with the one untrusted-XML reader (utils/UntrustedXml.h).
//
// Threading: getInstance and the property-file operations may be called from any thread
// (the property set has its own lock); the file is written on the thread that changed a
// value.

#include "utils/Singleton.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

namespace SettingsManager {

/**
 * One settings file: the framework's property set (its reads, conversions, lock and
 * fallback) over the XML properties format, a root "PROPERTIES" with one "VALUE" per key
 * ("name", then "val" or the value's XML document as the single child element), keys in
 * first-stored order.
 */
class SettingsFile : public juce::PropertySet {
public:
    /**
     * Reads file at once; a missing, unreadable or malformed file starts empty (a file that
     * exists but does not read is logged). readOnly files are never written.
     */
    SettingsFile(const juce::File& file, bool readOnly);
    ~SettingsFile() override;
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const juce::File& getFile() const { return file; }

    /**
     * The value of key read as an XML document (falling back like every read); null when
     * absent or not XML. This hides PropertySet::getXmlValue, which would run the
     * framework's parser on the stored text: call it on a SettingsFile.
     */
    std::unique_ptr<juce::XmlElement> getXmlValue(juce::StringRef keyName) const;

    /**
     * Numbers and switches with the framework's rules (leading white space skipped, an
     * optional sign and decimal digits; a double also takes a fraction and an exponent;
     * anything else reads as 0; a switch is true when its integer is not 0), read by our own
     * code: the framework's readers overflow signed integers on long digit runs. Integers
     * beyond 32 bits saturate. The default only for a key absent from this file and its
     * fallback. These hide PropertySet's functions of the same names: call them on a
     * SettingsFile.
     */
    int getIntValue(juce::StringRef keyName, int defaultValue = 0) const;
    bool getBoolValue(juce::StringRef keyName, bool defaultValue = false) const;
    double getDoubleValue(juce::StringRef keyName, double defaultValue = 0.0) const;

    /** Writes every value to the file now (not for read-only files); false when that fails. */
    bool save();

private:
    /** Every change (a new or different value, a removal) writes the whole file at once. */
    void propertyChanged() override;
    void load();
    /** The stored text of key, from this file or its fallback; nothing when neither has it. */
    std::optional<juce::String> findText(juce::StringRef keyName) const;

    const juce::File file;
    const bool readOnly;
};

class Props {
public:
    /**
     * The process-wide store's holder; the store is created on first use. Use it as
     * getInstance()->getUserSettings()->getBoolValue("DataDump", false).
     */
    static utility::Singleton<Props>& getInstance();

    Props();
    ~Props();
    Props(const Props&) = delete;
    Props& operator=(const Props&) = delete;

    /**
     * The per-user settings file, which every reader and writer uses. Both files are
     * opened at the first call; a missing or unreadable file starts empty. Reads fall back
     * to the all-users file for keys the per-user file lacks. Keys compare case-sensitively.
     */
    SettingsFile* getUserSettings();

    /** The all-users file (never written). */
    SettingsFile* getCommonSettings();

    /** The names of both files' locations (application "tunvik", suffix "settings", the edition's folder). */
    static juce::PropertiesFile::Options getStorageOptions();

    /** Where the per-user and all-users files are, from the current environment. */
    static juce::File getUserSettingsFile();
    static juce::File getCommonSettingsFile();

private:
    void openFiles();

    juce::CriticalSection openLock;
    std::unique_ptr<SettingsFile> commonProps; // declared first: the user file refers to it
    std::unique_ptr<SettingsFile> userProps;
};

} // namespace SettingsManager
