#pragma once
// Filter runtime objects: biquad section, FIIR filter and the running RMS meter.

#include "dsptoolbox/runtime/fiir.h"
#include "dsptoolbox/runtime/hbq.h"
#include "dsptoolbox/runtime/running_rms.h"
