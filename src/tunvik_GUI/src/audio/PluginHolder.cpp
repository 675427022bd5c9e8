/*
 * Ties a plug-in object to the library its code lives in, so that both are let go in the right
 * order. The destructor and explicit calls share release(), which tells built-in plug-ins from
 * library ones by the library handle alone.
 */
#include "audio/PluginHolder.h"

#include "utils/Log.h"
#include "utils/NativeException.h"

#include <dlfcn.h>

namespace halvo::audio {

PluginHolder::PluginHolder(
    tunvik_io::Plugin* plugin_, bool plainChannelNames_, std::uint32_t interfaceVersion_, void* library_)
    : plugin(plugin_), plainChannelNames(plainChannelNames_), interfaceVersion(interfaceVersion_), library(library_)
{
}

PluginHolder::~PluginHolder()
{
    release();
}

void* PluginHolder::getPluginFunction(const char* name) const
{
    return library != nullptr && name != nullptr ? dlsym(library, name) : nullptr;
}

void PluginHolder::release()
{
    if (library == nullptr) {
        delete plugin;
        plugin = nullptr;
        return;
    }
    if (plugin != nullptr) {
        using ReleaseFunction = void (*)(tunvik_io::Plugin*);
        // Must run before dlclose, since the release function and the object's code are both in
        // the library.
        if (auto release = reinterpret_cast<ReleaseFunction>(getPluginFunction("ReleaseVersionedPluginObject")))
            release(plugin);
        plugin = nullptr; // the object belongs to the library: never deleted here
    }
    // A library whose unloading faults must not take the program with it.
    const ScopedSeTranslator translator;
    try {
        callGuarded([this] { dlclose(library); });
    } catch (...) {
        HALVO_LOG(halvo::log::Error, "AudioManager: closing a plug-in library failed");
    }
    // Cleared even after a failed close, so a second call finds both pointers null and does
    // nothing.
    library = nullptr;
}

} // namespace halvo::audio
