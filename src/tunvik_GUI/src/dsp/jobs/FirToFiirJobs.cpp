/*
 * Converts a channel's stored FIR into a FIIR and stores that beside it in the document's channel
 * filters. Both job kinds go through one convert(), which sizes the filter, applies gain and delay
 * overrides to a copy where needed, runs the toolbox conversion and chooses the setter by kind.
 * Mixed-phase conversion at the playback rate also queues the channel's quick validation.
 */
#include "dsp/jobs/FirToFiirJobs.h"

#include "dsp/DspJobManager.h"
#include "dsp/jobs/OptimisationJobSupport.h"
#include "dsp/jobs/QuickValidJob.h"
#include "dsptoolbox/design/fir2fiir.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "utils/DebugDump.h"

#include <cmath>

using halvotoolbox::ERR_CODE;

namespace halvo::optimisation {

FiirSize fiirSizeFor(const HalvoDocument& document, std::uint32_t rate)
{
    FiirSize size;
    size.sections = document.getTopologyIntValue("FIIR", rate, "NbrOfIIRSections", 0);
    size.taps = document.getTopologyIntValue("FIIR", rate, "NbrOfFIRTaps", 0);
    // One negative value replaces both sizes, so a half-filled entry is never mixed with the
    // defaults; zero is accepted as it stands.
    if (size.sections < 0 || size.taps < 0) {
        size.sections = 30;
        // 44100 Hz gives 918 by integer division, then 921, and 920 after clearing the two low
        // bits; 48000 Hz gives 1000.
        size.taps = static_cast<std::int32_t>((rate * 1000u / 48000u + 3u) & ~3u);
    }
    return size;
}

std::vector<float> applyGainDelayOverride(
    const float* fir, std::int32_t length, float delayMs, float gainDb, std::uint32_t rate)
{
    const auto shift = static_cast<std::int32_t>(delayMs * static_cast<float>(rate) / 1000.0f);
    const float factor = std::pow(10.0f, gainDb / 20.0f);
    // The caller takes an empty result to mean that the original taps are to be used.
    if (shift <= 0 && factor >= 1.0f)
        return {};
    // A negative delay cannot move the filter earlier than its first sample: it shifts nothing.
    const std::int32_t start = std::max(shift, 0);
    std::vector<float> copy(static_cast<std::size_t>(std::max(length, 0)), 0.0f);
    // With length 4 and start 1, taps a, b, c, d become 0, a, b, c, each scaled by the factor. A
    // start at or beyond the length leaves only zeros.
    for (std::int32_t k = 0; start + k < length; ++k)
        copy[static_cast<std::size_t>(start + k)] = factor * fir[k];
    return copy;
}

namespace {

/** The conversion shared by both job kinds. */
ERR_CODE convert(FirKind kind, DspJobManager& manager, std::uint64_t groupId, const HalvoDocument::Ptr& document,
    std::uint32_t ch, std::uint32_t rate)
{
    if (!document->hasTopology("FIIR"))
        return halvotoolbox::OK;
    const FiirSize size = fiirSizeFor(*document, rate);

    auto filters = document->getChannelFilters(ch);
    const halvotoolbox::Vector<float>* fir
        = kind == FirKind::MinPhase ? filters->getMinPhaseFir(rate) : filters->getMixedPhaseFir(rate);
    const float* taps = fir != nullptr ? fir->data : nullptr;
    const std::int32_t length = fir != nullptr ? fir->size : 0;

    // Declared outside the block because taps may point into it until the conversion has returned.
    std::vector<float> overridden;
    if (document->isGainDelayInFilter() && taps != nullptr) {
        if (auto data = document->getChannelData(ch))
            overridden = applyGainDelayOverride(taps, length, data->getDelayOverride(), data->getGainOverride(), rate);
        if (!overridden.empty())
            taps = overridden.data();
    }

    halvotoolbox::Fiir* fiir = nullptr;
    float* impulse = nullptr;
    const ERR_CODE code = halvotoolbox::fir2fiir(taps, length, size.sections, size.taps,
        static_cast<std::int32_t>(rate), &fiir, &impulse, static_cast<std::int32_t>(rate));
    if (code != halvotoolbox::OK) {
        // No setter takes the FIIR after a failure, so one that was created anyway is released
        // here.
        if (fiir != nullptr)
            halvotoolbox::fiir_release(fiir);
    } else if (kind == FirKind::MinPhase) {
        filters->setMinPhaseFiir(rate, fiir);
    } else {
        filters->setMixedPhaseFiir(rate, fiir);
        // Queued after the FIIR is stored, and while this job still counts in the group, so the
        // group does not run empty in between.
        if (rate == document->getPlaybackSampleRate())
            manager.addJob(new QuickValidJob(groupId, document, ch));
    }
    if (impulse != nullptr) {
        if (code == halvotoolbox::OK && isDataDumpOn())
            dumpSamplesToTextFile(juce::String(kind == FirKind::MinPhase ? "MinPhase_FIIR_" : "MixedPhase_FIIR_")
                    + juce::String(rate) + "_" + juce::String(ch),
                impulse, rate);
        // The impulse response serves only the dump and is freed here whether the conversion
        // succeeded or not.
        halvotoolbox::htb_free(impulse);
    }
    return code;
}

} // namespace

} // namespace halvo::optimisation

template <typename T, halvo::optimisation::FirKind kind> ERR_CODE FirToFiirJob<T, kind>::runForChannel(std::uint32_t ch)
{
    return halvo::optimisation::convert(kind, this->getManager(), this->getGroupId(), document, ch, sampleRate);
}

// runForChannel is defined in this source file, so these instantiations provide it to code that
// sees just the header.
template class FirToFiirJob<FIRtoFIIRMinPhaseJob, halvo::optimisation::FirKind::MinPhase>;
template class FirToFiirJob<FIRtoFIIRMixedPhaseJob, halvo::optimisation::FirKind::MixedPhase>;
