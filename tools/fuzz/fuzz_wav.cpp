// libFuzzer target: a WAV file from outside, read by our WAV reader.

#include "FuzzSupport.h"
#include "utils/WavFile.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

// libFuzzer calls this once before the first input; each input is then decoded in memory and its
// last sample read.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return halvo::fuzz::usePrivateHome();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // False leaves the bytes uncopied; data outlives the stream.
    juce::MemoryInputStream stream(data, size, false);
    halvotoolbox::Vector<float> samples;
    juce::String error;
    // A successful read may still give no samples, and size - 1 would then fall outside the
    // vector.
    if (halvo::readWavFirstChannel(stream, samples, error) && samples.size > 0)
        (void)samples[samples.size - 1];
    return 0;
}
