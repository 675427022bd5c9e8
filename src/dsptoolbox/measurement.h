#pragma once
// Measurement processing: sweeps, recording check and deconvolution, drift, filtering, start detection, spectra,
// alignment, channel data and the sample-rate converter.

#include "dsptoolbox/measurement/channel_data.h"
#include "dsptoolbox/measurement/drift.h"
#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/measurement/rec2imp.h"
#include "dsptoolbox/measurement/resampler.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/measurement/start_detection.h"
#include "dsptoolbox/measurement/sweep.h"
#include "dsptoolbox/measurement/time_align.h"
#include "dsptoolbox/measurement/trunc_imp.h"
#include "dsptoolbox/measurement/zero_phase.h"
