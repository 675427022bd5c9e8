// libFuzzer target: a spectrum XML file from outside, parsed by the untrusted-XML reader and
// read by SpectrumXML (header only and whole); what reads is written again.

#include "FuzzSupport.h"
#include "utils/SpectrumXml.h"
#include "utils/UntrustedXml.h"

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
    const auto document = halvo::parseUntrustedXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document.wasOk())
        return 0;
    SpectrumXML spectra;
    (void)spectra.readFromXml(*document.root, true);
    if (spectra.readFromXml(*document.root, false))
        (void)spectra.createXml()->toString();
    return 0;
}
