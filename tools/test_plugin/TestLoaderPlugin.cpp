// Device plug-in libraries for the library loader's tests, one source built as several
// variants (chosen by a definition):
// - HALVO_LOADER_V4_ONLY: offers its plug-in object only for device interface version 4.
// - HALVO_LOADER_MARKER: its static initialiser creates the file named by the environment
//   variable HALVO_TEST_PLUGIN_MARKER, so a test sees whether any of its code ever ran; it
//   also takes a log path and tells it back.
// - HALVO_LOADER_NO_EXPORTS: a well-formed library without the plug-in entry functions.
// - HALVO_LOADER_BLOCKS: its entry function does not return (a plug-in that hangs): it writes
//   the file named by HALVO_TEST_PLUGIN_MARKER once inside, then waits until the file named by
//   HALVO_TEST_PLUGIN_RELEASE exists, which only the test makes, at its end.

#include "FakeDevices.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#define HALVO_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(HALVO_LOADER_NO_EXPORTS)

HALVO_EXPORT int halvoTestLibraryWithoutEntryFunctions()
{
    return 1;
}

#else

namespace {

#if defined(HALVO_LOADER_MARKER)
/** Runs when the library is mapped: the marker proves the library's code ran. */
[[maybe_unused]] const bool markerWritten = [] {
    if (const char* path = std::getenv("HALVO_TEST_PLUGIN_MARKER"))
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fputs("loaded\n", file);
            std::fclose(file);
            return true;
        }
    return false;
}();

std::string loggedPath;
std::int32_t loggedLevel = -2;
#endif

tunvik_io::Plugin* makePlugin()
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.description = "VESKO|Loader device|Lab";
    spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kFilterSlots;
    return new halvo::fakes::FakePlugin("Loader test plug-in", {spec});
}

} // namespace

HALVO_EXPORT tunvik_io::Plugin* GetVersionedPluginObject(std::uint32_t version)
{
#if defined(HALVO_LOADER_BLOCKS)
    if (const char* path = std::getenv("HALVO_TEST_PLUGIN_MARKER"))
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fputs("inside\n", file);
            std::fclose(file);
        }
    const char* release = std::getenv("HALVO_TEST_PLUGIN_RELEASE");
    for (;;) {
        if (release != nullptr)
            if (std::FILE* file = std::fopen(release, "r")) {
                std::fclose(file);
                break;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
#if defined(HALVO_LOADER_V4_ONLY)
    return version == 4 ? makePlugin() : nullptr;
#else
    return version == 5 ? makePlugin() : nullptr;
#endif
}

HALVO_EXPORT void ReleaseVersionedPluginObject(tunvik_io::Plugin* plugin)
{
    delete plugin;
}

#if defined(HALVO_LOADER_MARKER)
HALVO_EXPORT void SetLogPath(const char* path, std::uint32_t length, std::int32_t level)
{
    loggedPath.assign(path, length);
    loggedLevel = level;
}

/** What SetLogPath was told, as "level path"; empty before. */
HALVO_EXPORT const char* halvoTestLoggedPath()
{
    static std::string answer;
    answer = loggedLevel == -2 ? std::string() : std::to_string(loggedLevel) + " " + loggedPath;
    return answer.c_str();
}
#endif

#endif
