#include "utils/FeatureHolder.h"

#include "utils/Log.h"
#include "utils/UntrustedXml.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<FeatureHolder*> theRegistry {nullptr};
std::mutex creationMutex;

struct Default {
    const char* key;
    juce::var value;
};

// The built-in values, in the order in which they are set.
std::vector<Default> builtInDefaults()
{
    const juce::String none;
    return {
        {"179867d417f050aa", juce::String("tunvik.png")}, // product logo file in "assets/img/"
        {"d9112482443e24fa", none}, // brand logo image bytes; text: use the archive's logo
        {"7e0de48297bce343", true}, // brand logo at the left edge
        {"2767872a2451a25b", true}, // brand logo drawn over its shadow
        {"625f436ca94e4770", false}, // simplified filter design
        {"96fcd0706d2dc829", false}, // guided mode
        {"21408f47d4897bb9", true}, // user-chosen speaker configuration
        {"296ccb508a080577", 96000}, // highest standard sample rate offered
        {"784855521aab362b", 4}, // lowest plug-in interface version accepted
        {"2817d791211aad91", juce::String("HalvoProject_1")}, // title of a new project
        {"ed5bf4821dc33c06", false}, // simplified sound setup
        {"a86d4e57a11ecadb", juce::String("System Config")}, // title of the system configuration page
        {"77b30dfbd11f3eef", true}, // "Export" page in the page sequence
        {"3a227709aa65b0fe", juce::String("Halvo")}, // root element of the filter file
        {"fce42da6a0b461da", false}, // device settings-panel button
        {"868fa757536473e1", true}, // channel configuration follows the device
        {"faf8bf3ca12efe75", juce::String("VESKO.*|Brontel.*|Quastor.*")}, // device include pattern
        {"faf8bb787b90ce23", none}, // device exclude pattern
        {"7e246ad9a3aa364a", none}, // input device include pattern
        {"7e2467157e0c05f8", none}, // input device exclude pattern
        {"cf7fbf286357e567", none}, // preferred input device pattern
        {"7e24783e5a65f158", juce::String("(?i)^((?!USB).)*$")}, // inputs that get the microphone warning
        {"e894ac97a5062285", none}, // calibration file loaded for the selected input
        {"645193028825aec7", false}, // filter sample-rate list in the sound setup
        {"1ed12bfb4c632fb1", false}, // "Save Filter" button
        {"692b95748dfa6c64", 1000}, // initial input level, in 1/100
        {"e285c9b34c3ce161", -1}, // playback volume ceiling, in 1/100
        {"d6713ca50683ccac", -1}, // volume poll interval in ms
        {"1cf706a79a0aaad6", false}, // channel-map gain shown in dB
        {"da9f70c66f43decb", juce::String("Chair;Sofa;Auditorium")}, // listening-area types
        {"a08579bf96f9bb18", juce::String("Top View")}, // initial room view mode
        {"85c3c86dcdbab6fb", false}, // "Filter" series may be switched on
        {"df7dd928c52568f", false}, // "All (before/after)" series stay off
        {"ce2ae712cdf1a467", false}, // target buttons hidden
        {"33710c56ca76ac8a", false}, // target curves not editable
        {"fa604a2a2f738609", false}, // direct filter loading
        {"3b9f0a6a60c2593e", juce::String("Projects")}, // where target curve files are kept
        {"fd015f41de9d203b", false}, // "Export Spectrum" button
        {"53b133005ca87b7c", false}, // "Delay/Gain" button
        {"c2c70cca0d90847c", false}, // "Feedback" link
        {"73c4cfa51f7b8a17", false}, // box after a successful export
        {"f661ac21905c97ce", false}, // "CrossOvers" button
        {"33bdf50f580f38d2", false},
        {"6775b4cf09225859", false},
        {"1b308a1079fb767f", false},
        {"243851c89d66e876", false},
        {"9a0e205314b382e9", none},
    };
}

} // namespace

const juce::Identifier FeatureHolder::treeType {"fdf07cf49ad24a798230128a89b31d27"};

FeatureHolder::FeatureHolder() : current(treeType), defaults(treeType)
{
    for (const auto& d : builtInDefaults()) {
        defaults.setProperty(d.key, d.value, nullptr);
        current.setProperty(d.key, d.value, nullptr);
    }
}

FeatureHolder::~FeatureHolder()
{
    FeatureHolder* self = this;
    theRegistry.compare_exchange_strong(self, nullptr);
}

FeatureHolder& FeatureHolder::instance()
{
    if (FeatureHolder* existing = theRegistry.load(std::memory_order_acquire))
        return *existing;
    const std::lock_guard<std::mutex> lock(creationMutex);
    if (FeatureHolder* existing = theRegistry.load(std::memory_order_acquire))
        return *existing;
    auto* created = new FeatureHolder();
    theRegistry.store(created, std::memory_order_release);
    return *created;
}

juce::var FeatureHolder::getFeature(const juce::Identifier& key, const juce::var& fallback)
{
    return instance().current.getProperty(key, fallback);
}

void FeatureHolder::resetToDefaults()
{
    FeatureHolder& registry = instance();
    registry.current.copyPropertiesFrom(registry.defaults, nullptr);
}

void FeatureHolder::applyOverrides(const juce::ValueTree& overrides)
{
    FeatureHolder& registry = instance();
    for (int i = 0; i < overrides.getNumProperties(); ++i) {
        const juce::Identifier name = overrides.getPropertyName(i);
        registry.current.setProperty(name, overrides.getProperty(name), nullptr);
    }
}

bool FeatureHolder::loadOverrideFile(const juce::File& file)
{
    if (!file.existsAsFile())
        return false;
    const auto document = halvo::readUntrustedXmlFile(file);
    if (!document.wasOk() || document.root->getTagName() != treeType.toString()) {
        HALVO_LOG(halvo::log::Warning,
            "feature override file '"
                << file.getFullPathName().toStdString() << "' not applied: "
                << (document.wasOk() ? juce::String("wrong root element") : document.error).toStdString());
        return false;
    }
    const auto& xml = document.root;
    juce::ValueTree overrides(treeType);
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        overrides.setProperty(xml->getAttributeName(i), xml->getAttributeValue(i), nullptr);
    for (const auto* feature : xml->getChildWithTagNameIterator("feature")) {
        const juce::String key = feature->getStringAttribute("key");
        if (key.isNotEmpty())
            overrides.setProperty(key, feature->getStringAttribute("value"), nullptr);
    }
    applyOverrides(overrides);
    return true;
}
