#pragma once
// The second toolbox library (Eigen arrays, throws on failure), namespace halvotoolbox::lib2.

#include "dsptoolbox/lib2/auto_target_design.h"
#include "dsptoolbox/lib2/curve_grids.h"
#include "dsptoolbox/lib2/fft_convolve.h"
#include "dsptoolbox/lib2/fiir_design.h"
#include "dsptoolbox/lib2/iir_design.h"
#include "dsptoolbox/lib2/log_sweep.h"
#include "dsptoolbox/lib2/pole_stability.h"
#include "dsptoolbox/lib2/resample.h"
#include "dsptoolbox/lib2/response_analysis.h"
#include "dsptoolbox/lib2/spectral_shaping.h"
