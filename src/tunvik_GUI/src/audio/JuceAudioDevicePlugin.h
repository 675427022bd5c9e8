#pragma once
// The PC's own sound cards as a device plug-in: one plug-in per audio device type of the
// framework (ALSA, and JACK where the framework was built with it).

#include "audio/JuceAudioDeviceImpl.h"
#include "audio/TunvikIo.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <string>
#include <vector>

namespace halvo::audio {

/**
 * A tunvik_io::Plugin over one framework device type. Each scan lists every output device
 * of the type that has at least one output channel.
 *
 * Threading: scans and device look-ups from one thread at a time (the rescan's thread or
 * the message thread); the devices run their own audio threads.
 */
class JuceAudioDevicePlugin : public tunvik_io::Plugin {
public:
    /** Device types by selector. */
    enum Kind : int {
        selfRecording = 0, // JACK: the clients of a running JACK server, each played and recorded at once
        shared = 1, // ALSA
        exclusive = 2, // ALSA (the PCM devices of the cards, opened for this program alone)
    };

    /**
     * kind selects the device type (see Kind; other values create none). displayName is
     * shown beside the devices; empty shows the type's own name. A type the framework was
     * built without leaves the plug-in without devices.
     */
    JuceAudioDevicePlugin(int kind, const std::string& displayName);
    ~JuceAudioDevicePlugin() override;
    JuceAudioDevicePlugin(const JuceAudioDevicePlugin&) = delete;
    JuceAudioDevicePlugin& operator=(const JuceAudioDevicePlugin&) = delete;

    const char* getName() override;
    const char* getManufacturer() override;
    const char* getVersion() override;
    const char* getBuildDate() override;
    /**
     * Deletes the previous devices and lists the type's output devices anew; always true.
     * The JACK type lists nothing and logs one line when no JACK server is running; it never
     * starts one.
     */
    bool scanForDevices() override;
    bool getDevice(std::uint32_t index, tunvik_io::Device** out) override;

    /** True when the framework has the device type (otherwise every scan is empty). */
    bool hasDeviceType() const { return type != nullptr; }
    /** The device type's own name ("ALSA", "JACK"); empty without a type. */
    const std::string& getTypeName() const { return typeName; }

private:
    std::unique_ptr<juce::AudioIODeviceType> type;
    bool recordsItself;
    std::string typeName;
    std::string displayName;
    std::vector<std::unique_ptr<JuceAudioDeviceImpl>> devices;
};

} // namespace halvo::audio
