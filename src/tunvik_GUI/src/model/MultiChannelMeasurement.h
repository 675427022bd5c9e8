#pragma once
// One measurement (one microphone position) of all channels.

#include "dsptoolbox/primitives/Vector.h"
#include "model/CaptureData.h"
#include "model/ChannelMeasurement.h"

#include <boost/signals2/signal.hpp>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>

namespace boost::serialization {
class access;
}

namespace halvo {

/**
 * The stimulus that was played, the recording, and one ChannelMeasurement per channel.
 * Reference-counted (atomic count): the measurement job, the listener messages, the DSP chain
 * and the document each hold a reference while they use it. The measurement owns its channel
 * measurements and its stimulus vector.
 *
 * Threading: the per-channel jobs of one measurement store their results at the same time, so
 * setChannel() and getChannel() share the measurement's lock. The channel measurements
 * themselves are not locked. `stimulus`, `recording` and `waveform` are set by the measurement
 * job before the measurement is shared.
 */
class MultiChannelMeasurement : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MultiChannelMeasurement>;

    /** How the stimulus of a measurement was made (all 0 initially). */
    struct SStimulusParameters {
        double start = 0.0; // sweep start frequency, Hz
        double end = 0.0; // sweep end frequency, Hz
        double fadeOutWinStartHzFromEnd = 0.0; // how far below `end` the fade-out starts, Hz
        std::uint32_t length = 0; // sweep length, samples
        std::uint32_t silence = 0; // silence after each sweep, samples
        std::uint32_t iterations = 0; // sweep periods per channel
        std::uint32_t totalNbrOfSweeps = 0; // kept with the project; nothing sets it
        double rampStartFreq = 0.0; // device level ramp, Hz (class version 1 on)
        double rampEndFreq = 0.0; // Hz (class version 1 on)
        double rampFinalAmplitude = 0.0; // (class version 1 on)
    };

    /** Channel count 0, not asynchronous (used when a project is loaded). */
    MultiChannelMeasurement() = default;
    MultiChannelMeasurement(std::uint32_t channelCount, bool asynchronous);
    ~MultiChannelMeasurement() override;

    std::uint32_t getNumChannels() const { return nbrOfChannels; }
    /** True when the microphone was recorded by an input other than the playing device's own. */
    bool isAsync() const { return asyncFlag; }
    SStimulusParameters& getStimulusParameters() { return Stimulus; }

    /**
     * Fills the stimulus parameters. With device pairs (keys compared without regard to case):
     * "StartFreq", "EndFreq", "Length", "Silence", "Periods" are required (false at the first
     * missing one, the fields before it already set); "RampStartFreq", "RampEndFreq",
     * "RampFinalAmplitude" all or none (false when only some are present); "FadeOutTailHz"
     * optional. Without pairs the program's own sweep at playbackRate from the settings
     * "SweepFadeOutWinStartHzFromEnd", "SweepFramesMs", "SilenceFramesMs" and "SweepIterations".
     */
    bool setStimulusParameters(const juce::StringPairArray& parameters, std::uint32_t playbackRate);

    /** Stores (and takes over) the channel's result, deleting one it replaces. */
    void setChannel(std::uint32_t channel, ChannelMeasurement* measurement);
    /** The channel's result, owned by the measurement; null when there is none. */
    ChannelMeasurement* getChannel(std::uint32_t channel) const;
    /** Deletes every channel measurement. */
    void deleteChannels();

    /** The stimulus samples the program generated and played (not saved); may be null. */
    std::unique_ptr<halvotoolbox::Vector<float>> stimulus;
    /** The raw microphone recording (not saved); dropped once the impulse responses exist. */
    CaptureData::Ptr recording;
    /** A sample vector kept with the measurement (1024 zeros from the measurement job). */
    halvotoolbox::Vector<float> waveform;
    /**
     * Notification member of the measurement (not saved). Nothing in the program emits it or
     * connects to it today; observers of a measurement attach here. Emitted on the caller's thread.
     */
    boost::signals2::signal<void()> changeSignal;

private:
    friend class boost::serialization::access;
    /** The project-archive form (ProjectArchive.cpp): elements in order, older class versions on load. */
    template <class Archive> void serialize(Archive& ar, unsigned int version);

    std::map<std::uint32_t, ChannelMeasurement*> channels;
    std::uint32_t nbrOfChannels = 0;
    bool asyncFlag = false; // archived as "isAsync"
    SStimulusParameters Stimulus;
    juce::CriticalSection lock;
};

} // namespace halvo
