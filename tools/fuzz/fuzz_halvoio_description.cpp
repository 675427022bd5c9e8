// libFuzzer target: a device description from the network, read as the probe reads it
// (namespace-aware parse, the three recognised forms, names, icon list and port).

#include "upnp/description.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const utility::UrlContent content {
        utility::Url("127.0.0.1", 80, "/description.xml"), std::string(reinterpret_cast<const char*>(data), size)};
    try {
        const auto device = upnp::read_halvoio_device("http://127.0.0.1:80/description.xml", content);
        // A device is only ever reported with a usable port, a known version and all three names.
        if (device->port == 0 || (device->version != 1 && device->version != 2) || device->friendly_name.empty()
            || device->manufacturer.empty() || device->model_name.empty())
            std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
