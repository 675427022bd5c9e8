// The UDP framing's checksum beside zlib's crc32 on the same bytes (64 KiB and 1 MiB).

#include "ipc/UdpConnection.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Fills a buffer from a generator with a fixed seed, so both checksums run over identical bytes in
// every run. Each benchmark makes its buffer before the timed loop, which then holds only the
// checksum call.
std::vector<unsigned char> bytes(std::size_t size)
{
    std::vector<unsigned char> data(size);
    std::mt19937 random(7);
    for (auto& b : data)
        b = static_cast<unsigned char>(random());
    return data;
}

void udpChecksum(benchmark::State& state)
{
    const auto data = bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(halvo::ipc::udpChecksum(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void zlibCrc32(benchmark::State& state)
{
    const auto data = bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    // The argument is the buffer size in bytes, so iterations times the argument is the total
    // checksummed: 10 passes over 64 << 10 count as 655,360 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(udpChecksum)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(zlibCrc32)->Arg(64 << 10)->Arg(1 << 20);
