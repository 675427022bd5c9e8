#pragma once
// The recording of one measurement, shared between the measurement job, the capture path
// and the DSP jobs.

#include "dsptoolbox/primitives/Vector.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/**
 * Reference-counted (atomic count) buffer of recorded samples. The samples may be replaced in
 * place by their single writer (the old block freed with htb_free); readers and writers are
 * sequenced by the jobs that pass the object on.
 */
class CaptureData : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CaptureData>;

    /** frames zero samples from the toolbox allocator; when that fails the vector stays empty. */
    explicit CaptureData(std::int32_t frames) { samples.assign(nullptr, frames); }

    /** The recording; its size is the frame count. */
    halvotoolbox::Vector<float> samples;
};
