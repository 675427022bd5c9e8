// libFuzzer target: a feature-override file from outside, applied to the registry and undone.

#include "FuzzSupport.h"
#include "utils/FeatureHolder.h"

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
    const juce::File file = halvo::fuzz::writeScratchFile("features.xml", data, size);
    if (FeatureHolder::loadOverrideFile(file))
        (void)FeatureHolder::getFeature("296ccb508a080577");
    FeatureHolder::resetToDefaults();
    return 0;
}
