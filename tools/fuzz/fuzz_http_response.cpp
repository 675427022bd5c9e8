// libFuzzer target: an HTTP reply from a device, fed to the fetch's response reader in the
// pieces the first byte chooses (as the network may split it), with a small body cap so that
// the cap is reached too.

#include "upnp/utility.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr std::size_t cap = 4096;
    utility::HttpResponseReader reader(cap);
    try {
        bool complete = false;
        for (std::size_t at = 0; at < reply.size() && !complete; at += piece)
            complete = reader.feed(reply.substr(at, piece));
        if (!complete)
            complete = reader.finish();
        if (reader.body().size() > cap)
            std::abort(); // the cap must hold whatever the reply says
    } catch (const std::exception&) {
        // "invalid response", "response code: N", "response too large", conversion errors
    }
    return 0;
}
