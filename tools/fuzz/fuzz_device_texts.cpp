// libFuzzer target: the texts a device plug-in answers. The first byte picks the reader:
// 0 the device description (JSON, bar-separated or plain), 1 an output channel's text (JSON
// or tagged name), 2 a key=value answer, 3 a plug-in manifest file; the rest is the text.

#include "FuzzSupport.h"
#include "audio/DeviceDescription.h"
#include "audio/OutputChannelInfo.h"
#include "audio/PluginLibraries.h"
#include "utils/KeyValuePairs.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return halvo::fuzz::usePrivateHome();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halvo::audio;
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        try {
            (void)parseDeviceDescription(fromDeviceText(text), "Plug-in");
        } catch (const std::exception&) {
        }
        break;
    case 1: {
        OutputChannelQuery query;
        query.channel = 2;
        query.channelCount = 8;
        query.numOutputs = 8;
        (void)parseOutputChannelText(text, false, query);
        (void)parseOutputChannelText(text, true, query);
        break;
    }
    case 2:
        (void)parseKeyValuePairs(fromDeviceText(text));
        break;
    default:
        (void)readPluginManifestHash(halvo::fuzz::writeScratchFile("plugin", data + 1, size - 1));
        break;
    }
    return 0;
}
