#pragma once
// The processors of the device tests and the roads, as the test peers are told to be: the TCP
// processor emulator's scenario parts (tools/halvoio_processor) and the endpoint peer's methods
// (tools/endpoint_peer) for a processor in the simulated room. Text only; nothing is started here.

#include <map>
#include <string>

namespace halvo::halvoio::test {

/** The scenario keys of a processor with two output channels, one filter slot pair and a sweep at 48 kHz. */
inline std::map<std::string, std::string> baseScenario()
{
    return {
        {"protocolInfo", R"("versionInfo: 8 messageLimit: 0")"},
        {"unit",
            R"("manufacturer: 'Maker' name: 'Model' serialNumber: 'SN-1' capabilities: 15 maxChannelAttenuation_dB: 20 )"
            R"(devices { name: 'Main' configurations { sampleRates: 48000 channels: 2 channels: 3 } )"
            R"(filterSlots { isOccupied: false } filterSlots { name: 'Old' isOccupied: true } filterSlots { isOccupied: false } )"
            R"(outputChannels { name: 'FL' type: Type_kLarge channelIndex: 0 } )"
            R"(outputChannels { name: 'Sub' type: Type_kSubWoofer channelIndex: 10 noEq: true } )"
            R"(outputChannels { name: 'C' type: Type_kSmall channelIndex: 2 } outputChannels { name: 'R' type: Type_kLarge channelIndex: 3 } }")"},
        {"topologyInfo", R"("topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps=1250' }")"},
        {"stimulusInfo",
            R"("stimulusLatencyMilliseconds: 20 stimulusInformation { stimulus: Stimulus_kSineLogSweep sampleRate: 48000 information: 'fStart=20;fStop=20000;length=4800;a=1;b=2' } )"
            R"(stimulusInformation { stimulus: Stimulus_kSineLogSweep sampleRate: 44100 information: 'fStart=20;fStop=20000;length=4410' }")"},
        {"volume", R"("deviceIndex: 0 volume: 0.35")"},
        {"filteringState", R"("deviceIndex: 0 isFiltering: true")"},
        {"channelAttenuation", R"("deviceIndex: 0 channel: 0 attenuation: 0.5")"},
        {"activeFilterSlot", R"("deviceIndex: 0 slotIndex: 1")"},
        {"roomImpulseResponse", "[1.0, 0.0, 0.5, 0.0, -0.25]"},
        {"latencySamples", "960"},
        {"packetSamples", "480"},
    };
}

inline std::string scenarioJson(const std::map<std::string, std::string>& parts)
{
    std::string json = "{";
    for (const auto& [key, value] : parts) {
        if (json.size() > 1)
            json += ",\n";
        json += "\"" + key + "\": " + value;
    }
    return json + "}";
}

/** The rate of the road's processors, rooms and designs. */
constexpr int roadRate = 48000;
// The processors' sweep: 1 s from 10 Hz to 24 kHz, 0.5 s of silence, the top 3 kHz faded out.
constexpr const char* roadSweepText
    = "StartFreq=10;EndFreq=24000;Length=48000;Silence=24000;Periods=1;FadeOutTailHz=3000";

/**
 * The emulator's unit: a maker this build serves, one device at 48 kHz recording on channels 0
 * and 1, the outputs FL (0) and FR (1); `slots` (filterSlots entries) between them.
 */
inline std::string roadEmulatorUnit(const std::string& slots = {})
{
    return R"("manufacturer: 'VESKO' name: 'Emu' serialNumber: 'SN-1' capabilities: 15 )"
           R"(maxChannelAttenuation_dB: 20 devices { name: 'Main' configurations { sampleRates: 48000 )"
           R"(channels: 0 channels: 1 } )"
        + slots
        + R"(outputChannels { name: 'FL' type: Type_kLarge channelIndex: 0 } )"
          R"(outputChannels { name: 'FR' type: Type_kLarge channelIndex: 1 } }")";
}

/** The emulator's stimulus part: the road's sweep with the 20 ms latency that latencySamples 960 matches. */
inline std::string roadEmulatorSweep()
{
    return std::string(R"("stimulusLatencyMilliseconds: 20 stimulusInformation { )")
        + R"(stimulus: Stimulus_kSineLogSweep sampleRate: 48000 information: ')" + roadSweepText + R"(' }")";
}

/** The emulator's FIIR topology at 48 kHz. */
inline std::string roadEmulatorFiir(int taps, int sections)
{
    return R"("topologies { name: 'FIIR' sampleRate: 48000 information: 'NbrOfFIRTaps=)" + std::to_string(taps)
        + ";NbrOfIIRSections=" + std::to_string(sections) + R"(' }")";
}

/** The endpoint peer's GetDeviceInfo: a maker this build serves, two speakers, two microphones, three slots. */
constexpr const char* roadEndpointDeviceInfo = R"({"reply": {"manufacturer": "Brontel", "name": "Ep",
    "model_name": "M2", "system_name": "S", "unique_device_identifier": "SN-2", "num_speakers": 2, "num_mics": 2,
    "num_filter_slots": 3}})";

/** The endpoint peer's GetFIIRInfo at 48 kHz. */
inline std::string roadEndpointFiir(int taps, int sections)
{
    return R"({"reply": {"samplerate": 48000, "num_fir_taps": )" + std::to_string(taps) + R"(, "num_biquads": )"
        + std::to_string(sections) + "}}";
}

/**
 * The endpoint peer's methods for measuring the room: two ordinary speakers, the road's sweep,
 * and the microphone streamed in blocks of 1024 spread over two buffers.
 */
inline std::map<std::string, std::string> roadEndpointRoomMethods()
{
    return {
        {"GetDeviceInfo", roadEndpointDeviceInfo},
        {"GetSpeakerInfo", R"({"match": [{"request": {"i": 0}, "reply": {"name": "Left", "group_id": 1}},
            {"request": {"i": 1}, "reply": {"name": "Right", "group_id": 1}}]})"},
        {"GetStimuliInfo", R"({"reply": {"stimuli": [{"type": "LOG_SWEEP_STIMULUS", "variant": 2}]}})"},
        {"GetLogSweepInfo", R"({"match": [{"request": {"v": 2}, "reply": {"samplerate": 48000, "start_freq": 10,
            "end_freq": 24000, "length": 48000, "silence": 24000, "num_periods": 1, "fade_out_tail_hz": 3000}}]})"},
        {"GetStreamingInfo", R"({"reply": {"samplerate": 48000, "buffer_size": 1024, "supports_recording": true}})"},
    };
}

} // namespace halvo::halvoio::test
