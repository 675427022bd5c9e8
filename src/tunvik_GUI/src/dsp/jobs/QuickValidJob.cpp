/*
 * Predicts how one channel will measure once its new mixed-phase FIIR for the playback rate is
 * applied. runForChannel gathers bare pointers to every measurement's impulse response and
 * spectrum, turns the FIIR itself into an impulse response and a spectrum, and gives all of it to
 * createQuickValData. The FIIR is read from the channel's filters, so the design has to store it
 * there before this job runs. Toolbox buffers sit in Blocks until a document object receives them,
 * so an early return frees whatever has not been handed over.
 */
#include "dsp/jobs/QuickValidJob.h"

#include "dsp/jobs/OptimisationJobSupport.h"
#include "dsptoolbox/design/quickval.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "utils/DebugDump.h"

#include <vector>

using halvotoolbox::ERR_CODE;

namespace {

/** Output blocks of the toolbox (htb_alloc) not yet handed over; freed unless released. */
struct Blocks {
    std::vector<float*> blocks;
    ~Blocks()
    {
        for (float* block : blocks)
            halvotoolbox::htb_free(block);
    }
    // Nulls the slot as it gives the pointer away, so the destructor no longer frees that buffer.
    float* release(std::size_t i) { return std::exchange(blocks[i], nullptr); }
};

} // namespace

QuickValidJob::QuickValidJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr doc, std::uint32_t channelIndex)
    : DspChannelJob(groupId, "QuickValidJob", channelIndex), document(std::move(doc))
{
}

ERR_CODE QuickValidJob::runForChannel(std::uint32_t ch)
{
    using namespace halvo::optimisation;
    const std::uint32_t rate = document->getPlaybackSampleRate();
    const bool dump = isDataDumpOn();
    const juce::String rateAndChannel = juce::String(rate) + "_Ch" + juce::String(ch);
    auto channelData = document->getChannelData(ch);
    if (channelData == nullptr)
        return halvotoolbox::CREATEQUICKVALDATA_INVALID_INPUT;
    if (dump)
        dumpVectorToTextFile("impAvg" + rateAndChannel, channelData->getAvgImpResp());

    // The four lists below run parallel to ids. A measurement that is gone or lacks this channel
    // still adds a null entry, so index i means the same measurement when the results are handed
    // out.
    std::vector<std::uint32_t> ids = document->getMeasurementIds();
    std::vector<halvo::MultiChannelMeasurement::Ptr> measurements;
    std::vector<halvo::ChannelMeasurement*> channels;
    std::vector<const float*> responses;
    std::vector<const float*> spectra;
    std::int32_t responseLength = 0;
    std::int32_t spectrumLength = 0;
    for (const std::uint32_t id : ids) {
        auto measurement = document->getMeasurement(id);
        auto* cm = measurement != nullptr ? measurement->getChannel(ch) : nullptr;
        channels.push_back(cm);
        responses.push_back(cm != nullptr ? cm->getImpResp().data : nullptr);
        spectra.push_back(cm != nullptr ? cm->getSpectrum().data : nullptr);
        if (cm != nullptr && cm->getImpResp().data != nullptr) {
            responseLength = cm->getImpResp().size;
            if (dump)
                dumpVectorToTextFile("impAfterTimeAlign" + rateAndChannel + "_" + juce::String(id), cm->getImpResp());
        }
        if (cm != nullptr && cm->getSpectrum().data != nullptr)
            spectrumLength = cm->getSpectrum().size;
        // Holds on to the measurement until the job ends, because channels, responses and spectra
        // only point into it.
        measurements.push_back(std::move(measurement));
    }

    const halvotoolbox::Vector<float>& avgSpectrum = channelData->getAvgSpectrum();
    const double resolution = doubleSetting("ApproxPowerSpectrumResolHz", 1.0);
    // A finer resolution needs a longer FFT: 48000 Hz at 1.0 Hz asks nextFftSize for 48000 points,
    // at 0.5 Hz for 96000. A real signal of fftSize samples has fftSize / 2 + 1 distinct bins.
    const std::int32_t fftSize = halvotoolbox::nextFftSize(static_cast<std::int32_t>(rate / resolution));
    const std::int32_t bins = fftSize / 2 + 1;
    // The added 0.5 rounds to the nearest sample: 186 ms at 44100 Hz is 8202.6 samples and becomes
    // 8203.
    const auto averageLength
        = static_cast<std::int32_t>(doubleSetting("AverageImpulseResponseLenMs", 186.0) / 1000.0 * rate + 0.5);
    const auto smoothing = static_cast<float>(doubleSetting("SmoothResdBOct", 1.0 / 12.0));

    auto filters = document->getChannelFilters(ch);
    Blocks fiirResponse {{nullptr, nullptr}}; // impulse response, spectrum
    ERR_CODE code
        = halvotoolbox::createFiirImpulseResponse(filters->getMixedPhaseFiir(rate), &fiirResponse.blocks[0], fftSize);
    if (code != halvotoolbox::OK)
        return code;
    code = halvotoolbox::imp2Spectrum(fiirResponse.blocks[0], fftSize, &fiirResponse.blocks[1], bins, true, false);
    if (code != halvotoolbox::OK)
        return code;
    // Both pointers are kept before release nulls the slots, since createQuickValData still reads
    // the buffers after the filters have received them.
    const float* impulse = fiirResponse.blocks[0];
    const float* spectrum = fiirResponse.blocks[1];
    // The spectrum goes first here although it is block 1. From this call on the document has
    // changed: if createQuickValData fails, the new FIIR responses stay stored while the channel
    // keeps its former predicted curves.
    filters->setMixedPhaseFiirResponses(rate, fiirResponse.release(1), bins, fiirResponse.release(0), fftSize);

    const std::size_t count = responses.size();
    float* avgQvResponse = nullptr;
    float* avgQvSpectrum = nullptr;
    // One null slot per measurement for the toolbox to fill. The slots are owned before the call,
    // so blocks made ahead of a failure are freed on return.
    Blocks qvResponses {std::vector<float*>(count, nullptr)};
    Blocks qvSpectra {std::vector<float*>(count, nullptr)};
    // The toolbox wants the address of a list pointer, hence these variables. They point into the
    // vectors' storage, so blocks written through them land in qvResponses and qvSpectra.
    float** qvResponseList = qvResponses.blocks.data();
    float** qvSpectrumList = qvSpectra.blocks.data();
    code = halvotoolbox::createQuickValData(impulse, fftSize, spectrum, bins, responses.data(),
        static_cast<std::int32_t>(count), responseLength, avgSpectrum.data, spectra.data(), spectrumLength,
        &avgQvResponse, &qvResponseList, averageLength, &avgQvSpectrum, &qvSpectrumList, bins, smoothing, true,
        static_cast<std::int32_t>(rate));
    // Takes the averages before the code is tested, so that they are freed on failure too.
    Blocks averages {{avgQvResponse, avgQvSpectrum}};
    if (code != halvotoolbox::OK)
        return code;

    channelData->setQVData(averages.release(0), averageLength, averages.release(1), bins);
    // Blocks in the slot of a missing channel are not released and go when the job returns.
    for (std::size_t i = 0; i < count; ++i)
        if (channels[i] != nullptr)
            channels[i]->setQVData(qvResponses.release(i), averageLength, qvSpectra.release(i), bins);

    if (dump) {
        dumpVectorToTextFile("QuickValidImpRespAvg_Ch" + juce::String(ch), channelData->getAvgQVImpResp());
        for (std::size_t i = 0; i < count; ++i)
            if (channels[i] != nullptr)
                dumpVectorToTextFile(
                    "QuickValidImpResp_" + rateAndChannel + "_" + juce::String(ids[i]), channels[i]->getQVImpResp());
        for (const std::uint32_t r : filters->getSampleRates())
            if (const auto* fir = filters->getTimeCorrFir(r))
                dumpVectorToTextFile("TimeCorr_FIR_" + juce::String(r) + "_Ch" + juce::String(ch), *fir);
    }
    return halvotoolbox::OK;
}
