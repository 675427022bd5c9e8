/*
 * Turns the FIR of each channel into one binary blob for the device. createBlob first settles
 * whether the request is valid and fits, then takes one attenuation for the whole source, splits
 * and scales each FIR, describes the two parts in a record through the virtual fillFilterBlock and
 * has writeBlob serialize the records. The records hold bare pointers into the coefficient
 * vectors, so those vectors must stay alive and keep their size until writeBlob has returned. Both
 * layouts share this template and differ in record type, layout constants and the fillFilterBlock
 * override.
 */
#include "halvoioapi/topology/ZKFIRHandler.h"

#include "halvoioapi/topology/MultiRateDesign.h"
#include "halvoioapi/topology/TopologyParameters.h"
#include "halvoioapi/topology/ZKFIRBlob.h"

#include "utils/AtomicFileWriter.h"

#include <cmath>
#include <vector>

namespace halvo::topology {

template <typename SFilterBlock, typename SFilter>
ZKFIRHandler<SFilterBlock, SFilter>::ZKFIRHandler(ProgressCallback callback_) : callback(std::move(callback_))
{
}

template <typename SFilterBlock, typename SFilter> ZKFIRHandler<SFilterBlock, SFilter>::~ZKFIRHandler() = default;

template <typename SFilterBlock, typename SFilter>
juce::Result ZKFIRHandler<SFilterBlock, SFilter>::createBlob(IFIRSource& source,
    const juce::StringPairArray& parameters, unsigned int sampleRate, juce::MemoryBlock& blob,
    const juce::PropertySet* settings)
{
    const std::optional<std::int64_t> taps = readIntegerParameter(parameters, kParamFirTaps);
    if (!taps) {
        source.log(4, "ZKFIR: Required parameter NbrOfFIRTaps not found");
        return juce::Result::fail("Required topology parameter not found");
    }
    // Checked on the 64-bit value, before the narrowing below, so that a huge number is refused
    // and not wrapped into a small one.
    if (juce::Result r = checkCountParameter(kParamFirTaps, *taps, 1, kMaxFirTaps); r.failed()) {
        source.log(4, "ZKFIR: " + r.getErrorMessage());
        return r;
    }
    const auto length = std::int32_t(*taps);
    const unsigned int n = source.getNumChannels();
    source.log(2,
        "ZKFIR: SR = " + juce::String(sampleRate) + ", Channels = " + juce::String(n) + " ("
            + formatChannelIndices(source) + "), FIR length = " + juce::String(length));
    // Every channel takes `length` HR and `length` LR taps: refuse before any design or write.
    const std::uint64_t words = blobWordCount(SFilter::descriptorWords, n, 2 * std::uint64_t(length));
    // Compared in 64 bits, so a large product cannot wrap and pass. With 1000 taps, 2000
    // coefficients per channel enter the count.
    if (words > SFilter::capacityWords) {
        source.log(4,
            "ZKFIR: " + juce::String(n) + " channels of " + juce::String(length) + " + " + juce::String(length)
                + " taps need " + juce::String(juce::int64(words)) + " words, the blob holds "
                + juce::String(SFilter::capacityWords));
        return juce::Result::fail("Too many coefficients for topology");
    }

    const juce::File dumpFolder = dumpFolderFromSetting(settings, kSettingBlobPath);
    // Computed once, before the loop: the same attenuation for every channel keeps their levels
    // relative to each other.
    const float attenuation = computeHeadroomAttenuation(source, settings);
    // Sized up front because the records will point into hrs and lrs. Assigning or resizing one of
    // those vectors after its record is filled would leave the record with a dangling pointer.
    std::vector<SFilterBlock> records(n);
    std::vector<Eigen::VectorXf> hrs(n);
    std::vector<Eigen::VectorXf> lrs(n);
    for (unsigned int j = 0; j < n; ++j) {
        const unsigned int channelIndex = source.getChannelIndex(j);
        const Eigen::VectorXf fir = source.getFIR(j, 0);
        Eigen::VectorXf highPassed;
        std::int32_t hrDelay = 0;
        designMultiRateFilter(fir, length, length, hrs[j], lrs[j], &highPassed, 1, hrDelay);
        const juce::String channelName = source.getChannelName(j);
        // HR and LR get the same factor, so their balance is kept: 6 dB gives 10^(-6/20), about
        // 0.501. The scaling is done in place and comes before the dump, which therefore shows the
        // scaled taps.
        if (attenuation > 0.0f) {
            const float scale = std::pow(10.0f, -attenuation / 20.0f);
            hrs[j] *= scale;
            lrs[j] *= scale;
        }
        // Virtual: a ZKFIR2Handler fills the wider record here.
        fillFilterBlock(records[j], hrs[j], lrs[j], hrDelay, channelIndex, attenuation);
        dumpMultiRateDesign(dumpFolder, channelName, sampleRate, fir, highPassed, hrs[j], lrs[j], records[j], 1);
    }

    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t clipCount = 0;
    const std::int64_t bytes = writeBlob(sampleRate, records.data(), n, buffer, clipCount);
    // blob has not been touched up to this point, which is what keeps it unchanged on every
    // failure.
    if (bytes < 0 || !buffer) {
        source.log(4, "ZKFIR: Failed to create BLOB");
        return juce::Result::fail("Out of memory");
    }
    blob.replaceAll(buffer.get(), std::size_t(bytes));
    buffer.reset();
    if (clipCount > 0) {
        source.log(3, "Total no of clipped coefficients: " + juce::String(clipCount));
    }
    // A default File stands for no dump folder. The result of the write is not looked at, so the
    // dump does not decide what createBlob returns.
    if (dumpFolder != juce::File()) {
        const juce::File file
            = dumpFolder.getChildFile(juce::String::formatted("blob_%u_%u.bin", sampleRate, unsigned(length)));
        halvo::replaceFileAtomically(
            file, [&blob](juce::FileOutputStream& out) { return out.write(blob.getData(), blob.getSize()); });
    }
    return juce::Result::ok();
}

template <typename SFilterBlock, typename SFilter>
int ZKFIRHandler<SFilterBlock, SFilter>::getTapCount(const juce::StringPairArray&, unsigned int length)
{
    return int(length / 2);
}

template <typename SFilterBlock, typename SFilter>
float ZKFIRHandler<SFilterBlock, SFilter>::getLatency(const juce::StringPairArray& parameters, unsigned int sampleRate)
{
    return zkfirLatencyMs(parameters, sampleRate);
}

template <typename SFilterBlock, typename SFilter>
bool ZKFIRHandler<SFilterBlock, SFilter>::fillFilterBlock(SFilterBlock& record, const Eigen::VectorXf& hr,
    const Eigen::VectorXf& lr, std::int32_t hrDelay, unsigned int channelIndex, float gainDb)
{
    record.lrCoefficients = lr.data();
    record.lrTapCount = std::uint32_t(lr.size());
    record.reserved = 0;
    record.hrCoefficients = hr.data();
    record.hrTapCount = std::uint32_t(hr.size());
    record.hrDelay = std::uint32_t(hrDelay);
    // The factor is fixed here and not taken from SFilter, so a layout with another factor has to
    // override this method: channel 3 gives 27 here and 39 in ZKFIR2Handler.
    record.channelCode = channelIndex * 9;
    record.gainDb = -double(gainDb);
    return true;
}

bool ZKFIR2Handler::fillFilterBlock(ZKFIR2::SFilterBlock& record, const Eigen::VectorXf& hr, const Eigen::VectorXf& lr,
    std::int32_t hrDelay, unsigned int channelIndex, float gainDb)
{
    // Has to come first: the base also writes channelCode, with its own factor, and the next line
    // replaces it.
    ZKFIRHandler::fillFilterBlock(record, hr, lr, hrDelay, channelIndex, gainDb);
    record.channelCode = channelIndex * ZKFIR2::SFilter::channelCodeFactor;
    record.extraGainDb1 = record.extraGainDb2 = record.extraGainDb3 = record.extraGainDb4 = 0;
    return true;
}

// The member bodies are visible only in this file, so a further layout needs its own instantiation
// here, matching the extern declaration in the header.
template class ZKFIRHandler<ZKFIR::SFilterBlock, ZKFIR::SFilter>;
template class ZKFIRHandler<ZKFIR2::SFilterBlock, ZKFIR2::SFilter>;

} // namespace halvo::topology
