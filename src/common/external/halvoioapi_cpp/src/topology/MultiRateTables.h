#pragma once
// The fixed linear-phase FIR tables of the multi-rate (ZKFIR) split: the device's two
// decimation low-passes (one stage of 16, or two stages of 4), the band-split low-pass
// that shapes the low-rate FIR, and the two complementary high-passes (a delayed unit
// impulse minus the device's decimation-and-interpolation chain).
//
// Threading: the tables are built once, on first use, and only read; any thread.

#include <Eigen/Dense>

namespace halvo::topology {

/** Chain delay of the device's resampling: 298 samples for one cascade, 370 for two. */
inline constexpr int kChainDelaySingle = 298;
inline constexpr int kChainDelayDouble = 370;

/** Chain delay for a cascade count: 2 means two stages of 4, anything else one stage of 16. */
int chainDelayForCascades(int cascades);

/** 299 taps, group delay 149: the low-pass of the 16x decimation and interpolation. */
const Eigen::VectorXf& decimationFilterSingle();
/** 75 taps, group delay 37: the low-pass of each 4x stage. */
const Eigen::VectorXf& decimationFilterStage();
/** 321 taps: (1/16) sinc((n - 160)/16) times the 321-point Kaiser window with beta 5. */
const Eigen::VectorXf& bandSplitLowPass();
/** 597 taps: delta at 298 minus decimationFilterSingle convolved with itself. */
const Eigen::VectorXf& complementHighPassSingle();
/**
 * 741 taps: delta at 370 minus C convolved with C, C being decimationFilterStage convolved
 * with decimationFilterStage upsampled by 4.
 */
const Eigen::VectorXf& complementHighPassDouble();

} // namespace halvo::topology
