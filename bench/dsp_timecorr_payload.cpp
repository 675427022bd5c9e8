// The time-correction payload codec on a large reply: 16 channels x 3 rates x 48 000-float FIRs
// (about 9.2 MB of floats). BM_EncodeReply writes the reply archive, compresses it (zlib level 9)
// and writes the framework base-64 text, as a service would; BM_DecodeReply reads it back through
// the bounded reader the finalisation job uses. Peak resident size is reported as a counter
// (process-wide maximum, so run each benchmark alone with --benchmark_filter for its own figure).
// bench/timecorr_payload_python.py does the same compression and base-64 on the same bytes.

#include "dsp/jobs/TimeCorrPayload.h"
#include "utils/archive/ArchivePrimitives.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <locale>
#include <sstream>

namespace {

halvo::timecorr::OutputRecords bigReply()
{
    halvo::timecorr::OutputRecords records(16);
    for (std::size_t c = 0; c < records.size(); ++c)
        for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
            auto& fir = records[c].timeCorrFilterMap[rate];
            fir.assign(nullptr, 48000);
            for (int k = 0; k < 48000; ++k)
                fir.data[k] = std::sin(0.001f * static_cast<float>(k * (c + 1))) * std::exp(-k / 8000.0f);
        }
    return records;
}

juce::String encode(const halvo::timecorr::OutputRecords& records)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.exceptions(std::ios::badbit);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
           "<boost_serialization signature=\"serialization::archive\" version=\"13\">\n";
    {
        halvo::ProjectOutputArchive archive(out, boost::archive::no_header);
        halvo::archive::field(archive, "Data", records);
        archive.finish();
    }
    const std::string text = out.str();
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream memory(block, false);
        juce::GZIPCompressorOutputStream zlib(memory, 9, 15);
        zlib.write(text.data(), text.size());
        zlib.flush();
    }
    return block.toBase64Encoding();
}

double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_EncodeReply(benchmark::State& state)
{
    const auto records = bigReply();
    std::size_t size = 0;
    for (auto _ : state)
        size = static_cast<std::size_t>(encode(records).length());
    state.counters["payload_chars"] = static_cast<double>(size);
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_EncodeReply)->Unit(benchmark::kMillisecond);

void BM_DecodeReply(benchmark::State& state)
{
    const juce::String payload = encode(bigReply());
    for (auto _ : state) {
        const auto records = halvo::timecorr::decodeReply(payload, {});
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond);

} // namespace
