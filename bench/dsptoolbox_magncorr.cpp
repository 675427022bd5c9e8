// Magnitude-correction design of one channel (three measurement positions at 48 kHz,
// filters of 500 ms for 44.1, 48 and 96 kHz): time and peak scratch memory of the
// toolbox allocator; and eight channels designed one after another on one thread
// against eight threads at once, in the same run (the DSP pool runs one channel per
// thread). Scaling = time(8 channels, 1 thread) / time(8 channels, 8 threads).
// And one channel measured at 96 kHz against the same at 48 kHz (one 500 ms filter at the
// measurement rate), both in every iteration: rateRatio = time(96 kHz) / time(48 kHz).
#include "dsptoolbox/design/butterworth.h"
#include "dsptoolbox/design/magn_corr.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "platform/HeapSettings.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kSamples = kRate; // 1 s impulse responses
constexpr int kPositions = 3;
constexpr int kChannels = 8;

// The heap settings the program makes at start-up; HALVO_BENCH_DEFAULT_HEAP=1 leaves the
// C library's defaults, to compare.
const bool heapSettings = [] {
    const char* keepDefaults = std::getenv("HALVO_BENCH_DEFAULT_HEAP");
    return keepDefaults != nullptr && *keepDefaults == '1' ? false : halvo::platform::keepLargeBlocksInProcess();
}();

// Impulse through the sections of a Butterworth design (direct form I, double).
void filterInPlace(std::vector<double>& x, const ButterworthFilter& f)
{
    for (std::int32_t s = 0; s < f.numSections(); ++s) {
        const IirSection& c = f.section(s);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = (c.b0 * v + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2) / c.a0;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
}

// A speaker (Linkwitz–Riley 4th order at 40 Hz and 18 kHz) in a room: the direct sound
// plus a decaying diffuse tail, different per position and channel.
std::vector<float> roomResponse(unsigned seed, std::int32_t rate = kRate)
{
    const std::int32_t samples = rate; // 1 s
    std::vector<double> x(samples, 0.0);
    x[0] = 1.0;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (std::int32_t i = 100 * rate / kRate; i < samples; ++i)
        x[i] += noise(rng) * std::exp(-static_cast<double>(i) / (0.08 * rate));
    ButterworthFilter hp;
    hp.setupHighPass(2, rate, 40.0);
    ButterworthFilter lp;
    lp.setupLowPass(2, rate, 18000.0);
    for (const ButterworthFilter* f : {&hp, &hp, &lp, &lp})
        filterInPlace(x, *f);
    return std::vector<float>(x.begin(), x.end());
}

struct Channel {
    std::vector<std::vector<float>> responses;
    std::vector<const float*> pointers;
};

const std::vector<Channel>& channels()
{
    static const std::vector<Channel> all = [] {
        std::vector<Channel> c(kChannels);
        for (int ch = 0; ch < kChannels; ++ch) {
            for (int p = 0; p < kPositions; ++p)
                c[ch].responses.push_back(roomResponse(static_cast<unsigned>(ch * 10 + p + 1)));
            for (const auto& r : c[ch].responses)
                c[ch].pointers.push_back(r.data());
        }
        return c;
    }();
    return all;
}

halvotoolbox::targetParamS target()
{
    halvotoolbox::targetParamS t;
    t.HPSlopeOn = true;
    t.HPorder = 4;
    t.f_HP = 40.0f;
    t.lowLimitHz = 25.0f;
    t.highLimitHz = 19000.0f;
    t.tgtBreakPoints = {{50.0f, 1.8f}, {850.0f, -0.2f}, {15000.0f, -2.3f}};
    return t;
}

bool designChannel(const Channel& c, const halvotoolbox::targetParamS& t)
{
    std::unordered_map<std::uint32_t, halvotoolbox::Vector<float>*> filters {
        {44100u, nullptr}, {48000u, nullptr}, {96000u, nullptr}};
    const ERR_CODE code
        = designMinPhaseFilters(c.pointers.data(), kPositions, kSamples, kRate, &t, 500.0f, &filters, {});
    for (auto& entry : filters)
        delete entry.second;
    return code == OK;
}

void BM_MagnCorrOneChannel(benchmark::State& state)
{
    const Channel& c = channels()[0];
    const halvotoolbox::targetParamS t = target();
    const std::uint64_t base = htb_currentBytes();
    htb_resetPeakBytes();
    for (auto _ : state) {
        if (!designChannel(c, t))
            state.SkipWithError("design failed");
    }
    state.counters["peakMiB"] = static_cast<double>(htb_peakBytes() - base) / (1024.0 * 1024.0);
}
BENCHMARK(BM_MagnCorrOneChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Eight channels per iteration on state.range(0) threads (1: one after another).
// cpuMsPerChannel is the processor time of one design measured inside its thread: when
// it stays at the one-thread value the threads do not slow each other down, and a
// shortfall of the wall-clock scaling comes from other load on the machine.
void BM_MagnCorrEightChannels(benchmark::State& state)
{
    const auto threads = static_cast<int>(state.range(0));
    const halvotoolbox::targetParamS t = target();
    const std::uint64_t base = htb_currentBytes();
    htb_resetPeakBytes();
    std::atomic<double> cpuMs {0.0};
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::vector<char> ok(kChannels, 0);
        for (int w = 0; w < threads; ++w) {
            pool.emplace_back([&, w] {
                const double start = threadCpuMs();
                for (int ch = w; ch < kChannels; ch += threads)
                    ok[ch] = designChannel(channels()[ch], t) ? 1 : 0;
                cpuMs.fetch_add(threadCpuMs() - start);
            });
        }
        for (auto& th : pool)
            th.join();
        for (char o : ok) {
            if (!o)
                state.SkipWithError("design failed");
        }
    }
    state.counters["peakMiB"] = static_cast<double>(htb_peakBytes() - base) / (1024.0 * 1024.0);
    state.counters["cpuMsPerChannel"]
        = cpuMs.load() / static_cast<double>(state.iterations() * static_cast<std::int64_t>(kChannels));
    state.counters["channels/s"]
        = benchmark::Counter(static_cast<double>(kChannels), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MagnCorrEightChannels)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

double secondsOf(auto&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Three positions measured at `rate` (seeds seed, seed + 1, seed + 2).
struct Measured {
    std::int32_t rate;
    std::vector<std::vector<float>> responses;
    std::vector<const float*> pointers;
    double seconds = 0.0;
};

Measured measure(std::int32_t rate, unsigned seed)
{
    Measured m {rate, {}, {}};
    for (int p = 0; p < kPositions; ++p)
        m.responses.push_back(roomResponse(seed + static_cast<unsigned>(p), rate));
    for (const auto& r : m.responses)
        m.pointers.push_back(r.data());
    return m;
}

// The measurement's own rate and `rates`, filters of lengthMs.
bool designAt(const Measured& m, const halvotoolbox::targetParamS& t, float lengthMs, std::vector<std::uint32_t> rates)
{
    std::unordered_map<std::uint32_t, halvotoolbox::Vector<float>*> filters;
    filters.emplace(static_cast<std::uint32_t>(m.rate), nullptr);
    for (const std::uint32_t r : rates)
        filters.emplace(r, nullptr);
    const ERR_CODE code
        = designMinPhaseFilters(m.pointers.data(), kPositions, m.rate, m.rate, &t, lengthMs, &filters, {});
    for (auto& entry : filters)
        delete entry.second;
    return code == OK;
}

// The 96 kHz and 48 kHz designs of one filter of 500 ms, both in every iteration.
void timeRates(benchmark::State& state, const halvotoolbox::targetParamS& t)
{
    Measured at[2] = {measure(48000, 1), measure(96000, 1)};
    for (auto _ : state) {
        for (Measured& m : at) {
            m.seconds += secondsOf([&] {
                if (!designAt(m, t, 500.0f, {}))
                    state.SkipWithError("design failed");
            });
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms48k"] = at[0].seconds / n * 1e3;
    state.counters["ms96k"] = at[1].seconds / n * 1e3;
    state.counters["rateRatio"] = at[1].seconds / at[0].seconds;
}

void BM_MagnCorr96kVs48k(benchmark::State& state)
{
    timeRates(state, target());
}
BENCHMARK(BM_MagnCorr96kVs48k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The designs the program runs, in its order, in one process: every channel of a project
// measured at 48 kHz designed for 44.1, 48 and 96 kHz at several filter lengths, then the
// same project measured at 44.1 and 96 kHz; after that the 96 kHz and 48 kHz designs are
// timed as in BM_MagnCorr96kVs48k. A design's large working blocks are returned to the
// allocator after every call: rateRatio here is what a user sees once the program has run
// a few designs (the heap settings of the program's start-up are made, see heapSettings
// above). peakRssMiB is the resident peak of the whole process (getrusage).
void BM_MagnCorrProgramOrder(benchmark::State& state)
{
    const halvotoolbox::targetParamS t = target();
    // The program's history before the timed designs.
    for (const std::int32_t rate : {48000, 44100, 96000}) {
        for (int ch = 0; ch < kChannels; ch += 2) {
            const Measured m = measure(rate, static_cast<unsigned>(100 + ch * 10));
            for (const float lengthMs : {250.0f, 500.0f, 1000.0f})
                if (!designAt(m, t, lengthMs, {44100u, 48000u, 96000u}))
                    state.SkipWithError("design failed");
        }
    }
    timeRates(state, t);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["heapSettings"] = heapSettings ? 1.0 : 0.0;
}
BENCHMARK(BM_MagnCorrProgramOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

} // namespace
