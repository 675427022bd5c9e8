#pragma once
// Process set-up of the chart benchmarks: the window-manager atoms that bare Xvfb lacks, a
// private home (the asset reader unpacks into it) and the JUCE GUI state.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace halvo::guitest {
void createWindowManagerAtoms(); // tests/tunvik_GUI/src/viewbase/DisplayAtoms.cpp
}

namespace halvo::bench {

/** Sets the process up once, on first use, with a home folder of the given name under the temp folder. */
inline void ensureChartEnvironment(const std::string& homeName)
{
    struct Environment {
        explicit Environment(const std::string& name)
        {
            halvo::guitest::createWindowManagerAtoms();
            const auto home = std::filesystem::temp_directory_path() / name;
            std::filesystem::create_directories(home);
            for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
                setenv(variable, home.c_str(), 1);
            juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    };
    // Never destroyed: the framework's list of objects to delete at shutdown may come into
    // being after this (with the first chart), and so be gone before this at exit, when
    // shutting the framework down would read it.
    [[maybe_unused]] static const auto* const environment = new Environment(homeName);
}

} // namespace halvo::bench
