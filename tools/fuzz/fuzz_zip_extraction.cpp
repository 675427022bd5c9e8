// libFuzzer target: a ZIP archive from outside, opened with openZipArchive and extracted
// into a private folder (entries above 1 MiB left out, so that one input stays quick).

#include "FuzzSupport.h"
#include "utils/Utilities.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return halvo::fuzz::usePrivateHome();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::String error;
    auto zip = openZipArchive(std::make_unique<juce::MemoryInputStream>(data, size, true), error);
    if (zip == nullptr)
        return 0;
    const juce::File folder = juce::File(halvo::fuzz::privateHome).getChildFile("unzipped");
    (void)extractZipEntries(
        *zip, folder, [](const juce::ZipFile::ZipEntry& entry) { return entry.uncompressedSize <= (1 << 20); }, true);
    folder.deleteRecursively();
    return 0;
}
