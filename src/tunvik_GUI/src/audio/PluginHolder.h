#pragma once
// One device plug-in as the audio manager keeps it: the plug-in object and how to let go
// of it.

#include "audio/TunvikIo.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace halvo::audio {

/**
 * Owns one plug-in. A built-in plug-in (no library) is deleted through its virtual
 * destructor; a plug-in from a shared library is handed back to the library's
 * "ReleaseVersionedPluginObject" (when it exports one) and the library is then closed.
 * Not copyable; released by its destructor or by release().
 */
class PluginHolder {
public:
    /**
     * Takes plugin (may be null). plainChannelNames: the plug-in's channel names are taken
     * as plain text. interfaceVersion: the device interface version the plug-in was made
     * for (5 for built-in plug-ins: devices may offer Device2). library: the handle of the
     * shared library (dlopen) the plug-in came from, null for built-in plug-ins; the holder
     * then owns the handle.
     */
    PluginHolder(
        tunvik_io::Plugin* plugin, bool plainChannelNames, std::uint32_t interfaceVersion, void* library = nullptr);
    ~PluginHolder();
    PluginHolder(const PluginHolder&) = delete;
    PluginHolder& operator=(const PluginHolder&) = delete;

    tunvik_io::Plugin* getPlugin() const { return plugin; }
    bool hasPlainChannelNames() const { return plainChannelNames; }
    std::uint32_t getInterfaceVersion() const { return interfaceVersion; }
    bool hasLibrary() const { return library != nullptr; }
    /** The address of an export of the holder's library; null without a library or export. */
    void* getPluginFunction(const char* name) const;

    /** A plain sentence for the user about the plug-in's last scan; empty when there is nothing to tell. */
    using ScanNote = std::function<juce::String()>;
    /** Set by whoever made the plug-in and knows what to ask it (called after each scan, on the scan's thread). */
    void setScanNote(ScanNote note) { scanNote = std::move(note); }
    juce::String getScanNote() const { return scanNote && plugin != nullptr ? scanNote() : juce::String(); }

    /**
     * Lets go of the plug-in (and its devices) and of the library. A fault inside the
     * library while it is closed is swallowed. Safe to call twice.
     */
    void release();

private:
    tunvik_io::Plugin* plugin;
    bool plainChannelNames;
    std::uint32_t interfaceVersion;
    void* library;
    ScanNote scanNote;
};

} // namespace halvo::audio
