#include "audio/DeviceDescription.h"

#include "utils/Settings.h"

#include <stdexcept>

namespace halvo::audio {

namespace {

void readJsonDescription(const juce::var& json, DeviceDescription& out)
{
    const auto* object = json.getDynamicObject();
    out.manufacturer = object->getProperty("manufacturer").toString();
    out.modelName = object->getProperty("model_name").toString();
    out.name = object->getProperty("name").toString();
    out.systemName = object->getProperty("system_name").toString();

    if (object->hasProperty("mic_filter")) {
        const juce::var& filter = object->getProperty("mic_filter");
        if (!filter.isObject())
            throw std::invalid_argument("device description: \"mic_filter\" is not an object");
        const juce::var& taps = filter["fir_taps"];
        if (!taps.isArray())
            throw std::invalid_argument("device description: \"fir_taps\" of \"mic_filter\" is not an array");
        out.micFilter.sampleRate = static_cast<double>(filter["fs"]);
        out.micFilter.taps.reserve(static_cast<std::size_t>(taps.size()));
        for (const auto& tap : *taps.getArray())
            out.micFilter.taps.push_back(static_cast<float>(tap));
    }
    if (object->hasProperty("attenuation_step_size"))
        out.attenuationStepSize = static_cast<float>(object->getProperty("attenuation_step_size"));
    if (object->hasProperty("volume_step_size"))
        out.volumeStepSize = static_cast<float>(object->getProperty("volume_step_size"));
    if (object->hasProperty("skip_post_rec_delay"))
        out.skipPostRecDelay = static_cast<bool>(object->getProperty("skip_post_rec_delay"));
}

} // namespace

juce::String fromDeviceText(std::string_view text)
{
    if (juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size())))
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    juce::String latin1;
    latin1.preallocateBytes(text.size() * 2);
    for (const char c : text)
        latin1 += static_cast<juce::juce_wchar>(static_cast<unsigned char>(c));
    return latin1;
}

DeviceDescription parseDeviceDescription(const juce::String& text, const juce::String& pluginName)
{
    DeviceDescription out;
    juce::var json;
    if (juce::JSON::parse(text, json).wasOk() && json.getDynamicObject() != nullptr) {
        readJsonDescription(json, out);
        return out;
    }
    if (text.containsChar('|')) {
        juce::StringArray fields;
        fields.addTokens(text, "|", ""); // empty fields between two bars count
        out.manufacturer = fields[0];
        out.modelName = fields[1];
        if (fields.size() > 2)
            out.name = fields[2];
        return out;
    }
    out.manufacturer = pluginName;
    out.modelName = text;
    return out;
}

NameRemap readNameRemap(const juce::XmlElement* document)
{
    NameRemap remap;
    if (document == nullptr)
        return remap;
    for (const auto* pair = document->getChildByName("entry"); pair != nullptr; pair = pair->getNextElement())
        remap[pair->getStringAttribute("from")] = pair->getStringAttribute("to");
    return remap;
}

NameRemap readNameRemapSetting()
{
    const auto document = SettingsManager::Props::getInstance()->getUserSettings()->getXmlValue("NameRemap");
    return readNameRemap(document.get());
}

juce::String remapModelName(const NameRemap& remap, const juce::String& modelName)
{
    const auto it = remap.find(modelName);
    return it == remap.end() ? modelName : it->second;
}

} // namespace halvo::audio
