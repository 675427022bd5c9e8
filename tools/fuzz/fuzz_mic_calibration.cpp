// libFuzzer target: a microphone calibration file from outside, loaded by
// ParsedCalibrationFile and read through its data-provider interface.

#include "FuzzSupport.h"
#include "utils/ParsedCalibrationFile.h"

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
    const juce::File file = halvo::fuzz::writeScratchFile("mic.txt", data, size);
    ParsedCalibrationFile calibration;
    if (calibration.loadFromFile(file) > 0 && calibration.getNumPoints() > 0) {
        (void)calibration.getIndexForX(calibration.getX(0) + 1.0f);
        (void)calibration.getPoint(calibration.getNumPoints() - 1);
        (void)calibration.getMaxX();
    }
    return 0;
}
