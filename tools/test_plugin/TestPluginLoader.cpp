/*
 * Maps the test plug-in, finds its entry function by name and hands object and handle to one
 * holder.
 */
#include "TestPluginLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace halvo::audiotest {

std::unique_ptr<audio::PluginHolder> loadTestPlugin(std::uint32_t version)
{
    // RTLD_NOW makes an unresolved function fail here, where dlerror can explain it, not at its
    // first call.
    void* library = dlopen(HALVO_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    using GetFunction = tunvik_io::Plugin* (*)(std::uint32_t);
    auto get = reinterpret_cast<GetFunction>(dlsym(library, "GetVersionedPluginObject"));
    if (get == nullptr) {
        ADD_FAILURE() << HALVO_TEST_PLUGIN " exports no GetVersionedPluginObject";
        // No holder has the handle yet, so it is closed here.
        dlclose(library);
        return nullptr;
    }
    return std::make_unique<audio::PluginHolder>(get(version), false, version, library);
}

} // namespace halvo::audiotest
