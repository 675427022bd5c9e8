// libFuzzer target: a target curve file from outside, read by parseTargetCurve (its message
// boxes answered at once); what reads is written again.

#include "FuzzSupport.h"
#include "utils/TargetCurveFile.h"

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
    halvo::fuzz::quietMessageBoxes();
    juce::MemoryInputStream stream(data, size, false);
    halvotoolbox::targetParamS target;
    bool allKeywords = false;
    if (halvo::parseTargetCurve(stream, target, allKeywords)) {
        juce::MemoryOutputStream out;
        halvo::writeTargetCurve(out, target);
    }
    return 0;
}
