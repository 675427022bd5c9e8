// libFuzzer target: the time-correction service's credential file (a private file of the
// user; its first line, trimmed, is the credential).

#include "FuzzSupport.h"
#include "dsp/jobs/TimeCorrService.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return halvo::fuzz::usePrivateHome();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const juce::File file = halvo::fuzz::writeScratchFile("credential", data, size);
    ::chmod(file.getFullPathName().toRawUTF8(), 0600);
    try {
        (void)halvo::timecorr::readCredentialFile(file);
    } catch (const std::exception&) {
    }
    return 0;
}
