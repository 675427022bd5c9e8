// libFuzzer target: the time-correction service's HTTP reply body as it comes off the wire,
// checked as the HTTP backend checks it, split at its status, then its payload decoded
// (framework base-64, zlib, the reply archive). Small bounds keep one input quick.

#include "FuzzSupport.h"
#include "dsp/jobs/TimeCorrService.h"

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
    using namespace halvo::timecorr;
    ReplyLimits limits;
    limits.maxBodyBytes = 1 << 20;
    limits.maxDecodedBytes = 1 << 20;
    limits.maxInflatedBytes = 4 << 20;
    try {
        const ReplyText reply
            = HttpTimeCorrService::readReplyBody(std::string_view(reinterpret_cast<const char*>(data), size), 200);
        (void)decodeReply(reply.rest, limits);
    } catch (const SError&) {
    } catch (const std::exception&) {
    }
    return 0;
}
