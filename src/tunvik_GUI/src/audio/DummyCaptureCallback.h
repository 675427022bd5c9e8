#pragma once
// The capture callback handed to a device that records but whose input nobody uses.

#include "audio/TunvikIo.h"

namespace halvo::audio {

/** Records channel 0 and drops every block. Stateless: one instance serves every device, on any thread. */
class DummyCaptureCallback final : public tunvik_io::ICaptureCallback {
public:
    std::int32_t getCaptureChannel() override { return 0; }
    void onCaptureStarted(std::uint32_t) override { }
    std::int32_t onCapturedAudio(const float*, std::uint32_t) override { return 0; }
};

} // namespace halvo::audio
