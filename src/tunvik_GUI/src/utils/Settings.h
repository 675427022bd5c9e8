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
// Threading: getInstance and the property-file operations may be called from any thread
// (the property set has its own lock); the file is written on the thread that changed a
// value.

#include "utils/Singleton.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace SettingsManager {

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
     * The per-user properties file, which every reader and writer uses. Both files are
     * opened at the first call; a missing or unreadable file starts empty. Reads fall back
     * to the all-users file for keys the per-user file lacks. Keys compare case-sensitively.
     */
    juce::PropertiesFile* getUserSettings();

    /** The all-users file (read-only by convention). */
    juce::PropertiesFile* getCommonSettings();

    /** The storage options of both files (application "tunvik", suffix "settings", XML, saved at once). */
    static juce::PropertiesFile::Options getStorageOptions();

    /** Where the per-user and all-users files are, from the current environment. */
    static juce::File getUserSettingsFile();
    static juce::File getCommonSettingsFile();

private:
    void openFiles();

    juce::CriticalSection openLock;
    std::unique_ptr<juce::PropertiesFile> commonProps; // declared first: the user file refers to it
    std::unique_ptr<juce::PropertiesFile> userProps;
};

} // namespace SettingsManager
