#pragma once
// The multi-rate (ZKFIR) split of one full-rate FIR: the HR FIR at the full rate, the LR
// FIR at 1/16 of it and the HR delay, made for a device that decimates by 16 (one cascade)
// or by 4 x 4 (two cascades), filters, interpolates and adds both paths. Also the model of
// that device, the common headroom attenuation and the debug dumps of a design.
//
// Threading: pure functions over their arguments and the read-only tables; any thread.

#include "halvoioapi/topology/FilterSource.h"
#include "halvoioapi/topology/ZKFIRBlocks.h"

#include <juce_core/juce_core.h>

#include <Eigen/Dense>

#include <cstdint>

namespace halvo::topology {

/**
 * Splits fir (N taps) into hr (hrTaps taps), lr (lrTaps taps) and hrDelay; highPassed (may
 * be null) receives the whole high-passed FIR (N' + 596 or N' + 740 samples). A FIR shorter
 * than 16 (lrTaps - 1) + 1 taps is zero-padded to that length (N'), and an HR window that
 * reaches past the high-passed FIR reads zeros. cascades 2 uses the two-stage tables, any
 * other value the single stage. Throws std::invalid_argument for an empty fir or tap counts
 * below 1; std::bad_alloc passes through.
 */
void designMultiRateFilter(const Eigen::VectorXf& fir, std::int32_t lrTaps, std::int32_t hrTaps, Eigen::VectorXf& hr,
    Eigen::VectorXf& lr, Eigen::VectorXf* highPassed, int cascades, std::int32_t& hrDelay);

/**
 * The HR delay for the running sum e of |high-passed FIR| over hrTaps samples: with peak the
 * first index of e's largest value, min(max(peak - hrTaps, 0), 3 hrTaps / 4). 0 for an empty e.
 */
std::int32_t selectHrDelay(const Eigen::VectorXf& e, std::int32_t hrTaps);

/**
 * Output of the device model for input: HR path (hrDelay zeros, then the HR FIR) plus LR
 * path (decimate, LR FIR, interpolate), cut to the shorter path, with the chain delay
 * dropped, so that it lines up with the convolution of input and the designed FIR. Reads
 * only the record's coefficients, their counts and the HR delay.
 */
Eigen::VectorXf simulateMultiRateFilter(const Eigen::VectorXf& input, const ZKFIR::SFilterBlock& record, int cascades);
Eigen::VectorXf simulateMultiRateFilter(const Eigen::VectorXf& input, const ZKFIR2::SFilterBlock& record, int cascades);

/**
 * Common headroom attenuation in dB: the largest of 0 and every channel's maximum gain,
 * then capped by the setting "MaxFilterAttenuation" when it holds a number (a text that is
 * no finite number counts as absent). May come out negative through the cap.
 */
float computeHeadroomAttenuation(IFIRSource& source, const juce::PropertySet* settings);

/** Latency of the ZKFIR topologies in ms: "latency" samples (256 when absent, 0 for no number) at sampleRate. */
float zkfirLatencyMs(const juce::StringPairArray& parameters, unsigned int sampleRate);

/**
 * Debug dump of one channel's design into dumpFolder (nothing when it is the empty
 * juce::File): "HRDelay", the sweep "sigIn_<rate>.txt", "FIR_LR", "FIR_HR", the reference
 * "sigOut" (sweep through the FIR) and the model's "sigOutMIMO", sample for sample aligned,
 * "FIR_full" and the model's impulse response "FIR_ZKFIR". highPassed is not written.
 */
void dumpMultiRateDesign(const juce::File& dumpFolder, const juce::String& channelName, unsigned int sampleRate,
    const Eigen::VectorXf& fir, const Eigen::VectorXf& highPassed, const Eigen::VectorXf& hr, const Eigen::VectorXf& lr,
    const ZKFIR::SFilterBlock& record, int cascades);
void dumpMultiRateDesign(const juce::File& dumpFolder, const juce::String& channelName, unsigned int sampleRate,
    const Eigen::VectorXf& fir, const Eigen::VectorXf& highPassed, const Eigen::VectorXf& hr, const Eigen::VectorXf& lr,
    const ZKFIR2::SFilterBlock& record, int cascades);

} // namespace halvo::topology
