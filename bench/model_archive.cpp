// Project save and load of a full project (8 channels, 9 measurements of 24 000-sample
// responses, filters at three rates with FIIR filters, targets, topology, channel-strip state),
// beside zlib level-9 compression and decompression of the same archive text in the same run,
// and the archive alone (text written to a byte counter / read from memory). The archive's own
// cost is the save or load time less the zlib time. "peak_MiB" is the most heap memory in use
// during an iteration above what was in use before it (every malloc of the process is counted).

#include "../tests/tunvik_GUI/src/model/ProjectSamples.h"
#include "model/HalvoDocument.h"
#include "model/ProjectLoadSave.h"
#include "model/ProjectStreamBuffers.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

// ---- Heap accounting: every allocation of the process passes through these.
extern "C" void* __libc_malloc(size_t);
// The glibc entry points do the real work below; calling malloc from its own replacement would
// recurse without end.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);

namespace {

// Constant initialisation matters here: allocations can happen before any dynamic initialiser has
// run.
std::atomic<std::int64_t> heapInUse {0};
std::atomic<std::int64_t> heapPeak {0};

// Must not allocate, as it runs inside malloc. It counts the usable size of the block, not the
// requested one, because the same figure can be read again when the block is freed.
void noteAllocated(void* block)
{
    if (block == nullptr)
        return;
    // fetch_add returns the value before the addition, so the size is added once more: with 100
    // bytes in use, a block of 24 gives 124.
    const auto now = heapInUse.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)))
        + static_cast<std::int64_t>(malloc_usable_size(block));
    auto peak = heapPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak with the current value. The loop ends once this value is
    // stored or another thread has recorded one at least as high.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) { }
}

// Has to run before the block is released, since malloc_usable_size needs a live block.
void noteFreed(void* block)
{
    if (block != nullptr)
        heapInUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
}

} // namespace

extern "C" void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    noteAllocated(block);
    return block;
}
extern "C" void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    noteAllocated(block);
    return block;
}
// The old size is taken off first, because it cannot be read after the call. If growing fails, the
// old block is still valid and is counted again; a null result for size 0 adds nothing. Growing
// from 24 to 1,032 usable bytes raises the count by 1,008.
extern "C" void* realloc(void* old, size_t size)
{
    noteFreed(old);
    void* block = __libc_realloc(old, size);
    noteAllocated(block != nullptr ? block : (size != 0 ? old : nullptr));
    return block;
}
extern "C" void free(void* block)
{
    noteFreed(block);
    __libc_free(block);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    *out = __libc_memalign(alignment, size);
    noteAllocated(*out);
    // The error is given as the return value, as POSIX asks of this function.
    return *out == nullptr ? ENOMEM : 0;
}
extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    noteAllocated(block);
    return block;
}
extern "C" void* memalign(size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    noteAllocated(block);
    return block;
}

namespace {

using halvo::HalvoDocument;

// Gives the save a callback that is not null yet does nothing.
class IgnoringProgress : public halvo::IProgressCallback {
public:
    void reportProgress(double) override { }
};

/** The project, its files and its archive text, made once for all benchmarks. */
struct Project {
    Project()
    {
        halvo::archivetest::ProjectSize size; // the full size, whatever the build
        document = new HalvoDocument();
        halvo::archivetest::populateProject(*document, size);
        // The process id keeps runs at the same time out of each other's folders.
        folder = std::filesystem::temp_directory_path() / ("halvo-bench-archive-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        compressedFile = juce::File((folder / "project.hprj").string());
        plainFile = juce::File((folder / "plain.hprj").string());
        std::ostringstream out;
        {
            // The document is locked while its archive is written; the block releases the lock
            // before saveDocument is called.
            const juce::ScopedLock sl(document->getLock());
            halvo::writeProjectArchive(*document, out);
        }
        text = out.str();
        // The same archive text without compression, so loading it can be set against loading the
        // compressed file.
        plainFile.replaceWithData(text.data(), text.size());
        document->saveDocument(compressedFile);
        compressed = compress(text);
    }
    ~Project() { std::filesystem::remove_all(folder); }

    static std::string compress(const std::string& input)
    {
        juce::MemoryOutputStream sink;
        {
            // Destroying the compressor at the end of this block flushes its last output, so the
            // sink is complete only after it.
            juce::GZIPCompressorOutputStream zlib(sink, 9, 0);
            zlib.write(input.data(), input.size());
        }
        return std::string(static_cast<const char*>(sink.getData()), sink.getDataSize());
    }

    HalvoDocument::Ptr document;
    std::filesystem::path folder;
    juce::File compressedFile;
    juce::File plainFile;
    std::string text;
    std::string compressed;
};

Project& project()
{
    // Made on the first call and destroyed at program exit, which also removes the folder with the
    // files saved by the benchmarks.
    static Project shared;
    return shared;
}

/** Starts the heap peak at what is in use now; returns that baseline. */
std::int64_t startPeak()
{
    const auto now = heapInUse.load();
    heapPeak.store(now);
    return now;
}

void report(benchmark::State& state, std::int64_t peakAbove)
{
    state.counters["peak_MiB"] = static_cast<double>(peakAbove) / (1024.0 * 1024.0);
    state.counters["text_MiB"] = static_cast<double>(project().text.size()) / (1024.0 * 1024.0);
    // Taken from the text compressed in memory, not from the size of a file on disk.
    state.counters["file_MiB"] = static_cast<double>(project().compressed.size()) / (1024.0 * 1024.0);
}

/** Runs work once per iteration and reports the largest heap peak above the iteration's start. */
template <class Work> void measure(benchmark::State& state, Work work)
{
    std::int64_t peak = 0;
    for (auto _ : state) {
        // Each iteration has its own baseline, so memory already held does not count: a start at
        // 100 MiB and a peak of 130 MiB give 30. The largest of these is reported.
        const auto base = startPeak();
        work();
        peak = std::max(peak, heapPeak.load() - base);
    }
    report(state, peak);
}

void check(benchmark::State& state, const juce::Result& result)
{
    if (result.failed())
        state.SkipWithError(result.getErrorMessage().toRawUTF8());
}

void saveWithProgress(benchmark::State& state)
{
    IgnoringProgress progress;
    // Every iteration writes to this same path.
    const juce::File target((project().folder / "saved.hprj").string());
    measure(state, [&] { check(state, project().document->saveWithProgress(target, &progress)); });
}

void saveWithoutProgress(benchmark::State& state)
{
    const juce::File target((project().folder / "saved.hprj").string());
    measure(state, [&] { check(state, project().document->saveDocument(target)); });
}

void loadFile(benchmark::State& state, const juce::File& file)
{
    measure(state, [&] {
        // Created and let go inside the measured work, so the time and the heap peak include the
        // document itself.
        HalvoDocument::Ptr loaded(new HalvoDocument());
        check(state, loaded->loadWithProgress(file, nullptr));
    });
}

void loadCompressed(benchmark::State& state)
{
    loadFile(state, project().compressedFile);
}

void loadPlain(benchmark::State& state)
{
    loadFile(state, project().plainFile);
}

void archiveWriteOnly(benchmark::State& state)
{
    measure(state, [] {
        const juce::ScopedLock sl(project().document->getLock());
        benchmark::DoNotOptimize(halvo::countProjectArchiveBytes(*project().document));
    });
}

void archiveReadOnly(benchmark::State& state)
{
    const std::string& text = project().text;
    measure(state, [&] {
        // With false the stream reads the text in place; a copy would add the whole text to the
        // heap peak.
        juce::MemoryInputStream stream(text.data(), text.size(), false);
        HalvoDocument::Ptr loaded(new HalvoDocument());
        check(state, halvo::loadProjectStream(*loaded, stream, nullptr, 0, false));
    });
}

void zlibCompress(benchmark::State& state)
{
    const std::string& text = project().text;
    measure(state, [&] {
        // Room for the expected output and 64 KiB more is reserved at once, which keeps regrowth
        // of the sink out of the time and the peak.
        juce::MemoryOutputStream sink(project().compressed.size() + 65536);
        {
            juce::GZIPCompressorOutputStream zlib(sink, 9, 0);
            // Feeds the text in pieces of 32,768 bytes, the last one shorter: 70,000 bytes go as
            // 32,768, 32,768 and 4,464.
            for (std::size_t at = 0; at < text.size(); at += 32768)
                zlib.write(text.data() + at, std::min<std::size_t>(32768, text.size() - at));
        }
        benchmark::DoNotOptimize(sink.getDataSize());
    });
}

void zlibDecompress(benchmark::State& state)
{
    // Allocated before measuring starts, so it belongs to the baseline.
    std::vector<char> block(32768);
    measure(state, [&] {
        juce::MemoryInputStream source(project().compressed.data(), project().compressed.size(), false);
        juce::GZIPDecompressorInputStream zlib(source);
        std::size_t total = 0;
        // Stops at 0 or a negative result. Each read overwrites the block, so the full text is
        // never held and the peak shows the decompressor's own needs.
        for (int n; (n = zlib.read(block.data(), static_cast<int>(block.size()))) > 0;)
            total += static_cast<std::size_t>(n);
        benchmark::DoNotOptimize(total);
    });
}

} // namespace

// A fixed count replaces the library's own search for an iteration count, which would repeat these
// long runs.
BENCHMARK(saveWithProgress)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(saveWithoutProgress)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(zlibCompress)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(archiveWriteOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(loadCompressed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(loadPlain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(zlibDecompress)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(archiveReadOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
