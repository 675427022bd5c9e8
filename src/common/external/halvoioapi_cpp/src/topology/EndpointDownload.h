#pragma once
// The cell-by-cell transfer of one filter set into a filter slot of a processor of the gRPC
// endpoint protocol: BeginFilterTransfer, then per channel its cell (GetCellInfo,
// SetTransferCell, SetInputGainDelay and one SetCellFIIR or SetCellZKFIR per variant), then
// EndFilterTransfer while the processor stores the filters.
//
// Threading: runs on the caller's thread, which it blocks for the whole transfer; the
// progress callback is called on that thread only.

#include "halvoioapi/topology/ITopology.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelo::client {
class StubHandle;
}

namespace halvo::topology {

/** Highest sample rate (Hz) a processor's variant may report; above it the variant is no variant. */
inline constexpr double kMaxEndpointSampleRateHz = 1.0e6;
/** Most variants one cell may list; a longer list fails the download. */
inline constexpr int kMaxCellVariants = 64;
/** How often (ms) the user's cancel is asked while the processor stores the filters and sends nothing. */
inline constexpr int kStoreCancelPollMs = 200;
/**
 * Setting: the longest time (ms) the processor may take to store the filters (the
 * EndFilterTransfer stream), counted from the request; default kDefaultFilterStoreTimeoutMs.
 * Values of 0 or below take the default: the store always ends.
 */
inline constexpr const char* kFilterStoreTimeoutKey = "FilterStoreTimeout";
inline constexpr int kDefaultFilterStoreTimeoutMs = 60000;

/** The store limit that settings (may be null) give, as kFilterStoreTimeoutKey describes. */
std::chrono::milliseconds filterStoreLimit(const juce::PropertySet* settings);

/**
 * A processor's variant rate as whole Hz, rounded to nearest (halves away from zero); nothing
 * for a rate that is not finite, not above 0 or above kMaxEndpointSampleRateHz. Pure.
 */
std::optional<std::int32_t> endpointSampleRate(double samplerate);

/**
 * Transfers source into slot of the processor behind stub. name and technology go to
 * BeginFilterTransfer as UTF-8. progress (may be empty) sees 0 first, then 0.1 x i / n after
 * channel i of n, then 0.1 + 0.9 x p for each stored fraction p the processor streams; it is
 * also asked again with its last value every kStoreCancelPollMs while the processor is silent,
 * so a cancel (answer true, or an exception) ends the transfer within that time. A store that
 * has not ended within filterStoreLimit(settings) fails with "The processor did not finish
 * storing the filters within N s". settings (may be null) is also read for "DumpPath" (ZKFIR
 * design dumps). A ZKFIR cell without a cascade number uses defaultCascades; only 1 and 2 are
 * valid.
 *
 * Never throws: every std::exception inside (failed calls with their status text, the
 * callback's own, "interrupted" for a first progress answer of true) gives a failed result
 * with its text. On a failure no further call is made.
 */
juce::Result downloadEndpointFilters(kelo::client::StubHandle& stub, std::int32_t slot, const juce::String& name,
    const juce::String& technology, IFIRSource& source, ProgressCallback progress, const juce::PropertySet* settings,
    std::int32_t defaultCascades);

} // namespace halvo::topology
