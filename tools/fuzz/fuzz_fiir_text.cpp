// libFuzzer target: the FIIR filter text of project files (as the archive hands it over:
// valid UTF-8), decoded by fiirFromString; what decodes is encoded again and must give the same
// filter text when decoded once more (a filter with neither taps nor sections is written as the
// empty text, which reads as no filter).

#include "FuzzSupport.h"
#include "dsptoolbox/runtime/fiir.h"
#include "model/FiirText.h"
#include "utils/Utf8Text.h"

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
    const auto text = halvo::utf8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!text)
        return 0;
    halvotoolbox::Fiir* filter = fiirFromString(*text);
    if (filter == nullptr)
        return 0;
    const juce::String encoded = fiirToString(filter);
    halvotoolbox::fiir_release(filter);
    if (encoded.isEmpty())
        return 0;
    halvotoolbox::Fiir* again = fiirFromString(encoded);
    if (again == nullptr || fiirToString(again) != encoded)
        std::abort(); // a filter that decodes must survive its own text
    halvotoolbox::fiir_release(again);
    return 0;
}
