#pragma once
// Filter design: targets, automatic target, microphone calibration, magnitude and time correction, FIR to FIIR
// conversion, validation, calibration and Butterworth sections.

#include "dsptoolbox/design/auto_target.h"
#include "dsptoolbox/design/butterworth.h"
#include "dsptoolbox/design/excess_phase.h"
#include "dsptoolbox/design/filter_estimate.h"
#include "dsptoolbox/design/fir2fiir.h"
#include "dsptoolbox/design/gain_delay_cal.h"
#include "dsptoolbox/design/magn_corr.h"
#include "dsptoolbox/design/miccal_filter.h"
#include "dsptoolbox/design/pole_residues.h"
#include "dsptoolbox/design/quickval.h"
#include "dsptoolbox/design/target.h"
#include "dsptoolbox/design/target_curve.h"
#include "dsptoolbox/design/time_corr.h"
#include "dsptoolbox/design/warp.h"
