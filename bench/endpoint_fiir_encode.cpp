// Encoding the largest message the tool sends: one FIIR variant of 65 536 FIR taps and 30
// biquads (about 256 KiB on the wire). bench/endpoint_fiir_encode.py encodes the same message
// with Python's protobuf for comparison (run by hand; figures in the note).

#include "endpoint.pb.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

namespace ep = kelo::endpoint;

ep::FIIR makeFiir()
{
    ep::FIIR m;
    m.mutable_info()->set_variant(1);
    m.mutable_info()->set_samplerate(48000.0f);
    m.mutable_info()->set_num_fir_taps(65536);
    m.mutable_info()->set_num_biquads(30);
    auto* taps = m.mutable_fir()->mutable_fir_taps();
    taps->Reserve(65536);
    for (int k = 0; k < 65536; ++k)
        taps->Add(static_cast<float>(std::sin(0.001 * k) * std::exp(-k / 8192.0)));
    for (int s = 0; s < 30; ++s) {
        auto* b = m.mutable_iir()->add_biquads();
        b->set_a1(-1.9f + 0.001f * s);
        b->set_a2(0.95f);
        b->set_b0(1.0f + 0.01f * s);
        b->set_b1(-0.5f);
    }
    return m;
}

void BM_FiirSerialize(benchmark::State& state)
{
    const ep::FIIR m = makeFiir();
    std::string bytes;
    for (auto _ : state) {
        bytes.clear();
        m.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FiirSerialize)->Unit(benchmark::kMicrosecond);

void BM_FiirBuildAndSerialize(benchmark::State& state)
{
    // What the filter download does per variant: fill the message from the filter, then encode.
    std::string bytes;
    for (auto _ : state) {
        const ep::FIIR m = makeFiir();
        bytes.clear();
        m.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_FiirBuildAndSerialize)->Unit(benchmark::kMicrosecond);

} // namespace
