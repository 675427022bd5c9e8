// libFuzzer target: project files from outside, through the loader (format detection,
// decompression, the archive and every class's reading), and what loads is written again.

#include "model/HalvoDocument.h"
#include "model/ProjectLoadSave.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

namespace {

char privateHome[] = "/tmp/halvo-fuzz-XXXXXX";

void removePrivateHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(privateHome, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Settings and runtime features live in a private home, not in the user's.
    if (mkdtemp(privateHome) == nullptr)
        return 1;
    std::atexit(removePrivateHome);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(name, privateHome, 1);
    setenv("XDG_CONFIG_DIRS", (std::string(privateHome) + "/etc").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream stream(data, size, false);
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    const auto result = halvo::loadProjectStream(*document, stream, nullptr, 0, true);
    if (result.wasOk()) {
        std::ostringstream text;
        const juce::ScopedLock sl(document->getLock());
        halvo::writeProjectArchive(*document, text);
    }
    return 0;
}
