#pragma once
// Toolbox foundation: result codes, scratch allocation, the float vector, FFT access, array primitives, interpolation,
// spectrum conversions and correlation.

#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/primitives/diagnostics.h"
#include "dsptoolbox/primitives/halfwindow.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_errors.h"
#include "dsptoolbox/primitives/htb_fft.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/interpolation.h"
#include "dsptoolbox/primitives/interpolation_extra.h"
#include "dsptoolbox/primitives/object_alloc.h"
#include "dsptoolbox/primitives/spectrum_conv.h"
#include "dsptoolbox/primitives/xcorr.h"
