#pragma once
// Set-up shared by the DSP-side benchmarks: JUCE's message loop on the benchmark thread and
// settings in a private folder (the job pool reads "CPU"), never the user's own.

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace halvo::bench {

/** Once per process: private settings folder under the temp folder named `name`, then JUCE. */
inline void initialiseMessageLoop(const std::string& name)
{
    static const bool done = [&] {
        const auto home = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(home);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        // Never torn down: at exit the static destructors of the singletons run in an
        // order the framework's shutdown list does not expect, and deleting that list
        // then touches objects that are gone. The process ends right after the run.
        static auto* juce = new juce::ScopedJuceInitialiser_GUI;
        (void)juce;
        return true;
    }();
    (void)done;
}

} // namespace halvo::bench
