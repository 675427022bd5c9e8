// libFuzzer target: a language file, read into a translation table and looked up.

#include "FuzzSupport.h"
#include "utils/Localisation.h"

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
    juce::MemoryInputStream stream(data, size, false);
    const auto table = halvo::readLanguageFile(stream);
    (void)table->translate("SC_Initializing");
    (void)table->getLanguageName();
    return 0;
}
