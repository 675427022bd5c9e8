#pragma once
// A temporary home for the core tests: HOME and the XDG folders point into a fresh
// temporary folder, so settings, application folders and documents never touch the
// real ones.

#include "TestSupport.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace halvo::test {

class ScopedHome {
public:
    ScopedHome()
    {
        const auto root = dir.path();
        for (const auto& [name, sub] : std::vector<std::pair<std::string, std::string>> {
                 {"HOME", "home"},
                 {"XDG_CONFIG_HOME", "home/.config"},
                 {"XDG_CONFIG_DIRS", "etc/xdg"},
                 {"XDG_DATA_HOME", "home/.local/share"},
                 {"XDG_DATA_DIRS", "usr/share"},
             })
            envs.push_back(std::make_unique<ScopedEnv>(name, (root / sub).string()));
    }

    juce::File file(const std::string& relative) const { return juce::File((dir.path() / relative).string()); }
    juce::File home() const { return file("home"); }

private:
    TempDir dir;
    std::vector<std::unique_ptr<ScopedEnv>> envs;
};

} // namespace halvo::test
