#pragma once
// libsoxr called directly, the peer that the converter benchmarks run beside: one
// converter per call, float samples fed in blocks of 4096 (libsoxr runs fastest with
// blocks of a few thousand samples; a whole 10 s signal in one call takes it several
// times longer), then drained until outLength samples are out.

#include <soxr.h>

#include <algorithm>
#include <cstddef>

namespace bench_peer {

/** Null on success, else libsoxr's error text. */
inline soxr_error_t soxrConvert(double inRate, double outRate, const soxr_quality_spec_t& quality, const float* x,
    std::size_t n, float* y, std::size_t outLength)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr)
        return error;
    std::size_t read = 0, done = 0;
    while (error == nullptr && read < n && done < outLength) {
        std::size_t used = 0, more = 0;
        error = soxr_process(
            soxr, x + read, std::min<std::size_t>(4096, n - read), &used, y + done, outLength - done, &more);
        read += used;
        done += more;
    }
    for (std::size_t more = 1; error == nullptr && more > 0 && done < outLength; done += more)
        error = soxr_process(soxr, nullptr, 0, nullptr, y + done, outLength - done, &more);
    soxr_delete(soxr);
    return error;
}

} // namespace bench_peer
