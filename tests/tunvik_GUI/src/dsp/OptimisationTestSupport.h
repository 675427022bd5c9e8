#pragma once
// Projects for the filter-optimisation tests: measured impulse responses per position and
// channel, flat targets, the default device topology and the design rates asked for.

#include "model/HalvoDocument.h"

#include <cstdint>
#include <vector>

namespace halvo::dsptest {

/** One measurement position: an impulse response per channel. */
using Position = std::vector<std::vector<float>>;

/** A small room: direct sound with a resonance, a few reflections and a decaying tail; fixed seed. */
std::vector<float> syntheticRoomResponse(unsigned seed, int length, std::uint32_t rate);

/** The power spectrum in dB of a response on bins from 0 Hz to half the rate (toolbox). */
std::vector<float> spectrumDb(const std::vector<float>& response, std::int32_t bins);

/**
 * A project with one measurement per position (ids 0, 1, ...), flat targets from 20 Hz to
 * 20 kHz, the default topology and the design rates; each channel's data is its response at
 * position 0. Spectra are 1 Hz apart. No filters yet.
 */
HalvoDocument::Ptr makeOptimisationProject(
    const std::vector<Position>& positions, std::uint32_t rate, const std::vector<std::uint32_t>& designRates);

/** Two channels, three positions of syntheticRoomResponse at 48 kHz, design rates 48 and 96 kHz. */
HalvoDocument::Ptr syntheticTwoChannelProject();

/**
 * The filters a successful magnitude design leaves in channel c of the two-channel synthetic
 * project (default topology, 500 ms FIRs, playback at 48 kHz, design rates 48 and 96 kHz):
 * the faded 96 kHz mixed-phase FIR, the 48 kHz FIIR's size, and quick-validation responses
 * equal to scipy's convolution of the measured response with the FIIR's response, moved
 * qvDelay samples later.
 */
void expectDesignedFilters(HalvoDocument& document, std::uint32_t c, int qvDelay = 0);

/**
 * The lag (0 .. maxLag) at which filtered best matches reference delayed, and the least-squares
 * gain at that lag: filtered[k + lag] ~ gain * reference[k].
 */
struct LagAndGain {
    int lag = -1;
    double gain = 0.0;
};
LagAndGain bestLagAndGain(const float* reference, int referenceLength, const float* filtered, int filteredLength,
    int maxLag);

} // namespace halvo::dsptest
