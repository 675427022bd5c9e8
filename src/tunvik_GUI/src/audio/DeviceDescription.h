#pragma once
// What a device says about itself in its description text, and the user's renaming of
// model names.

#include <juce_core/juce_core.h>

#include <map>
#include <string_view>
#include <vector>

namespace halvo::audio {

/**
 * A text from a device as a string: UTF-8 when it is valid UTF-8, otherwise each byte as
 * one Latin-1 character (a device's bad bytes never reach the framework's UTF-8 reader).
 */
juce::String fromDeviceText(std::string_view text);

/** A microphone correction filter that a device description carries. */
struct MicFilter {
    double sampleRate = 0.0; // Hz; 0 for none
    std::vector<float> taps;
};

/** The fields of a device description. */
struct DeviceDescription {
    juce::String manufacturer;
    juce::String modelName;
    juce::String name; // the device's own name; may be empty
    juce::String systemName;
    MicFilter micFilter;
    float attenuationStepSize = 0.0f; // dB
    float volumeStepSize = 0.0f;
    bool skipPostRecDelay = false;
};

/** Deepest nesting of arrays and objects a device's JSON text may have (a description has 3 levels). */
inline constexpr int maxDeviceJsonDepth = 32;

/**
 * Reads text from a device as a JSON object into json: true only when it is one, no array or
 * object outside its strings nests deeper than maxDeviceJsonDepth (the framework's JSON reader
 * recurses once per level) and every number outside its strings is an optional minus directly
 * followed by ASCII digits, with at most 18 integer digits and 4 exponent digits (the reader
 * overflows beyond, and weighs any character after a minus as a digit). The one way from
 * outside text into the framework's JSON reader. Any thread; needs little stack whatever the text.
 */
bool parseDeviceJsonObject(const juce::String& text, juce::var& json);

/**
 * Reads a device description, recognised in this order:
 * - a JSON object (whose numbers have at most 18 integer and 4 exponent digits): the keys "manufacturer", "model_name",
 * "name", "system_name" as texts (empty when absent), "mic_filter" ({"fs": rate, "fir_taps": [...]}),
 *   "attenuation_step_size", "volume_step_size" and "skip_post_rec_delay" when present;
 * - a text holding "|": manufacturer "|" model name "|" name (an empty third field leaves
 *   the name empty; further fields are ignored);
 * - anything else: pluginName as manufacturer and the whole text as model name.
 * Throws std::invalid_argument when "mic_filter" is not an object or its "fir_taps" not an
 * array (the device is then not listed). Any thread.
 */
DeviceDescription parseDeviceDescription(const juce::String& text, const juce::String& pluginName);

/** Model name -> name to show, keyed by exact (case-sensitive) text. */
using NameRemap = std::map<juce::String, juce::String>;

/**
 * The pairs of a renaming document: from its first child element named "entry" on, every
 * following child element (whatever its name) gives the pair of its attributes "from" and
 * "to" (missing attributes read as empty); a later "from" replaces an earlier one. Null or
 * a document without "entry" gives an empty map.
 */
NameRemap readNameRemap(const juce::XmlElement* document);

/** readNameRemap of the user setting "NameRemap" (an XML value); empty when absent or unparsable. */
NameRemap readNameRemapSetting();

/** The mapped text when the map holds modelName, else modelName itself. */
juce::String remapModelName(const NameRemap& remap, const juce::String& modelName);

} // namespace halvo::audio
