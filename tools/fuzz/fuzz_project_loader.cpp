// libFuzzer target: project files from outside, through the loader (format detection,
// decompression, the archive and every class's reading), and what loads is written again.

#include "FuzzSupport.h"
#include "model/HalvoDocument.h"
#include "model/ProjectLoadSave.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return halvo::fuzz::usePrivateHome();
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
