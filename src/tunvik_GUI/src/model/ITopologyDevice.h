#pragma once
// How the document asks the current device for its filter topologies.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo {

/**
 * The current device as the topology query sees it. Implemented by the audio side over its
 * device entry (which forwards to the device plug-in); tests pass a fake device.
 */
class ITopologyDevice {
public:
    /** The device result codes the query tells apart (values of the device interface's result type). */
    static constexpr std::int32_t resultOk = 0;
    static constexpr std::int32_t resultTopologyNotSupported = 9;
    static constexpr std::int32_t resultSamplerateNotSupported = 11;

    virtual ~ITopologyDevice() = default;

    /** The device's model name, for the log. */
    virtual juce::String getModelName() const = 0;

    /**
     * Writes the parameters of the topology at the rate into buffer as a zero-terminated text of
     * "key=value" pairs separated by ";", using at most bufferLength bytes, and returns the
     * device's result code. May block while the device answers; may throw.
     */
    virtual std::int32_t getTopologyInformation(
        const juce::String& topology, std::uint32_t sampleRate, char* buffer, std::int32_t bufferLength)
        = 0;
};

} // namespace halvo
