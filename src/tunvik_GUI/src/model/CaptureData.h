#pragma once
// The recording of one measurement, shared between the measurement job, the capture path
// and the DSP jobs.

#include "dsptoolbox/primitives/Vector.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

/**
 * Reference-counted (atomic count) buffer of recorded samples. The samples may be replaced in
 * place by their single writer (the old block freed with htb_free); readers and writers are
 * sequenced by the jobs that pass the object on.
 *
 * While the capture writes the recording, a display on another thread follows it through
 * copyCapturedFrames only: once the capture has ended, the measurement job ends that view
 * (endCapturedView) before the samples are moved or replaced.
 */
class CaptureData : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CaptureData>;

    /** frames zero samples from the toolbox allocator; when that fails the vector stays empty. */
    explicit CaptureData(std::int32_t frames) { samples.assign(nullptr, frames); }

    /**
     * While the view is open: appends the frames from out.size() up to frames (at most the
     * recording's length) to out and answers the recording's length; the frames asked for
     * must already be written (the capture's count). Nothing once the view has ended. Any thread.
     */
    std::optional<std::int64_t> copyCapturedFrames(std::vector<float>& out, std::int64_t frames) const
    {
        const std::lock_guard<std::mutex> guard(viewLock);
        if (!viewOpen)
            return std::nullopt;
        const std::int64_t length = samples.size;
        const auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(frames, 0, length));
        if (end > out.size())
            out.insert(out.end(), samples.data + out.size(), samples.data + end);
        return length;
    }

    /** Ends copyCapturedFrames for good, once a copy in progress is done. The measurement job's thread. */
    void endCapturedView()
    {
        const std::lock_guard<std::mutex> guard(viewLock);
        viewOpen = false;
    }

    /** The recording; its size is the frame count. */
    halvotoolbox::Vector<float> samples;

private:
    mutable std::mutex viewLock;
    bool viewOpen = true; // guarded by viewLock
};
