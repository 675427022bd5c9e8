// libFuzzer target: device topology answers, fed by a scripted device to the document's
// topology query. Script: per query a result byte (modulo 14; 0x0e is "ok"), then the answer's
// bytes up to 0x01.

#include "FakeTopologyDevice.h"
#include "FuzzSupport.h"
#include "model/HalvoDocument.h"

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
    halvo::modeltest::ScriptedTopologyDevice device(std::string(reinterpret_cast<const char*>(data), size));
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    document->queryTopologyInformation(device);
    (void)document->getFilterSampleRates();
    return 0;
}
