// A device plug-in library for the audio tests, built with clang while the program is built
// with gcc: the device interfaces must work across that boundary (virtual tables, run-time
// type tests, ownership by the library's own entry functions).

#if !defined(__clang__)
#error "the test plug-in is built with clang on purpose"
#endif

#include "FakeDevices.h"

namespace {

halvo::fakes::FakePlugin* makePlugin()
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.description = "VESKO|Clang device|Lab";
    spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kFilterSlots;
    auto* plugin = new halvo::fakes::FakePlugin("Clang test plug-in", {spec});
    plugin->buildDate = "clang " __clang_version__;
    return plugin;
}

} // namespace

/** The plug-in object for a device interface version: 5 and 4 are offered, others not. */
extern "C" __attribute__((visibility("default"))) tunvik_io::Plugin* GetVersionedPluginObject(std::uint32_t version)
{
    return version == 5 || version == 4 ? makePlugin() : nullptr;
}

/** Takes back an object of GetVersionedPluginObject. */
extern "C" __attribute__((visibility("default"))) void ReleaseVersionedPluginObject(tunvik_io::Plugin* plugin)
{
    delete plugin;
}
