#pragma once
// What the libFuzzer targets share: a private home (settings, folders and scratch files never
// touch the user's), a scratch file for readers that take a file, and a message-box service
// that answers at once.

#include "utils/ScriptedMessageBoxService.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace halvo::fuzz {

inline char privateHome[] = "/tmp/halvo-fuzz-XXXXXX";

inline void removePrivateHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(privateHome, ignored);
}

/** For LLVMFuzzerInitialize: HOME and the XDG folders point into a new private folder. 0 on success. */
inline int usePrivateHome()
{
    if (mkdtemp(privateHome) == nullptr)
        return 1;
    std::atexit(removePrivateHome);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(name, privateHome, 1);
    setenv("XDG_CONFIG_DIRS", (std::string(privateHome) + "/etc").c_str(), 1);
    return 0;
}

/** A file in the private home, replaced by the input's bytes. */
inline juce::File writeScratchFile(const char* name, const std::uint8_t* data, std::size_t size)
{
    const juce::File file = juce::File(privateHome).getChildFile(name);
    file.replaceWithData(data, size);
    return file;
}

/** Installs a scripted message-box service (every box answered at once, every question "no"); the boxes are forgotten
 * per input. */
inline std::shared_ptr<ScriptedMessageBoxService> quietMessageBoxes()
{
    static const auto service = [] {
        auto s = std::make_shared<ScriptedMessageBoxService>();
        setMessageBoxService(s);
        return s;
    }();
    service->shown.clear();
    return service;
}

} // namespace halvo::fuzz
