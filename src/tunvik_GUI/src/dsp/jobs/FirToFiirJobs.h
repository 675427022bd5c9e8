#pragma once
// Conversion of one channel's minimum- or mixed-phase FIR at one rate into a FIR-plus-IIR filter.

#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"

#include <cstdint>

namespace halvo::optimisation {
/** Which FIR a conversion reads and which FIIR it stores. */
enum class FirKind { MinPhase, MixedPhase };
} // namespace halvo::optimisation

/**
 * Converts one channel's FIR of one kind at one rate into a FIIR, sized as the project's "FIIR"
 * topology says for the rate (30 sections and about 1000 taps per 48 kHz when it has no entry
 * for the rate; nothing at all without the topology). With gain and delay in the filters the
 * channel's overrides are applied to a copy of the FIR first. The mixed-phase conversion at the
 * playback rate then starts the channel's quick validation.
 * Threading: pool thread; reads the FIR and writes the FIIR of its own channel and rate.
 */
template <typename T, halvo::optimisation::FirKind kind> class FirToFiirJob : public DspChannelJob<T> {
public:
    FirToFiirJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr doc, std::uint32_t channel, std::uint32_t rate)
        : DspChannelJob<T>(groupId,
            kind == halvo::optimisation::FirKind::MinPhase ? "FIRtoFIIRMinPhaseJob" : "FIRtoFIIRMixedPhaseJob",
            channel),
          document(std::move(doc)),
          sampleRate(rate)
    {
    }

    halvotoolbox::ERR_CODE runForChannel(std::uint32_t channelIndex) override;

    /** One job per rate. */
    static std::int32_t getNumberOfJobs(std::uint32_t, std::uint32_t) { return 1; }

private:
    halvo::HalvoDocument::Ptr document;
    std::uint32_t sampleRate;
};

class FIRtoFIIRMinPhaseJob : public FirToFiirJob<FIRtoFIIRMinPhaseJob, halvo::optimisation::FirKind::MinPhase> {
public:
    using FirToFiirJob::FirToFiirJob;
};

class FIRtoFIIRMixedPhaseJob : public FirToFiirJob<FIRtoFIIRMixedPhaseJob, halvo::optimisation::FirKind::MixedPhase> {
public:
    using FirToFiirJob::FirToFiirJob;
};

namespace halvo::optimisation {

/** The FIIR size for a rate: taps of the FIR part and number of IIR sections. */
struct FiirSize {
    std::int32_t taps = 0;
    std::int32_t sections = 0;
};

/** From the "FIIR" topology's entry for rate, or 30 sections and (rate x 1000 / 48000 + 3) rounded down to 4. */
FiirSize fiirSizeFor(const HalvoDocument& document, std::uint32_t rate);

/**
 * The FIR with a delay override (ms) and a gain override (dB) applied, when they change it:
 * shifted later by trunc(delay x rate / 1000) samples (a negative delay shifts nothing) and
 * scaled by 10^(gain / 20), same length, the tail beyond the end dropped. Empty when the FIR
 * is converted as it is (no positive shift and a factor of at least 1).
 */
std::vector<float> applyGainDelayOverride(
    const float* fir, std::int32_t length, float delayMs, float gainDb, std::uint32_t rate);

} // namespace halvo::optimisation
