// The filter-file reader on files of the size a 16-channel, 6-rate export reaches (1, 20 and
// 100 MB), its number conversion beside strtof, and the filter set's FIR cache fill and
// resampling for the topology handlers. The text files are also written to the temp folder
// (halvo_filterset_<MB>.filter) for bench/halvoio_api_filterset_compare.sh, which times
// xmllint --stream and lxml on the same bytes.

#include "halvoio_api/FilterSetsImpl.h"
#include "halvoio_api/parser/FiirParser.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

using namespace halvo::halvoio;
namespace fiir = halvo::parser::FIIR;

// Six rates times 16 channels give the 96 coefficient sets that fileOfSize divides by.
constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// Writes "[a b c ]", with one space after every number, the last included; BM_NumberListStrtof
// relies on exactly this layout. The generator is passed by reference, so successive lists
// continue one sequence and differ from each other.
std::string numberList(std::mt19937& random, int count)
{
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::string text = "[";
    char buffer[32];
    for (int i = 0; i < count; ++i) {
        // Nine significant digits are enough to restore any float exactly. The longest result,
        // with sign, exponent and space, fits easily in 32 characters.
        std::snprintf(buffer, sizeof buffer, "%.9g ", static_cast<double>(normal(random)));
        text += buffer;
    }
    return text + "]";
}

/** 16 channels x 6 rates of FIIR sets with tapsPerSet taps and 8 sections each. */
std::string filterFile(int tapsPerSet)
{
    // The fixed seed gives the same text on every run, so timings from separate runs refer to the
    // same input.
    std::mt19937 random(1);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Halvo xmlns=\"urn:halvo:tunvik:1\">\n"
                       "<Tunvik ChannelCount=\"16\" ProjectName=\"Bench\" Technology=\"Tunvik\">\n";
    for (int ch = 0; ch < 16; ++ch) {
        text += "<Channel Name=\"Ch" + std::to_string(ch) + "\" Number=\"" + std::to_string(ch + 1)
            + "\" GaindB=\"0\" Delayms=\"0\" Subwoofer=\"0\" xoverFreq=\"0\" MaxFilterGaindB=\"3\">\n";
        for (const auto rate : kRates) {
            text += "<Coefficients Topology=\"FIIR\" Fs=\"" + std::to_string(rate)
                + "\" MinPhase=\"0\">\n<Extra>Gain=1.000000;Delay=480</Extra>\n<FIR NbrOfTaps=\""
                + std::to_string(tapsPerSet) + "\">\n<taps>" + numberList(random, tapsPerSet)
                + "</taps>\n</FIR>\n<IIR NbrOfSections=\"8\">\n";
            // The number of sections written must match the NbrOfSections attribute above.
            for (int s = 0; s < 8; ++s)
                text += "<section>[-0.5 0.25 0.00999999978 0.00499999989 ]</section>\n";
            text += "</IIR>\n</Coefficients>\n";
        }
        text += "</Channel>\n";
    }
    return text + "</Tunvik>\n</Halvo>\n";
}

// Builds each size once and writes its temp file at the same time. An empty string marks a size
// not built yet. The returned reference stays valid when other sizes are added, because std::map
// does not move its elements.
const std::string& fileOfSize(int megabytes)
{
    static std::map<int, std::string> files;
    auto& text = files[megabytes];
    if (text.empty()) {
        // About 15.3 bytes a tap at nine significant digits.
        const int taps = megabytes == 100 ? 65536 : megabytes * 1024 * 1024 / (96 * 15);
        text = filterFile(taps);
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement.
        std::ofstream(
            (std::filesystem::temp_directory_path() / ("halvo_filterset_" + std::to_string(megabytes) + ".filter")))
            << text;
    }
    return text;
}

// The high-water mark of the whole process, which never falls. It includes the generated texts as
// well as the parsed set. Linux reports ru_maxrss in kB, hence the division by 1024.
double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadFilterFile(benchmark::State& state)
{
    const std::string& text = fileOfSize(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new set for each pass, so every parse starts from an empty one. Its construction and
        // destruction are part of the measured time.
        FilterSetsImpl set(false, "", "", nullptr);
        if (fiir::parse(text.data(), text.size(), &set, "Halvo") != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(set.getNumFilters());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_RSS_MB"] = peakRssMb();
}
// The sizes run in ascending order because the peak memory can only grow: after the 100 MB file, a
// smaller one would just report the larger file's peak.
BENCHMARK(BM_ReadFilterFile)->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NumberListFromChars(benchmark::State& state)
{
    // The same seed and count as in BM_NumberListStrtof, so both convert identical text.
    std::mt19937 random(2);
    const std::string list = numberList(random, 65536);
    std::vector<float> values(65536);
    for (auto _ : state)
        benchmark::DoNotOptimize(fiir::readFloatList(list.c_str(), "[] ", 65536, values.data()));
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_NumberListFromChars)->Unit(benchmark::kMillisecond);

void BM_NumberListStrtof(benchmark::State& state)
{
    std::mt19937 random(2);
    const std::string list = numberList(random, 65536);
    std::vector<float> values(65536);
    for (auto _ : state) {
        // Starts behind the opening bracket. After each number, end points at the space that
        // follows it, and end + 1 at the next number. The loop stops by count and never tests for
        // the closing bracket, so the list must hold at least values.size() numbers.
        const char* p = list.c_str() + 1;
        char* end = nullptr;
        std::size_t n = 0;
        while (n < values.size()) {
            values[n++] = std::strtof(p, &end);
            p = end + 1;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_NumberListStrtof)->Unit(benchmark::kMillisecond);

/** 16 channels designed at 48, 96 and 192 kHz: 4,096 taps and 8 sections each. */
std::string designFile()
{
    std::mt19937 random(3);
    std::string text = "<Halvo><Tunvik ChannelCount=\"16\">";
    for (int ch = 0; ch < 16; ++ch) {
        text += "<Channel Name=\"c\" Number=\"" + std::to_string(ch + 1) + "\">";
        // Writes eight spaces as a placeholder inside each IIR element, which the loop below
        // replaces with the sections.
        for (const std::uint32_t rate : {48000u, 96000u, 192000u})
            text += "<Coefficients Topology=\"FIIR\" Fs=\"" + std::to_string(rate)
                + "\" MinPhase=\"0\"><FIR NbrOfTaps=\"4096\"><taps>" + numberList(random, 4096)
                + "</taps></FIR><IIR NbrOfSections=\"8\">" + std::string(8, ' ') + "</IIR></Coefficients>";
        text += "</Channel>";
    }
    text += "</Tunvik></Halvo>";
    std::string sections;
    for (int s = 0; s < 8; ++s)
        sections += "<section>[-0.9 0.2 0.01 0.005 ]</section>";
    // After a replacement the text at this position starts with a section and no longer matches,
    // so the search moves on to the next placeholder. It makes 16 * 3 = 48 replacements in all.
    for (auto at = text.find("        </IIR>"); at != std::string::npos; at = text.find("        </IIR>", at))
        text.replace(at, 8, sections);
    return text;
}

void BM_FirCacheFillDesignRates(benchmark::State& state)
{
    const std::string text = designFile();
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh set in every iteration, since a set that has already answered getFIR would have
        // its cache filled. Parsing happens while the clock is paused.
        FilterSetsImpl set(false, "", "", nullptr);
        fiir::parse(text.c_str(), &set, "Halvo");
        state.ResumeTiming();
        benchmark::DoNotOptimize(set.getFIR(48000, 0).data());
    }
    state.counters["ms_per_channel_and_rate"] = benchmark::Counter(
        1e3 / (16 * 3), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirCacheFillDesignRates)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirCacheResampledRate(benchmark::State& state)
{
    const std::string text = designFile();
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        FilterSetsImpl set(false, "", "", nullptr);
        fiir::parse(text.c_str(), &set, "Halvo");
        // Done while the clock is paused, so that the timed call below does not include filling
        // the design rates.
        set.getFIR(48000, 0); // design rates first
        state.ResumeTiming();
        benchmark::DoNotOptimize(set.getFIR(rate, 0).data());
    }
    state.counters["ms_per_channel"]
        = benchmark::Counter(1e3 / 16, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// None of these rates occurs in designFile, which holds only 48, 96 and 192 kHz, so each has to be
// derived from a design rate.
BENCHMARK(BM_FirCacheResampledRate)->Arg(44100)->Arg(88200)->Arg(176400)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
