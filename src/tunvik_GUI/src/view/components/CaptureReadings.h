#pragma once
// What the live widgets read from the capture: whether an input is selected, the input's
// peak level and how far the running recording has got. The widgets poll these on the
// message thread; the capture's block thread keeps the values current as atomic words.

#include <cstdint>

class CaptureReadings {
public:
    virtual ~CaptureReadings() = default;

    virtual bool hasInputDevice() const = 0;
    /** Linear peak of the latest input block (0 without input). */
    virtual float getInputPeakLevel() const = 0;
    /** Input blocks so far that reached full scale (audio::inputClipLevel); it only grows. */
    virtual std::uint32_t getInputClipCount() const = 0;
    /** Frames of the running (or last) recording written so far. */
    virtual std::int32_t getCapturedFrames() const = 0;

    /** The live capture manager; while none exists: no input, peak 0, nothing captured. */
    static CaptureReadings& live();
};
