// libFuzzer target: a settings file from outside, read by the settings store (the
// untrusted-XML reader underneath), every value read as text, number and XML.

#include "FuzzSupport.h"
#include "utils/Settings.h"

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
    const juce::File file = halvo::fuzz::writeScratchFile("fuzz.settings", data, size);
    SettingsManager::SettingsFile settings(file, true);
    const juce::StringPairArray& values = settings.getAllProperties();
    for (int i = 0; i < values.size(); ++i) {
        const juce::String& key = values.getAllKeys()[i];
        (void)settings.getIntValue(key, 0);
        (void)settings.getDoubleValue(key, 0.0);
        if (auto xml = settings.getXmlValue(key))
            (void)xml->toString();
    }
    return 0;
}
