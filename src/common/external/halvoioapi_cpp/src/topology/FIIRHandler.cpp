/*
 * Builds the device blob as one equal-sized block per channel, FIR taps first and IIR sections
 * after them. createBlob checks the counts, then takes one of two paths: a source that already
 * holds FIIR coefficients is copied channel by channel on the calling thread, while a plain FIR
 * source is converted by one pool job per channel. Both paths write through a stream confined to
 * the channel's block in a zero-filled buffer, so places left unwritten serve as padding.
 * Conversion jobs report failures through a shared record, which createBlob reads once the pool is
 * empty. The caller's blob is swapped in last, on success.
 */
#include "halvoioapi/topology/FIIRHandler.h"

#include "halvoioapi/topology/BlobBytes.h"
#include "halvoioapi/topology/FIRHandler.h"
#include "halvoioapi/topology/FilterDumps.h"
#include "halvoioapi/topology/TopologyParameters.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace halvo::topology {

namespace {

// Converts value by value instead of writing the array's memory, so the bytes do not depend on the
// host's byte order.
void writeFloats(juce::OutputStream& stream, const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t bytes[4];
        storeFloatLittleEndian(values[i], bytes);
        stream.write(bytes, sizeof bytes);
    }
}

void writeSections(juce::OutputStream& stream, const std::vector<halvotoolbox::lib2::FiirSection>& sections)
{
    for (const auto& section : sections) {
        writeFloats(stream, section.data(), section.size());
    }
}

} // namespace

FixedBlockOutputStream::FixedBlockOutputStream(std::uint8_t* begin_, std::size_t size_) : begin(begin_), size(size_) { }

// Accepts 0 up to and including size, the end being a valid place where nothing more fits. A
// negative value is refused before the cast to unsigned could make it huge, and a refusal leaves
// the position as it was.
bool FixedBlockOutputStream::setPosition(juce::int64 newPosition)
{
    if (newPosition < 0 || std::uint64_t(newPosition) > size) {
        return false;
    }
    position = std::size_t(newPosition);
    return true;
}

bool FixedBlockOutputStream::write(const void* data, std::size_t numBytes)
{
    // position never exceeds size, which setPosition and the min below ensure, so this cannot
    // wrap. With size 8 and position 6, a write of 4 bytes keeps 2 and leaves position at 8.
    const std::size_t room = size - position;
    const std::size_t kept = std::min(room, numBytes);
    std::memcpy(begin + position, data, kept);
    position += kept;
    return true; // bytes past the block are dropped without an error
}

// Pool threads may call this at the same time, hence the lock. The text kept is the first in time,
// which need not belong to the lowest failing channel.
void FIIRHandler::JobErrors::record(const juce::String& text)
{
    std::lock_guard<std::mutex> guard(lock);
    if (first.isEmpty()) {
        first = text;
    }
}

FIIRHandler::FIIRCopyJob::FIIRCopyJob(FIIRCoefficients coefficients_, unsigned int numFirTaps_,
    std::unique_ptr<juce::OutputStream> stream_, ProgressCallback callback_, unsigned int)
    : juce::ThreadPoolJob("halvo::topology::FIIRHandler::FIIRCopyJob::FIIRCopyJob"),
      coefficients(std::move(coefficients_)),
      numFirTaps(numFirTaps_),
      stream(std::move(stream_)),
      callback(std::move(callback_))
{
}

juce::ThreadPoolJob::JobStatus FIIRHandler::FIIRCopyJob::runJob()
{
    // The taps fill their T slots (zero-padded, the block is cleared), so the sections
    // always start at byte 4T where the device looks for them.
    const std::size_t taps = std::min<std::size_t>(std::size_t(coefficients.fir.size()), numFirTaps);
    writeFloats(*stream, coefficients.fir.data(), taps);
    stream->setPosition(juce::int64(numFirTaps) * 4);
    writeSections(*stream, coefficients.sections);
    return jobHasFinished;
}

// taps and errors are held by reference, so the source's vector and the caller's JobErrors must
// outlive the job; the stream is owned by the job.
FIIRHandler::FIR2FIIRJob::FIR2FIIRJob(const Eigen::VectorXf& taps_, unsigned int numFirTaps_,
    unsigned int numIirSections_, unsigned int sampleRate_, std::unique_ptr<juce::OutputStream> stream_,
    ProgressCallback callback_, JobErrors& errors_)
    : juce::ThreadPoolJob("halvo::topology::FIIRHandler::FIR2FIIRJob::FIR2FIIRJob"),
      taps(taps_),
      numFirTaps(numFirTaps_),
      numIirSections(numIirSections_),
      sampleRate(sampleRate_),
      stream(std::move(stream_)),
      callback(std::move(callback_)),
      errors(errors_)
{
}

juce::ThreadPoolJob::JobStatus FIIRHandler::FIR2FIIRJob::runJob()
{
    // Nothing may leave a pool thread's top frame: a failed design is handed to createBlob.
    try {
        const FIIRCoefficients fiir = designFiirFromFir(taps, int(numFirTaps), int(numIirSections), double(sampleRate));
        writeFloats(*stream, fiir.fir.data(), std::min<std::size_t>(std::size_t(fiir.fir.size()), numFirTaps));
        stream->setPosition(juce::int64(numFirTaps) * 4);
        // Cut to S, since the design is only bound to give at least that many.
        std::vector<halvotoolbox::lib2::FiirSection> sections(fiir.sections.begin(),
            fiir.sections.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(fiir.sections.size()), numIirSections));
        writeSections(*stream, sections);
    } catch (const std::exception& e) {
        errors.record(juce::String("FIIR conversion failed: ") + e.what());
    }
    return jobHasFinished;
}

FIIRHandler::FIIRHandler(ProgressCallback callback_) : callback(std::move(callback_)) { }

juce::Result FIIRHandler::createBlob(IFIRSource& source, const juce::StringPairArray& parameters,
    unsigned int sampleRate, juce::MemoryBlock& blob, const juce::PropertySet* settings)
{
    const std::optional<std::int64_t> taps = readIntegerParameter(parameters, kParamFirTaps);
    const std::optional<std::int64_t> sections = readIntegerParameter(parameters, kParamIirSections);
    if (!taps || !sections) {
        return juce::Result::fail("Required topology parameters not found");
    }
    if (juce::Result r = checkCountParameter(kParamFirTaps, *taps, 1, kMaxFirTaps); r.failed()) {
        return r;
    }
    if (juce::Result r = checkCountParameter(kParamIirSections, *sections, 1, kMaxIirSections); r.failed()) {
        return r;
    }
    const std::int64_t t = *taps;
    const std::int64_t s = *sections;
    const std::int64_t n = source.getNumChannels();
    // A section is four floats, so T = 1024 and S = 8 give (1024 + 32) x 4 = 4224 bytes, with the
    // sections starting at byte 4096.
    const std::int64_t blockBytes = (t + 4 * s) * 4;
    if (n * blockBytes > kMaxBlobBytes) {
        return juce::Result::fail("FIIR blob of " + juce::String(juce::int64(n * blockBytes)) + " bytes for "
            + juce::String(juce::int64(n)) + " channels exceeds the limit of "
            + juce::String(juce::int64(kMaxBlobBytes)) + " bytes");
    }

    // Copy path: every channel's stored FIIR must fit the device's counts before anything is written.
    auto* fiirSource = dynamic_cast<IFIIRSource*>(&source);
    std::vector<FIIRCoefficients> stored;
    if (fiirSource != nullptr) {
        stored.reserve(std::size_t(n));
        for (std::int64_t c = 0; c < n; ++c) {
            // A channel without stored coefficients comes back empty, passes the check below and
            // leaves its block all zero.
            stored.push_back(fiirSource->getFIIR(unsigned(c), 0));
            const FIIRCoefficients& fiir = stored.back();
            if (t < fiir.fir.size() || s < std::int64_t(fiir.sections.size())) {
                return juce::Result::fail("FIIR taps/sections mismatch: FIIR("
                    + juce::String(juce::int64(fiir.fir.size())) + "/" + juce::String(juce::int64(fiir.sections.size()))
                    + ") vs. Device (" + juce::String(juce::int64(t)) + "/" + juce::String(juce::int64(s)) + ")");
            }
        }
    }

    // Zero-filled because the writers skip whatever a channel lacks. The buffer must not be
    // resized from here on, as the streams keep raw pointers into it.
    juce::MemoryBlock out(std::size_t(n * blockBytes), true);
    auto* bytes = static_cast<std::uint8_t*>(out.getData());
    const juce::File dumpFolder = dumpFolderFromSetting(settings, kSettingDumpPath);
    std::unique_ptr<juce::ThreadPool> pool;
    JobErrors errors;
    if (fiirSource == nullptr) {
        pool = std::make_unique<juce::ThreadPool>(
            juce::SystemStats::getNumCpus(), 0, juce::Thread::Priority::background);
    }
    for (std::int64_t c = 0; c < n; ++c) {
        if (dumpFolder != juce::File()) {
            dumpChannelVector(dumpFolder, source.getChannelName(unsigned(c)), sampleRate,
                source.getFIR(unsigned(c), int(sampleRate)));
        }
        // Each stream covers just its own channel's block, which lets the jobs write in parallel
        // without a lock. With blocks of 4224 bytes, channel 2 starts at byte 8448.
        auto stream = std::make_unique<FixedBlockOutputStream>(bytes + c * blockBytes, std::size_t(blockBytes));
        if (fiirSource != nullptr) {
            // Run as a plain call, so the copy is complete before the next channel starts. The
            // stored entry is moved from and not read again.
            FIIRCopyJob job(std::move(stored[std::size_t(c)]), unsigned(t), std::move(stream), callback, sampleRate);
            job.runJob();
        } else {
            // The final true makes the pool delete the job once it has run.
            pool->addJob(new FIR2FIIRJob(source.getFIR(unsigned(c), 0), unsigned(t), unsigned(s), sampleRate,
                             std::move(stream), callback, errors),
                true);
        }
    }
    if (pool != nullptr) {
        // The conversion cannot be cancelled: a callback that throws is not called again,
        // and its exception leaves only after every job (which writes into out) has ended.
        std::exception_ptr thrown;
        const auto report = [this, &thrown](float progress) {
            if (callback && !thrown) {
                try {
                    callback(progress, {});
                } catch (...) {
                    thrown = std::current_exception();
                }
            }
        };
        report(0.0f);
        // getNumJobs counts queued and running jobs, so 0 means that none still writes into out.
        // With n = 4, a drop to 3 reports 0.25; jobs that end during the same sleep are reported
        // in one step. For n = 0 the loop ends at once, before any division by n.
        for (int last = int(n);;) {
            const int left = pool->getNumJobs();
            if (left != last) {
                last = left;
                report(float(n - last) / float(n));
            }
            if (last == 0) {
                break;
            }
            juce::Thread::sleep(100);
        }
        // Tested before the job errors, so the callback's exception wins when a design has failed
        // as well.
        if (thrown) {
            std::rethrow_exception(thrown);
        }
        // Read without the lock, since no job is left that could record.
        if (errors.first.isNotEmpty()) {
            return juce::Result::fail(errors.first);
        }
    }
    blob.swapWith(out);
    return juce::Result::ok();
}

// Integer division, so an odd length rounds down: 4097 gives 2048.
int FIIRHandler::getTapCount(const juce::StringPairArray&, unsigned int length)
{
    return int(length / 2);
}

float FIIRHandler::getLatency(const juce::StringPairArray& parameters, unsigned int sampleRate)
{
    return firLatencyMs(parameters, sampleRate);
}

} // namespace halvo::topology
