#pragma once
// Time correction of a channel: the excess-phase zeros of its loudspeaker-room response
// (pruned until their all-pass filter is flat and causes no audible pre-ringing), the
// channel's time-correction input record, the local construction of time-correction
// filters from such a record, and the check whether the time correction of a group of
// channels makes their summed low frequencies cancel.
//
// All routines are reentrant (the DSP jobs run them per channel on the job threads);
// working memory comes from htb_alloc and is released on every path.

#include "dsptoolbox/design/excess_phase.h"
#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <map>
#include <vector>

namespace halvotoolbox {

/**
 * A channel's time-correction input record, filled from excessPhaseZerosForTimeCorrFilter
 * and stored with the channel's filters; also the payload of the remote computation
 * request (its fields are stored under these names, in this order).
 */
struct SingleChannelServerComputationInputData {
    std::vector<std::uint32_t> desiredSampleRates; // filters wanted for these rates, ascending, Hz
    std::vector<cplxZeroPolarForm> excessPhaseZeros; // found at sampleRate
    bool reverseSign = false; // polarity inverted: the filters are negated
    std::uint32_t sampleRate = 0; // rate at which the zeros were found, Hz
    float filterLengthMs = 0.0f;
    float winLengthMs = 0.0f; // fade-out at the filters' end
    float magnDistThreshold = 0.0f; // largest allowed magnitude deviation from 0 dB, dB
    bool isValid = false; // filled by a successful zero search

    friend bool operator==(
        const SingleChannelServerComputationInputData&, const SingleChannelServerComputationInputData&)
        = default;
};

/** The remote computation's answer: one time-correction filter per sample rate (Hz). */
struct SingleChannelServerComputationOutputData {
    std::map<std::uint32_t, Vector<float>> timeCorrFilterMap;
};

/** Sample rate (Hz) to filter or response; the pointed-to vectors belong to the caller. */
using RateFilterMap = std::map<std::uint32_t, Vector<float>*>;
/** Channel index to filter or response; the pointed-to vectors belong to the caller. */
using ChannelVectorMap = std::map<std::uint32_t, Vector<float>*>;

/**
 * The time-correction zeros of one channel from its count impulse responses (n samples
 * each at rate, one per measurement position) into *zeros, and its polarity into
 * *polarityInverted. The zeros of the averaged, smoothed first 200 ms are pruned: those
 * close to the unit circle go; then, while the time-reversed all-pass of apLen =
 * rate·filterLengthMs/1000 samples (faded over fadeMs) deviates from 0 dB by more than
 * magnitudeToleranceDb the zero of smallest radius goes, and while the filter applied to a
 * response leaves pre-ringing (energy before the corrected peak above -10 dB below 250 Hz
 * or -15 dB above it, relative to the responses' mean level) the zero closest to the
 * offending frequency goes. A subwoofer keeps only zeros up to 400 Hz.
 * preRingingTolerance, lowLimitHz and highLimitHz are accepted and not used.
 * Codes: OK; EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT (n < 1024, count < 1, apLen < 10,
 * apLen - 0.3 ms not below n, unsupported rate, null pointers);
 * EXCESSPHASEZEROSFORTIMECORRFILTER_MEM_ALLOC_ERR; EXCESSPHASEZEROSFORTIMECORRFILTER_WINDOWING_FAILED;
 * the codes of the routines it calls. After a failure *zeros holds what the steps left in it.
 */
ERR_CODE excessPhaseZerosForTimeCorrFilter(const float* const* irs, std::int32_t count, std::int32_t n,
    std::int32_t rate, float filterLengthMs, halvotoolbox::ZeroList* zeros, float magnitudeToleranceDb,
    float preRingingTolerance, float fadeMs, bool* polarityInverted, bool onlyFirstResponse, bool isSubwoofer,
    float lowLimitHz, float highLimitHz);

/**
 * Erases the first zero closest to e^(iπf) (f a normalised frequency 0 … 1), by the squared
 * distance radius² + 1 - 2·radius·cos(π(f - normAngle)). An empty list stays empty.
 */
void removeClosestZero(halvotoolbox::ZeroList& zeros, double f);

/** Erases the first zero of smallest radius. An empty list stays empty. */
void removeSmallestRadiusZero(halvotoolbox::ZeroList& zeros);

/**
 * Time-correction filters made locally from a record's fields: for every entry of filters
 * that is null (ascending rate r), the time-reversed all-pass of the zeros carried from
 * zerosRate to r, (int)(r·filterLengthMs/1000 + 0.5) samples faded over winLengthMs, negated
 * with reverseSign, stored as a new Vector (owned by the caller). An empty zero list gives a
 * pure delay of the filter length. Entries that hold a filter stay as they are; filters made
 * before a failure stay in the map.
 * Codes: OK; APZEROSTOIMPULSERESPONSES_INVALID_INPUT (unsupported zerosRate, filterLengthMs
 * below 0.1, winLengthMs above filterLengthMs, an empty map);
 * APZEROSTOIMPULSERESPONSES_RESAMPLEEXCESSPHASEZEROS_FAILED; APZEROSTOIMPULSERESPONSES_MEM_ALLOC_ERR;
 * the codes of apZeros2Imp (among them the magnitude deviation beyond magnDistThreshold).
 */
ERR_CODE apZerosToImpulseResponses(halvotoolbox::RateFilterMap& filters, const halvotoolbox::ZeroList& zeros,
    std::uint32_t zerosRate, float filterLengthMs, bool reverseSign, float winLengthMs, float magnDistThreshold);

/**
 * Whether the time-correction filters of a group of channels that play together make their
 * summed sound cancel: *found is true when somewhere in max(20, lowHz) … min(2000, highHz)
 * the octave-smoothed power of the plain sum of the responses is above -14 dB and the
 * corrected sum (each response filtered by its channel's filter) lies more than 4 dB below
 * it. filters and responses are keyed by channel index and must have the same keys.
 * Codes: OK; PHASECANCELLATIONCHECK_INVALID_INPUT (unsupported *rate, maps that differ in
 * keys or are empty, null vectors, lowHz < 1 or above highHz, highHz above rate/2, a
 * response or filter shorter than 8 samples); PHASECANCELLATIONCHECK_MEM_ALLOC_ERR; the codes
 * of the routines it calls. *found is untouched on failure.
 */
ERR_CODE phaseCancellationCheck(const halvotoolbox::ChannelVectorMap& filters,
    const halvotoolbox::ChannelVectorMap& responses, const std::uint32_t* rate, double lowHz, double highHz,
    bool* found);

} // namespace halvotoolbox
