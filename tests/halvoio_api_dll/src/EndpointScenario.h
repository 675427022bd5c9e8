#pragma once
// The scenario of the endpoint peer that the endpoint device tests start from.

#include <map>
#include <string>

namespace halvo::halvoio::test {

// A processor with two speakers (the second a subwoofer), two microphones, three slots, a
// -80..0 dB volume, a -30 dB stimulus gain, noise at 48000 and sweeps at 44100.4 and 48000,
// a 48 kHz capture stream of 256 samples and FIIR cells; `methods` replaces entries.
inline std::string scenario(const std::map<std::string, std::string>& methods = {})
{
    std::map<std::string, std::string> m {
        {"GetDeviceInfo",
            R"({"reply": {"manufacturer": "Acme", "name": "Den \"A\"\u0007\t\u001f", "model_name": "M1",
                "system_name": "S", "unique_device_identifier": "SN-0123456789abcdefXY", "num_speakers": 2,
                "num_mics": 2, "num_filter_slots": 3}})"},
        {"GetStimuliProgress", R"({"status": 12})"},
        {"GetMicFilter", R"({"reply": {"info": {"samplerate": 48000}, "fir_taps": [0.5, -0.25]}})"},
        {"GetSpeakerInfo", R"({"match": [{"request": {"i": 0}, "reply": {"name": "Left", "group_id": 1}},
            {"request": {"i": 1}, "reply": {"name": "Sub", "type": "SUBWOOFER_SPEAKER", "group_id": 2}}]})"},
        {"GetSpeakerGainInfo", R"({"reply": {"min_value": -80, "step_size": 0.5, "max_value": 0}})"},
        {"GetStimuliGainInfo", R"({"reply": {"min_value": -30, "step_size": 1, "max_value": 0}})"},
        {"GetStimuliInfo", R"({"reply": {"stimuli": [{"type": "PINK_NOISE_STIMULUS", "variant": 0},
            {"type": "LOG_SWEEP_STIMULUS", "variant": 1}, {"type": "LOG_SWEEP_STIMULUS", "variant": 2}]}})"},
        {"GetPinkNoiseInfo", R"({"reply": {"samplerate": 48000}})"},
        {"GetLogSweepInfo", R"({"match": [
            {"request": {"v": 1}, "reply": {"samplerate": 44100.4, "start_freq": 20, "end_freq": 24000,
                "length": 262144, "silence": 48000, "num_periods": 1, "fade_out_tail_hz": 20000.5}},
            {"request": {"v": 2}, "reply": {"samplerate": 48000, "start_freq": 20, "end_freq": 24000,
                "length": 262144, "silence": 48000, "num_periods": 1, "fade_out_tail_hz": 20000.5}}]})"},
        {"GetStreamingInfo", R"({"reply": {"samplerate": 48000, "buffer_size": 256, "supports_recording": true}})"},
        {"GetCellInfo", R"({"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [0]}})"},
        {"GetFIIRInfo", R"({"reply": {"samplerate": 48000, "num_fir_taps": 1000, "num_biquads": 30}})"},
        {"GetSpeakerGain", R"({"reply": {"gain": -20}})"},
    };
    for (const auto& [name, action] : methods)
        m[name] = action;
    std::string text = R"({"methods": {)";
    for (const auto& [name, action] : m)
        text += (text.back() == '{' ? "\"" : ", \"") + name + "\": " + action;
    return text + "}}";
}

} // namespace halvo::halvoio::test
